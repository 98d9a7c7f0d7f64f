// A display of its own in front of a private X server, passing every connection through,
// that stops the server (SIGSTOP) when a client sends a chosen MIT-SHM request: the X
// server then hangs at that very step of the client's work, as a stuck desktop would.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace rectest {

class XStallProxy {
 public:
  struct Stall {
    int request;  // the n-th MIT-SHM request of any client (1 = the first), QueryVersion not counted
    int ms;       // how long the server stays stopped; below 0: until the proxy goes
  };

  XStallProxy() = default;
  ~XStallProxy();  // lets the server go on and closes every connection
  XStallProxy(const XStallProxy&) = delete;
  XStallProxy& operator=(const XStallProxy&) = delete;

  // In front of `display` (":N", a server listening on its abstract socket) served by the
  // process `server`; false with `err` when it could not be set up.
  bool Start(const std::string& display, pid_t server, std::vector<Stall> stalls, std::string& err);
  // ":M", the proxy's own display.
  const std::string& Display() const { return display_; }
  // The MIT-SHM requests counted so far.
  int Requests() const { return requests_.load(); }

 private:
  void Loop();

  std::string display_;
  std::string lock_;
  int serverNo_ = -1;
  pid_t server_ = -1;
  int listen_ = -1;
  int shmOpcode_ = -1;
  std::vector<Stall> stalls_;
  std::atomic<int> requests_{0};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace rectest
