// A PulseAudio server of a test's own, in a private folder, which the test may also take away
// in the middle of its work without touching the shared one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace zibtest {

class PrivatePulse {
 public:
  // `modules` are loaded before the socket, so a client that can connect finds them there.
  explicit PrivatePulse(const std::vector<std::string>& modules) {
    dir_ = MakeTempDir("zib-pulse");
    if (dir_.empty()) return;
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr"};
    for (const std::string& m : modules) args.insert(args.end(), {"-L", m});
    args.insert(args.end(), {"-L", "module-native-protocol-unix socket=" + dir_ + "/native"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 200 && pid_ > 0 && !Up(); ++i) usleep(25000);
  }
  ~PrivatePulse() {
    // Also reaps a server the test has killed itself.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  std::string Server() const { return "unix:" + dir_ + "/native"; }
  pid_t Pid() const { return pid_; }
  bool Up() const {
    struct stat st;
    return pid_ > 0 && !dir_.empty() && stat((dir_ + "/native").c_str(), &st) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

}  // namespace zibtest
