// The pack generator: its checks, its PO reader, its source scan, and the tool as a whole.
#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "po.h"
#include "scan.h"

namespace fs = std::filesystem;

namespace {

// Shows how much freedom a translator has: key names may change order, the mnemonic may sit in the
// word or follow it in brackets, and Delete after the tab may take its local keyboard name. The
// combination Ctrl+Shift+A stays as it is.
TEST(PackgenChecks, SoundTranslationsPass) {
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {
      {"%d초 뒤에 찍습니다…", "Capturing in %d s…"},
      {"전체 목록 — %d장 (%.1fMB · 끝내면 사라짐)", "Full list — %d shots (%.1fMB · cleared on exit)"},
      {"영역 캡쳐\tCtrl+Shift+A", "Région\tCtrl+Shift+A"},
      {"지우기\tDelete", "Effacer\tSuppr"},
      {"지우기\tDelete", "Borrar\tSupr"},
      {"캡쳐(&C)", "&Capture"},
      {"캡쳐(&C)", "截图(&C)"},
      {"a\r\nb", "x\r\ny"},
      {"%ls\n\n홈", "%ls home"},  // LF breaks may change, CR LF may not
      {"100%% 완료", "100%% done"},
      {"표시를 골랐습니다 — Delete 로 지우고, Esc 로 풉니다", "Esc deselects, Delete removes"},
  };
  // The message calls front() on a list that is empty when the check passes. That works because
  // the streamed part of a gtest assertion is evaluated only on failure.
  for (const Case& c : cases)
    EXPECT_TRUE(jvi18n_po::Problems(c.key, c.text).empty())
        << c.key << " | " << jvi18n_po::Problems(c.key, c.text).front();
}

// Conversions must match in kind and order, because printf takes its arguments by position: with
// "%ls: %d saved" the number would be read as a string pointer. Numbered forms such as "%1$d" are
// refused too, although they print the same.
TEST(PackgenChecks, BrokenTranslationsAreRefused) {
  struct Case {
    const char* key;
    const char* text;
    // Compared with the first problem reported, so the order of the checks inside Problems matters
    // to these cases.
    const char* problem;  // start of the expected sentence
  } cases[] = {
      {"%d × %d 로", "%d x", "printf conversions differ"},
      {"%lld분 %lld초", "%lld min %d s", "printf conversions differ"},
      {"%d개를 저장했습니다: %ls", "%ls: %d saved", "printf conversions differ"},  // order
      {"%d개", "%d%", "printf conversions differ"},
      {"%.1f MB", "%.2f MB", "printf conversions differ"},
      {"%d개", "%1$d items", "printf conversions differ"},
      {"a\r\nb", "a\nb", "the number of CR LF"},
      {"a", "a\r\nb", "the number of CR LF"},
      {"영역 캡쳐\tCtrl+Shift+A", "Region capture\tCtrl+Alt+A", "the key hint after the tab"},
      {"영역 캡쳐\tCtrl+Shift+A", "Region capture Ctrl+Shift+A", "the key hint after the tab"},
      {"영역 캡쳐\tCtrl+Shift+A", "Region\tcapture\tCtrl+Shift+A", "the key hint after the tab"},
      {"창", "Window\tW", "the translation holds a tab"},
      {"Ctrl+Z 로 되돌립니다", "Strg+Z zum Rückgängigmachen", "key names differ"},
      {"(F1) 틀", "(F2) frame", "key names differ"},
      {"Esc 로 풉니다", "Echap pour quitter", "key names differ"},
      {"캡쳐(&C)", "Capture", "the key has a mnemonic"},
      {"창", "\xff\xfe", "the translation is not valid UTF-8"},
      {"창", "\xed\xa0\x80", "the translation is not valid UTF-8"},  // a surrogate
  };
  for (const Case& c : cases) {
    std::vector<std::string> p = jvi18n_po::Problems(c.key, c.text);
    // Fatal, because front() on an empty vector is undefined; the remaining cases are then not
    // run.
    ASSERT_FALSE(p.empty()) << c.key << " | " << c.text;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(p.front().rfind(c.problem, 0), 0u) << c.text << ": " << p.front();
  }
}

// Stands apart from the table above because a const char* field would end at the NUL. The length 7
// counts three letters, the NUL and three more letters.
TEST(PackgenChecks, NulBytesAreRefused) {
  std::vector<std::string> p = jvi18n_po::Problems("창", std::string("Win\0dow", 7));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], "the translation holds a NUL byte");
}

TEST(PackgenChecks, ConversionsAndKeyNames) {
  using V = std::vector<std::string>;
  // Flags, width, precision and length modifier stay part of each conversion, so "%d" and "%02d"
  // count as different. "%%" is listed too, which means that a translation has to keep it.
  EXPECT_EQ(jvi18n_po::Conversions("%d %02d %lld %lu %.1f %.2f %g %s %ls %%"),
            (V{"%d", "%02d", "%lld", "%lu", "%.1f", "%.2f", "%g", "%s", "%ls", "%%"}));
  // A combination is one name, and the spelling is kept as written, so "Esc" and "ESC" are two
  // different names. "MP4", "15fps" and "GIF" contain letters and digits but are no keys.
  EXPECT_EQ(jvi18n_po::KeyNames("(Ctrl+Shift+A) Ctrl+C, F4 · Esc ESC Enter Delete · F12 MP4 15fps GIF"),
            (V{"Ctrl+Shift+A", "Ctrl+C", "F4", "Esc", "ESC", "Enter", "Delete", "F12"}));
}

TEST(PackgenPo, ReadsEntries) {
  // Holds five live entries: the header, a plain one, one spread over several lines, one with a
  // context and a fuzzy one. The third also starts with an empty msgid string, yet its
  // continuation lines make it an ordinary key and not a second header. The obsolete "#~" entry is
  // dropped.
  const char* text =
      "# comment\n"
      "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\n"
      "#, c-format\nmsgid \"%d개\"\nmsgstr \"%d Stück\"\n\n"
      "msgid \"\"\n\"여러 \"\n\"줄\\r\\n\"\nmsgstr \"a\\tb\\\"c\\\\\"\n\n"
      "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"Querformat\"\n\n"
      "#, fuzzy\nmsgid \"세로\"\nmsgstr \"Hoch\"\n\n"
      "#~ msgid \"옛것\"\n#~ msgstr \"alt\"\n";
  std::vector<jvi18n_po::Entry> e;
  std::string err;
  ASSERT_TRUE(jvi18n_po::Parse(text, e, err)) << err;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[1].id, "%d개");
  EXPECT_EQ(e[1].str, "%d Stück");
  EXPECT_EQ(e[2].id, "여러 줄\r\n");
  EXPECT_EQ(e[2].str, "a\tb\"c\\");
  // Context and msgid are joined by U+0004, so the same word can be translated differently in
  // different contexts.
  EXPECT_EQ(jvi18n_po::KeyOf(e[3]), "용지 방향\x04가로");
  // A flag comment belongs to the entry that follows it, so the "#, fuzzy" after this entry must
  // not reach back.
  EXPECT_FALSE(e[3].fuzzy);
  EXPECT_TRUE(e[4].fuzzy);
  EXPECT_EQ(e[4].line, 20);
}

TEST(PackgenPo, RejectsMalformedFiles) {
  const char* bad[] = {
      "msgid \"a\nmsgstr \"b\"\n",             // unterminated
      "msgstr \"b\"\n",                         // no msgid
      "msgid \"a\"\n",                          // no msgstr
      "msgid \"a\"\nmsgid \"b\"\nmsgstr \"\"\n",  // entry without msgstr
      "msgid \"a\" x\nmsgstr \"\"\n",           // junk after the string
      "msgid \"a\\q\"\nmsgstr \"\"\n",          // unknown escape
      "msgidx \"a\"\nmsgstr \"\"\n",
  };
  for (const char* t : bad) {
    // New for every text, so entries or a message from an earlier failure cannot satisfy the
    // checks.
    std::vector<jvi18n_po::Entry> e;
    std::string err;
    EXPECT_FALSE(jvi18n_po::Parse(t, e, err)) << t;
    // A translator finds the mistake by this prefix, so a refusal without a line number fails the
    // test as well.
    EXPECT_EQ(err.rfind("line ", 0), 0u) << t;
  }
}

TEST(PackgenScan, FindsLookupsOfKoreanLiterals) {
  const char* src = R"src(
    auto a = T("확인");
    QString b = TF("%d개를 저장했습니다: %ls", n, path);
    menu->addAction(M("캡쳐(&C)"));
    std::string c = TRAF(  "파일을 쓰지 "
                           "못했습니다: %s", p);
    const char* d = TRA(u8"저장");
    const wchar_t* e = TRC(L"용지 방향", L"가로");
    const wchar_t* f = TRC(nullptr, L"세로");
    QString g = JVZibBridge::tr("닫기");
    QString h = T("탭\t키");
    // T("주석 안")
    /* TRA("블록 주석") */
    const char* s = "T(\"문자열 안\")";
    auto i = T(key);           // not a literal
    auto j = T("abc");         // not Korean
    auto k = Tx("다른 함수");
    auto l = T(cond ? "가" : "나");
    constexpr const char* kGone = "사라진 글";
    constexpr char kSaved[] = "저장" "했습니다: %ls";
    auto m = Tr(kGone);
    auto n = TF(kSaved, p);
    auto o = T(QStringLiteral("취소"));
    auto q = names[T("목록")];
    auto r = T(kUnknown);
  )src";
  std::vector<jvi18n_scan::Use> u = jvi18n_scan::Scan(src);
  std::vector<std::string> keys;
  for (const jvi18n_scan::Use& x : u) keys.push_back(x.key);
  // A null context still adds the separator, so TRC(nullptr, L"세로") gives U+0004 and the word,
  // which is not the plain key. A constant is resolved through its initialiser, while the
  // conditional and kUnknown yield nothing because no single literal stands behind the argument.
  EXPECT_EQ(keys, (std::vector<std::string>{"확인", "%d개를 저장했습니다: %ls", "캡쳐(&C)",
                                            "파일을 쓰지 못했습니다: %s", "저장", "용지 방향\x04가로",
                                            "\x04세로", "닫기", "탭\t키", "사라진 글",
                                            "저장했습니다: %ls", "취소", "목록"}));
  ASSERT_EQ(u.size(), 13u);
  EXPECT_EQ(u[0].line, 2);
  EXPECT_EQ(u[3].line, 5);
}

TEST(PackgenScan, FindsKoreanLiteralsWhereverTheyStand) {
  // The character literal holding a double quote is the trap here: read as the start of a string,
  // it would swap inside and outside for everything after it, and the text on the next line would
  // be lost.
  const char* src = R"src(
    const Row kRows[] = {
        {"새캡처", "viewfinder", "cmdRegion"},
        {"창",
         "캡처할 창을 "
         "선택합니다 (Ctrl+W)"},
    };
    const wchar_t* a = L"저장";  // "주석 안"
    /* "블록 주석" */
    auto b = R"(날 "문자열")";
    char c = '"';
    const char* d = "abc \"따옴표\" 안";
    auto e = u8"메뉴";
    auto f = T("확인");
    auto g = "Latin only";
  )src";
  std::vector<std::string> texts;
  std::vector<int> lines;
  for (const jvi18n_scan::Use& u : jvi18n_scan::Texts(src)) {
    texts.push_back(u.key);
    lines.push_back(u.line);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"새캡처", "창", "캡처할 창을 선택합니다 (Ctrl+W)", "저장",
                                             "abc \"따옴표\" 안", "메뉴", "확인"}));
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 8, 12, 13, 14}));
}

// Runs the tool; returns its exit status and fills its output (both streams).
int RunPackgen(const std::string& args, std::string& out) {
  // The command goes through the shell, so paths in args must already be quoted, as P does.
  // Joining the error stream to the output lets one search cover both.
  std::string cmd = std::string(JVI18N_PACKGEN) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  out.clear();
  char buf[4096];
  // Reads to the end before pclose, which waits for the tool: closing the pipe early could kill a
  // tool that is still writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = pclose(p);
  // Death by a signal becomes -1, which cannot pass for the expected 0 or 1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The tool itself, on files in a scratch folder.
class PackgenTool : public ::testing::Test {
 protected:
  // The template has three keys: one with a conversion, one plain and one with a context. Messages
  // such as "3 keys, 1 translated, 2 missing" are built on that number, so another entry here
  // changes the expected texts of several tests.
  void SetUp() override {
    dir_ = zibtest::MakeTempDir("jvi18n-packgen");
    ASSERT_FALSE(dir_.empty());
    Write("zib.pot",
          "msgid \"\"\nmsgstr \"\"\n\n#, c-format\nmsgid \"%d초\"\nmsgstr \"\"\n\n"
          "msgid \"확인\"\nmsgstr \"\"\n\nmsgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"\"\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the folders named in the file name and replaces an existing file; tests rely on this
  // to swap one language after WritePos. The stream closes within the statement, so the tool sees
  // the whole text.
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a
  // failed search.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int Run(const std::string& args, std::string& out) { return RunPackgen(args, out); }
  // A file for every language of the table, complete for the fixture's template, except that
  // `code` gets `text` instead (no file when it is null). Answers the files for the command line.
  std::string WritePos(const char* code = nullptr, const char* text = nullptr) {
    // Lists 25 codes and leaves out Korean, whose texts are the keys themselves. It has to match
    // the tool's own table: a language without a file stops the generation, and a code the tool
    // does not know is refused.
    static const char* const kCodes[] = {"en", "ja", "zh-cn", "zh-tw", "de", "fr", "es", "nl", "ru",
                                         "ms", "vi", "nb", "sv", "sk", "ar", "uk", "it", "id",
                                         "cs", "th", "tr", "fa", "pt", "pl", "hi"};
    std::string files;
    for (const char* c : kCodes) {
      const bool own = code && std::string(c) == code;
      // A null text drops the language altogether: no file is written and none is named on the
      // command line.
      if (own && !text) continue;
      const std::string name = std::string("po/") + c + ".po";
      Write(name, own ? text
                      : "msgid \"%d초\"\nmsgstr \"%d s\"\n\nmsgid \"확인\"\nmsgstr \"OK\"\n\n"
                    "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"Landscape\"\n");
      // Every path brings its own leading space, so the result can be appended directly to the
      // other arguments.
      files += " " + P(name);
    }
    return files;
  }
  // Single quotes keep blanks in the scratch path from splitting the argument; the path itself
  // must hold no single quote.
  std::string P(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
  fs::path dir_;
};

TEST_F(PackgenTool, CheckFailsOnMissingEntries) {
  // A fuzzy entry counts as missing although it has a text: with the context key absent
  // altogether, that makes 1 translated and 2 missing of 3. No template is named here, so the keys
  // come from the zib.pot lying beside the file.
  Write("de.po", "msgid \"확인\"\nmsgstr \"OK\"\n\n#, fuzzy\nmsgid \"%d초\"\nmsgstr \"%d s\"\n");
  std::string out;
  EXPECT_EQ(Run("--check " + P("de.po"), out), 1) << out;
  EXPECT_NE(out.find("missing: \"%d초\""), std::string::npos) << out;
  // U+0004 is unprintable, so messages show it as the escape \004.
  EXPECT_NE(out.find("missing: \"용지 방향\\004가로\""), std::string::npos) << out;
  EXPECT_NE(out.find("3 keys, 1 translated, 2 missing, 0 broken"), std::string::npos) << out;
}

TEST_F(PackgenTool, CheckFailsOnBrokenAndDuplicateEntries) {
  Write("fr.po",
        "msgid \"%d초\"\nmsgstr \"%s s\"\n\nmsgid \"확인\"\nmsgstr \"OK\"\n\n"
        "msgid \"확인\"\nmsgstr \"D'accord\"\n\nmsgid \"모르는 글\"\nmsgstr \"?\"\n");
  std::string out;
  EXPECT_EQ(Run("--check " + P("fr.po"), out), 1) << out;
  EXPECT_NE(out.find("fr.po:1: broken: key \"%d초\": printf conversions differ"), std::string::npos) << out;
  EXPECT_NE(out.find("fr.po:7: broken: key \"확인\" appears twice"), std::string::npos) << out;
  EXPECT_NE(out.find("warning: key \"모르는 글\" is not in the template"), std::string::npos) << out;
  // A broken entry is not reported as missing as well.
  EXPECT_EQ(out.find("missing: \"%d초\""), std::string::npos) << out;
}

TEST_F(PackgenTool, GeneratesEveryPackWithTheSameKeys) {
  const std::string files = WritePos();
  // Replaces the German file after WritePos has listed its path. The entries stand in a different
  // order from the template on purpose, so that the generated order can only come from sorting.
  Write("po/de.po", "msgid \"확인\"\nmsgstr \"OK \\\"gut\\\"?\"\n\nmsgid \"%d초\"\nmsgstr \"%d Sek.\"\n\n"
                    "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"Quer\"\n");
  std::string out;
  ASSERT_EQ(Run("--pot " + P("zib.pot") + " --out " + P("gen") + files, out), 0) << out;
  std::string h = Read("gen/jvi18n_packs.h"), cpp = Read("gen/jvi18n_packs.cpp");
  EXPECT_NE(h.find("kPackCount = 3;"), std::string::npos) << h;
  // The hyphen of "zh-tw" cannot stand in a C++ identifier and becomes an underscore.
  EXPECT_NE(h.find("extern const Pair kPack_zh_tw[kPackCount];"), std::string::npos);
  EXPECT_NE(out.find("3 keys, 25 languages, every entry translated"), std::string::npos) << out;
  // Every pair must have a text; a null pointer in the tables would mean that a gap got through.
  EXPECT_EQ(cpp.find("nullptr"), std::string::npos);
  // Keys in byte order ("%" < "용" < "확"), octal escapes.
  size_t pct = cpp.find("{\"%d\\354\\264\\210\", \"%d s\"}");
  size_t ctx = cpp.find("\\004\\352\\260\\200\\353\\241\\234\", \"Landscape\"}");
  size_t ok = cpp.find("\"OK\"}");
  EXPECT_TRUE(pct != std::string::npos && ctx != std::string::npos && ok != std::string::npos) << cpp;
  // The first bytes decide the order: 0x25 for "%", 0xEC for "용" and 0xED for "확". Plain byte
  // comparison gives the same order on every machine, whatever its locale.
  EXPECT_LT(pct, ctx);
  EXPECT_LT(ctx, ok);
  // The question mark is written as \077, so no two of them can form a trigraph in the generated
  // source; quotes are escaped as usual.
  EXPECT_NE(cpp.find("\"OK \\\"gut\\\"\\077\"}"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("\"Landscape\"}"), std::string::npos);
  size_t de = cpp.find("kPack_de[kPackCount]");
  ASSERT_NE(de, std::string::npos);
  // The search starts at the German table, so a match in an earlier pack would not count.
  EXPECT_NE(cpp.find("{\"%d\\354\\264\\210\", \"%d Sek.\"}", de), std::string::npos);
}

// A text missing in any language stops the build: the lookup would show the Korean key.
TEST_F(PackgenTool, GenerationRefusesAMissingTextInAnyLanguage) {
  struct Case {
    const char* name;
    const char* code;
    const char* po;  // nullptr: no file for the language
    const char* said;
  };
  // An entry left out, an empty text and a fuzzy one are the same thing to the generator and give
  // the same message. A language without a file gets a single line for all its entries.
  const Case cases[] = {
      {"an entry left out", "th", "msgid \"%d초\"\nmsgstr \"%d s\"\n\nmsgid \"확인\"\nmsgstr \"OK\"\n",
       "th.po: missing: \"용지 방향\\004가로\""},
      {"an empty text", "en",
       "msgid \"%d초\"\nmsgstr \"\"\n\nmsgid \"확인\"\nmsgstr \"OK\"\n\n"
       "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"Landscape\"\n",
       "en.po: missing: \"%d초\""},
      {"a fuzzy text", "hi",
       "msgid \"%d초\"\nmsgstr \"%d s\"\n\n#, fuzzy\nmsgid \"확인\"\nmsgstr \"OK\"\n\n"
       "msgctxt \"용지 방향\"\nmsgid \"가로\"\nmsgstr \"Landscape\"\n",
       "hi.po: missing: \"확인\""},
      {"no file", "zh-tw", nullptr, "zh-tw.po: missing: no file; all 3 entries missing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both folders go before each case: a leftover PO file or generated source from the previous
    // one would falsify the result, above all the check that no source exists.
    fs::remove_all(dir_ / "po");
    fs::remove_all(dir_ / "gen");
    // One language deviates in each case while the other 24 are complete, so the refusal can only
    // come from that one.
    const std::string files = WritePos(k.code, k.po);
    std::string out;
    EXPECT_EQ(Run("--pot " + P("zib.pot") + " --out " + P("gen") + files, out), 1) << out;
    EXPECT_NE(out.find(k.said), std::string::npos) << out;
    EXPECT_NE(out.find("no packs written"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "gen" / "jvi18n_packs.cpp"));
  }
}

// Texts the template marks as shown side by side must read differently in every language.
TEST_F(PackgenTool, SideBySideTextsMustDiffer) {
  // "메뉴" belongs to both rows. It is therefore compared with "목록" in one and with "펜" in the
  // other, while "목록" and "펜" never meet and "확인" has no neighbour at all.
  Write("row.pot",
        "msgid \"\"\nmsgstr \"\"\n\n#. side by side: capture row\nmsgid \"목록\"\nmsgstr \"\"\n\n"
        "#. side by side: capture row, edit row\nmsgid \"메뉴\"\nmsgstr \"\"\n\n"
        "#. side by side: edit row\nmsgid \"펜\"\nmsgstr \"\"\n\nmsgid \"확인\"\nmsgstr \"\"\n");
  struct Case {
    const char* name;
    const char* list;
    const char* menu;
    const char* pen;
    const char* ok;
    int status;
    const char* said;
  };
  // The comparison ignores case and outer blanks: "Menu" and "menu " look alike to a reader and
  // clash. Equal texts in different groups are fine, which is why "Menu" may also serve for "확인"
  // in the first case.
  const Case cases[] = {
      {"all distinct", "List", "Menu", "Pen", "Menu", 0, "0 broken"},  // not shown beside the menu
      {"same text", "القائمة", "القائمة", "قلم", "موافق", 1,
       "broken: \"목록\" and \"메뉴\" both read \"القائمة\", side by side in the capture row"},
      {"same but for case and blanks", "Menu", "menu ", "Pen", "OK", 1, "side by side in the capture row"},
      {"clash in the other group", "List", "Menu", "Menu", "OK", 1,
       "broken: \"메뉴\" and \"펜\" both read \"Menu\", side by side in the edit row"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Write("ar.po", std::string("msgid \"목록\"\nmsgstr \"") + k.list + "\"\n\nmsgid \"메뉴\"\nmsgstr \"" + k.menu +
                       "\"\n\nmsgid \"펜\"\nmsgstr \"" + k.pen + "\"\n\nmsgid \"확인\"\nmsgstr \"" + k.ok + "\"\n");
    std::string out;
    // The template is named explicitly, since the fixture's zib.pot lies in the same folder and
    // has other keys.
    EXPECT_EQ(Run("--check --pot " + P("row.pot") + " " + P("ar.po"), out), k.status) << out;
    EXPECT_NE(out.find(k.said), std::string::npos) << out;
  }
}

TEST_F(PackgenTool, GenerationRefusesBrokenTablesAndWritesNothing) {
  // The second %d has no counterpart in the key, so printf would read an argument nobody passed.
  Write("po/en.po", "msgid \"%d초\"\nmsgstr \"%d %d s\"\n");
  std::string out;
  EXPECT_EQ(Run("--pot " + P("zib.pot") + " --out " + P("gen") + " " + P("po/en.po"), out), 1) << out;
  EXPECT_FALSE(fs::exists(dir_ / "gen" / "jvi18n_packs.cpp"));
  // The language is taken from the file name, so an unknown code is refused even when the file is
  // empty.
  Write("po/xx.po", "");
  EXPECT_EQ(Run("--pot " + P("zib.pot") + " --out " + P("gen") + " " + P("po/xx.po"), out), 1) << out;
  EXPECT_NE(out.find("\"xx\" is not a language code"), std::string::npos) << out;
  // A key that appears twice in the template is an error by itself; no PO file is needed to show
  // it.
  Write("dup.pot", "msgid \"확인\"\nmsgstr \"\"\n\nmsgid \"확인\"\nmsgstr \"\"\n");
  EXPECT_EQ(Run("--pot " + P("dup.pot") + " --out " + P("gen"), out), 1) << out;
  EXPECT_NE(out.find("appears twice"), std::string::npos) << out;
}

TEST_F(PackgenTool, UsedKeyCheck) {
  // Covers a plain key, a context key and a format, and all three are in the fixture's template.
  Write("src/app/a.cpp", "void f() { T(\"확인\"); TRC(L\"용지 방향\", L\"가로\"); TF(\"%d초\", 3); }\n");
  // This text and the one under build-x are not in the template. The first run still has to
  // succeed, which proves that test and build folders are left out of the scan.
  Write("src/app/tests/t.cpp", "void g() { T(\"시험에만 있는 글\"); }\n");
  Write("src/build-x/gen.cpp", "void g() { T(\"빌드 안의 글\"); }\n");
  std::string out;
  EXPECT_EQ(Run("--used-keys --pot " + P("zib.pot") + " --root " + P("src"), out), 0) << out;
  Write("src/app/b.h", "\n\ninline auto h() { return TRA(\"없는 글\"); }\n");
  EXPECT_EQ(Run("--used-keys --pot " + P("zib.pot") + " --root " + P("src"), out), 1) << out;
  EXPECT_NE(out.find("app/b.h:3: key \"없는 글\" is looked up but not in the packs"), std::string::npos) << out;
  // Reported once, as a lookup.
  EXPECT_EQ(out.find("Korean text \"없는 글\""), std::string::npos) << out;
}

// Keys held in tables, constants and conditionals are seen too, not only literal lookups;
// the self-test's check labels are Korean texts that are never translated.
TEST_F(PackgenTool, UsedKeyCheckSeesKeysHeldInTables) {
  // "용지 방향" is no key by itself, only the context of one, and must still be accepted as a known
  // text. The lookups through a table field or a conditional cannot be resolved, so their texts
  // are checked where they are written.
  Write("src/app/bar.cpp",
        "struct Row { const char* title; const char* tip; };\n"
        "const Row kRows[] = {\n"
        "    {\"확인\", \"%d초\"},\n"
        "    {\"확인\", nullptr},\n"
        "};\n"
        "const wchar_t* kSide = L\"용지 방향\";  // a context\n"
        "void f(bool b) { T(kRows[0].title); T(b ? \"확인\" : \"%d초\"); }\n");
  Write("src/selftest/labels.cpp", "void g() { check(\"창 흐름이 통과했습니다\"); }\n");
  std::string out;
  EXPECT_EQ(Run("--used-keys --pot " + P("zib.pot") + " --root " + P("src"), out), 0) << out;
  // The blank inside "확 인" makes it a different key from "확인"; the lookup compares exact texts, so
  // it would find nothing.
  Write("src/app/menu.cpp", "const char* const kItems[] = {\n    \"확인\",\n    \"확 인\",\n};\n");
  EXPECT_EQ(Run("--used-keys --pot " + P("zib.pot") + " --root " + P("src"), out), 1) << out;
  EXPECT_NE(out.find("app/menu.cpp:3: Korean text \"확 인\" is not in the packs"), std::string::npos) << out;
  // Checked in the failing run, where findings are listed, so a label taken for a key would be
  // visible.
  EXPECT_EQ(out.find("labels.cpp"), std::string::npos) << out;
}

// Desktop entries and AppStream files: every language from the packs, the menu's key hint and
// mnemonic dropped, values escaped for their file; a marked text the packs lack writes nothing.
TEST_F(PackgenTool, LocalisesDesktopEntriesAndAppStreamFiles) {
  // The doubled backslash leaves the two characters \t in the file, which the PO reader turns into
  // a tab.
  Write("menu.pot", "msgid \"\"\nmsgstr \"\"\n\nmsgid \"영역 캡쳐\\tCtrl+Shift+A\"\nmsgstr \"\"\n\n"
                    "msgid \"캡쳐(&C)\"\nmsgstr \"\"\n");
  std::string files;
  for (const char* c : {"en", "ja", "zh-cn", "zh-tw", "de", "fr", "es", "nl", "ru", "ms", "vi", "nb", "sv",
                        "sk", "ar", "uk", "it", "id", "cs", "th", "tr", "fa", "pt", "pl", "hi"}) {
    const std::string code = c;
    // The angle brackets test the escaping: a desktop entry keeps them as they are, while XML
    // needs &lt; and &gt;.
    const std::string region = code == "en" ? "Region <capture>\\tCtrl+Shift+A" : code + " <zone>\\tCtrl+Shift+A";
    // Covers both ways to write a mnemonic: "擷取(&C)" must lose the whole bracket, while "&Capture
    // de" loses just the ampersand.
    const std::string capture = code == "zh-tw" ? "擷取(&C)" : "&Capture " + code;
    Write("lpo/" + code + ".po", "msgid \"영역 캡쳐\\tCtrl+Shift+A\"\nmsgstr \"" + region + "\"\n\n"
                                 "msgid \"캡쳐(&C)\"\nmsgstr \"" + capture + "\"\n");
    files += " " + P("lpo/" + code + ".po");
  }
  // The "_:" prefix marks a value to translate. Name=Fixed lacks it and must come out once,
  // without any language variants.
  Write("a.desktop.in", "[Desktop Entry]\nName=Fixed\nGenericName=_:캡쳐(&C)\n\n[Desktop Action r]\n"
                        "Name=_:영역 캡쳐\\tCtrl+Shift+A\nExec=x --region\n");
  Write("a.metainfo.xml.in", "<component>\n  <summary>_:영역 캡쳐\\tCtrl+Shift+A</summary>\n</component>\n");
  std::string out;
  ASSERT_EQ(Run("--localise " + P("a.desktop.in") + " --out " + P("a.desktop") + " --pot " + P("menu.pot") + files, out),
            0) << out;
  const std::string entry = Read("a.desktop");
  // English takes the plain key as the fallback for every other locale, then Korean follows from
  // the key text itself, then the packs. Codes take the locale form here: "zh-tw" becomes zh_TW.
  for (const char* line : {"[Desktop Entry]\nName=Fixed\nGenericName=Capture en\nGenericName[ko]=캡쳐\n",
                           "GenericName[zh_TW]=擷取\n", "GenericName[de]=Capture de\n",
                           "Name=Region <capture>\nName[ko]=영역 캡쳐\n", "Name[zh_CN]=zh-cn <zone>\n",
                           "Name[hi]=hi <zone>\nExec=x --region\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
  // The tab and the key hint behind it belong to menus; a tab left anywhere would mean that a hint
  // was not cut off.
  EXPECT_EQ(entry.find('\t'), std::string::npos) << entry;
  ASSERT_EQ(Run("--localise " + P("a.metainfo.xml.in") + " --out " + P("a.xml") + " --pot " + P("menu.pot") + files, out),
            0) << out;
  const std::string xml = Read("a.xml");
  // Each language repeats the element with an xml:lang attribute and the indentation of the marked
  // line.
  for (const char* line : {"<component>\n  <summary>Region &lt;capture&gt;</summary>\n  <summary xml:lang=\"ko\">영역 캡쳐</summary>\n",
                           "  <summary xml:lang=\"fr\">fr &lt;zone&gt;</summary>\n", "</summary>\n</component>\n"})
    EXPECT_NE(xml.find(line), std::string::npos) << line << "\n" << xml;

  Write("b.desktop.in", "[Desktop Entry]\nComment=_:모르는 글\n");
  EXPECT_EQ(Run("--localise " + P("b.desktop.in") + " --out " + P("b.desktop") + " --pot " + P("menu.pot") + files, out),
            1) << out;
  // The line number refers to the .in file, where the marked value can be corrected.
  EXPECT_NE(out.find("b.desktop.in:2: \"모르는 글\" is not a key of the packs"), std::string::npos) << out;
  // The refusal comes before any output, so a build cannot pick up a half-translated entry.
  EXPECT_FALSE(fs::exists(dir_ / "b.desktop"));
}

TEST(PackgenShipped, EveryPoFileKeepsTheInvariants) {
  std::string files;
  // The folder is read at run time, so a new language file is checked without being listed here.
  // The order of the files may vary, which does not matter to the searches below.
  for (const fs::directory_entry& e : fs::directory_iterator(JVI18N_PO_DIR))
    if (e.path().extension() == ".po") files += " '" + e.path().string() + "'";
  // With no files the check would have nothing to examine, so a wrong folder must fail here.
  ASSERT_FALSE(files.empty());
  std::string out;
  EXPECT_EQ(RunPackgen("--check" + files, out), 0) << out;
  // The count is fixed: adding or removing a template key means changing 224 here together with
  // the translations.
  EXPECT_NE(out.find("en.po: 224 keys, 224 translated, 0 missing, 0 broken"), std::string::npos) << out;
}

}  // namespace
