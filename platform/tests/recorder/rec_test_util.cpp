#include "rec_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace rectest {

std::string TempDir() {
  std::string tmpl = ::testing::TempDir() + "zibrec.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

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

std::map<std::string, std::string> FfprobeStream(const std::string& path, const char* type) {
  std::map<std::string, std::string> kv;
  const std::string out = Run(std::string("ffprobe -v error -count_packets -select_streams ") + type +
                              ":0 -show_entries stream=codec_name,width,height,nb_read_packets,r_frame_rate,"
                              "sample_rate,channels,color_space,color_range -of default=nw=1 '" +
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

std::vector<float> DecodeStereo(const std::string& path) {
  const std::string raw = Run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f f32le -ac 2 -ar 48000 -");
  std::vector<float> s(raw.size() / sizeof(float));
  std::memcpy(s.data(), raw.data(), s.size() * sizeof(float));
  return s;
}

double Frequency(const std::vector<float>& st, int channel) {
  const size_t frames = st.size() / 2;
  if (frames < 2) return 0;
  // Rising edges through a small band around zero, so that coding noise near a crossing
  // does not count twice.
  // Measured between the first and the last edge, so silence at either end does not count.
  int64_t rises = 0;
  size_t first = 0, last = 0;
  bool low = false;
  for (size_t i = 0; i < frames; ++i) {
    const float v = st[2 * i + channel];
    if (v < -0.02f) low = true;
    if (low && v > 0.02f) {
      if (rises == 0) first = i;
      last = i;
      ++rises;
      low = false;
    }
  }
  if (rises < 2) return 0;
  return static_cast<double>(rises - 1) * 48000.0 / static_cast<double>(last - first);
}

std::string Field(const std::string& line, const std::string& key) {
  std::istringstream in(line);
  std::string tok;
  while (in >> tok) {
    if (tok.rfind(key + "=", 0) == 0) return tok.substr(key.size() + 1);
  }
  return "";
}

Outcome Record(zibmac::Recorder& r, const zibmac::RecSpec& spec, int ms) {
  Outcome o;
  o.started = r.Start(spec, o.startErr);
  if (!o.started) return o;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  o.elapsedMs = r.ElapsedMs();
  o.stopped = r.Stop(o.stopErr);
  o.stats = r.Stats();
  return o;
}

}  // namespace rectest
