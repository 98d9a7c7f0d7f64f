// A full-screen moving pattern on an X display, redrawn at a fixed rate on its own thread,
// carrying the marker strip (frame counter and flash box) of marker.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace zibbench {

int64_t MonoNs();

class PatternDrawer {
 public:
  PatternDrawer() = default;
  ~PatternDrawer();
  PatternDrawer(const PatternDrawer&) = delete;
  PatternDrawer& operator=(const PatternDrawer&) = delete;

  // Covers the screen of `display` with an override-redirect window and starts drawing
  // `rate` pictures a second; slot k (the counter) is due at t0 + k / rate.
  bool Start(const std::string& display, int rate, int64_t t0Ns, std::string& err);
  void Stop();

  int Width() const { return w_; }
  int Height() const { return h_; }
  // Slots drawn after their successor was already due (the counter then skips).
  int64_t LateSlots() const { return late_.load(); }
  int64_t Drawn() const { return drawn_.load(); }
  // How long after its due time the first slot of flash n (of second n from t0) was on
  // screen; -1 for flashes not drawn.
  std::vector<int64_t> FlashLagNs() const;

 private:
  void Loop();

  xcb_connection_t* c_ = nullptr;
  uint32_t win_ = 0, gc_ = 0, tile_ = 0;
  int w_ = 0, h_ = 0, rate_ = 60;
  uint8_t depth_ = 24;
  int64_t t0_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> late_{0}, drawn_{0};
  mutable std::mutex mu_;
  std::vector<int64_t> flashLag_;
};

}  // namespace zibbench
