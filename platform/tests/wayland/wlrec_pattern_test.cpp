// Recordings of a moving, numbered picture in a Wayland session, through the recorder, the real
// ScreenCast portal and PipeWire inside the sway test desktop (it casts HEADLESS-1, 1920x1080,
// without a chooser): wlpattern draws the recorder benchmark's marker, and the benchmark's
// reader reads the picture number back from every frame of the file. Sound comes from tones
// and clicks played into pipewire-pulse's default sink.
#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>

#include "../recorder/rec_test_util.h"
#include "wlrec_fixture.h"

#include <click.h>
#include <marker.h>
#include <pattern.h>
#include <readback.h>

#include <support/wait.h>
#include <support/wayland_kit.h>
#include <support/wlpattern_client.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace zibmac;

// How the picture numbers of a recording run, frame by frame.
struct Numbers {
  int64_t frames = 0, unread = 0;
  int64_t repeats = 0;    // frames showing the number of the frame before
  int64_t backwards = 0;  // frames showing an older number than the frame before
  int64_t bigSteps = 0;   // steps of more than `step` slots: pictures the recording missed
  int64_t distinct = 0;   // pictures in the file
  int64_t longestRun = 0; // most frames in a row showing one picture
  double gap = 0;         // largest time between two frames, seconds
  std::string where;      // the first few faults, for the message
};

Numbers Follow(const zibbench::Recording& rec, int maxStep) {
  Numbers r;
  r.frames = int64_t(rec.frames.size());
  int64_t run = 0;
  for (size_t i = 0; i < rec.frames.size(); ++i) {
    const zibbench::VideoFrame& f = rec.frames[i];
    auto note = [&](const char* what) {
      if (r.where.size() < 300)
        r.where += " " + std::string(what) + "@" + std::to_string(i) + ":" + std::to_string(f.counter);
    };
    if (f.counter < 0) {
      ++r.unread;
      note("unread");
      continue;
    }
    run = i > 0 && f.counter == rec.frames[i - 1].counter ? run + 1 : 1;
    r.longestRun = std::max(r.longestRun, run);
    if (run == 1) ++r.distinct;
    if (i == 0) continue;
    r.gap = std::max(r.gap, f.t - rec.frames[i - 1].t);
    const int prev = rec.frames[i - 1].counter;
    if (prev < 0) continue;
    if (f.counter == prev) {
      ++r.repeats;
      note("repeat");
    } else if (f.counter < prev) {
      ++r.backwards;
      note("back");
    } else if (f.counter - prev > maxStep) {
      ++r.bigSteps;
      note("step");
    }
  }
  return r;
}

// Lets the event loop run until the recording holds `ms` milliseconds.
void RecordFor(const Recorder& r, int64_t ms) {
  zibtest::runUntil([&] { return r.ElapsedMs() >= ms; }, int(ms) + 10000);
}

// A program playing into pipewire-pulse's default sink for as long as this lives.
class Player {
 public:
  explicit Player(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Player() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A sine of `hz` on both channels as a WAV file of `seconds`.
std::string ToneFile(const std::string& dir, double hz, int seconds) {
  const std::string path = dir + "/tone.wav";
  const uint32_t rate = 48000, n = rate * uint32_t(seconds);
  std::vector<int16_t> s(size_t(n) * 2);
  for (uint32_t i = 0; i < n; ++i) s[2 * i] = s[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * hz * i / rate));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t bytes = uint32_t(s.size() * 2);
  std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f), u32(16), u16(1), u16(2);
  u32(rate), u32(rate * 4), u16(4), u16(16), std::fwrite("data", 1, 4, f), u32(bytes);
  std::fwrite(s.data(), 2, s.size(), f);
  std::fclose(f);
  return path;
}

class WaylandPattern : public rectest::WaylandCastTest {
 protected:
  void SetUp() override {
    WaylandCastTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(screen_->geometry().size(), QSize(1920, 1080));
  }
};

struct Case {
  const char* name;
  int fps;
  bool region;  // a region across the output's middle, else the whole output
  int rate;     // the pattern's pictures per second
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WaylandPatternRate : public WaylandPattern, public ::testing::WithParamInterface<Case> {};

// Every picture the pattern showed is in the file, in order, each for about as many frames as
// the two rates imply: none missing, none kept more than 100 ms too long, no frame missing
// (ffprobe's count, no gap), every number read. The pattern changes slower than the
// recording's rate, at a pace the test desktop keeps while it casts on a loaded machine (its
// pixman compositor draws a cast 1080p output some 37 times a second here, and stalls for
// tens of milliseconds under load); the benchmark measures what is lost at the screen's own
// pace.
TEST_P(WaylandPatternRate, EveryPictureIsInTheFileInOrder) {
  const Case c = GetParam();
  constexpr int kSeconds = 4;
  // The region's corner lies 64 pixels above and left of the strip, as the screen's does.
  const RecRect region{200, 150, 1600, 800};
  zibtest::PatternClient pattern;
  zibtest::PatternClient::Options po;
  po.rate = c.rate;
  if (c.region) po.markX = int(region.x) + zibbench::kMarkX, po.markY = int(region.y) + zibbench::kMarkY;
  std::string err;
  ASSERT_TRUE(pattern.Start(ZIB_WLPATTERN, po, err)) << err;

  RecSpec spec = Spec("rate.mp4", c.fps);
  if (c.region) spec.source.rect = region;
  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  RecordFor(r, kSeconds * 1000);
  ASSERT_TRUE(r.Stop(err)) << err;
  const zibtest::PatternClient::Account drawn = pattern.Stop();
  const RecStats st = r.Stats();

  const auto v = rectest::FfprobeStream(spec.path, "v");
  EXPECT_EQ(v.at("width"), c.region ? "1600" : "1920");
  EXPECT_EQ(v.at("height"), c.region ? "800" : "1080");
  const std::vector<double> t = rectest::FrameTimes(spec.path);
  EXPECT_NEAR(double(t.size()), kSeconds * c.fps, 2.0);
  zibbench::Recording rec;
  ASSERT_TRUE(zibbench::ReadRecording(spec.path, 0, 0, rec, err)) << err;
  // Pictures the pattern skipped itself (drawn late, or drawn over before the screen showed
  // them) may be missing from the file too.
  const int64_t skipped = drawn.late + drawn.discarded;
  const Numbers run = Follow(rec, 1);
  const std::string about = run.where + "; recorder: repeated " + std::to_string(st.framesRepeated) + " idle " +
                            std::to_string(st.framesIdle) + "; pattern: drawn " + std::to_string(drawn.drawn) +
                            " late " + std::to_string(drawn.late) + " discarded " + std::to_string(drawn.discarded);
  EXPECT_EQ(run.frames, int64_t(t.size()));
  EXPECT_LE(run.gap, 1.5 / c.fps) << "a frame is missing";
  EXPECT_EQ(run.unread, 0) << about;
  EXPECT_EQ(run.backwards, 0) << about;
  EXPECT_LE(run.bigSteps, skipped) << "pictures missing: " << about;
  // The recording's ends may fall within a picture: one more at each end.
  EXPECT_GE(run.distinct, kSeconds * c.rate - 1 - skipped) << about;
  EXPECT_LE(run.distinct, kSeconds * c.rate + 2) << about;
  EXPECT_LE(run.longestRun, c.fps / c.rate + c.fps / 10) << "a picture kept too long: " << about;
}

INSTANTIATE_TEST_SUITE_P(Recordings, WaylandPatternRate,
                         ::testing::Values(Case{"Region30", 30, true, 10}, Case{"Region60", 60, true, 10},
                                           Case{"Output30", 30, false, 10}, Case{"Output60", 60, false, 10}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A screen that does not change for 10 s: the compositor sends next to nothing, yet the file
// holds 300 frames at 30 fps, each with the one picture, none missing.
TEST_F(WaylandPattern, AStillScreenKeepsTheRate) {
  zibtest::PatternClient pattern;
  zibtest::PatternClient::Options po;
  po.still = true;
  std::string err;
  ASSERT_TRUE(pattern.Start(ZIB_WLPATTERN, po, err)) << err;
  RecSpec spec = Spec("still.mp4", 30);
  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  RecordFor(r, 10000);
  ASSERT_TRUE(r.Stop(err)) << err;
  const RecStats st = r.Stats();
  EXPECT_GT(st.framesIdle, 250) << "the compositor sent a picture at most ticks";

  const std::vector<double> t = rectest::FrameTimes(spec.path);
  EXPECT_NEAR(double(t.size()), 300, 1);
  zibbench::Recording rec;
  ASSERT_TRUE(zibbench::ReadRecording(spec.path, 0, 0, rec, err)) << err;
  const Numbers run = Follow(rec, 0);
  EXPECT_LE(run.gap, 1.5 / 30);
  EXPECT_EQ(run.unread, 0) << run.where;
  EXPECT_EQ(run.repeats, run.frames - 1);
  EXPECT_EQ(run.bigSteps, 0) << run.where;
  ASSERT_FALSE(rec.frames.empty());
  EXPECT_EQ(rec.frames.front().counter, 0);
}

// A pause of 2 s between two stretches of 3 s: the paused time is not in the file (its length,
// the frames, the one jump of the picture number, the sound track's length), and sound and
// picture are as much in step after it as before (the click played at every flash against
// the flash's first frame).
TEST_F(WaylandPattern, APauseIsAbsentFromTheFileAndSoundStaysInStep) {
  constexpr int kRate = 10, kFps = 30;
  const int64_t t0 = zibbench::MonoNs() + 1'000'000'000;
  zibtest::PatternClient pattern;
  zibtest::PatternClient::Options po;
  po.rate = kRate;
  po.t0Ns = t0;
  std::string err;
  ASSERT_TRUE(pattern.Start(ZIB_WLPATTERN, po, err)) << err;
  zibbench::ClickPlayer click;
  ASSERT_TRUE(click.Start(t0, err)) << err;
  zibtest::runFor(500);

  RecSpec spec = Spec("pause.mp4", kFps);
  spec.sysAudio = true;
  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  RecordFor(r, 3000);
  r.Pause();
  ASSERT_TRUE(r.Paused());
  const int64_t pausedAt = r.ElapsedMs();
  zibtest::runFor(2000);
  EXPECT_LT(r.ElapsedMs() - pausedAt, 50) << "the clock ran while paused";
  r.Resume();
  RecordFor(r, 6000);
  ASSERT_TRUE(r.Stop(err)) << err;
  const zibtest::PatternClient::Account drawn = pattern.Stop();

  const double dur = rectest::FfprobeDuration(spec.path);
  EXPECT_NEAR(dur, r.ElapsedMs() / 1000.0, 0.15);
  EXPECT_NEAR(dur, 6.0, 0.3);
  const std::vector<double> t = rectest::FrameTimes(spec.path);
  EXPECT_NEAR(double(t.size()), 6.0 * kFps, 3);
  zibbench::Recording rec;
  ASSERT_TRUE(zibbench::ReadRecording(spec.path, 0, 0, rec, err)) << err;
  ASSERT_TRUE(rec.hasAudio);
  // One jump of about two seconds of pictures, where the pause was; elsewhere the next
  // pictures in order.
  const Numbers run = Follow(rec, kRate / kFps + 1);
  EXPECT_LE(run.gap, 1.5 / kFps) << "the pause left a hole in the file";
  EXPECT_EQ(run.unread, 0) << run.where;
  EXPECT_EQ(run.backwards, 0) << run.where;
  EXPECT_EQ(run.bigSteps, 1) << run.where;
  int jump = 0;
  double jumpAt = 0;
  for (size_t i = 1; i < rec.frames.size(); ++i) {
    const int d = rec.frames[i].counter - rec.frames[i - 1].counter;
    if (d > jump) jump = d, jumpAt = rec.frames[i].t - rec.frames.front().t;
  }
  EXPECT_NEAR(jump, 2 * kRate, kRate / 4) << "pictures skipped at the pause";
  EXPECT_NEAR(jumpAt, pausedAt / 1000.0, 0.1);

  // The sound track as long as the picture: the pause held both.
  const auto a = rectest::FfprobeStream(spec.path, "a");
  EXPECT_NEAR(std::atof(a.at("duration").c_str()), std::atof(rectest::FfprobeStream(spec.path, "v").at("duration").c_str()),
              0.1);
  // Sound against picture at every flash: as far apart after the pause as before. Each click's
  // own lateness at the sink (as the sink's monitor heard it) is taken out, yet on this test
  // desktop the offset still wanders by some +-70 ms from flash to flash with no pause at all
  // (pipewire-pulse's clocks, the cast's latency), so what is checked here is the pause's own
  // fault, a shift of hundreds of milliseconds; the X11 tests and the benchmark measure the
  // offset to the frame.
  const zibbench::Figures f = zibbench::Measure(rec, kFps, dur, kRate, drawn.flashLagNs);
  const std::vector<int64_t> heard = click.HeardLagByFlash();
  double sum[2] = {0, 0};
  int n[2] = {0, 0};
  std::string offsets;
  for (size_t i = 0; i < f.offsets.size(); ++i) {
    const int64_t flash = f.offsetFlash[i];
    if (flash < 0 || size_t(flash) >= heard.size() || heard[size_t(flash)] == zibbench::ClickPlayer::kNotHeard) continue;
    const double off = f.offsets[i] - double(heard[size_t(flash)]) * 1e-9;
    const int k = f.offsetAt[i] < pausedAt / 1000.0 ? 0 : 1;
    sum[k] += off;
    ++n[k];
    offsets += " " + std::to_string(int(off * 1000)) + "ms@" + std::to_string(f.offsetAt[i]);
    EXPECT_LE(std::fabs(off), 0.2) << "flash at " << f.offsetAt[i] << " s";
  }
  ASSERT_GE(n[0], 2) << "flashes " << f.flashes << ", clicks " << rec.clicks.size() << ":" << offsets;
  ASSERT_GE(n[1], 2) << "flashes " << f.flashes << ", clicks " << rec.clicks.size() << ":" << offsets;
  EXPECT_NEAR(sum[1] / n[1], sum[0] / n[0], 0.1) << "A/V offsets:" << offsets;
}

// A tone played into pipewire-pulse before the start is in every 100-ms window of the file,
// from its first: the system sound's stream stands by while the recording may start, as the
// window code keeps it while the recording frame is up.
TEST_F(WaylandPattern, SoundFromTheSoundServerIsInEveryWindow) {
  const std::string tone = ToneFile(dir_, 440, 20);
  ASSERT_FALSE(tone.empty());
  Player play({"paplay", tone});
  ASSERT_TRUE(play.ok());
  zibtest::PatternClient pattern;
  std::string err;
  ASSERT_TRUE(pattern.Start(ZIB_WLPATTERN, {}, err)) << err;
  Recorder r;
  r.Standby(true);
  zibtest::runFor(2500);
  RecSpec spec = Spec("sound.mp4", 30);
  spec.sysAudio = true;
  spec.source.rect = RecRect{0, 0, 640, 360};
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  RecordFor(r, 3000);
  ASSERT_TRUE(r.Stop(err)) << err;
  const RecStats st = r.Stats();
  EXPECT_EQ(st.audioHow, "sck-sys");
  EXPECT_FALSE(st.soundLost);
  rectest::ExpectSoundThroughout(spec.path, r.ElapsedMs() / 1000.0, 0);
  const std::vector<float> s = rectest::DecodeStereo(spec.path);
  EXPECT_NEAR(rectest::Frequency(s, 0), 440, 10);
  EXPECT_NEAR(rectest::Frequency(s, 1), 440, 10);
}

}  // namespace
