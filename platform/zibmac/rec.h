// The screen recorder: one display, one region of a display or one window to an MP4 file
// (H.264 video, AAC sound) or an animated GIF without sound.
#pragma once

#include "recsource.h"

#include <zibedit/image.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zibmac {

// The recording request.
struct RecSpec {
  RecSource source;      // what to record
  int32_t fps = 30;      // below 1 means 30
  int32_t quality = 1;   // bit-rate step 0..2 (clamped)
  bool cursor = true;
  bool sysAudio = true;  // MP4 only
  bool mic = false;      // MP4 only
  bool gif = false;
  bool gifHalf = false;
  bool gifDither = false;
  std::string path;      // UTF-8
};

// Statistics of the current or last recording.
struct RecStats {
  int64_t framesWritten = 0;
  int64_t framesRepeated = 0;
  int64_t notReady = 0;
  int64_t framesIn = 0;
  int64_t framesIdle = 0;
  int64_t audioChunks = 0;
  int64_t audioDropped = 0;
  int64_t audioTrimmed = 0;
  int64_t audioUnknown = 0;
  int32_t w = 0;
  int32_t h = 0;
  int32_t fps = 0;
  bool gifAutoHalf = false;
  bool micDenied = false;
  bool soundLost = false;  // the sound server went away: the rest of the recording is silent
  std::string how;       // "synth", "sck-display" or "sck-window"
  std::string audioHow;  // "", "sck-sys" or "synth-sys", then "mic"/"synth-mic" ("+" after a label)
  std::string err;       // first error of the recording
};

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts a recording in the background: the source, the sound and the file are made
  // ready on a thread of the recorder's own, then the clock starts. `started` is called
  // once on that thread, when the clock runs (true) or the start has failed (false with the
  // reason; nothing of this start is left then). False at once, with "running", when a
  // recording is under way: the running recording goes on untouched.
  using StartedFn = std::function<void(bool ok, const std::string& err)>;
  bool Begin(const RecSpec& spec, StartedFn started, std::string& err);
  // Keeps the system sound's stream open while a recording may soon start (the recording
  // frame is up), so that sound already playing at the start is in it from the first frame:
  // a sound server may hold a new stream's first sound back for a while. Off closes it.
  void Standby(bool on);
  // Begin, waiting for its end: true once the clock runs. Called on the toolkit's main
  // thread, its events go on meanwhile.
  bool Start(const RecSpec& spec, std::string& err);
  // Stops and finishes the file; false with `err` on any error of the recording. Finishing
  // gets at most 30 seconds: past that the stop answers false and the file is left to a
  // thread of its own. A stop while another one runs waits for it; one while the recording
  // is still starting ends the start's waits and stops what it started.
  bool Stop(std::string& err);
  // Pause and resume the clock and the sound intake; nothing when not recording.
  void Pause();
  void Resume();
  RecStats Stats() const;
  // The newest frame as an RGB image; false when there is none.
  bool LatestShot(zibedit::Image& out) const;
  // Recorded milliseconds, pauses excluded.
  int64_t ElapsedMs() const;
  // From a successful Begin to the end of the Stop.
  bool Running() const;
  // Begun, and the clock not running yet.
  bool Starting() const;
  // What a start is waiting for.
  SourceWait Waiting() const;
  bool Paused() const;
  // The recording has ended by itself (the source or the file failed): its length stands
  // still from that moment and it waits for Stop to finish the file.
  bool Failed() const;
  // Pixels per point of the current or last recording's source.
  double Scale() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

// A file-size limit makes writes fail instead of ending the process: the recording then
// reports the error and keeps what it wrote.
void IgnoreFileSizeSignal();

}  // namespace zibmac
