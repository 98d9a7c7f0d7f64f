// The menu entry survives an update: the program installed with the README's command, started
// from its desktop entry as a launcher does, replaces itself through its own update pass (a
// signed release over HTTPS on loopback, the real install script and relaunch), and the same
// entry then starts the new version.
#include <updater/JVUpdate.h>
#include <updater/Pass.h>

#include "../ReleaseKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zibtest::readAll;
using zibtest::writeAll;

// The one command of an entry's Exec line, unquoted as a launcher does: the file's string
// escapes first, then the quoting of Exec (inside quotes ", `, $ and \ take a backslash).
std::vector<std::string> execOf(const fs::path& entry, const std::string& group) {
  std::string cur, value;
  std::istringstream in(readAll(entry));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') cur = line;
    else if (cur == "[" + group + "]" && line.rfind("Exec=", 0) == 0) value = line.substr(5);
  }
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    s += value[i];
  }
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, started = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted && c == '\\' && i + 1 < s.size() && std::string("\"`$\\").find(s[i + 1]) != std::string::npos) {
      word += s[++i];
    } else if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (c == ' ' && !quoted) {
      if (started) words.push_back(word);
      word.clear();
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push_back(word);
  return words;
}

pid_t spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool waitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The processes whose program is `exe` (the relaunched one is not a child of the test).
std::vector<pid_t> running(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    if (fs::read_symlink(e.path() / "exe", ec2) == exe) out.push_back(std::stoi(name));
  }
  return out;
}

class LauncherUpdate : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = zibtest::tempFolder("zib-launcher");
    home_ = fs::canonical(tmp_) / "home";
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    zibtest::clearProxies();
  }
  void TearDown() override {
    for (pid_t p : running(exe_)) kill(p, SIGKILL);
    if (first_ > 0) {
      kill(-first_, SIGKILL);
      waitpid(first_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  fs::path tmp_, home_, exe_;
  pid_t first_ = -1;
};

TEST_F(LauncherUpdate, TheMenuEntryStartsTheNewVersionAfterAnUpdate) {
  const fs::path folder = home_ / ".local/opt/jorvane-zib";
  const auto inst = JVUpdate::sh(ZIB_CMAKE_COMMAND, {"--install", ZIB_BUILD_ROOT, "--prefix", folder.string()}, {}, 300);
  ASSERT_EQ(inst.status, 0) << inst.output;
  const fs::path entry = home_ / ".local/share/applications/jorvane-zib.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry)) << "no entry where launchers look";
  const std::vector<std::string> exec = execOf(entry, "Desktop Entry");
  ASSERT_EQ(exec.size(), 1u);
  exe_ = folder / "bin/jorvane-zib";
  EXPECT_EQ(exec[0], exe_.string());
  const std::string oldVersion = JVUpdate::readBundle(folder.string(), "jorvane-zib").version;
  ASSERT_FALSE(oldVersion.empty());

  // The release: the same program as version 99.0.0, with a file the old one lacks, signed
  // and packed as the release side does.
  const zibtest::Ed25519Key manifestKey = zibtest::Ed25519Key::make();
  const zibtest::Ed25519Key releaseKey = zibtest::Ed25519Key::make();
  const fs::path pack = tmp_ / "release/pack";
  fs::create_directories(pack);
  fs::copy(folder, pack / "Jorvane Zib", fs::copy_options::recursive);
  writeAll(pack / "Jorvane Zib/jv-bundle.txt", "id=zib-linux\nversion=99.0.0\n");
  writeAll(pack / "Jorvane Zib/share/new-version.txt", "99\n");
  zibtest::signFolder(pack / "Jorvane Zib", releaseKey);
  zibtest::LoopbackHttps server;
  ASSERT_TRUE(server.start());
  zibtest::serveRelease(server, pack / "Jorvane Zib", "99.0.0", "linux-0.0.1", manifestKey,
                        tmp_ / "release");

  // Started from the entry, with the release's keys and host, as a test build takes them.
  setenv("JV_UPD_TEST_CAFILE", server.caFile().c_str(), 1);
  setenv("JV_UPD_TEST_CONNECT_TO", server.connectTo().c_str(), 1);
  setenv("JV_UPD_TEST_HOST", zibtest::kUpdateHost, 1);
  setenv("JV_UPD_TEST_PUBKEY", manifestKey.publicB64().c_str(), 1);
  setenv("JV_UPD_TEST_RELKEY", releaseKey.publicB64().c_str(), 1);
  setenv("JV_ZIB_NOHOTKEY", "1", 1);
  unsetenv("JV_NOUPDATE");
  const fs::path lastVersion = home_ / ".local/share/Jorvane/zib-linux/last-version.txt";
  first_ = spawn(exec);
  ASSERT_TRUE(waitFor([&] { return readAll(lastVersion) == "linux-" + oldVersion + "\n"; }, 60))
      << "the installed program did not start";

  // The pass hands over and the program ends; the script swaps the folder and starts the new
  // version from it.
  const fs::path log = home_ / ".cache/Jorvane/tmp/jvpc-upd-last.txt";
  ASSERT_TRUE(waitFor([&] { return readAll(log).find("handed-off") != std::string::npos; }, 120))
      << "no hand-over; log:\n" << readAll(log);
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return waitpid(first_, &status, WNOHANG) == first_; }, 30))
      << "the program did not end after the hand-over";
  first_ = -1;
  ASSERT_TRUE(waitFor([&] { return readAll(lastVersion) == "linux-99.0.0\n"; }, 90))
      << "no run of the new version; log:\n" << readAll(log);
  EXPECT_TRUE(fs::is_regular_file(folder / "share/new-version.txt"));
  EXPECT_EQ(JVUpdate::readBundle(folder.string(), "jorvane-zib").version, "99.0.0");
  ASSERT_TRUE(waitFor([&] { return !running(exe_).empty(); }, 10));
  for (pid_t p : running(exe_)) kill(p, SIGTERM);
  ASSERT_TRUE(waitFor([&] { return running(exe_).empty(); }, 30));

  // The launcher's entry is where it was and still starts the program, now the new version.
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(execOf(entry, "Desktop Entry"), exec);
  fs::remove(lastVersion);
  const pid_t again = spawn(execOf(entry, "Desktop Entry"));
  EXPECT_TRUE(waitFor([&] { return readAll(lastVersion) == "linux-99.0.0\n"; }, 60))
      << "the entry does not start the new version";
  kill(again, SIGTERM);
  waitpid(again, nullptr, 0);
}

}  // namespace
