/*
 * Checks the recording arithmetic against values worked out by hand, mostly as tables of inputs
 * and expected results run through one loop. The cases sit on the edges: rounding points, clamps,
 * empty or null input, and products too large for 32 bits. Each test builds its own clocks and
 * buffers, so the tests don't depend on one another's order. The one shared value is the language
 * choice, made during static initialisation and needed by the countdown texts.
 */
#include <zibrec_core/arith.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Texts are checked in the source language; the choice is made on first use.
const bool kKorean = [] { return setenv("JV_LANG", "ko", 1) == 0; }();

// Runs one clock through its states, then starts it again. The second Start has to reset lastIndex
// from 30 to -1, or index 30 and those below would stay refused.
TEST(FrameClock, StartsPausesAndResumes) {
  zibrec_core::FrameClock c;
  c.Start(0, 0);
  EXPECT_EQ(c.fps, 30);
  int64_t index = 0, t = 0;
  // Rate 0 was replaced by 30, so 1000 ms gives index 30 and a time of 30 * 333333.
  ASSERT_TRUE(zibrec_core::ClockPeek(c, 1000, index, t));
  EXPECT_EQ(index, 30);
  EXPECT_EQ(t, 9999990);
  // Peeking changes nothing; committing makes the same instant not due.
  int64_t again = 0;
  ASSERT_TRUE(zibrec_core::ClockPeek(c, 1000, again, t));
  EXPECT_EQ(again, 30);
  zibrec_core::ClockCommit(c, 30);
  // Index 30 is no longer above lastIndex, which is what makes the same instant not due.
  EXPECT_FALSE(zibrec_core::ClockPeek(c, 1000, index, t));
  zibrec_core::ClockCommit(c, 12);  // never moves back
  EXPECT_EQ(c.lastIndex, 30);

  c.Start(0, 30);
  c.Pause(1000);
  EXPECT_FALSE(zibrec_core::ClockPeek(c, 2500, index, t));
  EXPECT_EQ(c.ElapsedMs(2500), 1000);
  c.Pause(2000);  // a second pause keeps the first start
  c.Resume(4000);
  c.Resume(4500);  // running: nothing
  // The pause ran from 1000 to 4000, so 5000 - 3000 leaves 2000 ms, and at 30 fps that is index
  // 60.
  EXPECT_EQ(c.ElapsedMs(5000), 2000);
  ASSERT_TRUE(zibrec_core::ClockPeek(c, 5000, index, t));
  EXPECT_EQ(index, 60);
  EXPECT_EQ(c.ElapsedMs(-100), 0);  // never negative
}

TEST(FrameClock, PresentationTimesUseTheTruncatedStep) {
  // The pairs 66 and 67 ms stand on either side of the first 15 fps boundary. Rate -4 falls back
  // to 30, so 100 ms gives index 3 and 3 * 333333 = 999999.
  struct Case {
    int fps;
    int64_t nowMs, index, time;
  } cases[] = {{15, 1000, 15, 15 * 666666}, {15, 66, 0, 0}, {15, 67, 1, 666666}, {30, 34, 1, 333333},
               {60, 1000, 60, 60 * 166666}, {-4, 100, 3, 999999}};
  for (const auto& c : cases) {
    zibrec_core::FrameClock clock;
    // A start other than 0 shows that the origin is subtracted before the index is computed.
    clock.Start(500, c.fps);
    // No case expects -7, so an output left unwritten would fail the comparisons.
    int64_t index = -7, t = -7;
    ASSERT_TRUE(zibrec_core::ClockPeek(clock, 500 + c.nowMs, index, t)) << c.fps << " " << c.nowMs;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(t, c.time);
  }
  // Due commits: each index is handed out once, late callers skip ahead.
  zibrec_core::FrameClock clock;
  clock.Start(0, 10);
  std::vector<int64_t> got;
  // At 10 fps an index lasts 100 ms. 50, 150 and 430 fall in an index already handed out, while
  // 420 jumps from 1 to 4 without making up 2 and 3.
  for (int64_t now : {0, 50, 100, 150, 420, 430, 500}) {
    int64_t index = 0, t = 0;
    if (clock.Due(now, index, t)) got.push_back(index);
  }
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 4, 5}));
}

TEST(RecordingSizes, BitrateEvenAndGifPolicy) {
  // 640x480 at 30 works out at 921600 and is raised to the floor; 3840x2160 at 60 works out at
  // 49766400 and is cut to the ceiling. The negative width also has to land on the floor.
  struct B {
    int w, h, fps;
    uint32_t want;
  } rates[] = {{640, 480, 30, 1000000}, {1920, 1080, 30, 6220800}, {3840, 2160, 60, 20000000},
               {0, 0, 30, 1000000}, {-5, 100, 30, 1000000}, {65535, 65535, 1000, 20000000}};
  for (const auto& r : rates) EXPECT_EQ(zibrec_core::Bitrate(r.w, r.h, r.fps), r.want) << r.w << "x" << r.h;

  const int even[][2] = {{1, 2}, {2, 2}, {3, 2}, {4, 4}, {1081, 1080}, {0, 2}, {-9, 2}};
  for (const auto& e : even) EXPECT_EQ(zibrec_core::Even(e[0]), e[1]) << e[0];

  // 1920x1094 is 2100480 pixels, just above the limit, and 1920x1092 is 2096640, just below. When
  // half was already asked for, autoHalf must come out false.
  struct G {
    int w, h;
    bool halfIn, half, autoHalf;
  } gifs[] = {{1920, 1094, false, true, true},
              {1920, 1092, false, false, false},
              {1920, 1094, true, true, false},
              {65535, 65535, false, true, true}};  // product beyond 32 bits
  for (const auto& g : gifs) {
    // Every field starts opposite to what the policy should leave, autoHalf included, so a stale
    // flag would show up.
    zibrec_core::GifSpec s{30, true, true, g.halfIn, true};
    zibrec_core::GifPolicy(s, g.w, g.h);
    EXPECT_EQ(s.fps, 15);
    EXPECT_FALSE(s.sysAudio);
    EXPECT_FALSE(s.mic);
    EXPECT_EQ(s.half, g.half) << g.w << "x" << g.h;
    EXPECT_EQ(s.autoHalf, g.autoHalf) << g.w << "x" << g.h;
  }
  // The 15 fps limit is a maximum, so a slower rate is kept.
  zibrec_core::GifSpec slow{5, false, false, false, false};
  zibrec_core::GifPolicy(slow, 10, 10);
  EXPECT_EQ(slow.fps, 5);
}

TEST(Sound, MixClampsAndTruncates) {
  // The pairs cover a sum of 1.25 and one of -1.9, both clamped, an exact cancellation, and 1e-6,
  // which scales to about 0.03 and truncates to 0. -0.25 scales to -8191.75 and truncates to
  // -8191, where rounding would give -8192.
  const float a[] = {0.75f, -0.25f, 1.0f, -1.0f, 0.5f, 0.0f};
  const float b[] = {0.5f, 0.0f, 1.0f, -0.9f, -0.5f, 1e-6f};
  int16_t out[6];
  zibrec_core::MixToPcm16(a, b, 3, 2, out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{32767, -8191, 32767, -32767, 0, 0}));
  // Two frames of one channel write just the first two samples; 0.75 * 32767 = 24575.25 becomes
  // 24575.
  zibrec_core::MixToPcm16(a, nullptr, 2, 1, out);
  EXPECT_EQ(out[0], 24575);
  EXPECT_EQ(out[1], -8191);
  zibrec_core::MixToPcm16(nullptr, nullptr, 1, 2, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST(Sound, MixTakesANanSampleAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float a[] = {nan, -nan, nan, 0.25f, inf, -inf};
  const float b[] = {0.5f, -0.5f, nan, nan, 0.0f, 0.0f};
  int16_t out[6];
  zibrec_core::MixToPcm16(a, b, 3, 2, out);
  // The other stream's sample stays; both NaN is silence; infinities clamp to full scale.
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{16383, -16383, 0, 8191, 32767, -32767}));
  // With the second stream null, a NaN in the first has nothing to add to, so the result is 0.
  zibrec_core::MixToPcm16(a, nullptr, 3, 1, out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{0, 0, 0}));
}

TEST(Sound, ResampleLinear) {
  std::vector<float> mono(441);
  std::iota(mono.begin(), mono.end(), 1.0f);
  // 48000 * 441 / 44100 gives 480 frames. The last one falls at position 440.08, past the final
  // input index 440, so it takes the final value rather than extrapolating.
  const auto up = zibrec_core::ResampleLinear(mono, 1, 44100, 48000);
  ASSERT_EQ(up.size(), 480u);
  EXPECT_EQ(up[0], mono[0]);
  for (size_t i = 1; i < up.size(); ++i) EXPECT_GT(up[i], up[i - 1]) << i;  // a ramp stays a ramp
  EXPECT_LE(up.back(), mono.back());

  // Stereo 48 kHz to 24 kHz keeps every other frame, channels apart.
  const std::vector<float> st = {0, 10, 1, 11, 2, 12, 3, 13};
  EXPECT_EQ(zibrec_core::ResampleLinear(st, 2, 48000, 24000), (std::vector<float>{0, 10, 2, 12}));
  // Half-way points interpolate; the last frame repeats itself.
  EXPECT_EQ(zibrec_core::ResampleLinear(std::vector<float>{0, 1}, 1, 1, 2), (std::vector<float>{0, 0.5f, 1, 1}));
  EXPECT_EQ(zibrec_core::ResampleLinear(st, 2, 48000, 48000), st);

  // In turn: no channels, a zero source rate, a negative target rate, less than one stereo frame,
  // and no samples.
  struct Bad {
    std::vector<float> in;
    int c, src, dst;
  } bad[] = {{{1, 2}, 0, 1, 2}, {{1, 2}, 2, 0, 2}, {{1, 2}, 2, 1, -1}, {{1}, 2, 1, 2}, {{}, 1, 44100, 48000}};
  for (const auto& b : bad) EXPECT_TRUE(zibrec_core::ResampleLinear(b.in, b.c, b.src, b.dst).empty());
}

TEST(Sound, ToStereoAndDriftTrim) {
  EXPECT_EQ(zibrec_core::ToStereo(std::vector<float>{1, 2, 3}, 1), (std::vector<float>{1, 1, 2, 2, 3, 3}));
  // Seven samples of three channels hold two whole frames; the seventh sample is left out along
  // with each frame's third channel.
  EXPECT_EQ(zibrec_core::ToStereo(std::vector<float>{1, 2, 3, 4, 5, 6, 7}, 3), (std::vector<float>{1, 2, 4, 5}));
  // Two-channel input is copied as it stands, so an odd trailing sample stays.
  EXPECT_EQ(zibrec_core::ToStereo(std::vector<float>{1, 2, 3}, 2), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(zibrec_core::ToStereo(std::vector<float>{1, 2}, 3).empty());
  EXPECT_TRUE(zibrec_core::ToStereo(std::vector<float>{1, 2}, 0).empty());

  // The extreme values catch a version that adds want and keep: big + big wraps to big - 1 and
  // would give 1 instead of 0.
  const size_t big = std::numeric_limits<size_t>::max();
  const size_t trims[][4] = {{100, 60, 20, 20}, {80, 60, 20, 0}, {79, 60, 20, 0}, {10, 60, 20, 0}, {big, big, big, 0},
                             {big, 1, 1, big - 2}};
  for (const auto& t : trims) EXPECT_EQ(zibrec_core::DriftTrim(t[0], t[1], t[2]), t[3]) << t[0];
}

TEST(Frames, ScaleTakesTheTopLeftSourcePixelOfEachCell) {
  // 4 x 2 source, pixel value = its index, all four bytes.
  std::vector<uint8_t> src(4 * 2 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i / 4);
  auto pixels = [](const std::vector<uint8_t>& px) {
    std::vector<int> v;
    for (size_t i = 0; i < px.size(); i += 4) v.push_back(px[i]);
    return v;
  };
  std::vector<uint8_t> half(2 * 1 * 4);
  // Column 1 of 2 reads source column 1 * 4 / 2 = 2, with no averaging of the pixels between.
  zibrec_core::ScaleBgra(src.data(), 4, 2, half.data(), 2, 1);
  EXPECT_EQ(pixels(half), (std::vector<int>{0, 2}));
  std::vector<uint8_t> up(3 * 3 * 4, 0xEE);
  zibrec_core::ScaleBgra(src.data(), 4, 2, up.data(), 3, 3);
  // Target rows 0, 1, 2 map to source rows 0, 0, 1 and the columns to 0, 1, 2, so source column 3
  // is never picked.
  EXPECT_EQ(pixels(up), (std::vector<int>{0, 1, 2, 0, 1, 2, 4, 5, 6}));
  std::vector<uint8_t> same(src.size());
  zibrec_core::ScaleBgra(src.data(), 4, 2, same.data(), 4, 2);
  EXPECT_EQ(same, src);
  std::vector<uint8_t> untouched(16, 0xAB);
  // A zero target width and a null source both return before writing, so the fill pattern must
  // survive.
  zibrec_core::ScaleBgra(src.data(), 4, 2, untouched.data(), 0, 2);
  zibrec_core::ScaleBgra(nullptr, 4, 2, untouched.data(), 2, 2);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xAB));
}

TEST(Frames, MeanLumaWeighsChannelsBt601) {
  // Red is the third byte of a pixel. The alpha of 255 must not count, or the mean would rise.
  const uint8_t bgra[] = {0, 0, 255, 255, 0, 255, 0, 255};  // red, green
  EXPECT_DOUBLE_EQ(zibrec_core::MeanLuma(bgra, 2, 1), (0.299 * 255 + 0.587 * 255) / 2);
  const uint8_t bgr[] = {255, 0, 0, 255, 255, 255};  // blue, white
  EXPECT_DOUBLE_EQ(zibrec_core::MeanLuma24(bgr, 2, 1), (0.114 * 255 + 255 * (0.299 + 0.587 + 0.114)) / 2);
  EXPECT_EQ(zibrec_core::MeanLuma(nullptr, 2, 1), 0);
  EXPECT_EQ(zibrec_core::MeanLuma(bgra, 0, 1), 0);
}

TEST(RecName, DateTimeAndCount) {
  EXPECT_EQ(zibrec_core::RecName(2024, 3, 7, 9, 5, 2, 1), "2024-03-07_090502.mp4");
  EXPECT_EQ(zibrec_core::RecName(2024, 3, 7, 9, 5, 2, 0), "2024-03-07_090502.mp4");
  EXPECT_EQ(zibrec_core::RecName(2024, 3, 7, 9, 5, 2, 2), "2024-03-07_090502_2.mp4");
  // A two-digit count is written without padding, unlike the date and time parts.
  EXPECT_EQ(zibrec_core::RecName(1999, 12, 31, 23, 59, 59, 10), "1999-12-31_235959_10.mp4");
}

TEST(ClockText, MinutesThenHoursAcrossDays) {
  // 59999 and 3599999 show that parts are cut off, not rounded up. Hours don't wrap at a day, and
  // 360000000000 ms is 100000 hours, from a millisecond value beyond 32 bits.
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {
      {-5, "00:00"},           {0, "00:00"},           {999, "00:00"},          {59999, "00:59"},
      {65000, "01:05"},        {425000, "07:05"},      {3599999, "59:59"},      {3600000, "1:00:00"},
      {3723000, "1:02:03"},    {36000000, "10:00:00"}, {86399999, "23:59:59"},  {86400000, "24:00:00"},
      {360000000000, "100000:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(zibrec_core::ClockText(c.ms), c.want) << c.ms;
}

TEST(LeftText, PicksTheTwoLargestUnits) {
  // The expected texts are Korean, so the test stops here if the language variable couldn't be
  // set.
  ASSERT_TRUE(kKorean);
  // Values sit on both sides of each unit change. Units below the two shown are dropped: 86399 s
  // reads as 23 hours 59 minutes, without its 59 seconds. A zero second unit is still written.
  struct Case {
    int64_t s;
    const char* want;
  } cases[] = {
      {-3, "0초"},           {0, "0초"},          {59, "59초"},          {60, "1분 0초"},
      {3599, "59분 59초"},   {3600, "1시간 0분"}, {86399, "23시간 59분"}, {86400, "1일 0시간"},
      {90061, "1일 1시간"},  {8640000, "100일 0시간"},
  };
  for (const auto& c : cases) EXPECT_EQ(zibrec_core::LeftText(c.s), c.want) << c.s;
}

}  // namespace
