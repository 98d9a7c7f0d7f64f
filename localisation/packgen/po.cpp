/*
 * Turns gettext PO text into entries and compares a translation with the text it stands for. Parse
 * walks the text line by line as a state machine: ReadQuoted decodes the quoted part of a line,
 * and field remembers which part of the entry a bare continuation string belongs to. Problems
 * works on one key and one translation, gets the parts to compare from ValidUtf8, Conversions and
 * KeyNames, and returns a sentence for each mismatch it finds. Nothing is kept between calls.
 */
#include "po.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace jvi18n_po {
namespace {

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Reads one quoted PO string starting at s[i] == '"'; appends the unescaped bytes.
bool ReadQuoted(const std::string& s, size_t i, std::string& out, std::string& err) {
  if (i >= s.size() || s[i] != '"') {
    err = "expected a quoted string";
    return false;
  }
  ++i;
  while (i < s.size() && s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character leaves the loop with i at the end, so it is reported below
    // as an unterminated string.
    if (i >= s.size()) break;
    char e = s[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        int v = 0, n = 0;
        // At most two hex digits belong to the escape, so \x41B gives "A" followed by a plain "B".
        // Setting bit 0x20 folds A-F to lower case before the subtraction.
        while (i < s.size() && n < 2 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0'
                                                                         : (s[i] | 0x20) - 'a' + 10);
          ++i, ++n;
        }
        if (!n) {
          err = "bad \\x escape";
          return false;
        }
        out += static_cast<char>(v);
        break;
      }
      default:
        // One to three octal digits: \004 becomes the byte 4, and \1012 becomes "A" followed by
        // "2".
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (i < s.size() && n < 3 && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++n;
          out += static_cast<char>(v);
        } else {
          err = std::string("unknown escape \\") + e;
          return false;
        }
    }
  }
  if (i >= s.size()) {
    err = "unterminated string";
    return false;
  }
  std::string rest = s.substr(i + 1);
  // Blanks and a CR may follow the closing quote; anything else makes the line malformed.
  if (rest.find_first_not_of(" \t\r") != std::string::npos) {
    err = "text after the closing quote";
    return false;
  }
  return true;
}

// Accepts a modifier followed by something that does not end in '+', so "Ctrl+S" passes and a bare
// "Ctrl+" does not. The F keys need one or two digits after the F: "F12" passes, "F123" does not.
bool IsKeyWord(const std::string& t) {
  static const char* const kMods[] = {"Ctrl+", "Alt+", "Shift+"};
  for (const char* m : kMods)
    if (StartsWith(t, m) && t.size() > std::strlen(m) && t.back() != '+') return true;
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'F' &&
      std::all_of(t.begin() + 1, t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return t == "Esc" || t == "ESC" || t == "Enter" || t == "Delete";
}

const char* const kSideBySide = "#. side by side:";

// "a, b" into the names a and b, each without surrounding blanks.
void SplitGroups(const std::string& list, std::vector<std::string>& out) {
  size_t b = 0;
  // The bound includes list.size() so that the last name is taken too; b then becomes size + 1 and
  // ends the loop. Names that are empty or all blanks are dropped.
  while (b <= list.size()) {
    size_t e = list.find(',', b);
    if (e == std::string::npos) e = list.size();
    std::string name = list.substr(b, e - b);
    size_t f = name.find_first_not_of(" \t"), l = name.find_last_not_of(" \t");
    if (f != std::string::npos) out.push_back(name.substr(f, l - f + 1));
    b = e + 1;
  }
}

}  // namespace

// hasCtx decides, not the length of ctx: an entry with an empty context still gets the U+0004 in
// front of its id and so differs from one without a context.
std::string KeyOf(const Entry& e) { return e.hasCtx ? e.ctx + '\x04' + e.id : e.id; }

// Appends to out without clearing it, and entries completed before an error stay there when it
// returns false. Empty text is accepted and adds nothing. An entry with an empty msgid is kept
// like the others.
bool Parse(const std::string& text, std::vector<Entry>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int no = 0;
  Entry cur;
  // The fuzzy flag and the groups stand in comments ahead of the entry they describe, so they wait
  // outside cur until the next msgctxt or msgid starts an entry.
  bool flagsFuzzy = false;
  std::vector<std::string> groups;
  enum { kNone, kCtx, kId, kPlural, kStr } field = kNone;
  bool started = false;
  // Resetting field together with cur matters: a string line after a flush is then refused instead
  // of being added to a fresh entry.
  auto flush = [&] {
    if (started) out.push_back(cur);
    cur = Entry();
    started = false;
    field = kNone;
  };
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(no) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    std::string t = b == std::string::npos ? "" : line.substr(b);
    if (t.empty()) {
      continue;
    }
    if (t[0] == '#') {
      if (StartsWith(t, "#~")) continue;  // obsolete entries
      // A comment after a msgstr belongs to the next entry, so the finished one is stored first.
      // Comments between msgid and msgstr leave the entry open.
      if (field == kStr) flush();
      if (StartsWith(t, "#,") && t.find("fuzzy") != std::string::npos) flagsFuzzy = true;
      if (StartsWith(t, kSideBySide)) SplitGroups(t.substr(std::strlen(kSideBySide)), groups);
      continue;
    }
    std::string err;
    if (t[0] == '"') {
      std::string* dst = nullptr;
      switch (field) {
        case kCtx: dst = &cur.ctx; break;
        case kId: dst = &cur.id; break;
        case kStr: dst = &cur.str; break;
        // Continuation lines of msgid_plural are decoded for their syntax alone; the text is
        // thrown away.
        case kPlural: {
          std::string ignored;
          if (!ReadQuoted(t, 0, ignored, err)) return fail(err);
          continue;
        }
        default: return fail("string outside an entry");
      }
      // ReadQuoted appends, which is how a text split over several lines is joined: "ab" followed
      // by "cd" gives abcd.
      if (!ReadQuoted(t, 0, *dst, err)) return fail(err);
      continue;
    }
    size_t sp = t.find_first_of(" \t");
    std::string kw = t.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : t.substr(t.find_first_not_of(" \t", sp));
    // A msgid right after a msgctxt continues the entry that the msgctxt opened. In the other
    // cases either keyword opens a new entry, which requires the previous one to have reached its
    // msgstr.
    if (kw == "msgctxt" || (kw == "msgid" && field != kCtx)) {
      if (started && field != kStr) return fail("entry without msgstr");
      if (started) flush();
      started = true;
      cur.fuzzy = flagsFuzzy;
      flagsFuzzy = false;
      cur.sideBySide = std::move(groups);
      // A vector that was moved from has no specified content, so it is cleared before it collects
      // the groups of the next entry.
      groups.clear();
    }
    if (kw == "msgctxt") {
      cur.hasCtx = true;
      field = kCtx;
      if (!ReadQuoted(rest, 0, cur.ctx, err)) return fail(err);
    } else if (kw == "msgid") {
      cur.line = no;
      field = kId;
      if (!ReadQuoted(rest, 0, cur.id, err)) return fail(err);
    } else if (kw == "msgid_plural") {
      if (field != kId) return fail("msgid_plural without msgid");
      cur.plural = true;
      field = kPlural;
      std::string ignored;
      if (!ReadQuoted(rest, 0, ignored, err)) return fail(err);
    } else if (kw == "msgstr" || StartsWith(kw, "msgstr[")) {
      if (field != kId && field != kPlural && field != kStr) return fail("msgstr without msgid");
      // Repeated msgstr lines are accepted only after a msgid_plural, where they are the numbered
      // forms.
      if (field == kStr && !cur.plural) return fail("second msgstr in one entry");
      field = kStr;
      // Decoding into s first lets the opening line of msgstr[1] be checked without replacing the
      // text taken from msgstr[0].
      std::string s;
      if (!ReadQuoted(rest, 0, s, err)) return fail(err);
      if (kw == "msgstr" || kw == "msgstr[0]") cur.str = s;
    } else {
      return fail("unknown keyword \"" + kw + "\"");
    }
  }
  // The last entry has no later keyword or comment to flush it, so it is checked and stored here.
  if (started) {
    if (field != kStr) {
      error = "line " + std::to_string(no) + ": entry without msgstr";
      return false;
    }
    flush();
  }
  return true;
}

// Takes flags, width and precision, then length letters, then one byte as the conversion: "%5.1lf"
// comes out whole. A blank counts as a flag, so "100% done" yields "% d". A '%' at the very end is
// returned alone.
std::vector<std::string> Conversions(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    while (j < s.size() && std::strchr("0123456789.-+ #'$*", s[j])) ++j;
    while (j < s.size() && std::strchr("hlLqjzt", s[j])) ++j;
    if (j < s.size()) ++j;
    out.push_back(s.substr(i, j - i));
    // The loop's ++i then lands just past the conversion, so the second '%' of "%%" does not start
    // another one.
    i = j - 1;
  }
  return out;
}

std::vector<std::string> KeyNames(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  // '+' counts as a word character so that "Ctrl+Shift+A" stays one word. In the C locale the
  // bytes of Hangul are not alphanumeric, so "F4" is still found when Korean text touches it.
  auto word = [](unsigned char c) { return std::isalnum(c) || c == '+'; };
  while (i < s.size()) {
    if (!word(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && word(static_cast<unsigned char>(s[j]))) ++j;
    std::string t = s.substr(i, j - i);
    if (IsKeyWord(t)) out.push_back(t);
    i = j;
  }
  return out;
}

bool ValidUtf8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upwards
      // would pass U+10FFFF, so none of them may lead a sequence.
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string is refused here, before the loop reads its
    // continuation bytes.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above the Unicode range: ED A0 80 decodes to
    // U+D800 and F4 90 80 80 to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// For display only: a backslash passes unchanged, so a real tab and a written \t look the same in
// the result.
std::string Show(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\x04') out += "\\004";
    else out += c;
  }
  return out;
}

std::vector<std::string> Problems(const std::string& key, const std::string& text) {
  std::vector<std::string> out;
  if (!ValidUtf8(text)) out.push_back("the translation is not valid UTF-8");
  if (text.find('\0') != std::string::npos) out.push_back("the translation holds a NUL byte");
  auto join = [](const std::vector<std::string>& v) {
    std::string r;
    for (const std::string& x : v) r += (r.empty() ? "" : " ") + x;
    return r.empty() ? std::string("none") : r;
  };
  std::vector<std::string> kc = Conversions(key), tc = Conversions(text);
  // The order counts as well as the set, because printf takes its arguments by position: "%d %s"
  // against "%s %d" is reported.
  if (kc != tc)
    out.push_back("printf conversions differ: the key has " + join(kc) + ", the translation " +
                  join(tc));
  auto count = [](const std::string& s, const char* what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  if (count(key, "\r\n") != count(text, "\r\n"))
    out.push_back("the number of CR LF line breaks differs (key " +
                  std::to_string(count(key, "\r\n")) + ", translation " +
                  std::to_string(count(text, "\r\n")) + ")");
  size_t kt = key.find('\t');
  if (kt == std::string::npos) {
    if (text.find('\t') != std::string::npos) out.push_back("the translation holds a tab, the key none");
  } else {
    // What follows the first tab is the key hint, as in "Open\tCtrl+O", and must come back
    // unchanged apart from the spellings of Delete below.
    std::string hint = key.substr(kt + 1);
    size_t tt = text.find('\t');
    std::string got = tt == std::string::npos ? "" : text.substr(tt + 1);
    // French and Spanish write the Delete key in their own way after the tab.
    std::string alt1 = hint, alt2 = hint;
    // "Shift+Delete" also allows "Shift+Suppr" and "Shift+Supr". Without "Delete" both
    // alternatives stay equal to the hint.
    if (size_t d = hint.find("Delete"); d != std::string::npos) {
      alt1.replace(d, 6, "Suppr");
      alt2.replace(d, 6, "Supr");
    }
    if (tt == std::string::npos || count(text, "\t") != 1 ||
        (got != hint && got != alt1 && got != alt2))
      out.push_back("the key hint after the tab must stay \"" + hint + "\"");
  }
  // Only the part before the tab is searched, since the hint has its own check. Sorting lets a
  // translation mention the keys in another order, while a missing or repeated name still shows.
  std::vector<std::string> kk = KeyNames(key.substr(0, kt)),
                           tk = KeyNames(text.substr(0, text.find('\t')));
  std::sort(kk.begin(), kk.end());
  std::sort(tk.begin(), tk.end());
  if (kk != tk) out.push_back("key names differ: the key has " + join(kk) + ", the translation " + join(tk));
  if (key.find('&') != std::string::npos && text.find('&') == std::string::npos)
    out.push_back("the key has a mnemonic (&), the translation none");
  return out;
}

}  // namespace jvi18n_po
