/*
 * Checks the capture rectangles, the pixel conversion and the colour counting with small inputs
 * whose results can be worked out by hand. Most tests run a table of cases through one loop and
 * print the failing input. The tables lean on the edges: touching sides, coordinates near the
 * 32-bit limits, short strides and areas reaching outside the image.
 */
#include <zibcore/capture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zibcore::Rect;

TEST(ClampTo, KeepsOnlyThePartInsideTheBounds) {
  const Rect bounds{0, 0, 100, 50};
  struct Case {
    Rect r;
    Rect want;
  } cases[] = {
      {{10, 10, 20, 20}, {10, 10, 20, 20}},
      {{-10, -5, 30, 20}, {0, 0, 20, 15}},
      {{90, 40, 50, 50}, {90, 40, 10, 10}},
      {{100, 0, 10, 10}, {}},   // touches the right edge only
      {{0, -10, 10, 10}, {}},   // touches the top edge only
      {{5, 5, 0, 10}, {}},
      {{200, 200, 5, 5}, {}},
      {{INT32_MAX - 1, 0, INT32_MAX, 10}, {}},
      {{-2000000000, -2000000000, 2100000000, 2100000000}, {0, 0, 100, 50}},
  };
  // The last case runs from -2000000000 to 100000000 on both axes, so it covers the bounds
  // completely and the bounds themselves come back.
  for (const auto& c : cases) {
    EXPECT_EQ(zibcore::ClampTo(c.r, bounds), c.want) << c.r.x << "," << c.r.y;
    EXPECT_EQ(zibcore::Intersect(c.r, bounds), c.want);
  }
}

TEST(FixedBox, CentresOnTheMouseAndStaysOnTheScreen) {
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    int32_t cx, cy, w, h;
    Rect want;
  } cases[] = {
      {960, 540, 640, 480, {640, 300, 640, 480}},
      {10, 10, 640, 480, {0, 0, 640, 480}},
      {1915, 540, 100, 100, {1820, 490, 100, 100}},
      {500, 1079, 100, 101, {450, 979, 100, 101}},
      {100, 100, 5, 5, {96, 96, 8, 8}},
      {100, 100, 9, 8, {96, 96, 9, 8}},
      {100, 100, 4000, 3000, {0, 0, 1920, 1080}},
  };
  // At cx = 1915 a side of 100 would start at 1865 and end at 1965, so it is moved back to 1820.
  // Sides 9 and 8 both have a half of 4, so both start at 96.
  for (const auto& c : cases) {
    EXPECT_EQ(zibcore::FixedBox(c.cx, c.cy, c.w, c.h, screen), c.want) << c.cx << "," << c.cy;
  }
  // A screen that does not start at the origin.
  EXPECT_EQ(zibcore::FixedBox(0, 0, 100, 100, {1920, 200, 1280, 1024}),
            (Rect{1920, 200, 100, 100}));
}

TEST(BgraToRgb, SwapsChannelsDropsAlphaAndSkipsRowPadding) {
  // Two rows of two pixels, each row padded with 3 bytes that must be ignored.
  const std::vector<uint8_t> src = {1, 2, 3, 9, 4, 5, 6, 9, 77, 77, 77,
                                    7, 8, 9, 0, 10, 11, 12, 255, 77, 77, 77};
  // Starts with a stale byte to show that old content is replaced, not appended to.
  std::vector<uint8_t> out = {42};
  zibcore::BgraToRgb(src.data(), 2, 2, 11, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

  const struct {
    const uint8_t* p;
    int32_t w, h;
    size_t stride;
  } refused[] = {
      {src.data(), 2, 1, 7},  // one byte short of 4 * w
      {nullptr, 2, 1, 8},
      {src.data(), 0, 1, 8},
      {src.data(), 2, -1, 8},
  };
  for (const auto& r : refused) {
    // Refilled for each case; otherwise a refusal that left `out` alone would pass because of the
    // case before it.
    out = {1, 2, 3};
    zibcore::BgraToRgb(r.p, r.w, r.h, r.stride, out);
    EXPECT_TRUE(out.empty()) << r.w << "x" << r.h << " stride " << r.stride;
  }
}

TEST(SmallRectHelpers, FromPointsBigEnoughAndDibStride) {
  EXPECT_EQ(zibcore::FromPoints(30, 5, 10, 20), (Rect{10, 5, 20, 15}));
  EXPECT_EQ(zibcore::FromPoints(3, 3, 3, 3), (Rect{3, 3, 0, 0}));
  EXPECT_TRUE(zibcore::BigEnough({0, 0, 3, 3}));
  EXPECT_FALSE(zibcore::BigEnough({0, 0, 3, 2}));
  EXPECT_FALSE(zibcore::BigEnough({0, 0, 2, 30}));
  // Widths 3 and 4 share a stride of 12: 9 + 3 is already a multiple of 4, and 12 + 3 = 15 rounds
  // down to 12.
  const struct {
    int32_t w;
    int64_t want;
  } strides[] = {{-4, 0}, {0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {640, 1920}};
  for (const auto& s : strides) EXPECT_EQ(zibcore::DibStride24(s.w), s.want) << s.w;
}

TEST(CountNearColor, CountsWholeTriplesWithinTheTolerance) {
  // Against (10, 20, 30) the second triple is off by 2, 2 and 3, the third by 10 in blue alone.
  // Tolerances 0, 3 and 10 therefore count 1, 2 and 3 triples.
  const std::vector<uint8_t> buf = {10, 20, 30, 12, 18, 33, 10, 20, 40, 10, 20};  // 3 triples + 2
  EXPECT_EQ(zibcore::CountNearColor(buf.data(), buf.size(), 10, 20, 30, 0), 1u);
  EXPECT_EQ(zibcore::CountNearColor(buf.data(), buf.size(), 10, 20, 30, 3), 2u);
  EXPECT_EQ(zibcore::CountNearColor(buf.data(), buf.size(), 10, 20, 30, 10), 3u);
  EXPECT_EQ(zibcore::CountNearColor(buf.data(), buf.size(), 10, 20, 30, -5), 1u);
  EXPECT_EQ(zibcore::CountNearColor(nullptr, 9, 10, 20, 30, 5), 0u);
}

TEST(CountNearColor, InsideARectangleClippedToTheImage) {
  // 4 x 3 image, black except a red column at x = 3.
  std::vector<uint8_t> img(4 * 3 * 3, 0);
  // Sets the first byte of pixel (3, y), which is its red channel.
  for (int y = 0; y < 3; ++y) img[(y * 4 + 3) * 3] = 255;
  EXPECT_EQ(zibcore::CountNearColorIn(img.data(), 4, 3, {0, 0, 4, 3}, 255, 0, 0, 0), 3u);
  // Clipping leaves columns 2 to 3 and rows 1 to 2, so two of the three red pixels count.
  EXPECT_EQ(zibcore::CountNearColorIn(img.data(), 4, 3, {2, 1, 50, 50}, 255, 0, 0, 0), 2u);
  // From -5, seven pixels reach up to column and row 1, which leaves a 2 x 2 black corner.
  EXPECT_EQ(zibcore::CountNearColorIn(img.data(), 4, 3, {-5, -5, 7, 7}, 0, 0, 0, 0), 4u);
  EXPECT_EQ(zibcore::CountNearColorIn(img.data(), 4, 3, {0, 0, 0, 3}, 0, 0, 0, 0), 0u);
  EXPECT_EQ(zibcore::CountNearColorIn(img.data(), 0, 3, {0, 0, 4, 3}, 0, 0, 0, 0), 0u);
  EXPECT_EQ(zibcore::CountNearColorIn(nullptr, 4, 3, {0, 0, 4, 3}, 0, 0, 0, 0), 0u);
}

}  // namespace
