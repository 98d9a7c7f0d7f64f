// The language choice: the rule as a table, then whole processes (the probe) for the inputs
// that the run time gathers itself.
#include <localisation/jvi18n.h>

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Feeds the language choice with fixed inputs inside the test process, then starts the probe as a
// separate process and compares its whole output. The table tests call Choose and the parsers that
// supply its inputs directly, so a failure points at one rule. The process tests cover the
// gathering of those inputs from real arguments, environment variables and a preference file. They
// share a fixture that gives each test its own home folder, and RunProbe, which hands the child
// exactly the variables a case lists, so the developer's own locale cannot leak in.
extern char** environ;

namespace {

// FindCode answers -1 for an unknown code. Mapping a negative index to "-" turns that into an
// ordinary mismatch instead of a read before the start of kLocales.
std::string CodeOf(int idx) { return idx < 0 ? "-" : jvi18n_gen::kLocales[idx].code; }

// The order is option, JV_LANG, preference, system list, then English; a source whose value is
// refused passes the choice on to the next. With JV_LANG "zh_CN" and the system entry "ko-KR", the
// underscore form is no code, so the result is "ko".
TEST(Choice, Rule) {
  struct Case {
    const char* name;
    // A refused value does not end the scan: in {"--lang", "xx", "--lang=fr"} "xx" is no code, so
    // scanning goes on and "fr" wins.
    std::vector<std::string> args;
    // Null stands for a variable that is not set; an empty string must have the same effect, as
    // the case that falls through to "fr" shows.
    const char* jvLang;
    const char* pref;
    // Entries are normalised and tried in turn: "fil-PH" becomes "fil", which has no locale here,
    // so "zh-Hant-HK" decides and gives "zh-tw".
    std::vector<std::string> sys;
    const char* want;
  } cases[] = {
      {"option and value", {"--lang", "de"}, nullptr, nullptr, {}, "de"},
      {"option with equals, value in upper case", {"--lang=DE"}, nullptr, nullptr, {}, "de"},
      {"option name is case-sensitive", {"--LANG=de"}, nullptr, nullptr, {}, "en"},
      {"rejected value is scanned as an argument", {"--lang", "xx", "--lang=fr"}, nullptr, nullptr, {}, "fr"},
      {"value after --lang is never an option", {"--lang", "--lang=fr"}, nullptr, nullptr, {}, "fr"},
      {"--lang last is ignored", {"--lang"}, "ja", nullptr, {}, "ja"},
      {"empty value", {"--lang="}, nullptr, nullptr, {}, "en"},
      {"empty argument", {"", "--lang", "zh-TW"}, nullptr, nullptr, {}, "zh-tw"},
      {"first accepted option wins", {"--lang=it", "--lang=fr"}, nullptr, nullptr, {}, "it"},
      {"option beats everything", {"--lang", "ko"}, "ja", "fr", {"de"}, "ko"},
      {"other arguments give nothing", {"--region", "de", "-lang=de"}, nullptr, nullptr, {}, "en"},
      {"JV_LANG", {}, "ja", "fr", {"de"}, "ja"},
      {"JV_LANG any case", {}, "ZH-CN", nullptr, {}, "zh-cn"},
      {"JV_LANG is not normalised", {}, "zh_CN", nullptr, {"ko-KR"}, "ko"},
      {"JV_LANG empty", {}, "", "fr", {}, "fr"},
      {"preference", {}, nullptr, "fr", {"de"}, "fr"},
      {"preference is not normalised", {}, nullptr, "pt-BR", {"de"}, "de"},
      {"preference too long", {}, nullptr, "frfrfrfrfrfrfrfrfrfrfrfrfrfrfrfr", {}, "en"},
      {"system list in order", {}, nullptr, nullptr, {"fil-PH", "zh-Hant-HK", "en-US"}, "zh-tw"},
      {"system nn-NO", {}, nullptr, nullptr, {"nn-NO"}, "nb"},
      {"system pt-BR", {}, nullptr, nullptr, {"pt-BR"}, "pt"},
      {"system only unknown", {}, nullptr, nullptr, {"xx"}, "en"},
      {"system entry too long is skipped", {}, nullptr, nullptr, {"de-" + std::string(61, 'x'), "it"}, "it"},
      {"nothing at all", {}, nullptr, nullptr, {}, "en"},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, so no input of an earlier row can decide a later one.
    jvi18n::ChoiceInputs in;
    in.args = c.args;
    in.jvLang = c.jvLang;
    in.pref = c.pref;
    in.systemLangs = c.sys;
    EXPECT_EQ(CodeOf(jvi18n::Choose(in)), c.want) << c.name;
  }
}

// A script subtag or the region decides between the two Chinese codes, the Norwegian forms nn, no
// and nb all meet in "nb", and other entries lose their region. Normalising does not ask whether a
// locale exists: "fil-PH" gives "fil", and it is the later lookup that turns it down.
TEST(Choice, SystemEntryNormalisation) {
  struct Case {
    const char* entry;
    const char* want;
  } cases[] = {
      {"zh-Hans-CN", "zh-cn"}, {"zh-CN", "zh-cn"},   {"zh-SG", "zh-cn"}, {"zh-MO", "zh-cn"},
      {"zh", "zh-cn"},         {"zh-Hant-TW", "zh-tw"}, {"zh-HK", "zh-tw"}, {"zh_TW", "zh-tw"},
      {"nn-NO", "nb"},         {"no", "nb"},          {"nb_NO", "nb"},    {"pt-BR", "pt"},
      {"ko-KR", "ko"},         {"DE_at", "de"},       {"fil-PH", "fil"},  {"en", "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(jvi18n::NormaliseSystemLang(c.entry), c.want) << c.entry;
  // The lookup ignores case but does no normalising, so "ZH-TW" is found and "zh_tw" is not.
  // Option, JV_LANG and preference follow this strict form; the looser forms belong to system
  // entries.
  EXPECT_EQ(CodeOf(jvi18n::FindCode("ZH-TW")), "zh-tw");
  EXPECT_EQ(jvi18n::FindCode("zh_tw"), -1);
  EXPECT_EQ(jvi18n::FindCode(""), -1);
  EXPECT_EQ(jvi18n::FindCode(nullptr), -1);
}

// LANGUAGE is split at colons and empty parts are dropped; it takes precedence over the locale
// even when LC_ALL is "C", so "ja::" gives just "ja". Without it the effective locale yields one
// entry, cut before the codeset or modifier: "sr_RS@latin" becomes "sr_RS". C and POSIX name no
// language and give an empty list.
TEST(Choice, SystemListFromLocaleVariables) {
  using V = std::vector<std::string>;
  struct Case {
    const char *language, *lcAll, *lcMessages, *lang;
    V want;
  } cases[] = {
      {"fil_PH:zh_HK:en_US", nullptr, nullptr, nullptr, V{"fil_PH", "zh_HK", "en_US"}},
      {nullptr, nullptr, nullptr, "nn_NO.UTF-8", V{"nn_NO"}},
      {nullptr, nullptr, nullptr, "de.UTF-8", V{"de"}},
      {nullptr, nullptr, nullptr, "sr_RS@latin", V{"sr_RS"}},
      {nullptr, nullptr, nullptr, "C", V{}},
      {nullptr, nullptr, nullptr, "C.UTF-8", V{}},
      {nullptr, nullptr, nullptr, "POSIX", V{}},
      // The effective messages locale: LC_ALL, else LC_MESSAGES, else LANG.
      {nullptr, "fr_FR.UTF-8", "de_DE", "it_IT", V{"fr_FR"}},
      {nullptr, "", "de_DE", "it_IT", V{"de_DE"}},
      {nullptr, nullptr, nullptr, "it_IT", V{"it_IT"}},
      {"ja::", "C", nullptr, "ko_KR.UTF-8", V{"ja"}},
      {"", nullptr, nullptr, nullptr, V{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jvi18n::SystemLangsFromEnv(c.language, c.lcAll, c.lcMessages, c.lang), c.want)
        << (c.language ? c.language : "") << "|" << (c.lang ? c.lang : "");
}

// The key counts only inside [General] and must match as a whole, so "Language=fr" is not taken
// for it. Blanks, a carriage return and surrounding quotes are stripped from the value.
TEST(Choice, PreferenceFile) {
  struct Case {
    const char* ini;
    // Keeps an absent key apart from a key without a value: "Lang=" is found and yields an empty
    // string.
    bool found;
    const char* value;
  } cases[] = {
      {"[General]\nLang=fr\n", true, "fr"},
      {"[General]\r\nLang = de \r\n", true, "de"},
      {"[General]\nLang=\"ja\"\n", true, "ja"},
      {"[Other]\nLang=fr\n[General]\nX=1\n", false, ""},
      {"Lang=fr\n", false, ""},
      {"[General]\n; Lang=fr\nLanguage=fr\n", false, ""},
      {"[General]\nLang=\n", true, ""},
      {"\xEF\xBB\xBF[General]\nLang=fr\n", true, "fr"},  // a byte order mark from an editor
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string v;
    EXPECT_EQ(jvi18n::PrefFromIni(c.ini, v), c.found) << c.ini;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.ini;
    }
  }
}

// Each argument ends with a NUL byte and the first field is the program name, which is dropped.
// The lengths are passed explicitly because a string built from a bare literal would stop at the
// first NUL: 4+1+6+1+2+1 gives the 15 of the first case.
TEST(Choice, CommandLineBytes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(jvi18n::ArgsFromCmdline(std::string("prog\0--lang\0de\0", 15)), (V{"--lang", "de"}));
  // Two NULs in a row hold an empty argument, which must survive so that the later arguments keep
  // their places.
  EXPECT_EQ(jvi18n::ArgsFromCmdline(std::string("prog\0\0x\0", 8)), (V{"", "x"}));
  EXPECT_EQ(jvi18n::ArgsFromCmdline(std::string("prog\0", 5)), V{});
  EXPECT_EQ(jvi18n::ArgsFromCmdline(""), V{});
}

// Runs the probe with exactly the given environment; returns its standard output.
std::string RunProbe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  // The pointer arrays borrow the characters of args and env, which outlive the spawn; the casts
  // are there because posix_spawn takes non-const pointers. Both arrays need a closing null
  // pointer.
  std::vector<char*> argv{const_cast<char*>(JVI18N_PROBE)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the write end of the pipe; its standard error is left
  // alone and does not enter the compared text.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, JVI18N_PROBE, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write end before reading. While it held that end open, read would
  // never report the end of the output and the loop below would hang.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Drained before the wait: a child that fills the pipe blocks until somebody reads, so waiting
  // first could lock both processes.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Tested after both descriptors are closed, so a failed spawn leaks neither, and before the
  // wait, because pid holds no child then.
  if (rc != 0) return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

class ChoiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = zibtest::MakeTempDir("jvi18n-home");
    // The fatal form leaves SetUp here; with an empty path the next line would create
    // .config/Jorvane under the current directory.
    ASSERT_FALSE(home_.empty());
    std::filesystem::create_directories(home_ / ".config" / "Jorvane");
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  // dir is the configuration base, not the home folder. The temporary stream closes at the end of
  // its statement, so the file is complete before a probe starts.
  void WritePref(const std::string& text, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "Jorvane");
    std::ofstream(dir / "Jorvane" / "Jorvane.conf") << text;
  }
  std::string Home() const { return "HOME=" + home_.string(); }
  std::filesystem::path home_;
};

TEST_F(ChoiceProcess, EachSourceInItsLinuxForm) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* pref;  // written to $HOME/.config/Jorvane/Jorvane.conf when not null
    const char* want;
  } cases[] = {
      {"command line", {"--lang", "de"}, {}, nullptr, "lang=de rtl=0 miss=0\n"},
      {"command line with equals", {"--lang=DE"}, {}, nullptr, "lang=de rtl=0 miss=0\n"},
      {"no option", {"--LANG=de"}, {}, nullptr, "lang=en rtl=0 miss=0\n"},
      {"JV_LANG", {}, {"JV_LANG=ja"}, "[General]\nLang=fr\n", "lang=ja rtl=0 miss=0\n"},
      {"JV_LANG rejected", {}, {"JV_LANG=zh_CN", "LANG=ko_KR.UTF-8"}, nullptr, "lang=ko rtl=0 miss=0\n"},
      {"preference", {}, {"LANG=de_DE.UTF-8"}, "[General]\nLang=fr\n", "lang=fr rtl=0 miss=0\n"},
      {"preference too long", {}, {}, "[General]\nLang=frfrfrfrfrfrfrfrfrfrfrfrfrfrfrfr\n", "lang=en rtl=0 miss=0\n"},
      {"LANGUAGE list", {}, {"LANGUAGE=fil_PH:zh_HK:en_US"}, nullptr, "lang=zh-tw rtl=0 miss=0\n"},
      {"LANG nn", {}, {"LANG=nn_NO.UTF-8"}, nullptr, "lang=nb rtl=0 miss=0\n"},
      {"LANG pt_BR", {}, {"LANG=pt_BR.UTF-8"}, nullptr, "lang=pt rtl=0 miss=0\n"},
      {"LANG zh_SG", {}, {"LANG=zh_SG.UTF-8"}, nullptr, "lang=zh-cn rtl=0 miss=0\n"},
      {"LANG unknown", {}, {"LANG=xx_YY"}, nullptr, "lang=en rtl=0 miss=0\n"},
      {"right to left", {}, {"LC_ALL=fa_IR.UTF-8", "LANG=de_DE"}, nullptr, "lang=fa rtl=1 miss=0\n"},
  };
  for (const Case& c : cases) {
    // Without this the "fr" written for the JV_LANG case would still be there for the next case,
    // which expects "ko" from LANG.
    std::filesystem::remove_all(home_ / ".config" / "Jorvane");
    if (c.pref) WritePref(c.pref, home_ / ".config");
    std::vector<std::string> env = c.env;
    env.push_back(Home());
    EXPECT_EQ(RunProbe(c.args, env), c.want) << c.name;
  }
}

// The two files name different languages, so the answer tells which of them was read.
TEST_F(ChoiceProcess, PreferenceFollowsXdgConfigHome) {
  std::filesystem::path xdg = home_ / "xdg";
  WritePref("[General]\nLang=it\n", xdg);
  WritePref("[General]\nLang=fr\n", home_ / ".config");
  EXPECT_EQ(RunProbe({}, {Home(), "XDG_CONFIG_HOME=" + xdg.string()}), "lang=it rtl=0 miss=0\n");
  // A relative XDG_CONFIG_HOME is not a base directory: the default applies.
  EXPECT_EQ(RunProbe({}, {Home(), "XDG_CONFIG_HOME=xdg"}), "lang=fr rtl=0 miss=0\n");
}

TEST_F(ChoiceProcess, ConcurrentFirstCallsMakeOneChoice) {
  // Many threads make the first call of the process at once, through different functions;
  // each must wait for the one choice and see its language.
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"--lang", "fa"}, "threads=24 agree=1\nlang=fa rtl=1 miss=0\n"},
      {{"--lang=ko"}, "threads=24 agree=1\nlang=ko rtl=0 miss=0\n"},
      {{"--lang", "de"}, "threads=24 agree=1\nlang=de rtl=0 miss=0\n"},
  };
  // A first call happens once in a process, so every repetition needs a new probe: five rounds of
  // three cases start fifteen.
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : cases)
      EXPECT_EQ(RunProbe(c.args, {Home(), "JVI18N_PROBE_THREADS=24"}), c.want) << c.args.back();
  }
}

TEST_F(ChoiceProcess, KoreanReturnsKeysAndCountsNothing) {
  // The middle key has no translation. Korean returns it unchanged without counting a miss, since
  // the keys are the Korean texts; English returns it as well but reports miss=1.
  std::string keys = "캡쳐(&C)\n없는 글\n%d초 뒤에 찍습니다…";
  EXPECT_EQ(RunProbe({"--lang", "ko"}, {Home(), "JVI18N_PROBE_KEYS=" + keys}),
            "key=캡쳐(&C)\nkey=없는 글\nkey=%d초 뒤에 찍습니다…\nlang=ko rtl=0 miss=0\n");
  EXPECT_EQ(RunProbe({"--lang", "en"}, {Home(), "JVI18N_PROBE_KEYS=" + keys}),
            "key=&Capture\nkey=없는 글\nkey=Capturing in %d s…\nlang=en rtl=0 miss=1\n");
}

}  // namespace
