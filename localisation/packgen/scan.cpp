/*
 * Walks C++ source with a small hand-written lexer and collects the string literals that contain
 * Hangul, each with its line number. Scan reports those passed as keys to a fixed list of function
 * names, following constants defined earlier in the same source; Texts reports runs of literals
 * wherever they stand. Both drive a Lexer, whose cursor i and counter line must move together:
 * Advance keeps them in step, and code that looks ahead and goes back has to restore both.
 * Comments and raw strings are passed over before anything else is tried.
 */
#include "scan.h"

#include <cctype>
#include <cstring>
#include <map>

namespace jvi18n_scan {
namespace {

// The cast is needed because isalnum is undefined for negative values, which the bytes of UTF-8
// text can be where char is signed.
bool IdChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool HasHangul(const std::string& s) {
  // U+AC00..U+D7A3 (syllables) and U+1100..U+11FF, U+3130..U+318F (jamo) in UTF-8.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  // Moving one byte at a time is enough, since a continuation byte never looks like the lead byte
  // of a three-byte sequence. EA B0 80 gives U+AC00, the first syllable.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    uint32_t cp;
    if ((p[i] & 0xF0) == 0xE0 && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = ((p[i] & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
          (cp >= 0x3130 && cp <= 0x318F))
        return true;
    }
  }
  return false;
}

// Holds a reference to the source, so the string must outlive the lexer.
struct Lexer {
  const std::string& s;
  size_t i = 0;
  int line = 1;

  // Stops at the end of the source, so callers may pass a count that reaches beyond it.
  void Advance(size_t n) {
    for (size_t k = 0; k < n && i < s.size(); ++k, ++i)
      if (s[i] == '\n') ++line;
  }
  void SkipSpaceAndComments() {
    while (i < s.size()) {
      if (std::isspace(static_cast<unsigned char>(s[i]))) {
        Advance(1);
      } else if (s.compare(i, 2, "//") == 0) {
        while (i < s.size() && s[i] != '\n') Advance(1);
      } else if (s.compare(i, 2, "/*") == 0) {
        size_t e = s.find("*/", i + 2);
        Advance(e == std::string::npos ? s.size() - i : e + 2 - i);
      } else {
        break;
      }
    }
  }
  // Length of a string-literal prefix (u8, L, u, U) followed by '"' at i, or npos.
  size_t LiteralStart() const {
    // A lettered prefix counts only at the start of a word, so the L in fooL"x" is not taken for
    // one. A bare quote is accepted anywhere.
    for (const char* p : {"u8\"", "L\"", "u\"", "U\"", "\""})
      if (s.compare(i, std::strlen(p), p) == 0 && (i == 0 || !IdChar(s[i - 1]) || p[0] == '"'))
        return std::strlen(p);
    return std::string::npos;
  }
  // Reads one ordinary literal body after its opening quote; escapes as C++ writes them.
  bool ReadBody(std::string& out) {
    while (i < s.size() && s[i] != '"') {
      char c = s[i];
      // An ordinary literal cannot span lines, so a line break means it is broken. Text read up to
      // there stays in out; callers must go by the result.
      if (c == '\n') return false;
      if (c != '\\') {
        out += c;
        Advance(1);
        continue;
      }
      Advance(1);
      if (i >= s.size()) return false;
      char e = s[i];
      Advance(1);
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          int v = e - '0', n = 1;
          while (i < s.size() && n < 3 && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i] - '0'), Advance(1), ++n;
          out += static_cast<char>(v);
          break;
        }
        case 'x': {
          int v = 0;
          // C++ lets \x take as many hex digits as follow, unlike the two-digit limit of the PO
          // reader.
          while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
            Advance(1);
          }
          out += static_cast<char>(v);
          break;
        }
        case 'u': {  // \uXXXX: the code point in UTF-8
          uint32_t cp = static_cast<uint32_t>(std::stoul(s.substr(i, 4), nullptr, 16));
          Advance(4);
          if (cp < 0x80) out += static_cast<char>(cp);
          else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
          else out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              out += static_cast<char>(0x80 | (cp & 0x3F));
          break;
        }
        // Covers \\, \" and \', where the character stands for itself.
        default: out += e;
      }
    }
    if (i >= s.size()) return false;
    Advance(1);  // closing quote
    return true;
  }
  // Adjacent literals up to one of the stop characters; false when anything else comes first.
  bool ReadLiterals(std::string& out, const char* stops = ",)") {
    SkipSpaceAndComments();
    bool any = false;
    for (;;) {
      size_t pre = LiteralStart();
      if (pre == std::string::npos) break;
      Advance(pre);
      if (!ReadBody(out)) return false;
      any = true;
      SkipSpaceAndComments();
    }
    // The stop character is left unread for the caller. Requiring it refuses an expression such as
    // "a" + x, where the literals are only part of the argument.
    return any && i < s.size() && std::strchr(stops, s[i]);
  }
  std::string Identifier() {
    size_t b = i;
    // "::" is taken as a pair so that QString::fromUtf8 comes out as one name; a single ':' ends
    // the name.
    while (i < s.size() && (IdChar(s[i]) || (s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':')))
      Advance(s[i] == ':' ? 2 : 1);
    return s.substr(b, i - b);
  }
  // A key argument: literals, literals in a Qt string wrapper, or the name of a constant of
  // this file that holds literals.
  bool ReadKeyArg(std::string& out, const std::map<std::string, std::string>& constants) {
    SkipSpaceAndComments();
    // The literal test keeps the u8 of u8"..." from being read as an identifier.
    if (i < s.size() && (IdChar(s[i]) || s[i] == ':') && LiteralStart() == std::string::npos) {
      std::string name = Identifier();
      SkipSpaceAndComments();
      if (i < s.size() && s[i] == '(') {
        static const char* const kWrappers[] = {"QStringLiteral", "QString::fromUtf8", "QByteArrayLiteral",
                                                "QLatin1String", "std::string", "QString"};
        bool wrapper = false;
        for (const char* w : kWrappers) wrapper = wrapper || name == w;
        if (!wrapper) return false;
        Advance(1);
        if (!ReadLiterals(out, ")")) return false;
        Advance(1);
        SkipSpaceAndComments();
        // The wrapper must be the whole argument: QString("...").arg(n) is refused because a '.'
        // follows the bracket.
        return i < s.size() && (s[i] == ',' || s[i] == ')');
      }
      // Constants are known only from their definition onwards, as the map is filled during the
      // same pass that looks them up.
      auto it = constants.find(name);
      if (it == constants.end() || i >= s.size() || (s[i] != ',' && s[i] != ')')) return false;
      out = it->second;
      return true;
    }
    return ReadLiterals(out);
  }
  bool AtRawString() const {
    return s.compare(i, 2, "R\"") == 0 && (i == 0 || !IdChar(s[i - 1]));
  }
  // Past a raw string literal; false when its opening has no '('.
  bool SkipRawString() {
    size_t open = s.find('(', i);
    if (open == std::string::npos) return false;
    // The closing mark repeats the delimiter: R"x( is closed by )x". Without a closing mark the
    // rest of the source is skipped.
    std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
    size_t e = s.find(close, open);
    Advance(e == std::string::npos ? s.size() - i : e + close.size() - i);
    return true;
  }
  // Past a comment or a raw string at i: 1 when one was skipped, -1 for a raw string without
  // its '(', 0 when neither starts here.
  int SkipCommentOrRawString() {
    if (s.compare(i, 2, "//") == 0 || s.compare(i, 2, "/*") == 0) {
      SkipSpaceAndComments();
      return 1;
    }
    // On -1 the cursor has not moved, so a caller that simply carried on would meet the same spot
    // for ever.
    if (AtRawString()) return SkipRawString() ? 1 : -1;
    return 0;
  }
  // Starts on the opening quote. A backslash takes the next character with it, so an escaped quote
  // does not end the literal; a line break does, which limits an unclosed quote to its own line.
  void SkipLiteral(char quote) {
    Advance(1);
    while (i < s.size() && s[i] != quote && s[i] != '\n') Advance(s[i] == '\\' ? 2 : 1);
    Advance(1);
  }
};

}  // namespace

std::vector<Use> Scan(const std::string& source) {
  static const char* const kPlain[] = {"T", "TF", "M", "TRA", "TRAF", "TR", "TRF", "tr", "Tr"};
  std::vector<Use> uses;
  std::map<std::string, std::string> constants;
  Lexer lx{source};
  const std::string& s = source;
  while (lx.i < s.size()) {
    char c = s[lx.i];
    if (const int skipped = lx.SkipCommentOrRawString()) {
      if (skipped < 0) break;
      continue;
    }
    // Literals outside a recognised call or definition are skipped whole, so text inside them that
    // looks like a call is not matched.
    if (c == '"' || c == '\'') {
      lx.SkipLiteral(c);
      continue;
    }
    if (!IdChar(c) || (lx.i > 0 && IdChar(s[lx.i - 1]))) {
      lx.Advance(1);
      continue;
    }
    size_t b = lx.i;
    while (lx.i < s.size() && IdChar(s[lx.i])) lx.Advance(1);
    std::string name = s.substr(b, lx.i - b);
    bool plain = false;
    for (const char* n : kPlain) plain = plain || name == n;
    if (!plain && name != "TRC") {
      // A constant holding a Korean text ("kName = "…";", "kName[] = "…";") may be looked up
      // by name further down.
      size_t save = lx.i;
      int saveLine = lx.line;
      lx.SkipSpaceAndComments();
      if (lx.i < s.size() && s[lx.i] == '[') {
        size_t close = s.find(']', lx.i);
        if (close != std::string::npos) lx.Advance(close + 1 - lx.i);
        lx.SkipSpaceAndComments();
      }
      std::string value;
      bool defined = false;
      // "==" is a comparison, not a definition.
      if (lx.i + 1 < s.size() && s[lx.i] == '=' && s[lx.i + 1] != '=') {
        lx.Advance(1);
        // A definition may end in ';', be followed by another declarator after ',', or stand last
        // before '}'. Scopes are not tracked: a later constant of the same name replaces the
        // earlier one.
        defined = lx.ReadLiterals(value, ";,}") && HasHangul(value);
        if (defined) constants[name] = value;
      }
      // In label = tr("...") the look-ahead fails at tr, and going back lets the main loop find
      // that call.
      if (!defined) lx.i = save, lx.line = saveLine;  // rescan whatever followed the name
      continue;
    }
    size_t save = lx.i;
    int saveLine = lx.line;
    lx.SkipSpaceAndComments();
    if (lx.i >= s.size() || s[lx.i] != '(') {
      lx.i = save, lx.line = saveLine;
      continue;
    }
    lx.Advance(1);
    // The line reported is that of the opening bracket, even when the key starts further down.
    int line = lx.line;
    std::string key;
    if (plain) {
      // An argument that ReadKeyArg cannot resolve, such as a variable, gives no use, nor does a
      // key without Hangul. Scanning goes on from where the reading stopped.
      if (lx.ReadKeyArg(key, constants) && HasHangul(key)) uses.push_back({line, key});
    } else {
      std::string ctx;
      lx.SkipSpaceAndComments();
      bool noCtx = s.compare(lx.i, 7, "nullptr") == 0;
      if (noCtx) lx.Advance(7);
      bool ok = noCtx || lx.ReadKeyArg(ctx, constants);
      lx.SkipSpaceAndComments();
      // ReadKeyArg also accepts ')' after the context; without a comma there is no key to read.
      if (ok && lx.i < s.size() && s[lx.i] == ',') {
        lx.Advance(1);
        if (lx.ReadKeyArg(key, constants) && HasHangul(key))
          uses.push_back({line, ctx + '\x04' + key});  // a null context joins as empty
      }
    }
  }
  return uses;
}

std::vector<Use> Texts(const std::string& source) {
  std::vector<Use> out;
  Lexer lx{source};
  const std::string& s = source;
  while (lx.i < s.size()) {
    const char c = s[lx.i];
    if (const int skipped = lx.SkipCommentOrRawString()) {
      if (skipped < 0) break;
      continue;
    }
    const bool wordStart = lx.i == 0 || !IdChar(s[lx.i - 1]);
    // Skipping character literals first keeps the quote in '"' from opening a string.
    if (c == '\'') {
      lx.SkipLiteral(c);
      continue;
    }
    if ((wordStart || c == '"') && lx.LiteralStart() != std::string::npos) {
      const int line = lx.line;
      std::string text;
      bool sound = true;
      // Joins neighbouring literals, with blanks and comments allowed between them, into one text
      // under the line of the first. If one of them is broken, the whole run is dropped.
      for (size_t pre; sound && (pre = lx.LiteralStart()) != std::string::npos;) {
        lx.Advance(pre);
        sound = lx.ReadBody(text);
        if (sound) lx.SkipSpaceAndComments();
      }
      if (sound && HasHangul(text)) out.push_back({line, text});
      continue;
    }
    lx.Advance(1);
  }
  return out;
}

}  // namespace jvi18n_scan
