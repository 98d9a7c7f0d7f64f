/*
 * Measures recordings with outside tools and sets up the sound they are made from. Most helpers
 * build a shell command, pass it to Run and parse its text or raw bytes; decoded video goes
 * through a temporary file instead. The sound checks build on each other, from decoded stereo
 * samples to window levels to the expectation that no window is quiet. Tone and BlockMic change
 * the sound server for as long as they live, while Record and BeginAndWait drive the recorder
 * itself.
 */
#include "rec_test_util.h"

#include <support/wait.h>

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <csignal>
#include <thread>

namespace rectest {

std::string TempDir() { return zibtest::MakeTempDir("zibrec"); }

// Returns standard output only and drops the exit status, so a command that fails without output
// looks like one with nothing to say. It reads until the pipe closes, which a background child
// holding the pipe would delay.
std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Splits each line at its first equals sign, so "width=640" becomes the entry width with the text
// 640. A file without such a stream gives an empty map.
std::map<std::string, std::string> FfprobeStream(const std::string& path, const char* type) {
  std::map<std::string, std::string> kv;
  const std::string out = Run(std::string("ffprobe -v error -count_packets -select_streams ") + type +
                              ":0 -show_entries stream=codec_name,width,height,nb_read_packets,r_frame_rate,"
                              "sample_rate,channels,color_space,color_range,duration -of default=nw=1 '" +
                              path + "'");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

double FfprobeDuration(const std::string& path) {
  const std::string out =
      Run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'");
  return std::atof(out.c_str());
}

// Reads "Duration: 0:01:02.5" as 62.5 seconds; -1 tells a missing or unreadable duration from a
// real zero.
double GstDuration(const std::string& path) {
  const std::string out = Run("gst-discoverer-1.0 '" + path + "' 2>&1");
  const size_t at = out.find("Duration: ");
  int h = 0, m = 0;
  double sec = 0;
  if (at == std::string::npos || std::sscanf(out.c_str() + at, "Duration: %d:%d:%lf", &h, &m, &sec) != 3) return -1;
  return h * 3600.0 + m * 60.0 + sec;
}

std::vector<double> FrameTimes(const std::string& path) {
  std::istringstream in(Run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                            path + "'"));
  std::vector<double> t;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) t.push_back(std::atof(line.c_str()));
  }
  // Packets come in decoding order, which differs from display order when frames are predicted
  // from later ones.
  std::sort(t.begin(), t.end());
  return t;
}

std::vector<uint8_t> FrameRgb(const std::string& path, int n, int w, int h) {
  const std::string raw = TempDir() + "/f.rgb";
  // The frame number counts from 0. The backslash keeps the comma inside the expression, where it
  // would otherwise end the filter.
  Run("ffmpeg -v error -y -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(n) +
      ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'");
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
  FILE* f = std::fopen(raw.c_str(), "rb");
  const size_t got = f ? std::fread(px.data(), 1, px.size(), f) : 0;
  if (f) std::fclose(f);
  // A partly read picture is dropped, so an empty result means that the frame is missing or
  // smaller than asked.
  if (got != px.size()) px.clear();
  return px;
}

std::vector<std::vector<uint8_t>> FramesRgb(const std::string& path, int w, int h) {
  const std::string raw = TempDir() + "/all.rgb";
  // Passthrough hands over the frames as they are stored, without repeating or dropping some to
  // reach a constant rate.
  Run("ffmpeg -v error -y -i '" + path + "' -map 0:v:0 -vsync passthrough -f rawvideo -pix_fmt rgb24 '" + raw + "'");
  std::vector<std::vector<uint8_t>> frames;
  FILE* f = std::fopen(raw.c_str(), "rb");
  if (!f) return frames;
  for (;;) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    if (std::fread(px.data(), 1, px.size(), f) != px.size()) break;
    frames.push_back(std::move(px));
  }
  std::fclose(f);
  std::remove(raw.c_str());
  return frames;
}

std::vector<float> DecodeStereo(const std::string& path) {
  const std::string raw = Run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f f32le -ac 2 -ar 48000 -");
  std::vector<float> s(raw.size() / sizeof(float));
  std::memcpy(s.data(), raw.data(), s.size() * sizeof(float));
  return s;
}

// Takes interleaved samples at 48000 a second and gives 0 when there are fewer than three rising
// edges. A tone of 440 Hz has edges about 109 samples apart; with that median, periods from 82 to
// 136 count towards the mean.
double Frequency(const std::vector<float>& st, int channel) {
  // Rising edges through a small band around zero, so that coding noise near a crossing
  // does not count twice; the mean period leaves out gaps (a late source's silence), so
  // a dropout does not read as a lower pitch.
  std::vector<size_t> edges;
  bool low = false;
  for (size_t i = 0; i < st.size() / 2; ++i) {
    const float v = st[2 * i + channel];
    if (v < -0.02f) low = true;
    if (low && v > 0.02f) {
      edges.push_back(i);
      low = false;
    }
  }
  if (edges.size() < 3) return 0;
  std::vector<size_t> periods;
  for (size_t i = 1; i < edges.size(); ++i) periods.push_back(edges[i] - edges[i - 1]);
  std::vector<size_t> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0;
  size_t n = 0;
  for (size_t p : periods) {
    if (std::fabs(static_cast<double>(p) - median) <= 0.25 * median) {
      sum += static_cast<double>(p);
      ++n;
    }
  }
  return n ? 48000.0 * static_cast<double>(n) / sum : 0;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<double> WindowRms(const std::vector<float>& st, int ms) {
  // There are 48 samples a millisecond in each of two channels, so 100 ms is 9600 floats. The
  // length must be above zero for the loop to advance, and an incomplete last window is left out.
  const size_t win = size_t(48 * ms) * 2;
  std::vector<double> out;
  for (size_t at = 0; at + win <= st.size(); at += win) {
    double sum = 0;
    for (size_t i = at; i < at + win; ++i) sum += double(st[i]) * st[i];
    out.push_back(std::sqrt(sum / double(win)));
  }
  return out;
}

void ExpectSoundThroughout(const std::string& path, double seconds, int skipMs, int windowMs) {
  const auto levels = WindowRms(DecodeStereo(path), windowMs);
  // One window may be missing at the end: 2 seconds in windows of 100 ms need at least 19.
  ASSERT_GE(levels.size(), static_cast<size_t>(seconds * 1000 / windowMs) - 1) << "the sound is shorter than the recording";
  int quiet = 0;
  std::string where;
  for (size_t i = size_t(skipMs / windowMs); i < levels.size(); ++i) {
    if (levels[i] < 0.05) {
      ++quiet;
      if (where.size() < 200) where += " " + std::to_string(i * windowMs) + "ms:" + std::to_string(levels[i]);
    }
  }
  EXPECT_EQ(quiet, 0) << "quiet windows of " << levels.size() << ":" << where;
}

Tone::Tone(int hz, bool settle) {
  // pactl prints the index of the loaded module, which the destructor needs to unload it.
  module = Trim(Run("pactl load-module module-sine sink=@DEFAULT_SINK@ frequency=" + std::to_string(hz)));
  if (!settle) return;
  // The listener's output is redirected so that it does not hold Run's pipe open; only its process
  // id comes back.
  listener = static_cast<pid_t>(
      std::atoi(Run("parec --latency-msec=10 -d @DEFAULT_MONITOR@ >/dev/null 2>&1 & echo $!").c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

Tone::~Tone() {
  // A failed launch leaves 0 here, and kill with 0 would signal the test's whole process group.
  if (listener > 0) kill(listener, SIGTERM);
  if (!module.empty()) Run("pactl unload-module " + module);
}

BlockMic::BlockMic() {
  before = Trim(Run("pactl get-default-source"));
  module = Trim(Run("pactl load-module module-sine-source source_name=zibblockmic frequency=440"));
  if (!module.empty()) Run("pactl set-default-source zibblockmic");
}

BlockMic::~BlockMic() {
  // The former default returns before the module goes, so the default does not name a source that
  // has just been removed.
  if (!before.empty()) Run("pactl set-default-source '" + before + "'");
  if (!module.empty()) Run("pactl unload-module " + module);
}

std::string Field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) {
    // The key must open the word, so asking for "w" finds "w=640" and passes over "how=synth". An
    // absent key and an empty value both give an empty string.
    if (tok.rfind(key + "=", 0) == 0) return tok.substr(key.size() + 1);
  }
  return "";
}

Outcome Record(zibmac::Recorder& r, const zibmac::RecSpec& spec, int ms) {
  Outcome o;
  o.started = r.Start(spec, o.startErr);
  if (!o.started) return o;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // The elapsed time is read while the recording still runs, the statistics after the stop, even a
  // failed one.
  o.elapsedMs = r.ElapsedMs();
  o.stopped = r.Stop(o.stopErr);
  o.stats = r.Stats();
  return o;
}

Begun BeginAndWait(zibmac::Recorder& r, const zibmac::RecSpec& spec, int ms) {
  // Shared with the callback, which may still answer after the wait has timed out and this
  // function has returned.
  auto b = std::make_shared<Begun>();
  std::string err;
  if (!r.Begin(spec, [b](bool ok, const std::string& e) {
        // The answer is queued to the application object's thread, so the fields are written
        // there, whichever thread calls back.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [b, ok, e] {
          b->done = true;
          b->ok = ok;
          b->err = e;
        }, Qt::QueuedConnection);
      }, err)) {
    b->done = true;
    b->err = err;
    return *b;
  }
  EXPECT_TRUE(zibtest::runUntil([&] { return b->done; }, ms)) << "the start did not answer";
  return *b;
}

}  // namespace rectest
