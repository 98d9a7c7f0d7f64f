// Language choice and translation lookup. Every user-visible text is written in the code as a
// Korean source text, which is also the key of its translations in the built-in packs.
// The language is chosen once per process, by the first call of any function below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32");

namespace jvi18n_gen {

struct Pair {
  const char* key;   // Korean source text, UTF-8
  const char* text;  // translation, UTF-8; null when the language has none yet
};

struct LocaleRec {
  const char* code;
  int32_t langId;
  int32_t subLangIds[5];
  const wchar_t* font;
  bool rtl;
  const Pair* pack;
  uint32_t count;
};

inline constexpr int kLocaleCount = 26;
extern const LocaleRec kLocales[kLocaleCount];

}  // namespace jvi18n_gen

// UTF-8 interface (the cores).
const char* TRA(const char* key);
std::string TRAF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Wide interface.
const wchar_t* TR(const wchar_t* key);
const wchar_t* TRC(const wchar_t* ctx, const wchar_t* key);
std::wstring TRF(const wchar_t* fmt, ...);

namespace jvi18n {

const char* Lang();
bool IsRtl();
int32_t MissCount();
std::vector<std::wstring> TrAll(const wchar_t* key);
const wchar_t* FontFace();

// The inputs of the language choice, gathered from the process; split out so that the rule
// itself can be checked without starting a process per case.
struct ChoiceInputs {
  std::vector<std::string> args;            // arguments 1 .. argc-1
  const char* jvLang = nullptr;             // "JV_LANG", null when unset
  const char* pref = nullptr;               // preference "Lang", null when absent or unusable
  std::vector<std::string> systemLangs;     // preferred languages, most preferred first
};

// Index in jvi18n_gen::kLocales that the inputs choose.
int Choose(const ChoiceInputs& in);

// Pure helpers of the choice, exposed for tests.
int FindCode(const char* candidate);                       // -1 when not one of the codes
std::string NormaliseSystemLang(const std::string& entry);  // the candidate of a system entry
std::vector<std::string> SystemLangsFromEnv(const char* language, const char* lcAll,
                                            const char* lcMessages, const char* lang);
// The program's settings file, $XDG_CONFIG_HOME/Jorvane/Jorvane.conf (an INI file): the
// language preference is read from it and the window size kept in it. Empty without HOME.
std::string SettingsPath();
// Value of "Lang" in section [General] of an INI text; false when absent.
bool PrefFromIni(const std::string& ini, std::string& value);
// Splits the NUL-separated command line into arguments 1 .. argc-1.
std::vector<std::string> ArgsFromCmdline(const std::string& raw);

// The pack search over one language record; null when not found.
const char* FindIn(const jvi18n_gen::LocaleRec& rec, const char* key);

}  // namespace jvi18n

namespace jvi18n_rt {

std::string Utf8(const wchar_t* s);
std::wstring Wide(const char* s);

}  // namespace jvi18n_rt
