// Plays a click into the default PulseAudio sink at the start of every flash of marker.h,
// timed by the stream's own playback clock so that the click reaches the sink when the
// flash is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zibbench {

class ClickPlayer {
 public:
  ClickPlayer() = default;
  ~ClickPlayer();
  ClickPlayer(const ClickPlayer&) = delete;
  ClickPlayer& operator=(const ClickPlayer&) = delete;

  bool Start(int64_t t0Ns, std::string& err);
  void Stop();
  int64_t Clicks() const { return clicks_; }
  int64_t Underruns() const { return underruns_; }
  // The check of the player itself: each click as heard on the sink's monitor, by the
  // monitor stream's own recording clock, minus the flash time it was meant for.
  std::vector<int64_t> HeardLagNs() const;
  // The same by flash: element n for the flash of second n from t0, kNotHeard where none was.
  static constexpr int64_t kNotHeard = INT64_MIN;
  std::vector<int64_t> HeardLagByFlash() const;

 private:
  static void OnWrite(pa_stream* s, size_t bytes, void* self);
  static void OnUnderflow(pa_stream* s, void* self);
  static void OnRead(pa_stream* s, size_t bytes, void* self);
  void Fill(size_t bytes);
  void Hear();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_stream* monitor_ = nullptr;
  int64_t heardFrames_ = 0;
  int64_t lastLoud_ = -1'000'000'000'000;
  std::vector<int64_t> heard_;
  std::vector<int64_t> heardByFlash_;
  int64_t t0_ = 0;
  int64_t written_ = 0;  // sample frames written so far
  int64_t clicks_ = 0, underruns_ = 0;
  bool inClick_ = false;
};

}  // namespace zibbench
