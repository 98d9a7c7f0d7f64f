// Drives the xwin helper program (another X client) from a test: starts it on the current
// $DISPLAY, sends commands and waits for their answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

// Runs the helper as a child process and talks to it over two pipes, one line out and one line
// back. Ask writes a command and leaves the wait to ReadLine, which keeps surplus bytes in buf_
// for the next call; Open builds its command and checks the answer on top of Ask. Commands must
// not overlap, since an answer is simply the next line read. Destruction closes the helper's
// stdin, its signal to exit, and then reaps it.
class XWinHelper {
 public:
  XWinHelper() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Otherwise the child would hold a write end of its own stdin and never see end of file when
      // the parent closes to_.
      close(in[1]);
      close(out[0]);
      execl(ZIB_XWIN_HELPER, ZIB_XWIN_HELPER, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~XWinHelper() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      int status = 0;
      // Up to 50 polls of 20 ms give it about a second. Once a poll has reaped the child, the next
      // waitpid returns -1, not 0, so no signal goes to a stale process id.
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }
  XWinHelper(const XWinHelper&) = delete;
  XWinHelper& operator=(const XWinHelper&) = delete;

  int pid() const { return pid_; }

  // One command and its answer line ("" after 5 s without one).
  std::string Ask(const std::string& cmd) {
    std::string line = cmd + "\n";
    if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return "";
    return ReadLine(5000);
  }

  struct Spec {
    int x = 0, y = 0, w = 200, h = 100;
    int r = 0, g = 0, b = 0;
    const char* type = "normal";
    bool decor = false;
    bool iconic = false;
    std::string title = "helper";
  };
  // Opens a window and answers its id, 0 when the helper did not confirm it.
  uint32_t Open(const std::string& name, const Spec& s) {
    std::ostringstream cmd;
    cmd << "win " << name << ' ' << s.x << ' ' << s.y << ' ' << s.w << ' ' << s.h << ' ' << s.r << ' '
        << s.g << ' ' << s.b << ' ' << s.type << ' ' << (s.decor ? 1 : 0) << ' '
        << (s.iconic ? "iconic" : "normal") << ' ' << s.title;
    std::istringstream ans(Ask(cmd.str()));
    std::string word, n;
    uint32_t id = 0;
    // An empty or malformed answer leaves id at 0, the failure value.
    ans >> word >> n >> id;
    return word == "win" && n == name ? id : 0;
  }

 private:
  std::string ReadLine(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         end - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      // A timeout or an interrupted poll returns to the top, where the deadline is checked again.
      if (poll(&p, 1, left) <= 0) continue;
      char tmp[1024];
      ssize_t n = read(from_, tmp, sizeof tmp);
      if (n <= 0) return "";
      buf_.append(tmp, size_t(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};
