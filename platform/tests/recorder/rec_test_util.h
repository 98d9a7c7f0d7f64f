// Helpers of the recorder tests: temporary folders, outside judges (ffprobe, ffmpeg,
// GStreamer) and one-call recordings.
#pragma once

#include <zibmac/rec.h>

#include <map>
#include <string>
#include <vector>

namespace rectest {

// A fresh folder under the test temporary folder.
std::string TempDir();
// Standard output of a shell command (its arguments are our own paths, quoted).
std::string Run(const std::string& cmd);
// Starts an Xvfb of the caller's own with `args` (screen options) on a display number the
// server picks, so that tests starting servers at once never share one; answers ":N" once
// it listens ("" when it did not start) and its process id in `pid`.
std::string StartXvfb(const std::string& args, int& pid);
// "key=value" lines of ffprobe for the first stream of a type ("v" or "a").
std::map<std::string, std::string> FfprobeStream(const std::string& path, const char* type);
double FfprobeDuration(const std::string& path);
// The length GStreamer reads from the file (gst-discoverer), -1 when it reads none.
double GstDuration(const std::string& path);
// Presentation times in seconds of the first video stream's frames, in order.
std::vector<double> FrameTimes(const std::string& path);
// Decoded sound as interleaved stereo floats at 48 kHz.
std::vector<float> DecodeStereo(const std::string& path);
// Frequency in Hz of the tone on one channel (0 or 1), from its rising edges.
double Frequency(const std::vector<float>& st, int channel);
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

}  // namespace rectest
