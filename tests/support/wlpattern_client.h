// tools/wayland/wlpattern as a child process: a moving picture numbered in every frame on
// one output of the Wayland test desktop, for the recording tests and the recording
// benchmark. Start waits until the compositor shows the first picture; Stop ends it
// (SIGTERM) and reads its account of what it drew, Peek reads it so far (SIGUSR1). Plain
// POSIX, no Qt: called from one thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zibtest {

class PatternClient {
 public:
  struct Options {
    std::string output = "HEADLESS-1";
    int rate = 0;  // slots per second; 0: one picture per frame the compositor asks for
    int markX = 64, markY = 64;
    bool still = false;
    int64_t t0Ns = -1;  // CLOCK_MONOTONIC time of slot 0; -1: when first shown
  };
  // What the client reported when it ended.
  struct Account {
    int64_t drawn = -1, late = -1, discarded = -1, presented = -1;
    std::vector<int64_t> flashLagNs;  // per flash since t0, -1 where not drawn
  };

  PatternClient() = default;
  ~PatternClient() { Stop(); }
  PatternClient(const PatternClient&) = delete;
  PatternClient& operator=(const PatternClient&) = delete;

  // Starts `program` (the wlpattern binary) and waits at most `timeoutMs` for its first
  // picture on the screen.
  bool Start(const std::string& program, const Options& o, std::string& err, int timeoutMs = 10000) {
    std::vector<std::string> args = {program, o.output, "--mark", std::to_string(o.markX) + "," + std::to_string(o.markY)};
    if (o.rate > 0) args.insert(args.end(), {"--rate", std::to_string(o.rate)});
    if (o.still) args.push_back("--still");
    if (o.t0Ns >= 0) args.insert(args.end(), {"--t0", std::to_string(o.t0Ns)});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      err = "pipe failed";
      return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      err = "cannot start " + program;
      return false;
    }
    out_ = fds[0];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (ReadLine(line, until)) {
      int w = 0, h = 0;
      long long t0 = 0;
      if (std::sscanf(line.c_str(), "shown %dx%d t0 %lld", &w, &h, &t0) == 3) {
        w_ = w;
        h_ = h;
        t0_ = t0;
        return true;
      }
    }
    err = "wlpattern showed nothing on " + o.output;
    Stop();
    return false;
  }

  // The account so far, the client going on.
  Account Peek() {
    if (pid_ > 0 && ::kill(pid_, SIGUSR1) == 0) ReadAccount();
    return account_;
  }

  // Ends the client and reads its account; idempotent.
  Account Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ReadAccount();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
    return account_;
  }

  int Width() const { return w_; }
  int Height() const { return h_; }
  int64_t T0Ns() const { return t0_; }
  pid_t Pid() const { return pid_; }

 private:
  void ReadAccount() {
    Account a;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string line;
    while (ReadLine(line, until) && line != "end") {
      long long x = 0, y = 0;
      char key[16] = {};
      if (std::sscanf(line.c_str(), "flash %lld %lld", &x, &y) == 2) {
        if (a.flashLagNs.size() <= size_t(x)) a.flashLagNs.resize(size_t(x) + 1, -1);
        a.flashLagNs[size_t(x)] = y;
      } else if (std::sscanf(line.c_str(), "%15s %lld", key, &x) == 2) {
        const std::string k = key;
        if (k == "drawn") a.drawn = x;
        if (k == "late") a.late = x;
        if (k == "discarded") a.discarded = x;
        if (k == "presented") a.presented = x;
      }
    }
    if (a.drawn >= 0) account_ = a;
  }

  // One line of the client's output, waiting until `until`; false at its end or the time.
  bool ReadLine(std::string& line, std::chrono::steady_clock::time_point until) {
    line.clear();
    for (;;) {
      const size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (out_ < 0 || left.count() <= 0) return false;
      pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) return false;
      char b[4096];
      const ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return false;
      buf_.append(b, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
  int w_ = 0, h_ = 0;
  int64_t t0_ = -1;
  Account account_;
};

}  // namespace zibtest
