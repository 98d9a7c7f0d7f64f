// Where a recording's sound comes from: the system's sound and the microphone, as buffers
// handed to callbacks. The sound server's streams are one source, the synthetic tones of
// the test build another; MakeSoundSource chooses one for the process.
//
// Threads: opened and closed on the recorder's start and stop threads; the callbacks run
// on the source's own thread from the open until Close returns.
#pragma once

#include "recaudio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zibmac {

class SoundSource {
 public:
  using SoundFn = std::function<void(const AudioBuf&)>;
  // The stream broke for good (the server went away): the rest of the recording is silent.
  using LostFn = std::function<void(const std::string&)>;

  virtual ~SoundSource() = default;

  // The statistics' label of the system sound ("sck-sys", "synth-sys") or of the microphone
  // ("mic", "synth-mic").
  virtual std::string Label(bool mic) const = 0;
  // The system's sound; waits for the sound server until `untilMs` (RecNowMs) at most.
  virtual bool OpenSystem(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) = 0;
  // The microphone; refused when there is none.
  virtual bool OpenMic(int64_t untilMs, SoundFn sound, LostFn lost, std::string& err) = 0;
  // Whether the sound arrives some time after it was captured, stamped with its capture
  // times (AudioBuf::atUs): the recording places it by them, and waits for it as long as
  // LatencyMs. Sound that is not live is made in step with the recording's clock and taken
  // as it comes.
  virtual bool Live() const = 0;
  // How long live sound may take to arrive after it was captured, as the streams report it.
  virtual int64_t LatencyMs() const { return 0; }
  // Ends the streams; no callback runs after it returns.
  virtual void Close() = 0;
};

// The sound source for this process: the synthetic tones when the test hooks ask for the
// synthetic source, else the sound server.
std::unique_ptr<SoundSource> MakeSoundSource();

}  // namespace zibmac
