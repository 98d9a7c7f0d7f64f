// The install script: its text, and real runs of it by /bin/sh on real folders with a real
// program that it relaunches.
#include <updater/JVUpdate.h>

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment as an argument. The declaration stays outside the anonymous
// namespace, because inside it the name would mean a separate variable and not the C library's.
extern char** environ;

namespace fs = std::filesystem;
using zibtest::slurp;
using JVUpdate::SwapPaths;

namespace {

TEST(ShellQuote, Table) {
  // The expected form is the value in single quotes, with each inner quote written as '\'' (close,
  // escaped quote, reopen). Two quotes alone therefore give the opening quote, '\'' twice and the
  // closing quote, ten characters. Dollar signs, backticks and backslashes stay as they are, since
  // single quotes already keep them literal.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", "''"},
      {"/opt/Jorvane Zib", "'/opt/Jorvane Zib'"},
      {"/home/u/.local/opt/It's Ready", "'/home/u/.local/opt/It'\\''s Ready'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `id` \"x\" \\n *", "'$HOME `id` \"x\" \\n *'"},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(JVUpdate::shellQuote(in), want) << in;
}

TEST(ShellQuote, ReachesTheShellIntact) {
  const std::vector<std::string> values = {"It's Ready", "a\"b", "$(echo no)", "back\\slash",
                                           "tab\there", "'", "line\nbreak", "*"};
  for (const auto& v : values) {
    // printf %s adds no newline, so the output must equal the value byte for byte. Left unquoted,
    // $(echo no) would arrive as "no" and * could turn into file names.
    const auto r = JVUpdate::sh("/bin/sh", {"-c", "printf %s " + JVUpdate::shellQuote(v)}, {}, 10);
    EXPECT_EQ(r.status, 0) << v;
    EXPECT_EQ(r.output, v) << v;
  }
}

SwapPaths samplePaths() {
  SwapPaths p;
  p.cur = "/home/u/.local/opt/It's Ready";
  p.neu = "/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/mnt/Jorvane Zib";
  p.mnt = "/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/mnt";
  p.tmp = "/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36";
  p.dmg = "/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/Jorvane Zib 3.1.1.tar.gz";
  p.exe = "jorvane-zib";
  p.swap = "/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/jv-swap";
  p.pid = 4242;
  return p;
}

TEST(SwapScript, ExactText) {
  const std::string giveUp = "/usr/bin/xdg-open \"$MNT\" 3>&- >/dev/null 2>&1 & exit 1; }";
  const std::string launch = "\"$CUR/bin/$EXE\" 3>&- </dev/null >/dev/null 2>&1 &";
  const std::string want =
      "#!/bin/sh\n"
      "CUR='/home/u/.local/opt/It'\\''s Ready'; "
      "NEW='/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/mnt/Jorvane Zib'; "
      "MNT='/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/mnt'; "
      "TMP='/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36'; "
      "DMG='/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/Jorvane Zib 3.1.1.tar.gz'; "
      "EXE='jorvane-zib'; SWAP='/home/u/.cache/Jorvane/tmp/jvpc-upd-E621E1F8-C36/jv-swap'\n"
      "PREV=\"$CUR (previous)\"\n"
      "[ -e \"$CUR\" ] || [ -L \"$CUR\" ] || { if [ -f \"$PREV/jv-bundle.txt\" ] && "
      "[ -x \"$PREV/bin/$EXE\" ]; then /bin/mv -T \"$PREV\" \"$CUR\" && /bin/rm -rf \"$CUR.jvnew\"; "
      "elif [ -f \"$CUR.jvnew/jv-bundle.txt\" ] && [ -x \"$CUR.jvnew/bin/$EXE\" ]; then "
      "/bin/mv -T \"$CUR.jvnew\" \"$CUR\"; fi; }\n"
      "i=0; while kill -0 4242 2>/dev/null; do i=$((i+1)); [ $i -gt 600 ] && { " + giveUp +
      "; /bin/sleep 0.1; done\n"
      "/bin/rm -rf \"$CUR.jvnew\" \"$PREV\"\n"
      "/bin/cp -a -T \"$NEW\" \"$CUR.jvnew\" || { /bin/rm -rf \"$CUR.jvnew\"; " + giveUp + "\n"
      "/bin/sync -f \"$CUR.jvnew\" 2>/dev/null\n"
      "\"$SWAP\" \"$CUR.jvnew\" \"$CUR\" || { /bin/rm -rf \"$CUR.jvnew\"; " + giveUp + "\n"
      "/bin/mv -T \"$CUR.jvnew\" \"$PREV\" || PREV=\"$CUR.jvnew\"\n"
      "/bin/rm -rf \"$MNT\"\n" +
      launch + "\n"
      "i=0; while [ $i -lt 60 ]; do for p in /proc/[0-9]*; do "
      "[ \"$p/exe\" -ef \"$CUR/bin/$EXE\" ] && break 2; done; i=$((i+1)); /bin/sleep 1; done\n"
      "if [ $i -ge 60 ]; then \"$SWAP\" \"$PREV\" \"$CUR\" && /bin/rm -rf \"$PREV\"; " + launch +
      " exit 1; fi\n"
      "/bin/rm -rf \"$PREV\" \"$TMP\"";
  EXPECT_EQ(JVUpdate::swapScript(samplePaths()), want);
  // The shell accepts it as written.
  const auto r = JVUpdate::sh("/bin/sh", {"-n", "-c", want}, {}, 10);
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(SwapScript, RefusesWhatCannotBeWrittenSafely) {
  std::vector<std::pair<const char*, SwapPaths>> table;
  auto with = [&](const char* name, auto change) {
    SwapPaths p = samplePaths();
    change(p);
    table.emplace_back(name, p);
  };
  with("relative folder", [](SwapPaths& p) { p.cur = "opt/It"; });
  with("empty folder", [](SwapPaths& p) { p.cur = ""; });
  with("the root", [](SwapPaths& p) { p.cur = "/"; });
  with("trailing slash", [](SwapPaths& p) { p.cur = "/opt/Zib/"; });
  with("relative new folder", [](SwapPaths& p) { p.neu = "mnt/Zib"; });
  with("relative mount", [](SwapPaths& p) { p.mnt = "mnt"; });
  with("relative work folder", [](SwapPaths& p) { p.tmp = "."; });
  with("relative archive", [](SwapPaths& p) { p.dmg = "a.tar.gz"; });
  with("relative swap step", [](SwapPaths& p) { p.swap = "jv-swap"; });
  with("no swap step", [](SwapPaths& p) { p.swap = ""; });
  with("no time to come up", [](SwapPaths& p) { p.launchWait = 0; });
  with("NUL in a path", [](SwapPaths& p) { p.dmg = std::string("/a\0b", 4); });
  with("program with a slash", [](SwapPaths& p) { p.exe = "../x"; });
  with("program empty", [](SwapPaths& p) { p.exe = ""; });
  with("program dot-dot", [](SwapPaths& p) { p.exe = ".."; });
  with("no process id", [](SwapPaths& p) { p.pid = 0; });
  with("negative process id", [](SwapPaths& p) { p.pid = -1; });
  for (const auto& [name, p] : table) {
    EXPECT_EQ(JVUpdate::swapScript(p), "") << name;
    EXPECT_EQ(JVUpdate::writeSwapScript(p), std::nullopt) << name;
  }
}

// Looks at a program folder's path as fast as it can, as the desktop's menu entry may at any
// moment: each look must find the program and the bundle file there.
class PathWatcher {
 public:
  PathWatcher(const std::string& dir, const std::string& exe)
      : bundle_(dir + "/jv-bundle.txt"), program_(dir + "/bin/" + exe), thread_([this] { run(); }) {}
  ~PathWatcher() { stop(); }
  PathWatcher(const PathWatcher&) = delete;
  PathWatcher& operator=(const PathWatcher&) = delete;
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long looks() const { return looks_; }
  long misses() const { return misses_; }

 private:
  void run() {
    while (!stop_) {
      struct stat st;
      const bool whole = ::stat(bundle_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                         ::access(program_.c_str(), X_OK) == 0;
      ++looks_;
      if (!whole) ++misses_;
    }
  }
  const std::string bundle_, program_;
  std::atomic<bool> stop_{false};
  std::atomic<long> looks_{0}, misses_{0};
  std::thread thread_;
};

// A sandbox: a running folder CUR (version 1), a work folder with the unpacked new version
// (version 2) and an archive, the relaunch probe as the program in both.
class SwapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tmpl = zibtest::MakeTempDir("zibupd-swap");
    ASSERT_FALSE(tmpl.empty());
    root_ = tmpl;
    // Characters that the shell or a pattern would read specially.
    apps_ = root_ / "apps [1]+";
    fs::create_directories(apps_);
    p_.cur = (apps_ / "It's \"Ready\" $HOME (2) \\x*").string();
    p_.tmp = (root_ / "jvpc-upd-E621E1F8-C36").string();
    p_.mnt = p_.tmp + "/mnt";
    p_.neu = p_.mnt + "/Jorvane Zib";
    p_.dmg = p_.tmp + "/Jorvane Zib 2.tar.gz";
    p_.exe = "probe";
    p_.swap = p_.tmp + "/jv-swap";
    makeBundle(p_.cur, "1");
    makeBundle(p_.neu, "2");
    placeSwapTool();
    std::ofstream(p_.dmg) << "archive";
    log_ = root_ / "probe.log";
    ::setenv("ZIB_PROBE_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [version, pid] : launches()) ::kill(pid, SIGKILL);
    if (oldApp_ > 0) ::kill(oldApp_, SIGKILL);
    if (reaper_.joinable()) reaper_.join();
    // A version the last script started may not have noted its start yet.
    std::error_code ec;
    for (int i = 0; i < 50 && (zibtest::killProgramsUnder(root_), fs::remove_all(root_, ec), fs::exists(root_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(root_)) << ec.message();
  }

  // The swap step in the work folder, where the update pass puts its own copy.
  void placeSwapTool() const {
    // A new file: a killed script's step may still be on its way out of the old one.
    fs::remove(p_.swap);
    fs::copy_file(ZIB_SWAP_TOOL, p_.swap);
    fs::permissions(p_.swap, fs::perms::owner_all);
  }

  // The directory must not hold a probe yet, because copy_file throws when its target exists.
  // jv-bundle.txt and bin/probe are what the script looks for in a whole folder; share.txt tells
  // the tests which version they are looking at.
  static void makeBundle(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir / "bin");
    fs::copy_file(ZIB_RELAUNCH_PROBE, dir / "bin" / "probe");
    std::ofstream(dir / "jv-bundle.txt") << "id=zib-linux\nversion=" << version << "\n";
    std::ofstream(dir / "share.txt") << "data of " << version << "\n";
  }

  // The program that the script waits for: a real process that ends after `seconds`, reaped
  // by its parent as a desktop session would.
  void startOldApp(const char* seconds) {
    const char* argv[] = {"/bin/sleep", seconds, nullptr};
    ASSERT_EQ(posix_spawn(&oldApp_, "/bin/sleep", nullptr, nullptr,
                          const_cast<char* const*>(argv), environ),
              0);
    const pid_t pid = oldApp_;
    // A process that has ended but was not waited for still answers kill -0. Without this thread
    // the script would take the finished program for a running one and give up after its 600
    // rounds. The id is captured by value, so the thread shares no state with the fixture.
    reaper_ = std::thread([pid] {
      int st;
      waitpid(pid, &st, 0);
    });
    p_.pid = oldApp_;
  }

  JVUpdate::ShResult runScript() {
    const auto script = JVUpdate::writeSwapScript(p_);
    EXPECT_TRUE(script);
    // The ASSERT macros only work in functions returning void, so the check above is an EXPECT and
    // this return keeps the empty optional from being read.
    if (!script) return {};
    EXPECT_EQ(*script, p_.tmp + "/swap.sh");
    struct stat st {};
    EXPECT_EQ(::stat(script->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "the script is read by the shell, not executed";
    EXPECT_EQ(slurp(*script), JVUpdate::swapScript(p_));
    return JVUpdate::sh("/bin/sh", {*script}, {}, 200);
  }

  // Every start of the probe: its version and process id.
  std::vector<std::pair<std::string, pid_t>> launches() const {
    std::vector<std::pair<std::string, pid_t>> out;
    // A log that does not exist yet reads as no launches. Tests that expect no relaunch rely on
    // this, and so does TearDown.
    std::ifstream in(log_);
    std::string v;
    long pid;
    while (in >> v >> pid) out.emplace_back(v, static_cast<pid_t>(pid));
    return out;
  }

  std::vector<std::string> launchedVersions() const {
    std::vector<std::string> out;
    for (const auto& l : launches()) out.push_back(l.first);
    return out;
  }

  std::string version(const std::string& dir) const { return slurp(fs::path(dir) / "share.txt"); }

  // A process id that no longer runs: the old program has ended.
  static pid_t goneProcess() {
    const char* argv[] = {"/bin/true", nullptr};
    pid_t gone = -1;
    EXPECT_EQ(posix_spawn(&gone, "/bin/true", nullptr, nullptr, const_cast<char* const*>(argv),
                          environ),
              0);
    waitpid(gone, nullptr, 0);
    return gone;
  }

  // Starts "/bin/sh script" as the leader of a process group of its own, as the update pass
  // starts it in a session of its own.
  static pid_t startInGroup(const std::string& script) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", script.c_str(), nullptr};
    pid_t sh = -1;
    EXPECT_EQ(posix_spawn(&sh, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ),
              0);
    posix_spawnattr_destroy(&attr);
    return sh;
  }

  // The new version's program fails before it ever runs: a stand-in that notes its start and
  // ends at once, run by the shell, so no process ever runs the new program file.
  void newVersionFailsAtLaunch() const {
    const fs::path bad = fs::path(p_.neu) / "bin" / "probe";
    fs::remove(bad);
    std::ofstream(bad) << "#!/bin/sh\necho \"2 $$\" >> \"$ZIB_PROBE_LOG\"\nexit 3\n";
    fs::permissions(bad, fs::perms::owner_all);
    std::ofstream(fs::path(p_.neu) / "crash") << "";
  }

  // Everything as before a hand-over: version 1 installed, version 2 unpacked (then changed by
  // shape), the archive and the swap step in the work folder, no program of either running.
  void resetRun(const std::function<void()>& shape = {}) {
    for (const auto& [version, pid] : launches()) ::kill(pid, SIGKILL);
    fs::remove(log_);
    for (const std::string& d : {p_.cur, prev(), p_.cur + ".jvnew", p_.tmp}) fs::remove_all(d);
    makeBundle(p_.cur, "1");
    makeBundle(p_.neu, "2");
    if (shape) shape();
    placeSwapTool();
    std::ofstream(p_.dmg) << "archive";
  }

  // Runs the whole script, which must end with status; the seconds it took.
  double timedRun(int status) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runScript().status, status);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  // Starts the script in a group of its own with a watcher on the program's path, and kills the
  // group once due(seconds since the start) says so: the watcher's misses, after the kill.
  long killWhen(const std::function<bool(double)>& due) {
    const auto script = JVUpdate::writeSwapScript(p_);
    EXPECT_TRUE(script);
    if (!script) return -1;
    PathWatcher watch(p_.cur, p_.exe);
    const pid_t sh = startInGroup(*script);
    EXPECT_GT(sh, 0);
    const auto start = std::chrono::steady_clock::now();
    while (!due(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())) {
    }
    ::kill(-sh, SIGKILL);
    waitpid(sh, nullptr, 0);
    watch.stop();
    EXPECT_GT(watch.looks(), 0);
    return watch.misses();
  }

  // Writes the next hand-over's script, with the new version unpacked afresh, and runs it.
  JVUpdate::ShResult nextHandOver(const std::function<void()>& shape = {}) {
    fs::remove_all(p_.neu);
    makeBundle(p_.neu, "2");
    if (shape) shape();
    placeSwapTool();
    const auto again = JVUpdate::writeSwapScript(p_);
    EXPECT_TRUE(again);
    return again ? JVUpdate::sh("/bin/sh", {*again}, {}, 100) : JVUpdate::ShResult{};
  }

  bool whole(const std::string& dir) const {
    return fs::is_regular_file(fs::path(dir) / "jv-bundle.txt") &&
           ::access((fs::path(dir) / "bin/probe").c_str(), X_OK) == 0;
  }
  std::string prev() const { return p_.cur + " (previous)"; }

  fs::path root_, apps_, log_;
  SwapPaths p_;
  // -1 means that none was started. TearDown tests for a positive id, since kill with -1 would
  // signal every process the user owns.
  pid_t oldApp_ = -1;
  std::thread reaper_;
};

TEST_F(SwapRun, SwapsRelaunchesAndCleansUp) {
  // Leftovers of an earlier run are cleared first.
  fs::create_directories(p_.cur + ".jvnew/junk");
  fs::create_directories(prev() + "/junk");
  startOldApp("0.5");
  PathWatcher watch(p_.cur, p_.exe);
  const auto r = runScript();
  watch.stop();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(watch.misses(), 0) << "of " << watch.looks() << " looks at the program's path";
  EXPECT_EQ(version(p_.cur), "data of 2\n");
  EXPECT_FALSE(fs::exists(prev()));
  EXPECT_FALSE(fs::exists(p_.cur + ".jvnew"));
  EXPECT_FALSE(fs::exists(p_.tmp));
  ASSERT_EQ(launchedVersions(), std::vector<std::string>{"2"});
  // The relaunched program is the new file and still runs.
  const pid_t pid = launches()[0].second;
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"),
            fs::path(p_.cur) / "bin" / "probe");
}

TEST_F(SwapRun, NewVersionThatFailsAtLaunchIsReplacedByTheOldOne) {
  newVersionFailsAtLaunch();
  p_.launchWait = 3;
  startOldApp("0.2");
  PathWatcher watch(p_.cur, p_.exe);
  const auto r = runScript();
  watch.stop();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(watch.misses(), 0) << "of " << watch.looks() << " looks, through the way back too";
  EXPECT_EQ(version(p_.cur), "data of 1\n");
  EXPECT_FALSE(fs::exists(fs::path(p_.cur) / "crash"));
  EXPECT_FALSE(fs::exists(prev()));
  EXPECT_TRUE(fs::exists(p_.tmp)) << "the work folder stays after a restore";
  EXPECT_TRUE(fs::exists(p_.dmg));
  // The new version was tried once, then the old one was started again.
  std::vector<std::string> v = launchedVersions();
  for (int i = 0; i < 40 && v.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v = launchedVersions();
  }
  EXPECT_EQ(v, (std::vector<std::string>{"2", "1"}));
}

TEST_F(SwapRun, ProgramThatDoesNotQuitLeavesEverythingInPlace) {
  // Longer than the script's wait of about 60 seconds, so it gives up before the first line that
  // removes or moves a folder.
  startOldApp("100");
  const auto r = runScript();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(version(p_.cur), "data of 1\n");
  EXPECT_FALSE(fs::exists(prev()));
  EXPECT_FALSE(fs::exists(p_.cur + ".jvnew"));
  EXPECT_EQ(version(p_.neu), "data of 2\n") << "the unpacked new version stays for the user";
  EXPECT_TRUE(launches().empty());
}

TEST_F(SwapRun, FailedCopyLeavesTheOldFolder) {
  // With no source, cp fails before either rename, so the script only has to clear the copy and
  // leave.
  fs::remove_all(p_.neu);
  startOldApp("0.1");
  const auto r = runScript();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(version(p_.cur), "data of 1\n");
  EXPECT_FALSE(fs::exists(p_.cur + ".jvnew"));
  EXPECT_FALSE(fs::exists(prev()));
  EXPECT_TRUE(launches().empty());
}

TEST_F(SwapRun, PartialCopyIsRemoved) {
  // A file size limit makes cp fail halfway through the new folder, as a full disk would.
  std::ofstream(fs::path(p_.neu) / "big.bin") << std::string(1 << 20, 'b');
  startOldApp("0.1");
  const auto script = JVUpdate::writeSwapScript(p_);
  ASSERT_TRUE(script);
  // The argument after the -c text becomes $0, which passes the path without quoting it again, and
  // exec keeps the limit for the script and its cp. Depending on the shell, ulimit counts 512 or
  // 1024 byte blocks, so 64 means 32 or 64 KiB, far below the 1 MiB file.
  const auto r =
      JVUpdate::sh("/bin/sh", {"-c", "ulimit -f 64; exec /bin/sh \"$0\"", *script}, {}, 200);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(version(p_.cur), "data of 1\n");
  EXPECT_FALSE(fs::exists(p_.cur + ".jvnew"));
  EXPECT_FALSE(fs::exists(prev()));
  EXPECT_TRUE(launches().empty());
}

}  // namespace

namespace {

// The script stopped after each of its lines in turn (as a kill between two lines leaves it):
// the program's folder is whole each time, and the updater's start of the program or the next
// script leaves it as it should be.
TEST_F(SwapRun, StoppedAfterEveryStepTheProgramFolderComesBack) {
  p_.pid = goneProcess();
  const std::string text = JVUpdate::swapScript(p_);
  std::vector<std::string> lines;
  for (std::string line; const char c : text + "\n") {
    if (c != '\n') {
      line += c;
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  ASSERT_GE(lines.size(), 10u);
  const fs::path stopped = root_ / "stopped.sh";
  bool sawMissing = false;
  for (std::size_t n = 3; n < lines.size(); ++n) {
    for (const bool byScript : {false, true}) {
      SCOPED_TRACE("stopped after line " + std::to_string(n) + (byScript ? ", next script" : ", start"));
      resetRun();
      std::string head;
      for (std::size_t i = 0; i < n; ++i) head += lines[i] + "\n";
      zibtest::put(stopped, head);
      JVUpdate::sh("/bin/sh", {stopped.string()}, {}, 100);
      const bool missing = !fs::exists(p_.cur);
      sawMissing = sawMissing || missing;
      if (byScript) {
        // The next hand-over runs the whole script on the same folders.
        if (!fs::exists(p_.neu)) makeBundle(p_.neu, "2");
        const auto script = JVUpdate::writeSwapScript(p_);
        ASSERT_TRUE(script);
        const auto r = JVUpdate::sh("/bin/sh", {*script}, {}, 100);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(version(p_.cur), "data of 2\n");
        EXPECT_FALSE(fs::exists(prev()));
      } else {
        const std::string back = JVUpdate::repairInstall(p_.cur, p_.exe);
        EXPECT_EQ(back, missing ? prev() : "") << "the old version is the one put back";
        if (missing) {
          EXPECT_EQ(version(p_.cur), "data of 1\n");
          EXPECT_FALSE(fs::exists(p_.cur + ".jvnew")) << "the copy is gone";
        }
      }
      EXPECT_TRUE(whole(p_.cur));
    }
  }
  EXPECT_FALSE(sawMissing) << "no stop leaves the program's place empty";
}

TEST_F(SwapRun, KilledDuringTheCopyTheNextScriptInstalls) {
  // Enough files that the copy is still running when the kill comes.
  for (int i = 0; i < 1000; ++i)
    std::ofstream(fs::path(p_.neu) / ("f" + std::to_string(i))) << std::string(1024, 'x');
  startOldApp("0");
  const auto script = JVUpdate::writeSwapScript(p_);
  ASSERT_TRUE(script);
  const pid_t sh = startInGroup(*script);
  ASSERT_GT(sh, 0);
  const std::string copy = p_.cur + ".jvnew";
  for (int i = 0; i < 20000 && !fs::exists(copy); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  ::kill(-sh, SIGKILL);  // the shell and the copy it runs
  waitpid(sh, nullptr, 0);
  // Whatever the kill caught, the program's place holds a whole folder or is put right.
  JVUpdate::repairInstall(p_.cur, p_.exe);
  EXPECT_TRUE(fs::is_regular_file(fs::path(p_.cur) / "jv-bundle.txt"));
  const auto r = JVUpdate::sh("/bin/sh", {*script}, {}, 100);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(version(p_.cur), "data of 2\n");
  EXPECT_TRUE(fs::exists(fs::path(p_.cur) / "f999"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(prev()));
}

// The script's process group killed at random moments, and at the moments the folders show
// the copy begun, the old version stepped aside and the new version started: a watcher of the
// program's path finds a whole program at every look, nothing needs repairing, and the next
// script installs the new version.
TEST_F(SwapRun, KilledAtAnyMomentTheProgramPathStaysWhole) {
  auto fill = [&] {
    // Enough files that the copy takes a while.
    for (int i = 0; i < 300; ++i)
      zibtest::put(fs::path(p_.neu) / ("f" + std::to_string(i)), std::string(2048, 'x'));
  };
  p_.pid = goneProcess();
  resetRun(fill);
  const double full = timedRun(0);  // to know how long one takes
  ASSERT_EQ(version(p_.cur), "data of 2\n");
  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(full) + " s");
  // A moment is a sight of the folders, or a time after the start. A sight missed (the folders
  // change fast) ends as a kill after about the run's own length.
  struct Moment {
    std::string name;
    std::function<bool()> seen;
    double after = 0;
  };
  std::vector<Moment> moments = {
      {"copy begun", [&] { return fs::exists(p_.cur + ".jvnew"); }},
      {"old version aside", [&] { return fs::exists(prev()); }},
      {"new version in place", [&] { return slurp(fs::path(p_.cur) / "share.txt") == "data of 2\n"; }},
      {"new version started", [&] { return !launches().empty(); }},
  };
  for (int i = 0; i < 10; ++i) {
    // Half of them early, where the copy and the swap are.
    const double at = std::uniform_real_distribution<double>(0, i % 2 ? full : full / 8)(rng);
    moments.push_back({"after " + std::to_string(at) + " s", {}, at});
  }
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    resetRun(fill);
    const long misses = killWhen([&](double t) {
      return t >= 2 * full + 1 || (m.seen ? m.seen() : t >= m.after);
    });
    EXPECT_EQ(misses, 0) << "looks at the program's path that found no whole program";
    EXPECT_TRUE(whole(p_.cur)) << "as the kill left it";
    EXPECT_EQ(JVUpdate::repairInstall(p_.cur, p_.exe), "") << "nothing to repair";
    for (const auto& [version, pid] : launches()) ::kill(pid, SIGKILL);
    const auto r = nextHandOver(fill);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(version(p_.cur), "data of 2\n");
    EXPECT_TRUE(fs::exists(fs::path(p_.cur) / "f299"));
    EXPECT_FALSE(fs::exists(prev()));
    EXPECT_FALSE(fs::exists(p_.cur + ".jvnew"));
  }
}

// The same through the way back: a new version that never comes up is traded back for the old
// one, and a kill at any moment of it leaves a whole program at the program's path.
TEST_F(SwapRun, KilledDuringTheWayBackTheProgramPathStaysWhole) {
  p_.pid = goneProcess();
  p_.launchWait = 1;
  auto failing = [&] { newVersionFailsAtLaunch(); };
  resetRun(failing);
  const double full = timedRun(1);
  ASSERT_EQ(version(p_.cur), "data of 1\n");
  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(full) + " s");
  for (int i = 0; i < 6; ++i) {
    // Most of them where the old version is traded back, at the end of the wait.
    const double at = i % 3 == 0 ? std::uniform_real_distribution<double>(0, full)(rng)
                                 : std::uniform_real_distribution<double>(full - 0.15, full)(rng);
    SCOPED_TRACE("after " + std::to_string(at) + " s");
    resetRun(failing);
    EXPECT_EQ(killWhen([at](double t) { return t >= at; }), 0)
        << "looks at the program's path that found no whole program";
    EXPECT_TRUE(whole(p_.cur)) << "as the kill left it";
    if (version(p_.cur) == "data of 2\n") {
      // Killed before the new version was given up: the old one is whole beside it.
      const std::string aside = fs::exists(prev()) ? prev() : p_.cur + ".jvnew";
      EXPECT_TRUE(whole(aside));
      EXPECT_EQ(version(aside), "data of 1\n");
      continue;
    }
    EXPECT_EQ(version(p_.cur), "data of 1\n");
    // The next hand-over of the old version tries again and gives up again.
    const auto r = nextHandOver(failing);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(version(p_.cur), "data of 1\n");
    EXPECT_FALSE(fs::exists(prev()));
  }
}

TEST(RepairInstall, PutsTheWholeFolderBack) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-repair");
  ASSERT_FALSE(tmpl.empty());
  const fs::path root = tmpl;
  const std::string cur = (root / "Jorvane Zib").string();
  const std::string prev = cur + " (previous)", copy = cur + ".jvnew";
  auto folder = [](const std::string& dir, const std::string& v, bool program = true) {
    fs::create_directories(fs::path(dir) / "bin");
    zibtest::put(fs::path(dir) / "jv-bundle.txt", "id=zib-linux\nversion=" + v + "\n");
    if (program) {
      zibtest::put(fs::path(dir) / "bin/exe", "#!/bin/sh\n");
      fs::permissions(fs::path(dir) / "bin/exe", fs::perms(0755));
    }
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string back;        // what the repair answers
    std::string version;     // then at cur ("" for nothing there)
    bool copyLeft;
  } cases[] = {
      {"nothing missing", [&] { folder(cur, "1"); folder(prev, "0"); }, "", "1", false},
      {"old and new whole", [&] { folder(prev, "1"); folder(copy, "2"); }, prev, "1", false},
      {"only the new copy", [&] { folder(copy, "2"); }, copy, "2", false},
      {"old without its program", [&] { folder(prev, "1", false); folder(copy, "2"); }, copy, "2",
       false},
      {"neither whole", [&] { folder(prev, "1", false); folder(copy, "2", false); }, "", "", true},
      {"nothing at all", [] {}, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& d : {cur, prev, copy}) fs::remove_all(d);
    c.make();
    EXPECT_EQ(JVUpdate::repairInstall(cur, "exe"), c.back);
    EXPECT_EQ(fs::exists(cur) ? slurp(fs::path(cur) / "jv-bundle.txt")
                              : std::string(),
              c.version.empty() ? "" : "id=zib-linux\nversion=" + c.version + "\n");
    EXPECT_EQ(fs::exists(copy), c.copyLeft);
  }
  // The running program's own folder stays where it is even when the old one comes back.
  for (const std::string& d : {cur, prev, copy}) fs::remove_all(d);
  folder(prev, "1");
  folder(copy, "2");
  EXPECT_EQ(JVUpdate::repairInstall(cur, "exe", copy), prev);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(JVUpdate::repairInstall("relative", "exe"), "");
  fs::remove_all(root);
}

}  // namespace
