// The benchmark's file reader against files that ffmpeg encodes from frames and sound made
// here, with the marker where the pattern draws it: counters, repeats, unreadable markers,
// flashes and clicks at known times must come back as made.
#include "../marker.h"
#include "../procs.h"
#include "../readback.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zibbench {
namespace {

// A small "screen" that holds the strip with a margin.
constexpr int kW = 1536, kH = 224;

struct Fixture {
  const char* name;
  int fps;
  std::vector<int> counters;       // per frame; -1: a grey strip that cannot be read
  std::vector<int> flashFrames;    // first frame of each flash (lasting 3 frames)
  std::vector<double> clickTimes;  // seconds
  int64_t bitRate;
  // Expected.
  int64_t fresh, unreadable, freshFirst;
  std::vector<double> offsets;  // seconds
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::vector<int> Steps(int n, int first, int step) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back((first + i * step) & ((1 << kMarkBits) - 1));
  return v;
}

std::vector<int> WithRepeats(std::vector<int> v, const std::vector<int>& repeatAt) {
  for (int i : repeatAt) v[size_t(i)] = v[size_t(i) - 1];
  return v;
}

std::vector<int> WithBlanks(std::vector<int> v, const std::vector<int>& at) {
  for (int i : at) v[size_t(i)] = -1;
  return v;
}

// Frame i of a fixture: a moving gradient with the strip at the pattern's place.
void DrawFrame(const Fixture& f, size_t i, std::vector<uint32_t>& px) {
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint32_t r = uint32_t((x + int(i) * 9) & 0xff), g = uint32_t((y * 2 + int(i) * 5) & 0xff);
      px[size_t(y) * kW + size_t(x)] = r << 16 | g << 8 | 0x60u;
    }
  }
  bool flash = false;
  for (int s : f.flashFrames) flash = flash || (int(i) >= s && int(i) < s + 3);
  uint32_t* strip = px.data() + size_t(kMarkY) * kW + kMarkX;
  const int c = f.counters[i];
  DrawStrip(strip, kW, c < 0 ? 0 : uint32_t(c), flash);
  if (c < 0) {
    for (int y = 0; y < kStripH; ++y) {
      for (int x = 0; x < kMarkBits * kMarkBlock; ++x) strip[y * kW + x] = 0x808080u;
    }
  }
}

std::string ClickExpr(const std::vector<double>& times) {
  std::string sum = "0";
  for (double t : times) sum += "+between(t," + std::to_string(t) + "," + std::to_string(t + 0.02) + ")";
  return "if(" + sum + ",0.8*sin(2*PI*2000*t),0)";
}

// Encodes the fixture as ffmpeg would a recording: H.264 4:2:0 and AAC in MP4.
bool Encode(const Fixture& f, const std::string& path, std::string& err) {
  // Close-on-exec, so that ffmpeg holds no write end of its own input and sees its end.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    err = "pipe";
    return false;
  }
  const double seconds = double(f.counters.size()) / f.fps;
  const std::string clicks = ClickExpr(f.clickTimes);
  const std::vector<std::string> argv = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0", "-s",
      std::to_string(kW) + "x" + std::to_string(kH), "-r", std::to_string(f.fps), "-i", "pipe:0", "-f", "lavfi",
      "-i", "aevalsrc='" + clicks + "|" + clicks + "':s=48000:d=" + std::to_string(seconds), "-c:v", "libx264",
      "-preset", "veryfast", "-b:v", std::to_string(f.bitRate), "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
      "192k", "-shortest", path};
  const pid_t pid = Spawn(argv, {}, "", err, fds[0]);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  std::vector<uint32_t> px(size_t(kW) * kH);
  bool wrote = true;
  for (size_t i = 0; i < f.counters.size() && wrote; ++i) {
    DrawFrame(f, i, px);
    const auto* b = reinterpret_cast<const uint8_t*>(px.data());
    size_t left = px.size() * 4;
    while (left > 0) {
      const ssize_t n = write(fds[1], b, left);
      if (n <= 0) {
        wrote = false;
        break;
      }
      b += n;
      left -= size_t(n);
    }
  }
  close(fds[1]);
  const ChildResult r = Reap(pid, 120);
  if (!wrote || !r.ok) {
    err = "ffmpeg: " + (r.err.empty() ? std::string("short write") : r.err);
    return false;
  }
  return true;
}

const Fixture kFixtures[] = {
    {"steady 30 fps", 30, Steps(60, 0, 2), {15, 45}, {0.5, 1.5}, 800'000, 60, 0, 30, {0.0, 0.0}},
    {"repeats, sound late", 30, WithRepeats(Steps(60, 100, 2), {10, 11, 30}), {20}, {20 / 30.0 + 0.030},
     400'000, 57, 0, 28, {0.030}},
    {"60 fps across the counter's wrap, sound early", 60, Steps(120, (1 << kMarkBits) - 36, 1), {30, 90},
     {0.5 - 0.010, 1.5 - 0.010}, 1'500'000, 120, 0, 60, {-0.010, -0.010}},
    {"unreadable markers", 30, WithBlanks(Steps(30, 7, 3), {3, 4, 20}), {}, {}, 800'000, 27, 3, 27, {}},
};

class ReadBack : public ::testing::TestWithParam<Fixture> {};

TEST_P(ReadBack, FindsWhatWasMade) {
  const Fixture& f = GetParam();
  const std::string dir = zibtest::MakeTempDir("zib-readback");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/f.mp4";
  std::string err;
  ASSERT_TRUE(Encode(f, path, err)) << err;
  Recording rec;
  ASSERT_TRUE(ReadRecording(path, kW, kH, rec, err)) << err;
  std::filesystem::remove_all(dir);

  EXPECT_EQ(rec.w, kW);
  EXPECT_EQ(rec.h, kH);
  ASSERT_EQ(rec.frames.size(), f.counters.size());
  for (size_t i = 0; i < f.counters.size(); ++i) {
    EXPECT_EQ(rec.frames[i].counter, f.counters[i]) << "frame " << i;
    EXPECT_NEAR(rec.frames[i].t, double(i) / f.fps, 1e-3) << "frame " << i;
  }
  ASSERT_EQ(rec.clicks.size(), f.clickTimes.size());
  for (size_t i = 0; i < f.clickTimes.size(); ++i) EXPECT_NEAR(rec.clicks[i], f.clickTimes[i], 0.002);

  const double seconds = double(f.counters.size()) / f.fps;
  const Figures m = Measure(rec, f.fps, seconds, 0, {});
  EXPECT_EQ(m.asked, int64_t(f.counters.size()));
  EXPECT_EQ(m.inFile, int64_t(f.counters.size()));
  EXPECT_EQ(m.fresh, f.fresh);
  EXPECT_EQ(m.unreadable, f.unreadable);
  EXPECT_EQ(m.freshFirst, f.freshFirst);
  EXPECT_EQ(m.flashes, int64_t(f.flashFrames.size()));
  ASSERT_EQ(m.offsets.size(), f.offsets.size());
  for (size_t i = 0; i < f.offsets.size(); ++i) EXPECT_NEAR(m.offsets[i], f.offsets[i], 0.002) << "flash " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadBack, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& p) {
                           std::string n;
                           for (const char* c = p.param.name; *c; ++c) n += std::isalnum(uint8_t(*c)) ? *c : '_';
                           return n;
                         });

TEST(ReadBack, MissingFileIsAnError) {
  Recording rec;
  std::string err;
  EXPECT_FALSE(ReadRecording("/nonexistent/zib.mp4", kW, kH, rec, err));
  EXPECT_FALSE(err.empty());
}

// The pattern's lateness in drawing a flash moves its offset by as much.
TEST(ReadBack, FlashLagIsTakenOut) {
  Recording rec;
  for (int i = 0; i < 60; ++i) rec.frames.push_back({i / 30.0, i * 2, i >= 15 && i < 18});
  rec.clicks = {0.5 + 0.004};
  // Counter 30 at 60 slots a second is flash 0, drawn 12 ms late.
  const Figures m = Measure(rec, 30, 2.0, 60, {12'000'000});
  ASSERT_EQ(m.offsets.size(), 1u);
  EXPECT_NEAR(m.offsets[0], 0.016, 1e-9);
}

}  // namespace
}  // namespace zibbench
