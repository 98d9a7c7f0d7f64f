// The option switch: which command lines ask for a self-test and which values they carry,
// and the translation report.
#include <selftest/hooks/SelfTest.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One row of the table for SelfTest::wanted(); the name is printed only when the row fails, to
// tell which one it was.
struct WantedCase {
  const char* name;
  Args args;
  bool wanted;
};

// An option counts at any place, index 0 included, and needs no value to follow: a bare "--shot"
// is enough, while "--shotx" and "--selftest-ui=1" are not matches.
TEST(SelfTestSwitch, WantedMatchesWholeArgumentsCaseSensitively) {
  const WantedCase cases[] = {
      {"nothing", {"zib"}, false},
      {"ui", {"zib", "--selftest-ui"}, true},
      {"i18n", {"zib", "--lang", "en", "--selftest-i18n"}, true},
      {"perm", {"zib", "--selftest-perm"}, true},
      {"real", {"zib", "--selftest-real", "--out", "/tmp/x"}, true},
      {"shot as the last argument", {"zib", "--shot"}, true},
      {"program path equal to an option", {"--selftest-ui"}, true},
      {"out alone", {"zib", "--out", "/tmp/x"}, false},
      {"other case", {"zib", "--Selftest-ui"}, false},
      {"prefix only", {"zib", "--selftest"}, false},
      {"longer argument", {"zib", "--selftest-ui=1"}, false},
      {"value of another option", {"zib", "--lang", "--shotx"}, false},
      {"region", {"zib", "--region"}, false},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(SelfTest::wanted(c.args), c.wanted) << c.name;
}

struct ArgCase {
  const char* name;
  Args args;
  const char* option;
  // nullopt means no value to be had (option absent, or nothing after it); an empty string is a
  // real value, as in {"--shot", ""}.
  std::optional<std::string> value;
};

// The next argument is taken as it is, even when it starts with dashes: "--out", "--selftest-ui"
// gives "--selftest-ui".
TEST(SelfTestSwitch, ArgIsTheArgumentAfterTheFirstOccurrence) {
  const ArgCase cases[] = {
      {"absent", {"zib", "--selftest-ui"}, "--out", std::nullopt},
      {"present", {"zib", "--selftest-ui", "--out", "D"}, "--out", "D"},
      {"twice: the first wins", {"zib", "--out", "A", "--selftest-ui", "--out", "B"}, "--out", "A"},
      {"last argument", {"zib", "--shot"}, "--shot", std::nullopt},
      {"value that looks like an option", {"zib", "--out", "--selftest-ui"}, "--out", "--selftest-ui"},
      {"empty value", {"zib", "--shot", ""}, "--shot", ""},
      {"case differs", {"zib", "--OUT", "D"}, "--out", std::nullopt},
      {"first occurrence is last, later one has no value either", {"zib", "--out"}, "--out", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SelfTest::arg(c.args, c.option), c.value) << c.name;
}

TEST(SelfTestSwitch, StoredCommandLineIsReadBack) {
  const char* argv[] = {"zib", "--selftest-perm", "--out", "/tmp/d d"};
  // The count must equal the array's length, as no null pointer ends this array.
  SelfTest::setArgs(4, const_cast<char**>(argv));
  EXPECT_TRUE(SelfTest::wanted());
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(SelfTest::arg("--out"));
  EXPECT_EQ(*SelfTest::arg("--out"), QStringLiteral("/tmp/d d"));
  // A second call replaces the stored arguments; were they appended, "--out" would still be found
  // below.
  SelfTest::setArgs({"zib"});
  EXPECT_FALSE(SelfTest::wanted());
  EXPECT_FALSE(SelfTest::arg("--out"));
}

TEST(SelfTestSwitch, NotWantedLeavesStartUpAlone) {
  // "--out" alone asks for nothing, so runIfAsked() has to decline.
  SelfTest::setArgs({"zib", "--out", "/tmp/x"});
  EXPECT_FALSE(SelfTest::runIfAsked());
  EXPECT_FALSE(SelfTest::driving);
}

TEST(SelfTestSwitch, ResetClearsEveryHook) {
  // Each hook set here gets a value that tests true, so the checks below fail if the reset skips
  // it.
  SelfTest::driving = true;
  SelfTest::textAnswer = QStringLiteral("a");
  SelfTest::saveAsAnswer = QStringLiteral("b");
  SelfTest::folderAnswer = QStringLiteral("c");
  SelfTest::customSize = std::make_pair(3, 4);
  SelfTest::outDir = QStringLiteral("d");
  SelfTest::resetHooks();
  EXPECT_FALSE(SelfTest::driving);
  EXPECT_FALSE(SelfTest::textAnswer || SelfTest::saveAsAnswer || SelfTest::folderAnswer ||
               SelfTest::customSize || SelfTest::outDir || SelfTest::lastOverlay);
}

// The test program runs in Korean, the language of the keys: each key is shown as it is,
// nothing is missed, and the report's own lookups are counted.
TEST(SelfTestReport, KoreanShowsTheKeysOnOneLineEach) {
  const std::string r = SelfTest::translationReport();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.size()) {
    const size_t nl = r.find('\n', at);
    // Must stop the test here: npos + 1 wraps to 0, and the loop would start over without end.
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line feed";
    lines.push_back(r.substr(at, nl - at));
    at = nl + 1;
  }
  // Six keys and the closing miss line; ASSERT, since lines[0] to lines[6] are read below.
  ASSERT_EQ(lines.size(), 7u);
  // The order is part of the check: a key's index here is the k its line reports.
  const std::string keys[] = {
      "화면을 캡쳐·녹화하려면 시스템 설정 ▸ 개인정보 보호 및 보안에서 Jorvane Zib 의 화면 기록을 허용한 뒤 앱을 다시 열어 주십시오.",
      "시스템 설정 열기",
      "마이크 소리를 녹화에 담기 위해 마이크를 씁니다.",
      "마이크를 쓸 수 없어 마이크 없이 녹화합니다.",
      "화면을 찾지 못했습니다.",
      "창을 찾지 못했습니다.",
  };
  for (int k = 0; k < 6; ++k) EXPECT_EQ(lines[k], "I18N lang=ko k=" + std::to_string(k) + " v=" + keys[k]);
  EXPECT_EQ(lines[6], "I18N lang=ko miss=0");
}

}  // namespace
