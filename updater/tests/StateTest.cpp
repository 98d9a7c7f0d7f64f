// The state folder, the private temporary folder, the log and the greeting's files, read back
// from real folders.
#include <updater/JVUpdate.h>

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zibtest::put;
using zibtest::slurp;

namespace {

// A private home with its own XDG folders, restored afterwards.
class Home : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so each test points the three variables below
  // its own temporary folder and the old values must be back before the next test runs. None of
  // the folders named here is created, which lets the tests see what the updater makes by itself.
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      const char* old = std::getenv(v);
      // getenv gives null for an unset variable. That is kept as nullopt, apart from an empty
      // string, so that TearDown can unset the variable instead of leaving it set but empty.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    const std::string tmpl = zibtest::MakeTempDir("zibupd-home");
    // GoogleTest calls TearDown even after a fatal failure here. The old values are already
    // recorded by then, and root_ is still empty, so nothing is deleted.
    ASSERT_FALSE(tmpl.empty());
    root_ = tmpl;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [v, old] : saved_) {
      if (old) {
        ::setenv(v, old->c_str(), 1);
      } else {
        ::unsetenv(v);
      }
    }
    fs::remove_all(root_);
  }

  // Only computes the path. A test that needs the folder beforehand has to create it.
  fs::path state() const { return root_ / "data" / "Jorvane" / "zib-linux"; }
  fs::path logPath() const { return root_ / "cache" / "Jorvane" / "tmp" / "jvpc-upd-last.txt"; }

  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using StateDir = Home;

TEST_F(StateDir, FollowsXdgDataHomeOrTheHomeDefault) {
  EXPECT_EQ(JVUpdate::stateDir("zib-linux"), state().string());
  EXPECT_TRUE(fs::is_directory(state()));
  // A relative XDG_DATA_HOME is not a base folder: the home's default applies.
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // The home folder itself does not exist yet, so the call has to create the whole chain down from
  // it, not just the last folder.
  const fs::path dflt = root_ / "home" / ".local" / "share" / "Jorvane" / "zib-linux";
  EXPECT_EQ(JVUpdate::stateDir("zib-linux"), dflt.string());
  EXPECT_TRUE(fs::is_directory(dflt));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(JVUpdate::stateDir("zib-linux"), dflt.string());
}

TEST_F(StateDir, IsReturnedEvenWhenItCannotBeMade) {
  fs::create_directories(root_ / "data");
  // A regular file in the middle of the path makes creating the folder fail, even for root. The
  // path still comes back, so a caller cannot take a returned path as proof that the folder
  // exists.
  put(root_ / "data" / "Jorvane", "a file where the folder would go");
  EXPECT_EQ(JVUpdate::stateDir("zib-linux"), state().string());
  EXPECT_FALSE(fs::exists(state()));
}

using TempDir = Home;

TEST_F(TempDir, IsPrivateToTheUser) {
  const fs::path dir = root_ / "cache" / "Jorvane" / "tmp";
  ASSERT_EQ(JVUpdate::tempDir(), dir.string());
  // lstat describes the entry itself, so a link in the folder's place would not pass with its
  // target's mode. The mask 0777 drops the file type bits and leaves the permissions to compare.
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder opened to others is closed again.
  ::chmod(dir.c_str(), 0777);
  ASSERT_EQ(JVUpdate::tempDir(), dir.string());
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TempDir, RefusesALinkOrAFolderOfSomeoneElse) {
  const fs::path dir = root_ / "cache" / "Jorvane" / "tmp";
  fs::create_directories(root_ / "elsewhere");
  // Only the parent is made, because the last component has to be free for the link.
  fs::create_directories(dir.parent_path());
  // The link's target belongs to the same user, so the refusal below comes from the link itself
  // and not from the owner. With no temporary folder there is no log file either, and log() drops
  // its line.
  fs::create_directory_symlink(root_ / "elsewhere", dir);
  EXPECT_EQ(JVUpdate::tempDir(), std::nullopt);
  EXPECT_EQ(JVUpdate::logFile(), std::nullopt);
  JVUpdate::log("zib-linux", "up-to-date", "x");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere")) << "nothing is written through the link";
  fs::remove(dir);
  // Giving a folder to another user needs root, so this half is skipped in an ordinary run. The
  // link was removed first, which leaves its target alone and frees the name for a real folder.
  if (::geteuid() == 0) {
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(JVUpdate::tempDir(), std::nullopt);
  }
}

using Log = Home;

TEST_F(Log, LinesAreAppendedInTheirFormat) {
  // The log's times are whole seconds, so the bounds are taken with the same clock and compared
  // inclusively: all three lines may carry the same second.
  const long long before = std::time(nullptr);
  JVUpdate::log("zib-linux", "up-to-date", "linux-3.1.0");
  JVUpdate::log("zib-linux", "no-persist", "");
  JVUpdate::log("zib-linux", "manual-drag", "/opt/a\tb\nc\rd");
  const long long after = std::time(nullptr);
  ASSERT_EQ(JVUpdate::logFile(), logPath().string());
  const std::string text = slurp(logPath());
  // Group 3 is the optional tab together with the detail, group 4 the detail alone. An empty
  // detail written without its tab leaves group 3 unmatched and reads as "(none)", while a
  // trailing tab would give an empty string and fail the comparison.
  const std::regex line(R"(([0-9]+)\tzib-linux\t([^\t\n]+)(\t([^\t\n]*))?\n)");
  std::vector<std::pair<std::string, std::string>> got;
  // The iterator searches and skips text that does not fit the pattern, so a malformed line would
  // go unnoticed here. The count of newlines further down catches it.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    const long long t = std::stoll((*it)[1]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    got.emplace_back((*it)[2], (*it)[3].matched ? std::string((*it)[4]) : "(none)");
  }
  // Tab, line feed and carriage return in a detail each become one space, so a detail can neither
  // add a field nor start a new line.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"up-to-date", "linux-3.1.0"}, {"no-persist", "(none)"}, {"manual-drag", "/opt/a b c d"}};
  EXPECT_EQ(got, want);
  // Exactly three lines, the empty detail giving two tabs.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const std::string second = text.substr(text.find('\n') + 1);
  EXPECT_EQ(std::count(second.begin(), second.begin() + second.find('\n'), '\t'), 2);
  struct stat st {};
  ASSERT_EQ(::stat(logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Log, KeepsWhatWasThere) {
  fs::create_directories(logPath().parent_path());
  put(logPath(), "1\tzib-linux\told\n");
  JVUpdate::log("zib-linux", "cancelled", "");
  const std::string text = slurp(logPath());
  // rfind with position 0 tests whether the text begins with the old line, so a new line put
  // before it would fail as well.
  EXPECT_EQ(text.rfind("1\tzib-linux\told\n", 0), 0u);
  EXPECT_NE(text.find("\tzib-linux\tcancelled\n"), std::string::npos);
}

using Greeting = Home;

struct GreetCase {
  const char* name;
  std::optional<std::string> before;  // last-version.txt before the run, none: no file
  std::string cur;
  std::string after;                  // the file after the run
  std::optional<std::string> logged;  // the "updated" detail, none: no log line
};

TEST_F(Greeting, RemembersTheVersionAndLogsAnUpgrade) {
  const std::vector<GreetCase> table = {
      {"first run", std::nullopt, "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
      {"same version", "linux-3.1.0\n", "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
      {"upgrade", "linux-2.0.9\n", "linux-2.1.0", "linux-2.1.0\n", "linux-2.0.9->linux-2.1.0"},
      {"upgrade, spaces and CR LF", "linux-2.0.9  \r\n", "linux-2.1.0", "linux-2.1.0\n",
       "linux-2.0.9->linux-2.1.0"},
      {"downgrade", "linux-2.1.0\n", "linux-2.0.9", "linux-2.0.9\n", std::nullopt},
      {"no version of its own", std::nullopt, "linux-", "linux-\n", std::nullopt},
      {"previous without a version", "linux-\n", "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
      {"previous not a version", "garbage\n", "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
      {"previous not UTF-8", "linux-2.0.9\xff\n", "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
      {"empty file", "", "linux-3.1.0", "linux-3.1.0\n", std::nullopt},
  };
  // Both folders are cleared for each row, otherwise the version and the log line of one row would
  // carry over into the next.
  for (const auto& c : table) {
    fs::remove_all(root_ / "data");
    fs::remove_all(root_ / "cache");
    fs::create_directories(state());
    // No file and an empty file are separate cases: nullopt skips the write, while "" creates a
    // file of length zero.
    if (c.before) put(state() / "last-version.txt", *c.before);
    JVUpdate::Greet::run("zib-linux", "Jorvane Zib", c.cur);
    EXPECT_EQ(slurp(state() / "last-version.txt"), c.after) << c.name;
    const std::string log = fs::exists(logPath()) ? slurp(logPath()) : std::string();
    if (c.logged) {
      // regex_match must cover the whole log, so a second line would fail too. For the upgrade row
      // it accepts a time followed by the tab-separated fields zib-linux, updated and
      // linux-2.0.9->linux-2.1.0.
      EXPECT_TRUE(std::regex_match(log, std::regex("[0-9]+\tzib-linux\tupdated\t" +
                                                   std::string(*c.logged) + "\n")))
          << c.name << ": " << log;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
    // Nothing but the remembered version is left in the state folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(state()), fs::directory_iterator{}), 1)
        << c.name;
  }
}

TEST_F(Greeting, SameVersionWritesNothing) {
  fs::create_directories(state());
  const fs::path f = state() / "last-version.txt";
  put(f, "linux-3.1.0 \n");
  // Moving the time back an hour makes a rewrite visible even if it happened within the clock's
  // resolution. The extra space in the file does the same for the contents, since a rewrite would
  // store the version without it.
  const auto old = fs::last_write_time(f) - std::chrono::hours(1);
  fs::last_write_time(f, old);
  JVUpdate::Greet::run("zib-linux", "Jorvane Zib", "linux-3.1.0");
  EXPECT_EQ(fs::last_write_time(f), old);
  EXPECT_EQ(slurp(f), "linux-3.1.0 \n");
}

TEST(StandsDown, Table) {
  struct Case {
    std::vector<std::string> args;
    bool env;
    bool dev;
    bool want;
  };
  // Either flag is enough by itself, and so is one matching argument. --selftest and --i18n match
  // as beginnings, so --i18nx counts, while --shot must be the whole argument, so --shotx does
  // not. Text before the dashes, as in x--selftest, prevents a match.
  const std::vector<Case> table = {
      {{"/opt/Jorvane Zib/bin/jorvane-zib"}, false, false, false},
      {{"jorvane-zib", "--region"}, false, false, false},
      {{"jorvane-zib"}, true, false, true},
      {{"jorvane-zib"}, false, true, true},
      {{"jorvane-zib", "--selftest-ui"}, false, false, true},
      {{"jorvane-zib", "--selftest"}, false, false, true},
      {{"jorvane-zib", "--i18n"}, false, false, true},
      {{"jorvane-zib", "--i18nx"}, false, false, true},
      {{"jorvane-zib", "--shot"}, false, false, true},
      {{"jorvane-zib", "--shotx"}, false, false, false},
      {{"jorvane-zib", "-shot"}, false, false, false},
      {{"jorvane-zib", "x--selftest"}, false, false, false},
      {{"--selftest-real"}, false, false, true},  // the program path counts too
      {{}, false, false, false},
  };
  for (const auto& c : table) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    EXPECT_EQ(JVUpdate::standsDown(c.args, c.env, c.dev), c.want)
        << name << "env=" << c.env << " dev=" << c.dev;
  }
}

// This looks at state of the whole process, not of a fixture, so it holds only while no test run
// earlier in the same process has set a callback.
TEST(CanQuit, NoCallbackBeforeTheStart) { EXPECT_FALSE(JVUpdate::canQuitCallback()); }

TEST(Bundle, ReadsItsIdAndVersion) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-bundle");
  ASSERT_FALSE(tmpl.empty());
  const fs::path root = tmpl;
  // The keys may come in either order, with CR LF or without a final newline, and other keys are
  // ignored. A missing key, an empty file and no file all give empty strings, not an error.
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> table = {
      {"id=zib-linux\nversion=3.1.0\n", "zib-linux", "3.1.0"},
      {"version=3.1.0\r\nid=zib-linux\r\n", "zib-linux", "3.1.0"},
      {"name=x\nid=zib-linux", "zib-linux", ""},
      {"", "", ""},
      {std::nullopt, "", ""},
  };
  for (const auto& [text, id, version] : table) {
    // The last row has no text to write, so without this removal it would read the file left by
    // the row before.
    fs::remove(root / "jv-bundle.txt");
    if (text) put(root / "jv-bundle.txt", *text);
    const auto b = JVUpdate::readBundle(root.string(), "jorvane-zib");
    EXPECT_EQ(b.root, root.string());
    EXPECT_EQ(b.exe, "jorvane-zib");
    EXPECT_EQ(b.id, id) << text.value_or("(no file)");
    EXPECT_EQ(b.version, version) << text.value_or("(no file)");
  }
  fs::remove_all(root);
  // The test program does not run from an installed folder: no version of its own.
  EXPECT_EQ(JVUpdate::currentVersion(), "linux-");
}

TEST(AtomicFile, WritesWholeOrNotAtAll) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-file");
  ASSERT_FALSE(tmpl.empty());
  const fs::path dir = tmpl;
  const fs::path f = dir / "a.txt";
  EXPECT_TRUE(JVUpdate::writeFileAtomic(f.string(), "one\n"));
  // The second write goes over an existing file, so it shows that the contents are replaced, not
  // appended or refused.
  EXPECT_TRUE(JVUpdate::writeFileAtomic(f.string(), "two\n"));
  EXPECT_EQ(JVUpdate::readFile(f.string()), "two\n");
  // A missing parent folder is not created: the write reports false. The count of one entry below
  // would also reveal a folder made on the way.
  EXPECT_FALSE(JVUpdate::writeFileAtomic((dir / "missing" / "a.txt").string(), "x"));
  EXPECT_EQ(JVUpdate::readFile((dir / "missing" / "a.txt").string()), std::nullopt);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
  fs::remove_all(dir);
}

}  // namespace
