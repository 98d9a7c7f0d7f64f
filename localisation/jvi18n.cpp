/*
 * Chooses one interface language per process and answers text lookups from the built-in packs in
 * it. The first call that reaches S() gathers the command line, environment and settings file,
 * lets Choose pick an index into kLocales, and keeps it for later calls. Narrow lookups return
 * pack text directly; wide ones convert the key to UTF-8, search the same pack and cache the
 * converted result, so that a plain pointer can be returned. A text without a translation falls
 * back to its key and is counted as a miss.
 */
#include <localisation/jvi18n.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

namespace jvi18n_rt {
namespace {

struct State {
  // Index into kLocales, written once inside call_once and then read without the mutex, which
  // guards the two maps. Index 0 stands for the language of the keys themselves, so lookups return
  // the key unchanged.
  int32_t lang = -1;
  std::shared_mutex mu;
  // Keyed by the address of the key, not its characters: equal texts at two addresses get two
  // entries. A caller must therefore pass text that stays unchanged at its address, such as a
  // literal; a reused buffer would get the translation of its earlier content.
  std::unordered_map<const wchar_t*, std::wstring> wideCache;
  std::unordered_map<std::wstring, std::wstring> ctxCache;
  std::atomic<int32_t> misses{0};

  State() {
    wideCache.max_load_factor(1.0f);
    ctxCache.max_load_factor(1.0f);
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The returned pref points into prefStore, so the caller's string must stay alive and unchanged
// until Choose has returned.
jvi18n::ChoiceInputs GatherInputs(std::string& prefStore) {
  jvi18n::ChoiceInputs in;
  // Read by the run time itself so that the choice does not depend on who calls first.
  in.args = jvi18n::ArgsFromCmdline(ReadFile("/proc/self/cmdline"));
  in.jvLang = std::getenv("JV_LANG");
  std::string path = jvi18n::SettingsPath();
  if (!path.empty() && jvi18n::PrefFromIni(ReadFile(path), prefStore) && prefStore.size() <= 31)
    in.pref = prefStore.c_str();
  in.systemLangs = jvi18n::SystemLangsFromEnv(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                              std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return in;
}

}  // namespace

// Never destroyed: threads that outlive main (recorder, updater) may still look texts up, and
// the pointers handed out from the caches stay valid for the life of the process.
State& S() {
  static State* const state = new State;
  static std::once_flag once;
  // Threads arriving together wait here until lang is set. Nothing called inside may go through
  // S() again, because call_once would then wait on itself; FindCode reads kLocales directly for
  // that reason.
  std::call_once(once, [] {
    std::string pref;
    state->lang = jvi18n::Choose(GatherInputs(pref));
  });
  return *state;
}

// Encodes up to the terminator, and null gives an empty string. U+D55C, for example, takes the
// three-byte branch and becomes ED 95 9C: the top 4 bits, then two groups of 6.
std::string Utf8(const wchar_t* s) {
  std::string out;
  if (!s) return out;
  for (; *s; ++s) {
    uint32_t cp = static_cast<uint32_t>(*s);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Reverses Utf8 and expects well-formed input: lead bytes set the length, but continuation bytes
// are not checked.
std::wstring Wide(const char* s) {
  std::wstring out;
  if (!s) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char b = *p;
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++p;
      continue;
    }
    int len;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else {
      len = 4;
      cp = b & 0x07;
    }
    ++p;
    // A sequence cut short by the end of the text stops at the terminator.
    for (int i = 1; i < len && *p; ++i, ++p) cp = (cp << 6) | (*p & 0x3F);
    out += static_cast<wchar_t>(cp);
  }
  return out;
}

}  // namespace jvi18n_rt

namespace jvi18n {
namespace {

bool AsciiEqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

const jvi18n_gen::LocaleRec& Active() { return jvi18n_gen::kLocales[jvi18n_rt::S().lang]; }

}  // namespace

int FindCode(const char* candidate) {
  if (!candidate || !*candidate) return -1;
  for (int i = 0; i < jvi18n_gen::kLocaleCount; ++i)
    if (AsciiEqualNoCase(candidate, jvi18n_gen::kLocales[i].code)) return i;
  return -1;
}

// The traditional Chinese prefixes must be tested before the general "zh", which would otherwise
// claim them. So "zh_TW" gives "zh-tw", "zh_SG" gives "zh-cn", "nn_NO" gives "nb" and "pt_BR" is
// cut to "pt".
std::string NormaliseSystemLang(const std::string& entry) {
  std::string s = entry;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (StartsWith(s, "zh-hant") || StartsWith(s, "zh-tw") || StartsWith(s, "zh-hk")) return "zh-tw";
  if (StartsWith(s, "zh")) return "zh-cn";
  if (StartsWith(s, "no") || StartsWith(s, "nn")) return "nb";
  return s.substr(0, s.find('-'));
}

// LANGUAGE entries come first, followed by one locale variable. With LANGUAGE "de:fr", LANG
// "en_US.UTF-8" and the other two unset, the result is de, fr, en_US.
std::vector<std::string> SystemLangsFromEnv(const char* language, const char* lcAll,
                                            const char* lcMessages, const char* lang) {
  std::vector<std::string> raw;
  if (language) {
    std::stringstream ss(language);
    std::string item;
    while (std::getline(ss, item, ':')) raw.push_back(item);
  }
  // The effective messages locale: the first of these that is set and not empty.
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v && *v) {
      raw.emplace_back(v);
      break;
    }
  }
  std::vector<std::string> out;
  for (std::string e : raw) {
    // Charset and modifier are cut before the comparison, so that "C.UTF-8" is also skipped as
    // "C".
    e = e.substr(0, e.find_first_of(".@"));
    if (e.empty() || e == "C" || e == "POSIX") continue;
    out.push_back(e);
  }
  return out;
}

// A relative XDG_CONFIG_HOME is ignored, as the base-directory rules ask.
std::string SettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Jorvane/Jorvane.conf";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.config/Jorvane/Jorvane.conf";
}

// The first "Lang" inside [General] wins, and value is left untouched when there is none. Names
// are case-sensitive. Trim also removes the carriage return of CRLF files, without which
// "[General]" would not match.
bool PrefFromIni(const std::string& ini, std::string& value) {
  // Editors may start a UTF-8 file with a byte order mark; it is not part of the first line.
  std::stringstream ss(ini.compare(0, 3, "\xEF\xBB\xBF") == 0 ? ini.substr(3) : ini);
  std::string line;
  bool general = false;
  while (std::getline(ss, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      general = line == "[General]";
      continue;
    }
    if (!general) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != "Lang") continue;
    std::string v = Trim(line.substr(eq + 1));
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    value = v;
    return true;
  }
  return false;
}

// Each NUL ends an argument, so "prog\0--lang\0de\0" yields "--lang" and "de", with no empty item
// after the last NUL. Empty arguments in between are kept.
std::vector<std::string> ArgsFromCmdline(const std::string& raw) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program itself
  return args;
}

// Sources are tried in falling priority: arguments, JV_LANG, the saved preference, system
// languages, then English. An unknown code does not end the search: "--lang xx --lang de" still
// chooses de.
int Choose(const ChoiceInputs& in) {
  const std::vector<std::string>& a = in.args;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string* cand = nullptr;
    // Declared outside the branches because cand may point to it after they end.
    std::string rest;
    if (a[i] == "--lang") {
      if (i + 1 < a.size()) cand = &a[i + 1];
    } else if (StartsWith(a[i], "--lang=")) {
      rest = a[i].substr(7);
      cand = &rest;
    }
    if (cand) {
      int idx = FindCode(cand->c_str());
      if (idx >= 0) return idx;
    }
  }
  int idx = FindCode(in.jvLang);
  if (idx >= 0) return idx;
  if (in.pref && std::strlen(in.pref) <= 31) {
    idx = FindCode(in.pref);
    if (idx >= 0) return idx;
  }
  for (const std::string& e : in.systemLangs) {
    if (e.size() > 63) continue;
    idx = FindCode(NormaliseSystemLang(e).c_str());
    if (idx >= 0) return idx;
  }
  return 1;  // "en"
}

// Binary search over the half-open range first..end, which needs the pack sorted in strcmp order,
// as the pack generator writes it. A null result can also mean a found key whose text is null;
// callers treat both alike.
const char* FindIn(const jvi18n_gen::LocaleRec& rec, const char* key) {
  if (!rec.pack || rec.count == 0 || !key) return nullptr;
  uint32_t first = 0, end = rec.count;
  while (first < end) {
    uint32_t mid = first + (end - first) / 2;
    int c = std::strcmp(rec.pack[mid].key, key);
    if (c == 0) return rec.pack[mid].text;
    if (c < 0)
      first = mid + 1;
    else
      end = mid;
  }
  return nullptr;
}

const char* Lang() { return Active().code; }
bool IsRtl() { return Active().rtl; }
int32_t MissCount() { return jvi18n_rt::S().misses.load(); }
const wchar_t* FontFace() { return Active().font; }

// Collects the key followed by each distinct translation from all the locales, whatever language
// is active. Locales without a pack or without this key add nothing.
std::vector<std::wstring> TrAll(const wchar_t* key) {
  jvi18n_rt::S();
  std::vector<std::wstring> out;
  if (!key) return out;
  out.emplace_back(key);
  std::string k = jvi18n_rt::Utf8(key);
  for (const jvi18n_gen::LocaleRec& rec : jvi18n_gen::kLocales) {
    const char* t = FindIn(rec, k.c_str());
    if (!t) continue;
    std::wstring w = jvi18n_rt::Wide(t);
    bool seen = false;
    for (const std::wstring& e : out) seen = seen || e == w;
    if (!seen) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace jvi18n

const char* TRA(const char* key) {
  jvi18n_rt::State& s = jvi18n_rt::S();
  if (!key) return nullptr;
  if (s.lang == 0) return key;
  const char* t = jvi18n::FindIn(jvi18n_gen::kLocales[s.lang], key);
  if (t) return t;
  // Misses are not cached, so this counts failed calls rather than distinct keys.
  s.misses.fetch_add(1);
  return key;
}

// Formats twice, first to measure and then to write. The first pass uses up its argument list,
// hence the copy. A translation must take the same arguments as its key, since the arguments
// follow the key's format.
std::string TRAF(const char* fmt, ...) {
  const char* f = TRA(fmt);
  va_list ap, measure;
  va_start(ap, fmt);
  va_copy(measure, ap);
  int n = std::vsnprintf(nullptr, 0, f, measure);
  va_end(measure);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The extra one is the terminator, which lands on the string's own terminating position.
    std::vsnprintf(out.data(), static_cast<size_t>(n) + 1, f, ap);
  }
  va_end(ap);
  return out;
}

const wchar_t* TR(const wchar_t* key) {
  jvi18n_rt::State& s = jvi18n_rt::S();
  if (!key) return nullptr;
  if (s.lang == 0) return key;
  {
    std::shared_lock lock(s.mu);
    auto it = s.wideCache.find(key);
    if (it != s.wideCache.end()) return it->second.c_str();
  }
  const char* t = jvi18n::FindIn(jvi18n_gen::kLocales[s.lang], jvi18n_rt::Utf8(key).c_str());
  if (!t) {
    s.misses.fetch_add(1);
    return key;
  }
  // The shared lock has been released by now, so another thread may have added the same key.
  // try_emplace then keeps the existing entry, and pointers already returned stay valid; later
  // growth of the map does not move its elements either.
  std::unique_lock lock(s.mu);
  auto it = s.wideCache.try_emplace(key, jvi18n_rt::Wide(t)).first;
  return it->second.c_str();
}

const wchar_t* TRC(const wchar_t* ctx, const wchar_t* key) {
  jvi18n_rt::State& s = jvi18n_rt::S();
  if (!key) return nullptr;
  if (s.lang == 0) return key;
  // The pack key is context, U+0004, text, the form gettext uses. A null context still gets the
  // separator, so it does not find the plain key that TR would. This cache compares content, so
  // the arguments may be temporary buffers.
  std::wstring composite = ctx ? ctx : L"";
  composite += L'\x0004';
  composite += key;
  {
    std::shared_lock lock(s.mu);
    auto it = s.ctxCache.find(composite);
    if (it != s.ctxCache.end()) return it->second.c_str();
  }
  const char* t =
      jvi18n::FindIn(jvi18n_gen::kLocales[s.lang], jvi18n_rt::Utf8(composite.c_str()).c_str());
  if (!t) {
    s.misses.fetch_add(1);
    return key;
  }
  std::unique_lock lock(s.mu);
  auto it = s.ctxCache.try_emplace(std::move(composite), jvi18n_rt::Wide(t)).first;
  return it->second.c_str();
}

// Unlike vsnprintf, vswprintf does not report the size it needs, only failure, so the buffer
// doubles from 256 up to 32768 characters over eight attempts. If all fail, the unformatted text
// is returned.
std::wstring TRF(const wchar_t* fmt, ...) {
  const wchar_t* f = TR(fmt);
  va_list ap;
  va_start(ap, fmt);
  std::wstring buf(256, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    va_list pass;
    // Each attempt consumes its argument list, so every retry needs a fresh copy of the untouched
    // one.
    va_copy(pass, ap);
    int n = std::vswprintf(buf.data(), buf.size(), f, pass);
    va_end(pass);
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      va_end(ap);
      return buf;
    }
    buf.assign(buf.size() * 2, L'\0');
  }
  va_end(ap);
  return f;
}
