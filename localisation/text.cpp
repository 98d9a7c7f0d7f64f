/*
 * Turns Korean source texts into the strings the windows show. T looks a key up through TRA and
 * decodes the UTF-8 answer; TFList hands that translation to FormatText, and M strips it down to a
 * menu title. FormatText walks the format once, taking arguments in order and writing numbers
 * independently of the locale through QString::number and FormatReal. NL stands apart and only
 * edits line ends.
 */
#include <localisation/text.h>

#include <localisation/jvi18n.h>

#include <QRegularExpression>
#include <QStringDecoder>

#include <charconv>

QString T(const char* key) {
  // k lives until T returns, which also covers the case where TRA answers with the very pointer it
  // was given.
  QByteArray k(key ? key : "");
  const char* t = TRA(k.constData());
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString s = utf8(QByteArrayView(t));
  if (utf8.hasError()) return QString::fromUtf8(k);
  return s;
}

QString T(const QString& key) { return T(key.toUtf8().constData()); }

namespace {

// Width is a minimum, never a cut. As in printf, "-" wins over "0", and zeros go after the sign:
// "-5" at width 3 splits off "5", pads it to "05" and gives "-05".
QString Pad(QString s, int width, bool left, bool zero) {
  if (s.size() >= width) return s;
  if (left) return s.leftJustified(width, QLatin1Char(' '));
  if (zero) {
    bool neg = s.startsWith(QLatin1Char('-'));
    QString digits = neg ? s.mid(1) : s;
    return (neg ? QStringLiteral("-") : QString()) +
           digits.rightJustified(width - (neg ? 1 : 0), QLatin1Char('0'));
  }
  return s.rightJustified(width, QLatin1Char(' '));
}

// Rounds and writes exactly as printf does in the C locale, whatever locale is in force.
QString FormatReal(double v, char conv, int prec) {
  // With a sign, up to 309 digits and the point, 512 bytes hold any finite double up to 201
  // decimals. Past that to_chars reports an error and QString::number, also free of the locale,
  // takes over.
  char buf[512];
  std::to_chars_result r = std::to_chars(
      buf, buf + sizeof buf, v, conv == 'f' ? std::chars_format::fixed : std::chars_format::general,
      prec);
  if (r.ec != std::errc()) return QString::number(v, conv, prec);
  return QString::fromLatin1(buf, r.ptr - buf);
}

}  // namespace

QString FormatText(const QString& format, std::initializer_list<TextArg> args) {
  QString out;
  const TextArg* next = args.begin();
  const qsizetype n = format.size();
  for (qsizetype i = 0; i < n; ++i) {
    QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (i + 1 < n && format[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    bool left = false, zero = false;
    // Only "-" and "0" are read as flags. Another one, such as the "+" in "%+d", is taken for the
    // conversion character, so it is copied out and uses no argument.
    for (; j < n && (format[j] == QLatin1Char('-') || format[j] == QLatin1Char('0')); ++j)
      (format[j] == QLatin1Char('-') ? left : zero) = true;
    int width = 0;
    for (; j < n && format[j].isDigit(); ++j) width = width * 10 + format[j].digitValue();
    int prec = -1;
    if (j < n && format[j] == QLatin1Char('.')) {
      prec = 0;
      for (++j; j < n && format[j].isDigit(); ++j) prec = prec * 10 + format[j].digitValue();
    }
    while (j < n && format[j] == QLatin1Char('l')) ++j;  // the length does not matter here
    if (j >= n) {
      out += format.mid(i);
      break;
    }
    const char conv = format[j].toLatin1();
    const QString spec = format.mid(i, j - i + 1);
    const bool have = next != args.end();
    QString piece;
    bool ok = have;
    if (ok) {
      const TextArg& a = *next;
      switch (conv) {
        case 'd':
        case 'i':
        case 'u':
          if (a.kind() == TextArg::Kind::Int)
            piece = QString::number(a.integer());
          else if (a.kind() == TextArg::Kind::UInt)
            piece = QString::number(a.unsignedInteger());
          else
            ok = false;
          break;
        case 'f':
        case 'g': {
          double v = a.kind() == TextArg::Kind::Real  ? a.real()
                     : a.kind() == TextArg::Kind::Int ? static_cast<double>(a.integer())
                                                      : static_cast<double>(a.unsignedInteger());
          if (a.kind() == TextArg::Kind::Str)
            ok = false;
          else
            piece = FormatReal(v, conv, prec < 0 ? 6 : prec);
          break;
        }
        case 's':
        case '@':
          if (a.kind() == TextArg::Kind::Str)
            piece = prec >= 0 ? a.str().left(prec) : a.str();
          else
            ok = false;
          break;
        default:
          ok = false;
      }
    }
    if (ok) {
      // Only a conversion that fitted moves on to the next argument: "%d %s" with just "x" gives
      // "%d x".
      out += Pad(piece, width, left, zero && conv != 's' && conv != '@');
      ++next;
    } else {
      out += spec;
    }
    i = j;
  }
  return out;
}

// Arguments fill the translation in the order written, and a "%1$s" form is not understood, so a
// translation must keep its conversions in the key's order.
QString TFList(const char* key, std::initializer_list<TextArg> args) {
  return FormatText(T(key), args);
}

QString M(const char* key) {
  static const QRegularExpression kMnemonic(QStringLiteral("\\(&.\\)"));
  QString s = T(key);
  qsizetype tab = s.indexOf(QLatin1Char('\t'));
  if (tab >= 0) s.truncate(tab);
  // "(&C)" has to go whole before the loose "&" does, or "캡쳐(&C)" would end as "캡쳐(C)".
  s.remove(kMnemonic);
  s.remove(QLatin1Char('&'));
  return s;
}

// replace does not look again at text it has put in, so "\r\r\n" becomes "\r\n".
QString NL(const QString& s) {
  QString out = s;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}
