// The synthetic recording source of the test build: the moving test pattern as frames and
// two tones (440 Hz left, 220 Hz right) as system sound, a 660 Hz tone at 44.1 kHz mono as
// the microphone. Chosen for the whole process by the test hooks (SynthActive).
#pragma once

#include "recsound.h"
#include "recsource.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace zibmac {

// Frames of the test pattern at the frame rate, made on a thread of its own: twice the
// region's size in points (1920 x 1200 for no region), truncated where the recorder rounds,
// so that the writer may have to scale them. "JV_ZIB_SYNTH_IDLE" = "1" makes only the first
// frame; "JV_ZIB_SYNTH_NOISE" = "1" puts grey noise into the bottom-right quadrant.
class SynthSource : public FrameSource {
 public:
  SynthSource() = default;
  ~SynthSource() override;

  bool Open(const RecSource& src, SourceSize& size, std::string& err) override;
  bool Prepare(int w, int h, int64_t untilMs, std::string& err) override;
  bool Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle, FailFn fail,
             std::string& err) override;
  void Stop(int waitMs) override;

 private:
  void Loop(int fps, PutFn put);

  int32_t w_ = 1920, h_ = 1200;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The tones, 10 ms at a time every 10 ms on a thread of its own from the first open to
// Close. Not live: they come in step with the clock and carry no capture times.
class SynthTones : public SoundSource {
 public:
  SynthTones() = default;
  ~SynthTones() override;

  std::string Label(bool mic) const override { return mic ? "synth-mic" : "synth-sys"; }
  bool OpenSystem(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) override;
  bool OpenMic(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) override;
  bool Live() const override { return false; }
  void Close() override;

 private:
  void Run();
  void Loop();

  std::mutex mu_;  // sys_, mic_: set by the opens while the thread may run
  SoundFn sys_, mic_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace zibmac
