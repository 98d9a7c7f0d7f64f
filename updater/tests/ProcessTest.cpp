// System tools run with a time-out, and the detached start of a script.
#include <updater/JVUpdate.h>

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ShCase {
  const char* name;
  std::string tool;
  std::vector<std::string> args;
  std::optional<std::string> input;
  double timeout;
  int status;
  std::string output;
};

TEST(Sh, StatusOutputAndInput) {
  const std::string big(1 << 20, 'y');
  const std::vector<ShCase> cases = {
      {"status and no output", "/bin/sh", {"-c", "exit 3"}, {}, 10, 3, ""},
      {"silent success", "/bin/true", {}, {}, 10, 0, ""},
      {"input reaches the tool", "/bin/cat", {}, std::string("Y\n"), 10, 0, "Y\n"},
      {"no input is the end of input at once", "/bin/cat", {}, {}, 10, 0, ""},
      {"arguments pass unchanged", "/bin/printf", {"%s|", "a b", "'$HOME'", "\"\\"}, {}, 10, 0,
       "a b|'$HOME'|\"\\|"},
      {"output and error together", "/bin/sh", {"-c", "echo out; echo err >&2; exit 1"}, {}, 10,
       1, "out\nerr\n"},
      {"invalid UTF-8 replaced", "/bin/printf", {"a\\377b"}, {}, 10, 0, "a\xEF\xBF\xBD" "b"},
      {"input counted exactly", "/bin/sh", {"-c", "wc -c"}, std::string("\xc3\xa9\n\0z", 5), 10,
       0, "5\n"},
      {"a tool that does not read its input", "/bin/true", {}, big, 10, 0, ""},
      {"a tool that exits while fed", "/bin/sh", {"-c", "head -c 10 >/dev/null; exit 4"}, big,
       10, 4, ""},
      {"missing tool", "/nonexistent/tool", {}, {}, 10, -1, ""},
      {"not a program", "/etc/passwd", {}, {}, 10, -1, ""},
  };
  for (const auto& c : cases) {
    const auto r = JVUpdate::sh(c.tool, c.args, c.input, c.timeout);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
  }
}

TEST(Sh, LargeOutputIsDrainedWhileTheToolRuns) {
  // Far more than a pipe holds: a tool left unread would block until its time-out.
  const auto r = JVUpdate::sh("/bin/sh", {"-c", "head -c 1048576 /dev/zero; exit 0"}, {}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::string(1048576, '\0'));
}

TEST(Sh, LargeInputAndOutputAtOnce) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += std::to_string(i) + "\n";
  const auto r = JVUpdate::sh("/bin/cat", {}, data, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, data);
}

TEST(Sh, TimeOutTerminatesTheTool) {
  const auto r = JVUpdate::sh("/bin/sleep", {"30"}, {}, 0.5);
  EXPECT_EQ(r.status, 128 + SIGTERM);
}

TEST(Sh, ToolIgnoringTerminateIsKilled) {
  // The shell ignores SIGTERM and its sleep keeps the output open after the shell is gone.
  const auto r = JVUpdate::sh("/bin/sh", {"-c", "trap '' TERM; echo started; sleep 20"}, {}, 0.5);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.output, "started\n");
}

// A program started with child signals ignored (the setting is inherited from whoever
// started it) has its children reaped by the kernel: their status cannot be known, and
// must not read as success.
TEST(Sh, StatusThatCannotBeKnownIsNotSuccess) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  const auto failing = JVUpdate::sh("/bin/sh", {"-c", "exit 3"}, {}, 10);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(failing.status, -1);
}

TEST(Sh, ChildGetsNoOtherDescriptorAndDefaultSignals) {
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  const auto r = JVUpdate::sh(
      "/bin/sh", {"-c", "[ -e /proc/$$/fd/57 ] && echo leaked; grep SigIgn /proc/$$/status"}, {},
      10);
  std::signal(SIGPIPE, old);
  ::close(57);
  ::close(fd);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.output.rfind("SigIgn:\t", 0), 0u) << r.output;
  // The standard signals (1 to 31) are all at their defaults; the C library keeps a few of
  // its own real-time signals to itself.
  const unsigned long long ignored = std::stoull(r.output.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << r.output;
}

TEST(Sh, ManyCallsLeaveNoDescriptorBehind) {
  auto openCount = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = openCount();
  for (int i = 0; i < 50; ++i) {
    JVUpdate::sh("/bin/cat", {}, std::string("x"), 10);
    JVUpdate::sh("/nonexistent", {}, {}, 10);
  }
  EXPECT_EQ(openCount(), before);
}

TEST(StartScript, RunsOnItsOwnWithNullStreams) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-start");
  ASSERT_FALSE(tmpl.empty());
  const fs::path dir = tmpl;
  const fs::path pidFile = dir / "pid";
  // The script names itself and stays a moment, so that the test can look at it.
  const std::string script = "echo $$ > \"$0.part\"; mv \"$0.part\" " +
                             JVUpdate::shellQuote(pidFile.string()) + "; sleep 3\n";
  ASSERT_TRUE(JVUpdate::writeFileAtomic((dir / "s.sh").string(), script));
  const int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_EQ(::dup2(fd, 57), 57);
  EXPECT_TRUE(JVUpdate::startScript((dir / "s.sh").string()));
  ::close(57);
  ::close(fd);
  for (int i = 0; i < 400 && !fs::exists(pidFile); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(pidFile);
  long pid = 0;
  ASSERT_TRUE(in >> pid);
  const fs::path proc = "/proc/" + std::to_string(pid);
  for (const char* n : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(proc / "fd" / n), "/dev/null");
  EXPECT_FALSE(fs::exists(proc / "fd" / "57"));
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), "/");
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), pid) << "its own session";
  EXPECT_NE(::getsid(0), pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  fs::remove_all(dir);
}

}  // namespace
