// Pure pieces of the recorder: sound rings, sound intake, the test pattern, the synthetic
// stills and the probe (on files made by our GIF encoder and by ffmpeg as an outside maker).
#include "rec_test_util.h"

#include <localisation/jvi18n.h>
#include <zibgif/gif.h>
#include <zibmac/probe.h>
#include <zibmac/recaudio.h>
#include <zibmac/synth.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace zibmac;

// Each sample holds its own index, so the values taken show exactly where the ring cut its
// backlog.
TEST(RecRing, TakeTrimsBacklogBeyondAllowance) {
  Ring r;
  std::vector<float> in(20000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  r.Push(in);
  std::vector<float> out;
  // 960 stereo frames are 1920 floats, and 9600 more (100 ms at 48 kHz) may stay behind. Of 20000
  // floats the oldest 20000 - 1920 - 9600 = 8480 are therefore dropped, and the take runs from
  // 8480 to 10399.
  r.Take(960, out);
  ASSERT_EQ(out.size(), 1920u);
  EXPECT_EQ(out.front(), 8480.0f);
  EXPECT_EQ(out.back(), 10399.0f);
  // Counted in frames, not floats: 8480 / 2.
  EXPECT_EQ(r.Trimmed(), 4240);
  EXPECT_EQ(r.samples.size(), 9600u);
}

// A take fills its output to the full length asked for, even from an empty ring; what the ring
// lacks becomes silence.
TEST(RecRing, EmptyAndShortTakesAreZeroFilled) {
  Ring r;
  std::vector<float> out;
  r.Take(960, out);
  ASSERT_EQ(out.size(), 1920u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float f) { return f == 0; }));
  // 100 floats for a take of 1920: indices 0 to 99 carry sound, the other 1820 are zero.
  r.Push(std::vector<float>(100, 0.5f));
  r.Take(960, out);
  EXPECT_EQ(out[99], 0.5f);
  EXPECT_EQ(out[100], 0.0f);
  EXPECT_TRUE(r.samples.empty());
}

// The cap drops from the front, so the marker 2.0 at the very end of the push must survive it.
TEST(RecRing, KeepsAtMostTenSeconds) {
  Ring r;
  std::vector<float> in(kRingMaxFloats + 1000, 1.0f);
  in.back() = 2.0f;
  r.Push(in);
  EXPECT_EQ(r.samples.size(), kRingMaxFloats);
  EXPECT_EQ(r.samples.back(), 2.0f);
  // 1000 floats too many are 500 stereo frames.
  EXPECT_EQ(r.Trimmed(), 500) << "the frames cut off are counted";
  r.Clear(true);
  EXPECT_TRUE(r.samples.empty());
}

// One counter serves all three layouts and must still be 0 at the end, since each of them is
// readable.
TEST(RecIngest, ConvertsSupportedLayouts) {
  std::atomic<int64_t> unknown{0};
  {  // 44.1 kHz mono 16-bit: both channels, resampled to 48 kHz
    Ring r;
    std::vector<int16_t> mono(441, 16384);
    // The first sample differs from the rest so that both ends of the resampled sound can be
    // checked: -8192 / 32768 = -0.25 and 16384 / 32768 = 0.5.
    mono[0] = -8192;
    AudioBuf b;
    b.kind = SampleKind::SignedInt;
    b.bits = 16;
    b.channels = 1;
    b.rate = 44100;
    b.frames = 441;
    b.planes = {{mono.data(), mono.size() * 2}};
    ASSERT_TRUE(Ingest(b, r, unknown));
    // 441 frames at 44.1 kHz last 10 ms, which is 480 frames at 48 kHz, or 960 floats in stereo.
    ASSERT_EQ(r.samples.size(), 960u);
    EXPECT_FLOAT_EQ(r.samples[0], -0.25f);
    EXPECT_FLOAT_EQ(r.samples[1], -0.25f);
    EXPECT_FLOAT_EQ(r.samples[958], 0.5f);
  }
  {  // 48 kHz stereo float, planar: arrives interleaved and unchanged
    Ring r;
    std::vector<float> L = {0.1f, 0.2f, 0.3f}, R = {-0.1f, -0.2f, -0.3f};
    AudioBuf b;
    b.channels = 2;
    b.rate = 48000;
    b.interleaved = false;
    b.frames = 3;
    // One plane per channel, each with 3 samples of 4 bytes. Kind and bits keep their defaults.
    b.planes = {{L.data(), 12}, {R.data(), 12}};
    ASSERT_TRUE(Ingest(b, r, unknown));
    EXPECT_EQ(r.samples, (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}));
  }
  {  // 32-bit integer, three channels: the first two kept
    Ring r;
    // Full scale is 2^31, so 1 << 30 becomes 0.5; the third channel's 5 must not reach the ring.
    std::vector<int32_t> s = {1 << 30, -(1 << 30), 5};
    AudioBuf b;
    b.kind = SampleKind::SignedInt;
    b.bits = 32;
    b.channels = 3;
    b.rate = 48000;
    b.frames = 1;
    b.planes = {{s.data(), 12}};
    ASSERT_TRUE(Ingest(b, r, unknown));
    EXPECT_EQ(r.samples, (std::vector<float>{0.5f, -0.5f}));
  }
  EXPECT_EQ(unknown.load(), 0);
}

// Each case departs from a readable buffer in one respect. A refusal returns false, counts exactly
// one and leaves the ring empty.
TEST(RecIngest, UnreadableBuffersAreCounted) {
  std::vector<uint8_t> data(4096);
  struct Case {
    const char* what;
    AudioBuf b;
  };
  // The buffers only point into data, which has to outlive the cases. Ten frames of two 4-byte
  // samples need 80 bytes, well within the 4096 there, so the size is no ground for refusal unless
  // a case makes it one.
  auto base = [&] {
    AudioBuf b;
    b.channels = 2;
    b.rate = 48000;
    b.frames = 10;
    b.planes = {{data.data(), data.size()}};
    return b;
  };
  std::vector<Case> cases;
  cases.push_back({"8-bit", base()});
  cases.back().b.kind = SampleKind::SignedInt;
  cases.back().b.bits = 8;
  cases.push_back({"24-bit", base()});
  cases.back().b.kind = SampleKind::SignedInt;
  cases.back().b.bits = 24;
  cases.push_back({"not PCM", base()});
  cases.back().b.linearPcm = false;
  cases.push_back({"no channels", base()});
  cases.back().b.channels = 0;
  cases.push_back({"rate 0", base()});
  cases.back().b.rate = 0;
  cases.push_back({"short", base()});
  // One byte short of the 80 needed.
  cases.back().b.planes[0].bytes = 79;
  cases.push_back({"planar, one plane", base()});
  // Two channels in planar form need two planes, and base() supplies one.
  cases.back().b.interleaved = false;
  cases.push_back({"null data", base()});
  cases.back().b.planes[0].data = nullptr;
  for (const auto& c : cases) {
    // A fresh ring and counter for each case, so that one case's result cannot cover for
    // another's.
    Ring r;
    std::atomic<int64_t> unknown{0};
    EXPECT_FALSE(Ingest(c.b, r, unknown)) << c.what;
    EXPECT_EQ(unknown.load(), 1) << c.what;
    EXPECT_TRUE(r.samples.empty()) << c.what;
  }
}

TEST(SynthPatternTest, QuadrantsAndBar) {
  const int w = 1920, h = 1200;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  // The last argument moves the bar: 12345 / 10 gives a left edge of 1234. The bar is 64 columns
  // wide and 32 rows high, so the first five points lie just inside and just outside its edges.
  SynthPattern(px.data(), w, h, static_cast<size_t>(w) * 4, 12345);
  auto at = [&](int x, int y) {
    // Pixels lie in memory as blue, green, red, alpha; this answers them as red, green, blue,
    // alpha.
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return std::array<int, 4>{p[2], p[1], p[0], p[3]};
  };
  using C = std::array<int, 4>;
  EXPECT_EQ(at(1234, 0), (C{255, 0, 255, 255}));
  EXPECT_EQ(at(1297, 31), (C{255, 0, 255, 255}));
  EXPECT_EQ(at(1233, 0), (C{0, 255, 0, 255}));
  EXPECT_EQ(at(1298, 0), (C{0, 255, 0, 255}));
  EXPECT_EQ(at(1234, 32), (C{0, 255, 0, 255}));
  EXPECT_EQ(at(100, 100), (C{255, 0, 0, 255}));
  EXPECT_EQ(at(100, 700), (C{0, 0, 255, 255}));
  EXPECT_EQ(at(1500, 900), (C{255, 255, 255, 255}));
}

// The bar's start wraps at the picture width less the bar width, here 40 - 8 = 32, so the bar is
// never cut off: the last possible start, 31, ends at column 38.
TEST(SynthPatternTest, NarrowBarWraps) {
  const int w = 40, h = 4;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  SynthPattern(px.data(), w, h, static_cast<size_t>(w) * 4, 330);  // x0 = 33 mod 32 = 1, width 8
  EXPECT_EQ(px[0 * 4 + 1], 0);                                      // column 0: red, no bar
  EXPECT_EQ(px[1 * 4 + 0], 255);                                    // column 1: bar (blue byte set)
  // Column 8 is the bar's last (1 + 8 - 1). The blue byte is what tells its magenta from the red
  // around it.
  EXPECT_EQ(px[8 * 4 + 0], 255);
  EXPECT_EQ(px[9 * 4 + 0], 0);
}

TEST(SynthStills, DisplayWithCursorAndWindows) {
  // Time 0 puts the moving bar at the left edge, away from the points read below.
  const zibedit::Image d = SynthDisplayShot(true, 0);
  ASSERT_EQ(d.w, 1920);
  ASSERT_EQ(d.h, 1200);
  auto rgb = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * d.w + x) * 3;
    return std::array<int, 3>{d.px[i], d.px[i + 1], d.px[i + 2]};
  };
  using C = std::array<int, 3>;
  // The cursor is a black square of 40 by 40 pixels, from 460,280 to 499,319; the points
  // diagonally outside its corners still show the red quadrant.
  EXPECT_EQ(rgb(460, 280), (C{0, 0, 0}));
  EXPECT_EQ(rgb(499, 319), (C{0, 0, 0}));
  EXPECT_EQ(rgb(459, 280), (C{255, 0, 0}));
  EXPECT_EQ(rgb(500, 320), (C{255, 0, 0}));
  EXPECT_EQ(rgb(1000, 100), (C{0, 255, 0}));
  zibedit::Image w;
  std::string err;
  ASSERT_TRUE(SynthWindowShot(102, w, err));
  EXPECT_EQ(w.w, 720);
  EXPECT_EQ(w.h, 480);
  EXPECT_EQ(w.px[0], 40);
  EXPECT_EQ(w.px[w.px.size() - 1], 220);
  // The image still holds window 102 from the call before, so this also shows that a failed lookup
  // empties it.
  EXPECT_FALSE(SynthWindowShot(104, w, err));
  EXPECT_EQ(err, TRA("창을 찾지 못했습니다."));
  EXPECT_FALSE(w.Valid());
}

// Test hooks are honoured in this build, but only with the variable set.
TEST(SynthStills, NotActiveWithoutVariable) { EXPECT_FALSE(SynthActive()); }

TEST(RecProbe, MissingFileLine) {
  const std::string path = rectest::TempDir() + "/none.mp4";
  // A luma of -1.0 and a q0 starting with -1 mark a picture that was never sampled. An empty error
  // prints as a dash, while empty how and audio stay blank.
  EXPECT_EQ(ProbeRecLine(path, RecStats{}, true, true),
            "REC started=1 stopped=1 probed=0 dur=0.000 w=0 h=0 h264=0 aac=0 frames=0 fps=0.00 luma=-1.0 "
            "q0=-1,0,0 q1=0,0,0 q2=0,0,0 q3=0,0,0 audioSec=0.000 written=0 repeated=0 notReady=0 in=0 idle=0 "
            "chunks=0 dropped=0 trimmed=0 unknown=0 autoHalf=0 micDenied=0 how= audio= err=- path=" +
                path);
}

TEST(RecProbe, StatisticsAndTexts) {
  RecStats s;
  s.framesWritten = 7;
  s.framesRepeated = 2;
  s.framesIn = 5;
  s.audioChunks = 9;
  s.gifAutoHalf = true;
  s.how = "synth";
  s.audioHow = "synth-sys+synth-mic";
  // Texts go into the line unquoted, spaces included.
  s.err = "a b";
  const std::string line = FormatProbeLine(ProbeValues{}, s, false, true, "/x y.mp4");
  EXPECT_NE(line.find("started=0 stopped=1 "), std::string::npos);
  EXPECT_NE(line.find(" written=7 repeated=2 notReady=0 in=5 idle=0 chunks=9 "), std::string::npos) << line;
  EXPECT_NE(line.find(" autoHalf=1 micDenied=0 how=synth audio=synth-sys+synth-mic err=a b path=/x y.mp4"),
            std::string::npos)
      << line;
  // The line is cut at 2047 characters. The path comes last, so an overlong error pushes it out.
  s.err = std::string(3000, 'e');
  EXPECT_EQ(FormatProbeLine(ProbeValues{}, s, true, true, "/p").size(), 2047u);
}

// 30 frames of 7 hundredths each: delays read exactly (not replaced by a default).
TEST(RecProbe, GifDelaysAndPicture) {
  const std::string path = rectest::TempDir() + "/red.GIF";
  zibgif::Encoder enc;
  std::vector<uint8_t> out;
  ASSERT_TRUE(enc.Begin(out, 64, 48, true));
  std::vector<uint8_t> red(64 * 48 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i + 2] = 255;
    red[i + 3] = 255;
  }
  // Times are in units of 100 ns: 700000 is 70 ms, or 7 hundredths. The frames are identical, yet
  // all 30 must be kept.
  for (int i = 0; i < 30; ++i) enc.AddFrame(out, red.data(), 64, 48, static_cast<int64_t>(i) * 700000);
  // The last frame has no successor to give its delay, so End supplies it: 30 * 7 = 210
  // hundredths.
  ASSERT_TRUE(enc.End(out, 7));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  const std::string line = ProbeRecLine(path, RecStats{}, true, true);
  // 30 frames / 2.1 s = 14.29 fps, and pure red has a luma of 0.299 * 255 = 76.2.
  EXPECT_NE(line.find("probed=1 dur=2.100 w=64 h=48 h264=0 aac=0 frames=30 fps=14.29 luma=76.2 q0=255,0,0 "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" audioSec=0.000 "), std::string::npos);
  // Delays of 1 hundredth stay 1.
  zibgif::Encoder e2;
  out.clear();
  ASSERT_TRUE(e2.Begin(out, 64, 48, true));
  // No frame is waiting yet, so this flush adds nothing to the duration.
  e2.Flush(out, 0);
  for (int i = 0; i < 3; ++i) {
    e2.AddFrame(out, red.data(), 64, 48, 0);
    // The flush writes the waiting frame with the delay given here, whatever its time stamp; three
    // of them make 0.03 s.
    e2.Flush(out, 1);
  }
  // Every frame is already flushed, so the 2 given here must not lengthen the file.
  ASSERT_TRUE(e2.End(out, 2));
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  EXPECT_NE(ProbeRecLine(path, RecStats{}, true, true).find(" dur=0.030 "), std::string::npos)
      << ProbeRecLine(path, RecStats{}, true, true);
}

// The picture is sampled at min(dur / 2, 1 s): red until 0.95 s, blue to 1.05 s, then green.
TEST(RecProbe, Mp4SampleTimeAndSound) {
  const std::string dir = rectest::TempDir();
  const std::string a = dir + "/two.mp4";
  // The file lasts 2 s, so the sample falls at 1 s, in the middle of the blue stretch; a sample
  // well off that time would show red or green. The tone is on the left channel only, which
  // exposes swapped or mixed channels.
  rectest::Run("ffmpeg -v error -f lavfi -i \"color=c=red:s=160x120:r=30:d=2,"
               "drawbox=c=blue:t=fill:enable='between(t,0.95,1.05)',"
               "drawbox=c=lime:t=fill:enable='gt(t,1.05)'\" -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)|0:s=48000:d=2\" "
               "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + a + "'");
  std::string line = ProbeRecLine(a, RecStats{}, true, true);
  EXPECT_EQ(rectest::Field(line, "frames"), "60") << line;
  EXPECT_EQ(rectest::Field(line, "h264"), "1");
  EXPECT_EQ(rectest::Field(line, "aac"), "1");
  EXPECT_NEAR(std::atof(rectest::Field(line, "fps").c_str()), 30, 0.6);
  int R = 0, G = 0, B = 0;
  ASSERT_EQ(std::sscanf(rectest::Field(line, "q0").c_str(), "%d,%d,%d", &R, &G, &B), 3);
  EXPECT_LT(R, 30) << line;
  EXPECT_GT(B, 220) << line;
  float L = 0, Rr = 0;
  ASSERT_EQ(std::sscanf(AudioRms(a).c_str(), "L=%f R=%f", &L, &Rr), 2);
  // A sine of amplitude 0.3 has an RMS of 0.3 / sqrt(2) = 0.2121. The silent right channel gets a
  // small margin for the lossy codec.
  EXPECT_NEAR(L, 0.2121, 0.01);
  EXPECT_LT(Rr, 0.005);

  const std::string b = dir + "/short.mp4";
  // Here half the length is the smaller limit: 1.2 / 2 = 0.6 s, again in the middle of the blue
  // stretch.
  rectest::Run("ffmpeg -v error -f lavfi -i \"color=c=red:s=160x120:r=30:d=1.2,"
               "drawbox=c=blue:t=fill:enable='between(t,0.55,0.65)'\" -c:v libx264 -pix_fmt yuv420p '" + b + "'");
  line = ProbeRecLine(b, RecStats{}, true, true);
  ASSERT_EQ(std::sscanf(rectest::Field(line, "q0").c_str(), "%d,%d,%d", &R, &G, &B), 3);
  EXPECT_GT(B, 220) << line;
  EXPECT_EQ(rectest::Field(line, "aac"), "0");
  // Without a sound track the answer is empty, unlike the zeros of a silent one.
  EXPECT_EQ(AudioRms(b), "");
}
