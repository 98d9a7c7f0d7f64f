// What the recorder tests do with private X servers (support/private_xvfb.h): find their
// display, record them, keep them busy.
#pragma once

#include <support/private_xvfb.h>
#include <zibmac/rec.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace rectest {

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
