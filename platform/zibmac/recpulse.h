// PulseAudio record streams of a recording: system sound from the monitor of the default
// sink, the microphone from the default source (never a monitor). Sound arrives as 32-bit
// float stereo at 48 kHz on PulseAudio's own thread, in fragments of about 10 ms where the
// source allows it (some deliver seconds at once).
#pragma once

#include "recaudio.h"

#include <functional>
#include <memory>
#include <string>

namespace zibmac {

class PulseCapture {
 public:
  using SoundFn = std::function<void(const AudioBuf&)>;
  using FailFn = std::function<void(const std::string&)>;

  PulseCapture();
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects to the sound server. This and the opening of the streams below wait for the
  // server until `untilMs` (RecNowMs) at most, together.
  bool Connect(int64_t untilMs, std::string& err);
  // The monitor of the default sink. `fail` is called when the stream breaks later.
  bool OpenSystem(SoundFn sound, FailFn fail, std::string& err);
  // The default source; refused when there is none or it is a sink's monitor.
  bool OpenMic(SoundFn sound, FailFn fail, std::string& err);
  // Whether every stream opened has delivered sound. A source may hold its first sound back
  // for a while (a sink's monitor wakes with the sink's next block).
  bool Flowing() const;
  // The largest latency the server has reported for either stream: how long sound may take
  // to arrive after it was captured. Sources that deliver in large blocks report the block.
  int64_t LatencyMs() const;
  // Ends both streams and the connection; no callback runs after it returns.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace zibmac
