// Private X servers of a test's own, and busy content on them.
#pragma once

#include <zibmac/rec.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace rectest {

// A private Xvfb that is let go on and ended whatever the test's outcome.
struct Server {
  int pid = 0;
  std::string display;
  explicit Server(const std::string& args);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
};

// The display id of the server's first monitor (or of its whole screen), asked until the
// server answers.
uint32_t FirstDisplay(const std::string& display, const char* name = nullptr);

// A 10-fps MP4 of a display without sound.
zibmac::RecSpec Mp4Of(uint32_t display, const std::string& path);

int64_t MsSince(std::chrono::steady_clock::time_point t0);

// Fills the server's whole screen with fresh noise about 20 times a second, so that each
// frame costs the encoder all the bit rate it may spend.
class NoisePainter {
 public:
  explicit NoisePainter(const std::string& display);
  ~NoisePainter();
  NoisePainter(const NoisePainter&) = delete;
  NoisePainter& operator=(const NoisePainter&) = delete;

 private:
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace rectest
