// Text utilities of the window code: translate a Korean source text, fill in a translated
// format, make a menu title, turn CR LF into LF.
#pragma once

#include <QString>

#include <initializer_list>
#include <string>

// One value for a conversion of TF: strings for "%s"/"%ls", integers for "%d", "%lld", "%lu",
// "%02d", floating point for "%.1f", "%.2f", "%g".
class TextArg {
 public:
  enum class Kind { Str, Int, UInt, Real };

  TextArg(const QString& s) : kind_(Kind::Str), s_(s) {}
  TextArg(const char* s) : kind_(Kind::Str), s_(QString::fromUtf8(s ? s : "")) {}
  TextArg(const std::string& s) : kind_(Kind::Str), s_(QString::fromStdString(s)) {}
  TextArg(const wchar_t* s) : kind_(Kind::Str), s_(QString::fromWCharArray(s ? s : L"")) {}
  TextArg(const std::wstring& s) : kind_(Kind::Str), s_(QString::fromStdWString(s)) {}
  TextArg(int v) : kind_(Kind::Int), i_(v) {}
  TextArg(long v) : kind_(Kind::Int), i_(v) {}
  TextArg(long long v) : kind_(Kind::Int), i_(v) {}
  TextArg(unsigned v) : kind_(Kind::UInt), u_(v) {}
  TextArg(unsigned long v) : kind_(Kind::UInt), u_(v) {}
  TextArg(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
  TextArg(double v) : kind_(Kind::Real), d_(v) {}
  TextArg(float v) : kind_(Kind::Real), d_(v) {}

  Kind kind() const { return kind_; }
  const QString& str() const { return s_; }
  long long integer() const { return i_; }
  unsigned long long unsignedInteger() const { return u_; }
  double real() const { return d_; }

 private:
  Kind kind_;
  QString s_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double d_ = 0;
};

// The translation of key in the active language, or key itself.
QString T(const char* key);
QString T(const QString& key);

// Fills a printf-style format with args without any locale (the decimal point is always ".").
// A conversion without a fitting argument is left in the text as written.
QString FormatText(const QString& format, std::initializer_list<TextArg> args);

// The translated format key filled in with args.
QString TFList(const char* key, std::initializer_list<TextArg> args);
template <class... Args>
QString TF(const char* key, const Args&... args) {
  return TFList(key, {TextArg(args)...});
}

// A menu title: the translation cut at its first tab, mnemonics "(&C)" and "&" removed.
QString M(const char* key);

// Every CR LF replaced by LF; nothing else changes.
QString NL(const QString& s);
