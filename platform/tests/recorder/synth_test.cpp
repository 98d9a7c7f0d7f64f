// Recordings of the synthetic source, read back by ffprobe/ffmpeg and by our own probe.
#include "rec_test_util.h"

#include <localisation/jvi18n.h>
#include <zibmac/capture.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>
#include <zibmac/recframe.h>
#include <zibmac/synth.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using rectest::Field;
using zibmac::RecSpec;

namespace {

RecSpec Mp4Spec(const std::string& path) {
  RecSpec s;
  s.source.rect = {100, 50, 640, 360};
  s.fps = 0;
  s.quality = 1;
  s.sysAudio = true;
  s.mic = false;
  s.path = path;
  return s;
}

bool Exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

double Num(const std::string& line, const char* key) { return std::atof(Field(line, key).c_str()); }

void ExpectColour(const std::string& line, const char* key, int r, int g, int b) {
  const std::string v = Field(line, key);
  int R = -1, G = -1, B = -1;
  ASSERT_EQ(std::sscanf(v.c_str(), "%d,%d,%d", &R, &G, &B), 3) << key << " in " << line;
  EXPECT_NEAR(R, r, 8) << key;
  EXPECT_NEAR(G, g, 8) << key;
  EXPECT_NEAR(B, b, 8) << key;
}

}  // namespace

TEST(SynthRecording, SourceIsSynthetic) { EXPECT_TRUE(zibmac::SynthActive()); }

// Sizes, rate, labels, frame count against the outside judge, the end of the time line,
// the pattern's colours (catches swapped channels and a wrong colour matrix) and the two tones.
TEST(SynthRecording, Mp4WithSystemSound) {
  const std::string path = rectest::TempDir() + "/a.mp4";
  zibmac::Recorder r;
  const auto o = rectest::Record(r, Mp4Spec(path), 2200);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.fps, 30);
  EXPECT_EQ(o.stats.w, 1280);
  EXPECT_EQ(o.stats.h, 720);
  EXPECT_EQ(o.stats.how, "synth");
  EXPECT_EQ(o.stats.audioHow, "synth-sys");
  EXPECT_EQ(o.stats.audioUnknown, 0);
  EXPECT_EQ(o.stats.audioDropped, 0);
  EXPECT_GE(o.stats.framesWritten, 60);

  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("width"), "1280");
  EXPECT_EQ(v.at("height"), "720");
  EXPECT_EQ(v.at("r_frame_rate"), "30/1");
  EXPECT_EQ(v.at("color_space"), "smpte170m");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), o.stats.framesWritten);  // encoder flushed
  const auto a = rectest::FfprobeStream(path, "a");
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  EXPECT_EQ(a.at("channels"), "2");
  EXPECT_NEAR(rectest::FfprobeDuration(path), o.elapsedMs / 1000.0, 0.08);

  const std::string line = zibmac::ProbeRecLine(path, r.Stats(), true, true);
  EXPECT_NE(line.find("probed=1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" w=1280 h=720 h264=1 aac=1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" how=synth audio=synth-sys err=- path=" + path), std::string::npos) << line;
  EXPECT_EQ(Field(line, "frames"), Field(line, "written"));
  EXPECT_NEAR(Num(line, "dur"), r.ElapsedMs() / 1000.0, 0.05);  // the recorded length
  EXPECT_NEAR(Num(line, "audioSec"), Num(line, "dur"), 0.1);
  // Below 30 only by ticks a loaded machine made the writer skip.
  EXPECT_GT(Num(line, "fps"), 24);
  EXPECT_LT(Num(line, "fps"), 30.5);
  ExpectColour(line, "q0", 255, 0, 0);
  ExpectColour(line, "q1", 0, 255, 0);
  ExpectColour(line, "q2", 0, 0, 255);
  ExpectColour(line, "q3", 255, 255, 255);
  EXPECT_NEAR(Num(line, "luma"), 127.5, 3);

  const auto st = rectest::DecodeStereo(path);
  ASSERT_GT(st.size(), 48000u);
  EXPECT_NEAR(rectest::Frequency(st, 0), 440, 5);
  EXPECT_NEAR(rectest::Frequency(st, 1), 220, 5);
  const std::string rms = zibmac::AudioRms(path);
  float L = 0, R = 0;
  ASSERT_EQ(std::sscanf(rms.c_str(), "L=%f R=%f", &L, &R), 2) << rms;
  EXPECT_NEAR(L, 0.2121, 0.012);
  EXPECT_NEAR(R, 0.2121, 0.012);
}

// The microphone tone (44.1 kHz mono 16-bit) is resampled and mixed into both channels.
TEST(SynthRecording, SyntheticMicMixedIn) {
  setenv("JV_ZIB_MIC", "synth", 1);
  const std::string path = rectest::TempDir() + "/m.mp4";
  zibmac::Recorder r;
  auto spec = Mp4Spec(path);
  spec.mic = true;
  const auto o = rectest::Record(r, spec, 1500);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.audioHow, "synth-sys+synth-mic");
  EXPECT_FALSE(o.stats.micDenied);
  float L = 0, R = 0;
  ASSERT_EQ(std::sscanf(zibmac::AudioRms(path).c_str(), "L=%f R=%f", &L, &R), 2);
  EXPECT_NEAR(L, 0.2550, 0.015);
  EXPECT_NEAR(R, 0.2550, 0.015);
}

// A refused microphone is no failure: the sound track exists and is silent.
TEST(SynthRecording, DeniedMicStillHasSilentTrack) {
  setenv("JV_ZIB_MIC", "deny", 1);
  const std::string path = rectest::TempDir() + "/d.mp4";
  zibmac::Recorder r;
  auto spec = Mp4Spec(path);
  spec.sysAudio = false;
  spec.mic = true;
  const auto o = rectest::Record(r, spec, 1000);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_TRUE(o.stats.micDenied);
  EXPECT_EQ(o.stats.audioHow, "");
  const std::string line = zibmac::ProbeRecLine(path, o.stats, true, true);
  EXPECT_EQ(Field(line, "aac"), "1") << line;
  EXPECT_EQ(Field(line, "micDenied"), "1");
  EXPECT_EQ(zibmac::AudioRms(path), "L=0.0000 R=0.0000");
}

TEST(SynthRecording, NoSoundAskedNoTrack) {
  const std::string path = rectest::TempDir() + "/n.mp4";
  zibmac::Recorder r;
  auto spec = Mp4Spec(path);
  spec.sysAudio = false;
  const auto o = rectest::Record(r, spec, 700);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  const std::string line = zibmac::ProbeRecLine(path, o.stats, true, true);
  EXPECT_NE(line.find(" aac=0 "), std::string::npos) << line;
  EXPECT_NE(line.find(" audioSec=0.000 "), std::string::npos) << line;
  EXPECT_EQ(zibmac::AudioRms(path), "");
}

// GIF: at most 15 fps, no sound even when asked, halved automatically above 2,100,000 pixels.
TEST(SynthRecording, GifPolicyAndReadBack) {
  const std::string path = rectest::TempDir() + "/g.gif";
  zibmac::Recorder r;
  RecSpec s;
  s.source.rect = {0, 0, 800, 700};
  s.fps = 30;
  s.sysAudio = true;
  s.mic = true;
  s.gif = true;
  s.path = path;
  const auto o = rectest::Record(r, s, 1500);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.fps, 15);
  EXPECT_TRUE(o.stats.gifAutoHalf);
  EXPECT_EQ(o.stats.audioHow, "");
  EXPECT_FALSE(o.stats.micDenied);
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.at("codec_name"), "gif");
  EXPECT_EQ(v.at("width"), "800");
  EXPECT_EQ(v.at("height"), "700");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), o.stats.framesWritten);
  const std::string line = zibmac::ProbeRecLine(path, o.stats, true, true);
  EXPECT_NE(line.find(" w=800 h=700 h264=0 aac=0 "), std::string::npos) << line;
  EXPECT_NE(line.find(" audioSec=0.000 "), std::string::npos) << line;
  EXPECT_NE(line.find(" autoHalf=1 micDenied=0 how=synth audio= err=- "), std::string::npos) << line;
  EXPECT_EQ(Field(line, "frames"), Field(line, "written"));
  EXPECT_NEAR(Num(line, "dur"), o.elapsedMs / 1000.0, 0.15);
  ExpectColour(line, "q0", 255, 0, 0);
  ExpectColour(line, "q3", 255, 255, 255);
}

TEST(SynthRecording, GifAskedHalf) {
  const std::string path = rectest::TempDir() + "/h.gif";
  zibmac::Recorder r;
  RecSpec s;
  s.source.rect = {0, 0, 320, 240};
  s.fps = 10;
  s.gif = true;
  s.gifHalf = true;
  s.gifDither = true;
  s.path = path;
  const auto o = rectest::Record(r, s, 600);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.w, 320);
  EXPECT_EQ(o.stats.h, 240);
  EXPECT_FALSE(o.stats.gifAutoHalf);
  EXPECT_EQ(o.stats.fps, 10);
}

// Sizes: rounded half away from zero, then even.
TEST(SynthRecording, FractionalRegionSize) {
  const std::string path = rectest::TempDir() + "/f.mp4";
  zibmac::Recorder r;
  auto s = Mp4Spec(path);
  s.source.rect = {0, 0, 333.3, 200.2};
  s.sysAudio = false;
  const auto o = rectest::Record(r, s, 500);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.w, 666);
  EXPECT_EQ(o.stats.h, 400);
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.at("width"), "666");
  EXPECT_EQ(v.at("height"), "400");
}

// A source that delivers one frame: the writer repeats it at every tick.
TEST(SynthRecording, IdleSourceRepeats) {
  setenv("JV_ZIB_SYNTH_IDLE", "1", 1);
  const std::string path = rectest::TempDir() + "/i.mp4";
  zibmac::Recorder r;
  auto s = Mp4Spec(path);
  s.sysAudio = false;
  const auto o = rectest::Record(r, s, 1500);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.framesIn, 1);
  EXPECT_GE(o.stats.framesWritten, 40);
  EXPECT_EQ(o.stats.framesRepeated, o.stats.framesWritten - 1);
}

// Noise in the bottom-right quadrant: a grey there instead of white.
TEST(SynthRecording, NoiseQuadrant) {
  setenv("JV_ZIB_SYNTH_NOISE", "1", 1);
  const std::string path = rectest::TempDir() + "/z.mp4";
  zibmac::Recorder r;
  auto s = Mp4Spec(path);
  s.sysAudio = false;
  const auto o = rectest::Record(r, s, 1200);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  const std::string line = zibmac::ProbeRecLine(path, o.stats, true, true);
  int R = 0, G = 0, B = 0;
  ASSERT_EQ(std::sscanf(Field(line, "q3").c_str(), "%d,%d,%d", &R, &G, &B), 3);
  // Noise cannot be coded at the recording's capped bit rate: the mush it becomes drifts in
  // colour by up to about 15 in some frames (seen: 32,32,45). Any real colour of the pattern
  // differs by some 200, so grey still means grey.
  EXPECT_NEAR(R, G, 20) << line;
  EXPECT_NEAR(G, B, 20) << line;
  EXPECT_LT(Num(line, "luma"), 115) << line;
}

// A pause leaves no gap: the time line continues from the recorded time before it.
TEST(SynthRecording, PauseLeavesNoGap) {
  const std::string path = rectest::TempDir() + "/p.mp4";
  zibmac::Recorder r;
  std::string err;
  // The recorded time lies between what the test's own clock says with and without the
  // calls around it, however late a loaded machine wakes the test.
  const auto now = [] { return zibmac::RecNowMs(); };
  const int64_t t0 = now();
  ASSERT_TRUE(r.Start(Mp4Spec(path), err)) << err;
  const int64_t t1 = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int64_t p0 = now();
  r.Pause();
  const int64_t p1 = now();
  EXPECT_TRUE(r.Paused());
  const int64_t before = r.ElapsedMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(r.ElapsedMs(), before);
  const int64_t q0 = now();
  r.Resume();
  const int64_t q1 = now();
  EXPECT_FALSE(r.Paused());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int64_t e0 = now();
  const int64_t elapsed = r.ElapsedMs();
  const int64_t e1 = now();
  EXPECT_GE(elapsed, (e0 - t1) - (q1 - p0) - 1);
  EXPECT_LE(elapsed, (e1 - t0) - (q0 - p1) + 1);
  EXPECT_GE(elapsed, 2900);
  ASSERT_TRUE(r.Stop(err)) << err;
  const int64_t recorded = r.ElapsedMs();  // stands still after the stop
  const std::string line = zibmac::ProbeRecLine(path, r.Stats(), true, true);
  EXPECT_GT(Num(line, "dur"), 2.6) << line;
  EXPECT_NEAR(Num(line, "dur"), recorded / 1000.0, 0.05) << line;
  EXPECT_NEAR(Num(line, "audioSec"), Num(line, "dur"), 0.1) << line;
  EXPECT_LE(Num(line, "frames"), Num(line, "dur") * 30 + 1) << line;
  EXPECT_GE(Num(line, "frames"), Num(line, "dur") * 24) << line;  // a loaded machine may skip ticks
}

// A second start is refused without touching the running recording, whose file stays good.
TEST(SynthRecording, SecondStartRefusedFirstGoesOn) {
  const std::string dir = rectest::TempDir();
  zibmac::Recorder r;
  std::string err;
  ASSERT_TRUE(r.Start(Mp4Spec(dir + "/first.mp4"), err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::string err2;
  EXPECT_FALSE(r.Start(Mp4Spec(dir + "/second.mp4"), err2));
  EXPECT_EQ(err2, "running");
  EXPECT_TRUE(r.Running());
  EXPECT_FALSE(Exists(dir + "/second.mp4"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(r.Stop(err)) << err;
  const std::string line = zibmac::ProbeRecLine(dir + "/first.mp4", r.Stats(), true, true);
  EXPECT_NE(line.find("probed=1 "), std::string::npos) << line;
  EXPECT_NE(line.find(" h264=1 "), std::string::npos) << line;
  // Stopped twice, then recording again works.
  EXPECT_FALSE(r.Stop(err));
  EXPECT_EQ(err, "not running");
  ASSERT_TRUE(r.Start(Mp4Spec(dir + "/third.mp4"), err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(r.Stop(err)) << err;
}

// A start in the background tells its end once, on its own thread; a second start while
// it is still starting is refused, and a stop at any moment of the start either keeps a
// file that plays or leaves no file at all, for MP4 and GIF alike.
TEST(SynthRecording, BackgroundStartAndStopsAtAnyMoment) {
  const std::string dir = rectest::TempDir();
  zibmac::Recorder r;
  for (int i = 0; i < 6; ++i) {
    RecSpec s = Mp4Spec(dir + "/b" + std::to_string(i) + (i % 2 ? ".gif" : ".mp4"));
    s.gif = i % 2 == 1;
    std::atomic<int> calls{0};
    std::atomic<bool> okSeen{false};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    std::string err;
    ASSERT_TRUE(r.Begin(s,
                        [&](bool ok, const std::string&) {
                          okSeen = ok;
                          onCaller = std::this_thread::get_id() == caller;
                          calls++;
                        },
                        err))
        << err;
    EXPECT_TRUE(r.Running());
    std::string err2;
    EXPECT_FALSE(r.Begin(Mp4Spec(dir + "/other.mp4"), nullptr, err2));
    EXPECT_EQ(err2, "running");
    // Stops at the start, just after it, and after a few frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(i / 2 == 0 ? 0 : i / 2 == 1 ? 40 : 300));
    const bool stopped = r.Stop(err);
    EXPECT_FALSE(r.Running());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(onCaller.load());
    if (!okSeen.load()) {
      EXPECT_FALSE(stopped);
    } else if (stopped) {
      const zibmac::ProbeValues v = zibmac::GatherProbe(s.path);
      EXPECT_GT(v.frames, 0) << s.path;
    } else {
      EXPECT_EQ(err, "no frames") << s.path;
      EXPECT_FALSE(Exists(s.path)) << s.path << " holds nothing to play";
    }
  }
  EXPECT_FALSE(Exists(dir + "/other.mp4"));
}

// Idle: pause and resume change nothing; a stop clears the paused state.
TEST(SynthRecording, PauseStateAroundStop) {
  zibmac::Recorder r;
  r.Pause();
  EXPECT_FALSE(r.Paused());
  r.Resume();
  EXPECT_EQ(r.ElapsedMs(), 0);
  std::string err;
  EXPECT_FALSE(r.Stop(err));
  EXPECT_EQ(err, "not running");
  ASSERT_TRUE(r.Start(Mp4Spec(rectest::TempDir() + "/s.mp4"), err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.Pause();
  EXPECT_TRUE(r.Paused());
  EXPECT_TRUE(r.Stop(err)) << err;
  EXPECT_FALSE(r.Paused());
  EXPECT_FALSE(r.Running());
}

// The newest frame as RGB at the recording's own scale.
TEST(SynthRecording, LatestShot) {
  zibmac::Recorder r;
  zibedit::Image img;
  EXPECT_FALSE(r.LatestShot(img));
  std::string err;
  ASSERT_TRUE(r.Start(Mp4Spec(rectest::TempDir() + "/l.mp4"), err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(r.LatestShot(img));
  EXPECT_EQ(img.w, 1280);
  EXPECT_EQ(img.h, 720);
  const size_t bl = (static_cast<size_t>(600) * 1280 + 100) * 3;  // blue quadrant
  EXPECT_EQ(img.px[bl], 0);
  EXPECT_EQ(img.px[bl + 2], 255);
  EXPECT_DOUBLE_EQ(r.Scale(), 2.0);
  EXPECT_TRUE(r.Stop(err)) << err;
}

// Output that can't be written: a clear error with the path, nothing left behind.
TEST(SynthRecording, UnwritablePaths) {
  const std::string dir = rectest::TempDir() + "/missing";
  zibmac::Recorder r;
  RecSpec g;
  g.gif = true;
  g.source.rect = {0, 0, 100, 100};
  g.path = dir + "/x.gif";
  std::string err;
  EXPECT_FALSE(r.Start(g, err));
  EXPECT_EQ(err, TRAF("파일을 쓰지 못했습니다: %s", g.path.c_str()));
  EXPECT_FALSE(r.Running());
  auto m = Mp4Spec(dir + "/x.mp4");
  err.clear();
  EXPECT_FALSE(r.Start(m, err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(r.Running());
  // Something that is not a regular file is neither replaced nor removed.
  const std::string fifo = rectest::TempDir() + "/pipe.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  m.path = fifo;
  EXPECT_FALSE(r.Start(m, err));
  EXPECT_EQ(err, TRAF("파일을 쓰지 못했습니다: %s", fifo.c_str()));
  struct stat st{};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A GIF whose final write fails (here a file-size limit below the file's size) reports the
// could-not-write text with the path.
TEST(SynthRecording, GifFinalWriteFailureReported) {
  zibmac::Recorder r;
  RecSpec g;
  g.gif = true;
  g.source.rect = {0, 0, 60, 40};
  g.fps = 10;
  g.path = rectest::TempDir() + "/limited.gif";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto o = rectest::Record(r, g, 500);
  setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(o.started) << o.startErr;
  EXPECT_FALSE(o.stopped);
  EXPECT_EQ(o.stopErr, TRAF("파일을 쓰지 못했습니다: %s", g.path.c_str()));
  EXPECT_EQ(o.stats.err, o.stopErr);
}

// A GIF goes only to a regular file or a new name, as an image does: a pipe (whose opening
// would wait for a reader for ever), a device, a folder or a dangling link is refused at
// once with the could-not-write text and stays as it was.
TEST(SynthRecording, GifRefusesWhatIsNotARegularFile) {
  const std::string dir = rectest::TempDir();
  const std::string fifo = dir + "/pipe.gif", folder = dir + "/folder.gif", link = dir + "/dangling.gif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir + "/nowhere/x.gif").c_str(), link.c_str()), 0);
  for (const std::string& path : {fifo, std::string("/dev/full"), folder, link}) {
    SCOPED_TRACE(path);
    zibmac::Recorder r;
    RecSpec g;
    g.gif = true;
    g.source.rect = {0, 0, 60, 40};
    g.path = path;
    std::string err;
    EXPECT_FALSE(r.Start(g, err));
    EXPECT_EQ(err, TRAF("파일을 쓰지 못했습니다: %s", path.c_str()));
    EXPECT_FALSE(r.Running());
  }
  struct stat st{};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(dir + "/nowhere/x.gif"));
}

// Listing and still capture answer from the synthetic source, later, on the main loop.
TEST(SynthStandIn, ListAndCaptureThroughTheSeam) {
  int argc = 1;
  char name[] = "synth_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  EXPECT_EQ(zibmac::ScreenAccess(), 0);
  bool listed = false;
  std::vector<zibmac::DisplayInfo> displays;
  std::vector<zibmac::WindowInfo> windows;
  zibmac::List([&](std::vector<zibmac::DisplayInfo> d, std::vector<zibmac::WindowInfo> w, std::string err) {
    listed = true;
    displays = std::move(d);
    windows = std::move(w);
    EXPECT_EQ(err, "");
  });
  EXPECT_FALSE(listed);  // never inside the call
  int got = 0;
  zibedit::Image shot;
  double scale = 0;
  zibmac::CaptureWindow(102, false, [&](bool ok, zibedit::Image img, double s, std::string) {
    EXPECT_TRUE(ok);
    shot = std::move(img);
    scale = s;
    ++got;
  });
  std::string missErr;
  zibmac::CaptureWindow(104, false, [&](bool ok, zibedit::Image, double, std::string err) {
    EXPECT_FALSE(ok);
    missErr = err;
    ++got;
  });
  for (int i = 0; i < 100 && (!listed || got < 2); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].id, 32343u);
  EXPECT_EQ(displays[0].w, 960);
  EXPECT_EQ(displays[0].scale, 2);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[1].id, 102u);
  EXPECT_EQ(windows[1].title, "Synth B");
  EXPECT_EQ(windows[1].app, "Synth");
  ASSERT_EQ(got, 2);
  EXPECT_EQ(shot.w, 720);
  EXPECT_EQ(shot.h, 480);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(missErr, TRA("창을 찾지 못했습니다."));
}

// The quality step scales the bit rate handed to the encoder (x264 writes its settings into
// the stream's first frame, rates in kbit/s), and the rate is also the cap of every stretch
// of the file, over a buffer of two seconds; out-of-range steps are clamped.
TEST(SynthRecording, QualityStepsScaleTheBitRate) {
  struct Case {
    int quality;
    int kbps;     // the average
    int bufKbit;  // the cap's buffer
  };
  const Case cases[] = {{-5, 1658, 3317}, {0, 1658, 3317}, {1, 2764, 5529}, {2, 4700, 9400}, {9, 4700, 9400}};
  const std::string dir = rectest::TempDir();
  for (const Case& c : cases) {
    const std::string path = dir + "/q" + std::to_string(c.quality + 10) + ".mp4";
    zibmac::Recorder r;
    auto s = Mp4Spec(path);
    s.sysAudio = false;
    s.quality = c.quality;
    const auto o = rectest::Record(r, s, 300);
    ASSERT_TRUE(o.stopped) << o.stopErr;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = bytes.find("bitrate=");
    const std::string seen = at == std::string::npos ? "" : bytes.substr(at, 120);
    const std::string k = std::to_string(c.kbps);
    EXPECT_NE(bytes.find("bitrate=" + k + " "), std::string::npos) << "quality " << c.quality << ": " << seen;
    EXPECT_NE(bytes.find("vbv_maxrate=" + k + " vbv_bufsize=" + std::to_string(c.bufKbit) + " "), std::string::npos)
        << "quality " << c.quality << ": " << seen;
  }
}
