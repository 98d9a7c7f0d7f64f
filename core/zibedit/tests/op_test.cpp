/*
 * Checks the geometry that surrounds a drawing operation: the box it paints, the canvas it needs,
 * whether it changes the image at all, the preview rectangle, and how a keep box follows a
 * reframe. The larger tests are tables that build an Op with MakeOp or TextOp and compare the
 * result exactly, so a changed margin or limit shows up as a single failing case. Text needs a
 * rasteriser to be measured; FakeRaster takes that role, with a size easy to compute by hand, a
 * call count and ways to give a bad answer.
 */
#include <zibedit/op.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "test_util.h"

namespace {

using zibedit::Box;
using zibedit::Frame;
using zibedit::Op;
using zibedit::Tool;
using zibtest::FakeRaster;
using zibtest::MakeOp;
using zibtest::Solid;
using zibtest::TextOp;

TEST(Op, DefaultsAndToolClasses) {
  const Op op;
  EXPECT_EQ(op.tool, Tool::none);
  EXPECT_EQ(op.color, (zibedit::Color{229, 57, 53}));
  EXPECT_EQ(op.width, 4);
  EXPECT_EQ(op.textPx, 24);
  EXPECT_FALSE(op.fill);
  EXPECT_EQ(op.textW + op.textH, 0);
  EXPECT_EQ(op.id, 0u);
  // The masks below are indexed by tool number, so the numbering is pinned first.
  EXPECT_EQ(static_cast<uint32_t>(Tool::redact), 15u);
  uint32_t grows = 0, selectable = 0;
  // Running to 39 also passes numbers beyond redact; the expected masks have no bit above 15, so
  // those must be in neither class.
  for (uint32_t t = 0; t < 40; ++t) {
    if (zibedit::Grows(static_cast<Tool>(t))) grows |= 1u << t;
    if (zibedit::Selectable(static_cast<Tool>(t))) selectable |= 1u << t;
  }
  // 0x779E leaves out bits 0, 5, 6, 11 and 15, the last of them redact.
  EXPECT_EQ(grows, 0x779Eu);
  EXPECT_EQ(selectable, 0xFFFFu & ~((1u << 0) | (1u << 6) | (1u << 11)));
}

// Points are inclusive and boxes half-open, so a bare point at 10 ends at 11. Pen margins are
// width / 2: width 3 turns x 0..10 into a box from -1 to 12. The ellipse adds nothing until it is
// too thin, as in the flat case, where width 5 adds 2 on each side. The marker cases fit a margin
// of 2 * width, with 0 counted as 1.
TEST(Extent, MarginsByTool) {
  struct Case {
    const char* what;
    Op op;
    Box want;
  } cases[] = {
      {"pen w1 line", MakeOp(Tool::pen, {{0, 5}, {10, 5}}, 1), {0, 5, 11, 6}},
      {"pen w3", MakeOp(Tool::pen, {{0, 5}, {10, 5}}, 3), {-1, 4, 12, 7}},
      {"pen one point", MakeOp(Tool::pen, {{7, 7}}, 4), {5, 5, 10, 10}},
      {"line needs two", MakeOp(Tool::line, {{7, 7}}, 4), {}},
      {"line w0", MakeOp(Tool::line, {{0, 0}, {3, 4}}, 0), {0, 0, 4, 5}},
      {"marker", MakeOp(Tool::marker, {{10, 10}}, 3), {4, 4, 17, 17}},
      {"marker w0", MakeOp(Tool::marker, {{10, 10}, {12, 10}}, 0), {8, 8, 15, 13}},
      {"eraser w4", MakeOp(Tool::eraser, {{10, 10}, {20, 10}}, 4), {7, 7, 24, 14}},
      {"eraser one point", MakeOp(Tool::eraser, {{10, 10}}, 3), {8, 8, 13, 13}},
      {"rect", MakeOp(Tool::rect, {{30, 20}, {10, 40}}, 8), {10, 20, 31, 41}},
      {"rect one point", MakeOp(Tool::rect, {{30, 20}}, 8), {}},
      {"rect all points count", MakeOp(Tool::rect, {{0, 0}, {5, 5}, {9, -3}}), {0, -3, 10, 6}},
      {"ellipse", MakeOp(Tool::ellipse, {{0, 0}, {10, 6}}, 5), {0, 0, 11, 7}},
      {"ellipse flat", MakeOp(Tool::ellipse, {{0, 3}, {10, 3}}, 5), {-2, 1, 13, 6}},
      {"triangle", MakeOp(Tool::triangle, {{0, 0}, {2, 2}}, 6), {0, 0, 3, 3}},
      {"triangle thin", MakeOp(Tool::triangle, {{0, 0}, {1, 9}}, 6), {-3, -3, 5, 13}},
      {"polygon thin", MakeOp(Tool::polygon, {{0, 0}, {9, 1}}, 1), {0, 0, 10, 2}},
      {"cloud", MakeOp(Tool::cloud, {{0, 0}, {4, 4}}, 6), {0, 0, 5, 5}},
      {"cloud small", MakeOp(Tool::cloud, {{0, 0}, {3, 9}}, 6), {-3, -3, 7, 13}},
      {"balloon short", MakeOp(Tool::balloon, {{0, 0}, {120, 3}}, 1), {0, 0, 121, 12}},
      {"balloon tall", MakeOp(Tool::balloon, {{0, 0}, {120, 40}}, 1), {0, 0, 121, 51}},
      {"arrow", MakeOp(Tool::arrow, {{0, 0}, {100, 0}}, 4), {-2, -12, 101, 13}},
      {"arrow short", MakeOp(Tool::arrow, {{5, 5}, {5, 5}}, 4), {3, 3, 8, 8}},
      {"mosaic", MakeOp(Tool::mosaic, {{5, 5}, {0, 0}}, 40), {0, 0, 6, 6}},
      {"redact", MakeOp(Tool::redact, {{5, 5}, {0, 0}}, 40), {0, 0, 6, 6}},
      {"none", MakeOp(Tool::none, {{5, 5}, {0, 0}}), {0, 0, 6, 6}},
      {"no points", MakeOp(Tool::pen, {}), {}},
  };
  // The arrow of width 4 reaches 12 to each side of its line but adds nothing past its end at x
  // 100. Balloons add room below, 8 for a height span of 3 and 10 for 40. No case here is text, so
  // an empty rasteriser will do.
  for (const auto& c : cases) EXPECT_EQ(zibedit::Extent(c.op, {}), c.want) << c.what;
}

TEST(Extent, TextUsesTheStoredOrMeasuredSize) {
  FakeRaster good;
  Op t = TextOp({10, 20}, L"abc", 16);
  // Three characters at 16 px measure 6 x 16 in the fake, which puts the far corner at (16, 36).
  EXPECT_EQ(zibedit::Extent(t, good.Fn()), (Box{10, 20, 16, 36}));
  EXPECT_EQ(zibedit::Extent(t, {}), Box{});
  FakeRaster wrongLength;
  // A mask one byte longer than w * h is treated as no answer, so the extent is empty.
  wrongLength.extraBytes = 1;
  EXPECT_EQ(zibedit::Extent(t, wrongLength.Fn()), Box{});
  FakeRaster refuses;
  refuses.answer = false;
  EXPECT_EQ(zibedit::Extent(t, refuses.Fn()), Box{});

  t.textW = 50;
  t.textH = 9;
  good.calls = 0;
  EXPECT_EQ(zibedit::Extent(t, good.Fn()), (Box{10, 20, 60, 29}));
  EXPECT_EQ(good.calls, 0);  // the stored size answers
  // Empty text wins over the stored 50 x 9 size.
  t.text.clear();
  EXPECT_EQ(zibedit::Extent(t, good.Fn()), Box{});
}

TEST(TextSize, StampMeasuresOnceAndOnlyAWellFormedAnswer) {
  FakeRaster good;
  Op t = TextOp({0, 0}, L"ab", 10);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(zibedit::TextSize(t, good.Fn(), w, h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(t.textW, 0);  // not stored

  zibedit::StampTextSize(t, good.Fn());
  EXPECT_EQ(t.textW, 4);
  EXPECT_EQ(t.textH, 10);
  good.calls = 0;
  // textW and textH are set by now, so the second stamp must not ask the rasteriser again.
  zibedit::StampTextSize(t, good.Fn());
  EXPECT_EQ(good.calls, 0);

  FakeRaster bad;
  // 39 mask bytes for 4 x 10 cells: the size is not stored and TextSize fails.
  bad.extraBytes = -1;
  Op u = TextOp({0, 0}, L"ab", 10);
  zibedit::StampTextSize(u, bad.Fn());
  EXPECT_EQ(u.textW, 0);
  EXPECT_FALSE(zibedit::TextSize(u, bad.Fn(), w, h));

  Op notText = MakeOp(Tool::rect, {{0, 0}, {5, 5}});
  // Text on an op of another tool must not earn it a size.
  notText.text = L"x";
  zibedit::StampTextSize(notText, good.Fn());
  EXPECT_EQ(notText.textW, 0);
}

// A frame holds the shift of the old content, then the new size. A mark reaching x = -20 gives a
// shift of 20 and a width of 100 + 20. Growth is refused as a whole, not cut down, beyond a side
// of 16384 or 40,000,000 pixels: 8000 x 5000 passes, 8000 x 5001 does not. The span of the
// far-away line does not fit in 32 bits, so it cannot be taken as a plain int32_t difference.
TEST(FrameOf, GrowsTheCanvasToTheUnionWithTheMark) {
  struct Case {
    const char* what;
    Op op;
    Frame want;
  } cases[] = {
      {"inside", MakeOp(Tool::rect, {{10, 10}, {20, 20}}), {0, 0, 100, 100, false}},
      {"right", MakeOp(Tool::rect, {{90, 90}, {120, 95}}), {0, 0, 121, 100, true}},
      {"left", MakeOp(Tool::rect, {{-20, 10}, {10, 20}}), {20, 0, 120, 100, true}},
      {"top left", MakeOp(Tool::pen, {{-3, -7}}, 1), {3, 7, 103, 107, true}},
      {"touches the far edge", MakeOp(Tool::rect, {{0, 0}, {99, 99}}), {0, 0, 100, 100, false}},
      {"marker past the edge", MakeOp(Tool::marker, {{99, 50}}, 1), {0, 0, 102, 100, true}},
      {"side of 16384", MakeOp(Tool::rect, {{0, 0}, {16383, 10}}), {0, 0, 16384, 100, true}},
      {"side of 16385", MakeOp(Tool::rect, {{0, 0}, {16384, 10}}), {0, 0, 100, 100, false}},
      {"area over 40M", MakeOp(Tool::rect, {{0, 0}, {7999, 5000}}), {0, 0, 100, 100, false}},
      {"area of 40M", MakeOp(Tool::rect, {{0, 0}, {7999, 4999}}), {0, 0, 8000, 5000, true}},
      {"far away", MakeOp(Tool::line, {{INT32_MIN, INT32_MIN}, {INT32_MAX, 0}}, INT32_MAX),
       {0, 0, 100, 100, false}},
      {"mosaic never grows", MakeOp(Tool::mosaic, {{-50, -50}, {200, 200}}),
       {0, 0, 100, 100, false}},
      {"redact never grows", MakeOp(Tool::redact, {{-50, -50}, {200, 200}}),
       {0, 0, 100, 100, false}},
      {"eraser never grows", MakeOp(Tool::eraser, {{-50, -50}, {200, 200}}),
       {0, 0, 100, 100, false}},
      {"unknown tool", MakeOp(static_cast<Tool>(99), {{-50, -50}, {200, 200}}),
       {0, 0, 100, 100, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(zibedit::FrameOf(100, 100, c.op, {}), c.want) << c.what;

  FakeRaster good;
  // The text covers (-5, -5) to (1, 5), so just the left and top grow, by 5 each.
  EXPECT_EQ(zibedit::FrameOf(100, 100, TextOp({-5, -5}, L"abc", 10), good.Fn()),
            (Frame{5, 5, 105, 105, true}));
}

// Corners are inclusive: x 10..16 is 7 wide and refused, 10..17 is 8 wide and passes. The
// rectangle is clipped to the image, so {210, 160} to {10, 10} ends at pixel 99 and gives 90 x 90.
// A crop that would keep the whole image reports no change.
TEST(FrameOf, CropKeepsTheInclusiveRectangleOfAtLeast8By8) {
  struct Case {
    Op op;
    Frame want;
  } cases[] = {
      {MakeOp(Tool::crop, {{10, 10}, {16, 50}}), {0, 0, 100, 100, false}},
      {MakeOp(Tool::crop, {{10, 10}, {17, 50}}), {-10, -10, 8, 41, true}},
      {MakeOp(Tool::crop, {{210, 160}, {10, 10}}), {-10, -10, 90, 90, true}},
      {MakeOp(Tool::crop, {{-5, -5}, {300, 300}}), {0, 0, 100, 100, false}},
      {MakeOp(Tool::crop, {{0, 0}, {99, 99}}), {0, 0, 100, 100, false}},
      {MakeOp(Tool::crop, {{0, 0}, {98, 99}}), {0, 0, 99, 100, true}},
      {MakeOp(Tool::crop, {{10, 10}}), {0, 0, 100, 100, false}},
  };
  for (const auto& c : cases) {
    // The message reads pts[0], so each case needs at least one point.
    EXPECT_EQ(zibedit::FrameOf(100, 100, c.op, {}), c.want)
        << c.op.pts[0].x << "," << c.op.pts[0].y;
  }
  EXPECT_EQ(zibedit::FrameOf(400, 300, MakeOp(Tool::crop, {{10, 10}, {210, 160}}), {}),
            (Frame{-10, -10, 201, 151, true}));
}

// A rect or text wholly outside the image still counts if the canvas may grow to reach it; mosaic,
// redact and eraser have to overlap the image. The redact box ends at x = -1, one pixel short of
// it. Text at (5000, 5000) needs 5002 x 5024, which is under the area limit.
TEST(Affects, OnlyPushesWhatChangesTheImage) {
  const zibedit::Image img = Solid(100, 100, {255, 255, 255});
  FakeRaster good;
  FakeRaster bad;
  bad.extraBytes = 3;
  struct Case {
    const char* what;
    Op op;
    bool want;
  } cases[] = {
      {"rect inside", MakeOp(Tool::rect, {{10, 10}, {20, 20}}), true},
      {"rect wholly outside grows", MakeOp(Tool::rect, {{200, 10}, {220, 20}}), true},
      {"rect too far to grow", MakeOp(Tool::rect, {{20000, 10}, {20010, 20}}), false},
      {"rect one point", MakeOp(Tool::rect, {{10, 10}}), false},
      {"mosaic outside", MakeOp(Tool::mosaic, {{200, 200}, {300, 300}}), false},
      {"mosaic overlapping", MakeOp(Tool::mosaic, {{90, 90}, {300, 300}}), true},
      {"redact outside", MakeOp(Tool::redact, {{-30, 0}, {-1, 10}}), false},
      {"eraser inside", MakeOp(Tool::eraser, {{50, 50}, {60, 60}}), true},
      {"eraser click", MakeOp(Tool::eraser, {{50, 50}}), true},
      {"eraser outside", MakeOp(Tool::eraser, {{500, 50}, {600, 60}}), false},
      {"crop", MakeOp(Tool::crop, {{10, 10}, {50, 50}}), true},
      {"crop too small", MakeOp(Tool::crop, {{10, 10}, {12, 50}}), false},
      {"none", MakeOp(Tool::none, {{10, 10}, {20, 20}}), true},
      {"no points", MakeOp(Tool::pen, {}), false},
      {"text far outside", TextOp({5000, 5000}, L"a"), true},
      {"text empty", TextOp({5, 5}, L""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(zibedit::Affects(img, c.op, good.Fn()), c.want) << c.what;
  EXPECT_FALSE(zibedit::Affects(img, TextOp({5, 5}, L"abc"), bad.Fn()));
  EXPECT_FALSE(zibedit::Affects(img, TextOp({5, 5}, L"abc"), {}));
  EXPECT_FALSE(zibedit::Affects(zibedit::Image{}, MakeOp(Tool::rect, {{1, 1}, {5, 5}}), {}));
}

// Preview boxes are looser than Extent: a pen of width 4 gets 6 pixels on each side here against 2
// there. Text gets 1 before and 2 after, so four characters end at 10 + 8 + 2 = 20 across. The
// result is cut to the image, and a crop covers it whole.
TEST(Bounds, PreviewRectangleClampedToTheImage) {
  const zibedit::Image img = Solid(200, 100, {255, 255, 255});
  FakeRaster good;
  struct Case {
    const char* what;
    Op op;
    Box want;
  } cases[] = {
      {"pen", MakeOp(Tool::pen, {{50, 50}, {60, 55}}, 4), {44, 44, 67, 62}},
      {"marker", MakeOp(Tool::marker, {{50, 50}}, 3), {36, 36, 65, 65}},
      {"arrow", MakeOp(Tool::arrow, {{50, 50}, {60, 50}}, 2), {30, 30, 81, 71}},
      {"balloon", MakeOp(Tool::balloon, {{10, 10}, {40, 20}}, 1), {7, 7, 44, 32}},
      {"clamped", MakeOp(Tool::rect, {{-50, -50}, {300, 300}}, 1), {0, 0, 200, 100}},
      {"crop", MakeOp(Tool::crop, {{10, 10}, {20, 20}}), {0, 0, 200, 100}},
      {"text", TextOp({10, 10}, L"abcd", 20), {9, 9, 20, 32}},
      {"no points", MakeOp(Tool::pen, {}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(zibedit::Bounds(img, c.op, good.Fn()), c.want) << c.what;

  // The stored size is not used: the rasteriser is asked every time.
  Op t = TextOp({10, 10}, L"abcd", 20);
  t.textW = 90;
  t.textH = 90;
  good.calls = 0;
  EXPECT_EQ(zibedit::Bounds(img, t, good.Fn()), (Box{9, 9, 20, 32}));
  EXPECT_EQ(good.calls, 1);
  // Without a rasteriser the text counts as 0 x 0 and just the padding is left.
  EXPECT_EQ(zibedit::Bounds(img, t, {}), (Box{9, 9, 12, 12}));
}

// The box is shifted by the frame's first two numbers and cut to the new size: {0, 0, 100, 100}
// moved by -10 is -10..90 and becomes {0, 0, 40, 30}. Nothing left gives Box{}, and a false flag
// returns the box as given, even beyond the 1 x 1 size.
TEST(KeepAfter, MovesAndClampsTheBox) {
  EXPECT_EQ(zibedit::KeepAfter({0, 0, 100, 100}, {20, 0, 120, 100, true}), (Box{20, 0, 120, 100}));
  EXPECT_EQ(zibedit::KeepAfter({0, 0, 100, 100}, {-10, -10, 40, 30, true}), (Box{0, 0, 40, 30}));
  EXPECT_EQ(zibedit::KeepAfter({0, 0, 10, 10}, {-50, -50, 40, 30, true}), Box{});
  EXPECT_EQ(zibedit::KeepAfter({3, 4, 5, 6}, {9, 9, 1, 1, false}), (Box{3, 4, 5, 6}));
}

}  // namespace
