// jvi18n_packgen: turns the PO files of the user-interface texts into the C++ translation packs.
//
//   jvi18n_packgen --pot zib.pot --out DIR [LANG.po ...]    write DIR/jvi18n_packs.{h,cpp}
//   jvi18n_packgen --check [--pot zib.pot] LANG.po ...      report missing and broken entries
//   jvi18n_packgen --used-keys --pot zib.pot --root SRCDIR  fail when the sources hold a Korean
//                                                           text that the packs do not
//   jvi18n_packgen --localise IN --out FILE --pot zib.pot LANG.po ...
//                                                           a desktop entry or AppStream file
//                                                           with its texts in every language
// A missing translation, in any language, is as much a fault as a broken one: the packs are
// written only when every language has a sound text for every key, and texts that the
// template marks as shown side by side read differently in each language.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "po.h"
#include "scan.h"

namespace fs = std::filesystem;
using jvi18n_po::Entry;

namespace {

// Languages with a pack, in table order (Korean, the key language, has none).
const char* const kPackCodes[] = {"en", "ja", "zh-cn", "zh-tw", "de", "fr", "es", "nl",
                                  "ru", "ms", "vi", "nb", "sv", "sk", "ar", "uk",
                                  "it", "id", "cs", "th", "tr", "fa", "pt", "pl", "hi"};

bool ReadFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes through a temporary file so that an interrupted run leaves no half-written pack, and
// leaves an unchanged file alone so that nothing rebuilds needlessly.
bool WriteIfChanged(const fs::path& p, const std::string& text) {
  std::string old;
  if (ReadFile(p, old) && old == text) return true;
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

struct Template {
  std::vector<std::string> keys;  // sorted by strcmp
  std::set<std::string> set;
  std::set<std::string> ctxParts;  // contexts and texts of the keys that have a context
  std::map<std::string, std::vector<std::string>> sideBySide;  // group -> its keys, in file order
};

bool LoadTemplate(const fs::path& pot, Template& t) {
  std::string text, err;
  std::vector<Entry> entries;
  if (!ReadFile(pot, text)) {
    std::fprintf(stderr, "%s: cannot read the template\n", pot.c_str());
    return false;
  }
  if (!jvi18n_po::Parse(text, entries, err)) {
    std::fprintf(stderr, "%s: %s\n", pot.c_str(), err.c_str());
    return false;
  }
  bool ok = true;
  for (const Entry& e : entries) {
    if (e.id.empty() && !e.hasCtx) continue;  // header
    std::string k = jvi18n_po::KeyOf(e);
    if (!jvi18n_po::ValidUtf8(k) || k.find('\0') != std::string::npos) {
      std::fprintf(stderr, "%s:%d: key is not valid UTF-8 text\n", pot.c_str(), e.line);
      ok = false;
    } else if (!t.set.insert(k).second) {
      std::fprintf(stderr, "%s:%d: key \"%s\" appears twice\n", pot.c_str(), e.line,
                   jvi18n_po::Show(k).c_str());
      ok = false;
    } else {
      if (e.hasCtx) t.ctxParts.insert({e.ctx, e.id});
      for (const std::string& g : e.sideBySide) t.sideBySide[g].push_back(k);
    }
  }
  t.keys.assign(t.set.begin(), t.set.end());  // std::string order is byte order, as strcmp
  return ok;
}

struct Result {
  std::map<std::string, std::string> texts;  // key -> translation, sound entries only
  int missing = 0;
  int broken = 0;
};

// A text as the eye compares it: without surrounding blanks, ASCII letters in lower case.
std::string AsRead(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  std::string out = b == std::string::npos ? "" : s.substr(b, e - b + 1);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Texts shown side by side that read the same in this language; each pair counts as broken.
int SideBySideClashes(const char* name, const Template& t, const Result& r) {
  int clashes = 0;
  for (const auto& [group, keys] : t.sideBySide) {
    std::map<std::string, std::string> seen;  // text as read -> first key that has it
    for (const std::string& k : keys) {
      auto tx = r.texts.find(k);
      if (tx == r.texts.end()) continue;  // reported as missing or broken already
      auto [it, fresh] = seen.emplace(AsRead(tx->second), k);
      if (fresh) continue;
      std::fprintf(stderr, "%s: broken: \"%s\" and \"%s\" both read \"%s\", side by side in the %s\n",
                   name, jvi18n_po::Show(it->second).c_str(), jvi18n_po::Show(k).c_str(),
                   jvi18n_po::Show(tx->second).c_str(), group.c_str());
      ++clashes;
    }
  }
  return clashes;
}

// Reads and checks one language file against the template; reports on stderr.
Result CheckPo(const fs::path& po, const Template& t) {
  Result r;
  std::string text, err;
  std::vector<Entry> entries;
  const char* name = po.c_str();
  if (!ReadFile(po, text)) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", name);
    r.broken = 1;
    return r;
  }
  if (!jvi18n_po::Parse(text, entries, err)) {
    std::fprintf(stderr, "%s: error: %s\n", name, err.c_str());
    r.broken = 1;
    return r;
  }
  std::set<std::string> seen, brokenKeys;
  for (const Entry& e : entries) {
    if (e.id.empty() && !e.hasCtx) continue;
    std::string k = jvi18n_po::KeyOf(e);
    std::string shown = jvi18n_po::Show(k);
    if (!seen.insert(k).second) {
      std::fprintf(stderr, "%s:%d: broken: key \"%s\" appears twice\n", name, e.line, shown.c_str());
      ++r.broken;
      continue;
    }
    if (!t.set.count(k)) {
      std::fprintf(stderr, "%s:%d: warning: key \"%s\" is not in the template; ignored\n", name,
                   e.line, shown.c_str());
      continue;
    }
    if (e.plural) {
      std::fprintf(stderr, "%s:%d: broken: key \"%s\" has plural forms, which are not used\n", name,
                   e.line, shown.c_str());
      ++r.broken;
      brokenKeys.insert(k);
      continue;
    }
    if (e.str.empty() || e.fuzzy) continue;  // reported as missing below
    std::vector<std::string> problems = jvi18n_po::Problems(e.id, e.str);
    for (const std::string& p : problems)
      std::fprintf(stderr, "%s:%d: broken: key \"%s\": %s\n", name, e.line, shown.c_str(), p.c_str());
    if (!problems.empty()) {
      ++r.broken;
      brokenKeys.insert(k);
      continue;
    }
    r.texts[k] = e.str;
  }
  for (const std::string& k : t.keys) {
    if (r.texts.count(k) || brokenKeys.count(k)) continue;
    std::fprintf(stderr, "%s: missing: \"%s\"\n", name, jvi18n_po::Show(k).c_str());
    ++r.missing;
  }
  r.broken += SideBySideClashes(name, t, r);
  return r;
}

// A C++ string literal of the bytes: octal escapes for everything outside printable ASCII,
// so that no byte depends on the compiler's source character set.
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string Ident(const char* code) {
  std::string s = code;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

int Generate(const fs::path& pot, const fs::path& outDir, const std::vector<fs::path>& pos) {
  Template t;
  if (!LoadTemplate(pot, t)) return 1;
  std::map<std::string, fs::path> byCode;
  int broken = 0;
  for (const fs::path& p : pos) {
    std::string code = p.stem().string();
    bool known = false;
    for (const char* c : kPackCodes) known = known || code == c;
    if (!known) {
      std::fprintf(stderr, "%s: error: \"%s\" is not a language code of the table\n", p.c_str(),
                   code.c_str());
      ++broken;
      continue;
    }
    byCode[code] = p;
  }
  std::ostringstream h, cpp;
  h << "// Generated by jvi18n_packgen from the PO files; do not edit.\n#pragma once\n\n"
       "#include <localisation/jvi18n.h>\n\nnamespace jvi18n_gen {\n\n"
       "// Every pack holds every key in the same strcmp order, each with its translation.\n"
    << "inline constexpr uint32_t kPackCount = " << t.keys.size() << ";\n\n";
  cpp << "// Generated by jvi18n_packgen from the PO files; do not edit.\n"
         "#include \"jvi18n_packs.h\"\n\nnamespace jvi18n_gen {\n";
  int totalMissing = 0;
  for (const char* code : kPackCodes) {
    Result r;
    auto it = byCode.find(code);
    if (it != byCode.end()) {
      r = CheckPo(it->second, t);
    } else {
      r.missing = static_cast<int>(t.keys.size());
      std::fprintf(stderr, "%s.po: missing: no file; all %zu entries missing\n", code, t.keys.size());
    }
    broken += r.broken;
    totalMissing += r.missing;
    std::string id = Ident(code);
    h << "extern const Pair kPack_" << id << "[kPackCount];\n";
    cpp << "\nconst Pair kPack_" << id << "[kPackCount] = {\n";
    for (const std::string& k : t.keys) {
      // A language with a text missing stops the run below, before anything is written.
      auto tx = r.texts.find(k);
      if (tx != r.texts.end()) cpp << "    {" << Literal(k) << ", " << Literal(tx->second) << "},\n";
    }
    cpp << "};\n";
  }
  h << "\n}  // namespace jvi18n_gen\n";
  cpp << "\n}  // namespace jvi18n_gen\n";
  if (broken || totalMissing) {
    std::fprintf(stderr, "jvi18n_packgen: %d broken, %d missing entr%s; no packs written\n", broken,
                 totalMissing, broken + totalMissing == 1 ? "y" : "ies");
    return 1;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (!WriteIfChanged(outDir / "jvi18n_packs.h", h.str()) ||
      !WriteIfChanged(outDir / "jvi18n_packs.cpp", cpp.str())) {
    std::fprintf(stderr, "jvi18n_packgen: cannot write the packs into %s\n", outDir.c_str());
    return 1;
  }
  std::fprintf(stderr, "jvi18n_packgen: %zu keys, %zu languages, every entry translated\n",
               t.keys.size(), std::size(kPackCodes));
  return 0;
}

int Check(fs::path pot, const std::vector<fs::path>& pos) {
  if (pos.empty()) {
    std::fprintf(stderr, "jvi18n_packgen --check: give one or more PO files\n");
    return 2;
  }
  int bad = 0;
  for (const fs::path& p : pos) {
    fs::path tp = pot.empty() ? p.parent_path() / "zib.pot" : pot;
    Template t;
    if (!LoadTemplate(tp, t)) return 1;
    Result r = CheckPo(p, t);
    std::printf("%s: %zu keys, %zu translated, %d missing, %d broken\n", p.c_str(), t.keys.size(),
                r.texts.size(), r.missing, r.broken);
    bad += r.broken + r.missing;
  }
  return bad ? 1 : 0;
}

int UsedKeys(const fs::path& pot, const fs::path& root) {
  Template t;
  if (!LoadTemplate(pot, t)) return 1;
  static const char* const kExt[] = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".inc", ".mm"};
  static const char* const kSkipDirs[] = {"tests", "bench", "build", ".git", "po"};
  // The self-test prints its check labels in Korean, untranslated; elsewhere every Korean text
  // of the sources is shown to the user, wherever it is held (a call, a table, a constant).
  static const char* const kLabelDirs[] = {"selftest"};
  int bad = 0, uses = 0, files = 0, texts = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string leaf = p.filename().string();
    if (it->is_directory()) {
      bool skip = leaf.rfind("build", 0) == 0;
      for (const char* d : kSkipDirs) skip = skip || leaf == d;
      if (skip) it.disable_recursion_pending();
      continue;
    }
    bool src = false;
    for (const char* e : kExt) src = src || p.extension() == e;
    if (!src || !it->is_regular_file()) continue;
    std::string text;
    if (!ReadFile(p, text)) continue;
    ++files;
    const fs::path rel = fs::relative(p, root);
    std::set<std::pair<int, std::string>> reported;
    for (const jvi18n_scan::Use& u : jvi18n_scan::Scan(text)) {
      ++uses;
      if (t.set.count(u.key)) continue;
      std::fprintf(stderr, "%s:%d: key \"%s\" is looked up but not in the packs\n", rel.c_str(), u.line,
                   jvi18n_po::Show(u.key).c_str());
      reported.insert({u.line, u.key});
      ++bad;
    }
    bool labels = false;
    for (const fs::path& part : rel.parent_path())
      for (const char* d : kLabelDirs) labels = labels || part == d;
    if (labels) continue;
    for (const jvi18n_scan::Use& u : jvi18n_scan::Texts(text)) {
      ++texts;
      if (t.set.count(u.key) || t.ctxParts.count(u.key) || reported.count({u.line, u.key})) continue;
      std::fprintf(stderr, "%s:%d: Korean text \"%s\" is not in the packs\n", rel.c_str(), u.line,
                   jvi18n_po::Show(u.key).c_str());
      ++bad;
    }
  }
  std::printf("jvi18n_packgen: %d files, %d lookups and %d literals of Korean texts, %d not in the packs\n",
              files, uses, texts, bad);
  return bad ? 1 : 0;
}

// Desktop-entry and AppStream locale names of the table's codes.
std::string LocaleName(const std::string& code) {
  if (code == "zh-cn") return "zh_CN";
  if (code == "zh-tw") return "zh_TW";
  return code;
}

// A translation as a launcher shows it: the key hint after a tab and the mnemonic dropped, as
// the window code's menu titles do.
std::string PlainTitle(std::string s) {
  if (size_t tab = s.find('\t'); tab != std::string::npos) s.erase(tab);
  for (size_t at = s.find("(&"); at != std::string::npos; at = s.find("(&", at))
    if (at + 3 < s.size() && s[at + 3] == ')') s.erase(at, 4);
    else ++at;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] != '&') out += s[i];
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string DesktopValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string XmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Fills a desktop entry or an AppStream file from a template whose translated lines are marked.
// In a desktop entry "Key=_:KOREAN" becomes "Key=" with the English text and one "Key[ll]="
// line per language, Korean included; in XML "<tag>_:KOREAN</tag>" becomes the English element
// and one element with xml:lang per language. KOREAN is a key of the packs, written with the
// desktop entry's escapes (\t for a tab). Every language must have the text.
int Localise(const fs::path& in, const fs::path& out, const fs::path& pot, const std::vector<fs::path>& pos) {
  Template t;
  if (!LoadTemplate(pot, t)) return 1;
  std::map<std::string, Result> packs;
  int bad = 0;
  for (const fs::path& p : pos) {
    Result r = CheckPo(p, t);
    bad += r.broken + r.missing;
    packs[p.stem().string()] = std::move(r);
  }
  for (const char* code : kPackCodes)
    if (!packs.count(code)) {
      std::fprintf(stderr, "%s.po: missing: no file\n", code);
      ++bad;
    }
  std::string text;
  if (!ReadFile(in, text)) {
    std::fprintf(stderr, "%s: cannot read the template\n", in.c_str());
    return 1;
  }
  const bool xml = in.extension() == ".xml" || in.string().find(".xml.") != std::string::npos;
  std::ostringstream o;
  std::istringstream lines(text);
  int lineNo = 0;
  for (std::string line; std::getline(lines, line);) {
    ++lineNo;
    size_t mark = line.find("_:");
    size_t eq = line.find('=');
    size_t open = line.find('<'), close = line.find('>');
    bool marked = mark != std::string::npos &&
                  (xml ? open != std::string::npos && close != std::string::npos && mark == close + 1
                       : eq != std::string::npos && mark == eq + 1);
    if (!marked) {
      o << line << '\n';
      continue;
    }
    std::string end = xml ? line.substr(line.find("</", mark)) : "";
    std::string raw = xml ? line.substr(mark + 2, line.find("</", mark) - mark - 2) : line.substr(mark + 2);
    std::string key;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char n = raw[++i];
        key += n == 't' ? '\t' : n == 'n' ? '\n' : n;
      } else {
        key += raw[i];
      }
    }
    if (!t.set.count(key)) {
      std::fprintf(stderr, "%s:%d: \"%s\" is not a key of the packs\n", in.c_str(), lineNo,
                   jvi18n_po::Show(key).c_str());
      ++bad;
      continue;
    }
    auto emit = [&](const std::string& lang, const std::string& value) {
      if (xml) {
        std::string tag = line.substr(open, close - open);  // "<summary" with any indent before
        o << line.substr(0, open) << tag << (lang.empty() ? "" : " xml:lang=\"" + lang + "\"") << '>'
          << XmlText(PlainTitle(value)) << end << '\n';
      } else {
        o << line.substr(0, eq) << (lang.empty() ? "" : "[" + lang + "]") << '='
          << DesktopValue(PlainTitle(value)) << '\n';
      }
    };
    auto en = packs["en"].texts.find(key);
    if (en == packs["en"].texts.end()) continue;  // counted as missing above
    emit("", en->second);
    emit("ko", key);
    for (const char* code : kPackCodes) {
      if (std::string(code) == "en") continue;
      auto tx = packs[code].texts.find(key);
      if (tx != packs[code].texts.end()) emit(LocaleName(code), tx->second);
    }
  }
  if (bad) {
    std::fprintf(stderr, "jvi18n_packgen: %s not written\n", out.c_str());
    return 1;
  }
  if (!WriteIfChanged(out, o.str())) {
    std::fprintf(stderr, "jvi18n_packgen: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: jvi18n_packgen --pot zib.pot --out DIR [LANG.po ...]\n"
               "       jvi18n_packgen --check [--pot zib.pot] LANG.po ...\n"
               "       jvi18n_packgen --used-keys --pot zib.pot --root SRCDIR\n"
               "       jvi18n_packgen --localise IN --out FILE --pot zib.pot LANG.po ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path pot, out, root, localise;
  bool check = false, used = false;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](fs::path& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    if (a == "--check") check = true;
    else if (a == "--used-keys") used = true;
    else if (a == "--pot") { if (!value(pot)) return Usage(); }
    else if (a == "--out") { if (!value(out)) return Usage(); }
    else if (a == "--root") { if (!value(root)) return Usage(); }
    else if (a == "--localise") { if (!value(localise)) return Usage(); }
    else if (a.rfind("--", 0) == 0) return Usage();
    else files.push_back(a);
  }
  if (check) return Check(pot, files);
  if (used) return pot.empty() || root.empty() ? Usage() : UsedKeys(pot, root);
  if (!localise.empty()) return pot.empty() || out.empty() ? Usage() : Localise(localise, out, pot, files);
  if (pot.empty() || out.empty()) return Usage();
  return Generate(pot, out, files);
}
