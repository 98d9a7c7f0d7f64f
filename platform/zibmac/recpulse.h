// PulseAudio record streams of a recording: system sound from the monitor of the default
// sink, the microphone from the default source (never a monitor). Sound arrives as 32-bit
// float stereo at 48 kHz on PulseAudio's own thread, in fragments of about 10 ms where the
// source allows it (some deliver seconds at once).
#pragma once

#include "recsound.h"

#include <memory>
#include <string>

namespace zibmac {

class PulseCapture : public SoundSource {
 public:
  PulseCapture();
  ~PulseCapture() override;
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  std::string Label(bool mic) const override;
  // The monitor of the default sink. The first open connects to the sound server; the
  // connection and the opening of the streams wait for it until `untilMs` at most.
  bool OpenSystem(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) override;
  // The default source; refused when there is none or it is a sink's monitor. With the
  // test hook that makes the microphone synthetic, nothing is opened: it records silence.
  bool OpenMic(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) override;
  bool Live() const override { return true; }
  // The largest latency the server has reported for either stream: how long sound may take
  // to arrive after it was captured. Sources that deliver in large blocks report the block.
  int64_t LatencyMs() const override;
  // Ends both streams and the connection; no callback runs after it returns.
  void Close() override;

 private:
  bool Connect(int64_t untilMs, std::string& err);

  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace zibmac
