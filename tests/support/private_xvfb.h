// An X server of the caller's own: Xvfb with the arguments given (a screen size, extensions
// on or off), on a display number the server picks itself (-displayfd), never reset when its
// last client leaves (a probe that disconnects would otherwise drop whoever connects next).
// It is stopped by its process id when the object goes, or earlier with Stop(); a test may
// stop (SIGSTOP) or kill it on the way, and the end still leaves no process behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zibtest {

class PrivateXvfb {
 public:
  // `args`: what follows "Xvfb" besides the display options, as words ("-screen 0 800x600x24").
  explicit PrivateXvfb(const std::string& args = "-screen 0 1920x1080x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    // The server writes its display number once it listens.
    std::string num;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline && num.find('\n') == std::string::npos) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      num.append(buf, size_t(n));
    }
    close(fds[0]);
    if (num.find('\n') == std::string::npos) {
      Stop();
      return;
    }
    display_ = ":" + num.substr(0, num.find('\n'));
  }
  ~PrivateXvfb() { Stop(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool Up() const { return !display_.empty(); }
  // ":N", empty when the server did not come up.
  const std::string& Display() const { return display_; }
  pid_t Pid() const { return pid_; }
  // Points $DISPLAY at this server (before anything connects); false when it is not up.
  bool MakeDefault() const { return Up() && setenv("DISPLAY", display_.c_str(), 1) == 0; }

  // Ends the server (woken first, should the test have stopped it) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace zibtest
