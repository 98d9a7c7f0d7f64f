// Helpers of the recorder tests: temporary folders, outside judges (ffprobe, ffmpeg,
// GStreamer) and one-call recordings.
#pragma once

#include <zibmac/rec.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rectest {

// A fresh folder under the test temporary folder.
std::string TempDir();
// Standard output of a shell command (its arguments are our own paths, quoted).
std::string Run(const std::string& cmd);
// "key=value" lines of ffprobe for the first stream of a type ("v" or "a").
std::map<std::string, std::string> FfprobeStream(const std::string& path, const char* type);
double FfprobeDuration(const std::string& path);
// The length GStreamer reads from the file (gst-discoverer), -1 when it reads none.
double GstDuration(const std::string& path);
// Presentation times in seconds of the first video stream's frames, in order.
std::vector<double> FrameTimes(const std::string& path);
// The RGB pixels (3 bytes each, row after row) of frame `n` of a w x h video, decoded by
// ffmpeg; empty when there is no such frame.
std::vector<uint8_t> FrameRgb(const std::string& path, int n, int w, int h);
// Every frame of the first video stream of a w x h video, as FrameRgb gives one, in order.
std::vector<std::vector<uint8_t>> FramesRgb(const std::string& path, int w, int h);
// Decoded sound as interleaved stereo floats at 48 kHz.
std::vector<float> DecodeStereo(const std::string& path);
// Frequency in Hz of the tone on one channel (0 or 1), from its rising edges.
double Frequency(const std::vector<float>& st, int channel);
// `s` without its trailing newlines and spaces.
std::string Trim(std::string s);
// Root mean square level of each `ms`-long window of interleaved stereo at 48 kHz, both
// channels together.
std::vector<double> WindowRms(const std::vector<float>& st, int ms);

// Every `windowMs` window of the file's sound after the first `skipMs` holds sound (a level
// of at least 0.05), up to the end of a recording of `seconds`.
void ExpectSoundThroughout(const std::string& path, double seconds, int skipMs = 200, int windowMs = 100);

// A sine played into the default sink of the test sound server while it lives. With
// `settle`, it plays for 2.5 s before the constructor returns, with a listener at low
// latency on the sink's monitor: a fresh null sink hands its monitor's first data over
// only after its idle block of about 2 s, and the listener keeps it awake, as a live
// desktop's sound would.
struct Tone {
  explicit Tone(int hz, bool settle = true);
  ~Tone();
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;
  std::string module;
  pid_t listener = 0;
};

// The test sound server's sine source as its default source, a microphone that delivers its
// sound two seconds at a time, while it lives.
struct BlockMic {
  BlockMic();
  ~BlockMic();
  BlockMic(const BlockMic&) = delete;
  BlockMic& operator=(const BlockMic&) = delete;
  std::string module, before;
};

// The value of `key=` in a probe line ("" when absent).
std::string Field(const std::string& line, const std::string& key);
// Start, wait `ms`, stop; the statistics after the stop.
struct Outcome {
  bool started = false;
  bool stopped = false;
  std::string startErr;
  std::string stopErr;
  int64_t elapsedMs = 0;
  zibmac::RecStats stats;
};
Outcome Record(zibmac::Recorder& r, const zibmac::RecSpec& spec, int ms);
// Begin, with this thread's event loop running until the start has answered (at most `ms`):
// a Wayland source's portal calls need it.
struct Begun {
  bool done = false, ok = false;
  std::string err;
};
Begun BeginAndWait(zibmac::Recorder& r, const zibmac::RecSpec& spec, int ms = 20000);

}  // namespace rectest
