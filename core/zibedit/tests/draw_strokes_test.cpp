// Pixel checks of the stroke and shape tools, on white images with black ink.
#include <zibedit/draw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "test_util.h"

namespace {

using zibedit::Color;
using zibedit::Frame;
using zibedit::Image;
using zibedit::Op;
using zibedit::Pt;
using zibedit::Tool;
using zibtest::At;
using zibtest::CountNot;
using zibtest::Ink;
using zibtest::MakeOp;
using zibtest::Solid;

constexpr Color kWhite{255, 255, 255};

// Draws one op on a white canvas. The result is larger than w x h if the canvas grew, so a caller
// that relies on fixed coordinates should ask for the frame and check it.
Image Drawn(int32_t w, int32_t h, const Op& op, Frame* frame = nullptr) {
  Image img = Solid(w, h, kWhite);
  const Frame f = zibedit::Apply(img, op, {});
  if (frame) *frame = f;
  return img;
}

// The painted and clear lists are samples; where ink is given, it pins the total as well, so stray
// pixels elsewhere also show up.
struct PixelCase {
  const char* what;
  Op op;
  int32_t w, h;
  int ink;                       // painted pixels, -1 for not checked
  std::vector<Pt> painted, clear;
};

// Growth is ruled out first because it could shift the canvas and make the listed coordinates
// wrong. The fatal check leaves just this function, so the remaining cases of the table still run.
void CheckPixels(const PixelCase& c) {
  Frame f;
  const Image img = Drawn(c.w, c.h, c.op, &f);
  ASSERT_FALSE(f.changed) << c.what;
  if (c.ink >= 0) {
    EXPECT_EQ(CountNot(img, kWhite), c.ink) << c.what;
  }
  for (const Pt& p : c.painted) EXPECT_TRUE(Ink(img, p.x, p.y)) << c.what << " (" << p.x << "," << p.y << ")";
  for (const Pt& p : c.clear) EXPECT_FALSE(Ink(img, p.x, p.y)) << c.what << " (" << p.x << "," << p.y << ")";
}

TEST(DrawSegment, PenAndLineEndsAndWidths) {
  // The counts follow from the radius. A dot of width 4 has radius 2 and covers the 13 offsets
  // with dx * dx + dy * dy <= 4. The line of width 3 has 21 columns of 3 pixels plus 3 at each
  // end, 69; with width 2 the ends add one pixel each, 65. The polyline has 7 pixels across and 7
  // more down, its corner counted once.
  const PixelCase cases[] = {
      {"pen dot w1", MakeOp(Tool::pen, {{10, 10}}, 1), 30, 30, 1, {{10, 10}}, {{11, 10}, {10, 9}}},
      {"pen dot w4", MakeOp(Tool::pen, {{10, 10}}, 4), 30, 30, 13,
       {{8, 10}, {12, 10}, {10, 8}, {10, 12}, {9, 9}, {11, 11}}, {{8, 9}, {12, 11}, {9, 12}}},
      {"pen dot w0 is one pixel", MakeOp(Tool::pen, {{3, 3}}, 0), 8, 8, 1, {{3, 3}}, {}},
      // Radius 1.5: three rows, ends rounded by the radius.
      {"line w3", MakeOp(Tool::line, {{1, 10}, {21, 10}}, 3), 40, 30, 69,
       {{0, 9}, {22, 9}, {22, 11}, {0, 11}}, {{23, 10}, {5, 8}, {5, 12}}},
      // Radius 1: three rows, and the ends reach one pixel further only on the axis.
      {"line w2", MakeOp(Tool::line, {{1, 10}, {21, 10}}, 2), 40, 30, 65,
       {{22, 10}, {0, 10}, {21, 9}, {21, 11}}, {{22, 9}, {0, 11}, {5, 8}, {5, 12}, {23, 10}}},
      // Within half a pixel of the mathematical line: sometimes two pixels in a column.
      {"diagonal w1", MakeOp(Tool::line, {{2, 2}, {12, 7}}, 1), 20, 20, -1,
       {{2, 2}, {12, 7}, {3, 2}, {3, 3}, {4, 3}}, {{3, 4}, {2, 3}, {13, 7}}},
      {"pen polyline", MakeOp(Tool::pen, {{2, 2}, {8, 2}, {8, 9}}, 1), 20, 20, 14,
       {{5, 2}, {8, 5}}, {{9, 9}, {1, 2}}},
      {"line one point draws nothing", MakeOp(Tool::line, {{5, 5}}, 3), 20, 20, 0, {}, {}},
  };
  for (const auto& c : cases) CheckPixels(c);
}

TEST(DrawRect, OutlineBandInsideTheCornersAndFill) {
  // Both corners are painted. Width 3 on a 10 x 10 box leaves a 4 x 4 hole, 100 - 16 = 84; at
  // width 5 the bands meet and all 100 are painted. The reversed box is 8 x 6 with a 6 x 4 hole,
  // 24.
  const PixelCase cases[] = {
      {"outline w3", MakeOp(Tool::rect, {{0, 0}, {9, 9}}, 3), 20, 20, 84,
       {{0, 0}, {9, 9}, {2, 5}, {7, 5}, {5, 2}, {5, 7}}, {{3, 3}, {6, 6}, {3, 6}, {10, 5}}},
      {"outline w5 fills", MakeOp(Tool::rect, {{0, 0}, {9, 9}}, 5), 20, 20, 100, {{4, 5}}, {}},
      {"outline w1 reversed corners", MakeOp(Tool::rect, {{9, 9}, {2, 4}}, 1), 20, 20, 24,
       {{2, 4}, {9, 4}, {2, 9}, {9, 9}}, {{3, 5}, {8, 8}}},
      {"outline w0 counts as 1", MakeOp(Tool::rect, {{9, 9}, {2, 4}}, 0), 20, 20, 24, {}, {}},
      {"fill", MakeOp(Tool::rect, {{3, 3}, {5, 7}}, 1, true), 20, 20, 15, {{3, 3}, {5, 7}},
       {{6, 7}, {3, 8}}},
  };
  for (const auto& c : cases) CheckPixels(c);
}

TEST(DrawArrow, HeadShaftAndShortArrows) {
  // The tip's own pixel stays clear: its centre (110.5, 25.5) lies past the tip at x = 110. In the
  // capped case the shaft shrinks to a dot of radius 2 on the tail, which is why (18, 20) is
  // painted and (17, 20) is not.
  const PixelCase cases[] = {
      // Head base centre (86, 25), corners (86, 37) and (86, 13).
      {"long", MakeOp(Tool::arrow, {{10, 25}, {110, 25}}, 4), 200, 50, 672,
       {{86, 13}, {108, 24}, {108, 25}, {8, 25}, {50, 27}, {86, 36}}, {{86, 37}, {110, 25}, {50, 28}, {7, 25}}},
      // Length 10: the head is 10 long with its base centre on the tail.
      {"head capped by the length", MakeOp(Tool::arrow, {{20, 20}, {30, 20}}, 4), 50, 50, -1,
       {{20, 15}, {18, 20}, {28, 19}}, {{17, 20}, {20, 26}, {29, 20}}},
      {"shorter than a pixel is a dot", MakeOp(Tool::arrow, {{20, 20}, {20, 20}}, 4), 50, 50, 13,
       {{22, 20}}, {{23, 20}}},
  };
  for (const auto& c : cases) CheckPixels(c);

  // Pointing down-left: the head lies at the tip end.
  const Image img = Drawn(120, 120, MakeOp(Tool::arrow, {{100, 10}, {20, 90}}, 2));
  // The arrow's axis is x + y = 110. The centre of (22, 87) lies on it, 2.5 columns from the tip
  // and so within the head; (60, 50) is on the shaft.
  EXPECT_TRUE(Ink(img, 22, 87));
  EXPECT_TRUE(Ink(img, 60, 50));
  EXPECT_FALSE(Ink(img, 100, 90));
}

TEST(DrawEllipse, RingFillAndFlatBoxes) {
  // The ellipse reaches x = 20 but the centre of column 20 is at 20.5, so that column stays clear.
  // The thick ring has an inner radius of 5 - 5 = 0 in y and turns solid. The box with equal x is
  // a stroke of radius 1.5: 3 columns by 11 rows plus 3 pixels at each end, 39.
  const PixelCase cases[] = {
      {"ring w1", MakeOp(Tool::ellipse, {{0, 0}, {20, 20}}, 1), 30, 30, -1,
       {{10, 0}, {0, 10}, {19, 10}, {10, 19}}, {{10, 10}, {10, 2}, {20, 10}, {0, 0}}},
      {"fill", MakeOp(Tool::ellipse, {{0, 0}, {20, 20}}, 1, true), 30, 30, -1,
       {{10, 10}, {10, 0}}, {{0, 0}, {20, 20}}},
      {"thick ring fills", MakeOp(Tool::ellipse, {{0, 0}, {20, 10}}, 5), 30, 30, -1, {{10, 5}}, {}},
      {"same x is a segment", MakeOp(Tool::ellipse, {{5, 2}, {5, 12}}, 3), 30, 30, 39,
       {{5, 1}, {4, 12}, {6, 7}}, {{7, 7}}},
  };
  for (const auto& c : cases) CheckPixels(c);

  // The ring of width 1 lies between the radii 10 and 9 about (10, 10), sampled at centres.
  const Image ring = Drawn(30, 30, MakeOp(Tool::ellipse, {{0, 0}, {20, 20}}, 1));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      const double dx = x + 0.5 - 10, dy = y + 0.5 - 10;
      const double d2 = dx * dx + dy * dy;
      const bool want = d2 <= 100 && d2 >= 81 && x <= 20 && y <= 20;
      ASSERT_EQ(Ink(ring, x, y), want) << x << "," << y;
    }
  }
  // The filled ellipse equals the ring plus its inside.
  const Image fill = Drawn(30, 30, MakeOp(Tool::ellipse, {{0, 0}, {20, 20}}, 1, true));
  EXPECT_GT(CountNot(fill, kWhite), CountNot(ring, kWhite));
}

TEST(DrawBalloon, TailSizeOffsetAndLength) {
  // The expected tail is a triangle hanging from the body's lowest row, with its upright side at
  // tailX. Offset and width depend on the body's width, the length on its height: 120 x 40 gives
  // 120 / 6 = 20, 120 / 8 = 15 and 40 / 4 = 10, while the 2 wide body limits the tail to 2.
  struct Case {
    const char* what;
    Pt a, b;
    int32_t tailX, tailW, tailLen;
  } cases[] = {
      {"30 wide", {0, 0}, {30, 20}, 6, 6, 8},
      {"120 wide", {0, 0}, {120, 40}, 20, 15, 10},
      {"3 high", {10, 10}, {80, 13}, 21, 8, 8},  // 70 wide: offset 11, width 8
      {"2 wide", {10, 10}, {12, 40}, 10, 2, 8},
  };
  for (const auto& c : cases) {
    const Op op = MakeOp(Tool::balloon, {c.a, c.b}, 1);
    const Image img = Drawn(200, 100, op);
    const int32_t maxY = std::max(c.a.y, c.b.y);
    // The tail's first row below the body spans tailX .. tailX + tailW - 1 (just inside).
    EXPECT_TRUE(Ink(img, c.tailX, maxY + 1)) << c.what;
    EXPECT_FALSE(Ink(img, c.tailX - 1, maxY + 1)) << c.what;
    EXPECT_FALSE(Ink(img, c.tailX + c.tailW, maxY + 1)) << c.what;
    // Nothing from tailLen below the body on.
    for (int32_t y = maxY + c.tailLen; y < maxY + c.tailLen + 3; ++y) {
      for (int32_t x = 0; x < 200; ++x) ASSERT_FALSE(Ink(img, x, y)) << c.what << " " << x << "," << y;
    }
  }
  const Image img = Drawn(200, 100, MakeOp(Tool::balloon, {{0, 0}, {120, 40}}, 1));
  // Row 45 is sampled 5.5 below the body, where 45 percent of the width 15 remains: the tail
  // covers x from 20 to 26.75. By row 49 it is down to 0.75 wide.
  EXPECT_TRUE(Ink(img, 21, 45));
  EXPECT_FALSE(Ink(img, 19, 45));
  EXPECT_FALSE(Ink(img, 30, 49));
  EXPECT_FALSE(Ink(img, 60, 20));  // outline only
  EXPECT_TRUE(Ink(img, 60, 40));
  const Image filled = Drawn(200, 100, MakeOp(Tool::balloon, {{0, 0}, {120, 40}}, 1, true));
  EXPECT_TRUE(Ink(filled, 60, 20));
}

TEST(DrawMarker, MixesEachPixelOnceWithAFourTimesWiderPen) {
  Frame f;
  // Marker width 1 means radius 2, hence 13 pixels as for a pen of width 4. The ink has weight 110
  // of 255, so blue falls from 255 to 145 while red and green keep their 255.
  const Image dot = Drawn(20, 20, MakeOp(Tool::marker, {{10, 10}}, 1, false, {255, 255, 0}), &f);
  EXPECT_EQ(CountNot(dot, kWhite), 13);
  EXPECT_EQ(At(dot, 12, 10), (Color{255, 255, 145}));
  EXPECT_EQ(At(dot, 13, 10), kWhite);

  // A stroke crossing itself several times has a single colour.
  Image img = Solid(60, 60, {100, 150, 200});
  zibedit::Apply(img, MakeOp(Tool::marker, {{5, 30}, {55, 30}, {30, 5}, {30, 55}, {5, 30}}, 2,
                             false, {255, 0, 0}), {});
  // Integer division truncates each channel, giving (166, 85, 113). Mixing a pixel a second time
  // would raise red to 204, so one pixel painted twice at a crossing fails the comparison below.
  const Color mixed{(100 * 145 + 255 * 110) / 255, (150 * 145) / 255, (200 * 145) / 255};
  int n = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      const Color c = At(img, x, y);
      if (c == Color{100, 150, 200}) continue;
      ASSERT_EQ(c, mixed) << x << "," << y;
      ++n;
    }
  }
  // Without a minimum count the loop would also pass if nothing had been painted.
  EXPECT_GT(n, 400);
}

TEST(DrawShapes, PolygonCloudAndTriangleGeometry) {
  // The hexagon's count is its area: 52 x 20 for the middle plus two triangles of 260, 1560. In
  // the triangle's first row the sides pass exactly through the centres 9.5 and 10.5; a centre on
  // the left side counts as inside and one on the right side does not, so (9, 0) is painted and
  // (10, 0) is clear. The three thin boxes fall below the minimum side, 2 for triangle and polygon
  // and 4 for the cloud.
  const PixelCase cases[] = {
      // Vertices (30, 0), (56, 10), (56, 30), (30, 40), (4, 30), (4, 10).
      {"hexagon fill", MakeOp(Tool::polygon, {{0, 0}, {60, 40}}, 1, true), 80, 60, 1560,
       {{4, 20}, {55, 20}, {30, 0}}, {{3, 20}, {56, 20}, {30, 40}, {5, 5}}},
      {"cloud fill", MakeOp(Tool::cloud, {{0, 0}, {100, 100}}, 1, true), 120, 120, -1,
       {{50, 98}, {5, 60}, {50, 4}}, {{50, 99}, {2, 60}, {0, 0}, {99, 99}}},
      {"triangle fill points up", MakeOp(Tool::triangle, {{0, 0}, {20, 10}}, 1, true), 40, 40, -1,
       {{9, 0}, {1, 9}, {18, 9}}, {{10, 0}, {0, 0}, {20, 0}, {10, 10}}},
      {"thin triangle is a segment", MakeOp(Tool::triangle, {{5, 5}, {6, 20}}, 1), 40, 40, -1,
       {{5, 5}, {6, 20}}, {{8, 12}}},
      {"thin polygon is a segment", MakeOp(Tool::polygon, {{5, 5}, {20, 6}}, 1), 40, 40, 16, {}, {}},
      {"small cloud is a segment", MakeOp(Tool::cloud, {{5, 5}, {8, 20}}, 1), 40, 40, -1,
       {{5, 5}, {8, 20}}, {{5, 20}}},
  };
  for (const auto& c : cases) CheckPixels(c);
}

TEST(DrawShapes, OutlineIsABandInsideTheShape) {
  for (Tool t : {Tool::triangle, Tool::polygon, Tool::cloud}) {
    // The fill serves as the limit for all three widths: the outline has to grow inwards from it,
    // whatever its width.
    const Image fill = Drawn(120, 120, MakeOp(t, {{10, 10}, {100, 90}}, 1, true));
    for (int w : {1, 3, 8}) {
      const Image line = Drawn(120, 120, MakeOp(t, {{10, 10}, {100, 90}}, w));
      int outside = 0;
      for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) outside += Ink(line, x, y) && !Ink(fill, x, y);
      }
      EXPECT_EQ(outside, 0) << static_cast<int>(t) << " w" << w;
      EXPECT_LT(CountNot(line, kWhite), CountNot(fill, kWhite));
    }
    // The centre of a thin outline stays clear; the rim is drawn.
    const Image thin = Drawn(120, 120, MakeOp(t, {{10, 10}, {100, 90}}, 1));
    EXPECT_FALSE(Ink(thin, 55, 60)) << static_cast<int>(t);
  }
  // A band of width 1 is the shape's pixels that touch the outside (chamfer 3): the hexagon's
  // vertical left side is one column thick.
  const Image hex = Drawn(80, 60, MakeOp(Tool::polygon, {{0, 0}, {60, 40}}, 1));
  // The hexagon runs from x = 4 to x = 56, and the last column whose centre is inside is 55.
  EXPECT_TRUE(Ink(hex, 4, 20));
  EXPECT_FALSE(Ink(hex, 5, 20));
  EXPECT_TRUE(Ink(hex, 55, 20));
  EXPECT_FALSE(Ink(hex, 54, 20));
}

TEST(DrawShapes, NoOutlineWhereTheImageEdgeCutsTheShape) {
  // Growth to the left would pass 16384 columns, so the shape is drawn clipped.
  const int32_t w = zibedit::kMaxCanvasSide;
  Frame f;
  const Image tri = Drawn(w, 60, MakeOp(Tool::triangle, {{-20, 10}, {20, 40}}, 1), &f);
  ASSERT_FALSE(f.changed);
  // Column 0 meets the slanted side above row 11 and the base below row 39, so those two rows are
  // outlined. The rows between have shape on all four straight sides, counting the part cut off at
  // the left, and stay clear.
  for (int y = 0; y < 60; ++y) EXPECT_EQ(Ink(tri, 0, y), y == 11 || y == 39) << "row " << y;

  // The hexagon spans x from -26 to 26, so its right rim is column 25 and its left rim is off the
  // image.
  const Image hex = Drawn(w, 60, MakeOp(Tool::polygon, {{-30, 5}, {30, 45}}, 1), &f);
  ASSERT_FALSE(f.changed);
  EXPECT_FALSE(Ink(hex, 0, 25));
  EXPECT_TRUE(Ink(hex, 25, 25));  // the right side is outlined
  EXPECT_FALSE(Ink(hex, 20, 25));

  const Image cloud = Drawn(w, 100, MakeOp(Tool::cloud, {{-50, 0}, {50, 99}}, 1), &f);
  ASSERT_FALSE(f.changed);
  // At x = 0 the cloud runs from about y = 2.97 to 98.01, so rows 3 and 97 are its first and last;
  // row 70 lies deep inside, next to the cut.
  EXPECT_FALSE(Ink(cloud, 0, 70));
  EXPECT_TRUE(Ink(cloud, 0, 97));  // the rim still meets the edge
  EXPECT_TRUE(Ink(cloud, 0, 3));
  EXPECT_FALSE(Ink(cloud, 0, 98));
}

TEST(DrawShapes, AShapeThatReachesTheEdgeWithoutLeavingItKeepsItsWholeOutline) {
  // The same shape one pixel further in must look the same, shifted: touching the first
  // column or row (as every shape does after the canvas grew for it on the left or top), or
  // ending where the last column ends, cuts nothing off.
  const int32_t wide = zibedit::kMaxCanvasSide;
  struct Case {
    const char* what;
    Op op;
    int32_t w, h;
    int32_t sx = 1;  // where the comparison is drawn, one column right or left
  } cases[] = {
      {"cloud at the first column", MakeOp(Tool::cloud, {{0, 0}, {60, 30}}, 1), 70, 40},
      {"small cloud at the first row", MakeOp(Tool::cloud, {{5, 0}, {30, 12}}, 1), 40, 20},
      {"thick cloud at the first column", MakeOp(Tool::cloud, {{0, 3}, {40, 33}}, 3), 50, 40},
      {"narrow triangle at the first column", MakeOp(Tool::triangle, {{0, 0}, {5, 25}}, 1), 20, 30},
      {"small hexagon at the first column", MakeOp(Tool::polygon, {{0, 0}, {6, 20}}, 1), 20, 30},
      {"cloud grown on the left", MakeOp(Tool::cloud, {{-10, 5}, {50, 35}}, 1), 70, 45},
      {"hexagon grown on the left", MakeOp(Tool::polygon, {{-3, 0}, {3, 20}}, 1), 20, 30},
      {"cloud ending at the last column", MakeOp(Tool::cloud, {{wide - 60, 2}, {wide, 32}}, 1),
       wide, 40, -1},
  };
  for (const auto& c : cases) {
    Frame f;
    const Image at = Drawn(c.w, c.h, c.op, &f);
    Op in = c.op;
    // The points first follow any growth of the first drawing and then move by the test's own
    // step, so both images show the same shape one pixel apart.
    for (Pt& p : in.pts) p = {p.x + f.dx + c.sx, p.y + f.dy + 1};
    Frame g;
    // The second canvas gets the extra row and column that the step needs. For sx = -1 the width
    // stays as it is, since it is already the largest allowed.
    const Image shifted = Drawn(at.w + std::max(c.sx, 0), at.h + 1, in, &g);
    ASSERT_FALSE(g.changed) << c.what;
    int wrong = 0;
    for (int32_t y = 0; y < at.h; ++y) {
      // With sx = -1 column 0 has no partner at x - 1, so the scan starts at 1.
      for (int32_t x = std::max(-c.sx, 0); x < at.w; ++x) {
        if (Ink(at, x, y) != Ink(shifted, x + c.sx, y + 1) && ++wrong <= 3) {
          ADD_FAILURE() << c.what << ": pixel (" << x << "," << y << ") drawn " << Ink(at, x, y);
        }
      }
    }
    // The pixel loop leaves out the parts of the two images that have no partner; equal totals
    // cover ink there too.
    EXPECT_EQ(CountNot(at, kWhite), CountNot(shifted, kWhite)) << c.what;
  }
}

TEST(ApplyGrowth, MarksBeyondTheImageGrowTheCanvasWithWhite) {
  const Image base = zibtest::Gradient(100, 100);
  // The wanted frame holds the shift, the new size and the changed flag. A left corner at -20
  // shifts by 20 and widens 100 to 120; a right corner at 120 is itself painted, so the width
  // becomes 121.
  struct Case {
    const char* what;
    Op op;
    Frame want;
    Pt ink;  // a pixel of the mark in the new canvas
  } cases[] = {
      {"left", MakeOp(Tool::rect, {{-20, 10}, {10, 20}}, 1, true), {20, 0, 120, 100, true}, {0, 10}},
      {"top left dot", MakeOp(Tool::pen, {{-3, -7}}, 1), {3, 7, 103, 107, true}, {0, 0}},
      {"right only", MakeOp(Tool::rect, {{90, 90}, {120, 95}}, 1, true), {0, 0, 121, 100, true},
       {120, 95}},
      {"bottom arrow head", MakeOp(Tool::arrow, {{50, 50}, {50, 130}}, 4), {0, 0, 100, 131, true},
       {50, 128}},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, because Apply changes the image in place and growth
    // would carry over.
    Image img = base;
    const Frame f = zibedit::Apply(img, c.op, {});
    ASSERT_EQ(f, c.want) << c.what;
    ASSERT_TRUE(img.Valid()) << c.what;
    ASSERT_EQ(img.w, c.want.w);
    EXPECT_EQ(At(img, c.ink.x, c.ink.y), (Color{0, 0, 0})) << c.what;
    // The old content moved by (dx, dy); the added strips are white where no mark lies.
    EXPECT_EQ(At(img, 99 + f.dx, 99 + f.dy), At(base, 99, 99)) << c.what;
    EXPECT_EQ(At(img, 40 + f.dx, 60 + f.dy), At(base, 40, 60)) << c.what;
  }
  Image img = base;
  zibedit::Apply(img, MakeOp(Tool::rect, {{-20, 10}, {10, 20}}, 1, true), {});
  // Columns 0 to 19 are the added strip and old column 0 now sits at 20, so the last two checks
  // pin the seam from both sides.
  EXPECT_EQ(At(img, 0, 50), kWhite);
  EXPECT_EQ(At(img, 19, 0), kWhite);
  EXPECT_EQ(At(img, 20, 0), At(base, 0, 0));
}

TEST(ApplyRefusals, NothingDrawnAndNothingBroken) {
  Image broken = Solid(10, 10, kWhite);
  // With one byte missing the buffer no longer matches the size. Apply has to report the unchanged
  // size and leave the bytes alone.
  broken.px.pop_back();
  const std::vector<uint8_t> before = broken.px;
  EXPECT_EQ(zibedit::Apply(broken, MakeOp(Tool::rect, {{1, 1}, {5, 5}}), {}),
            (Frame{0, 0, 10, 10, false}));
  EXPECT_EQ(broken.px, before);

  Image empty;
  EXPECT_FALSE(zibedit::Apply(empty, MakeOp(Tool::pen, {{1, 1}}), {}).changed);
  EXPECT_TRUE(empty.px.empty());

  for (uint32_t t = 0; t <= 16; ++t) {
    Image img = Solid(10, 10, kWhite);
    Op one = MakeOp(static_cast<Tool>(t), {{5, 5}});
    zibedit::Apply(img, one, {});
    const bool strokes = t == 1 || t == 10;  // pen and marker draw a single point
    EXPECT_EQ(CountNot(img, kWhite) > 0, strokes) << "tool " << t;
    // No expectation follows the empty point list; getting through the call for each tool value is
    // the check.
    Op none = MakeOp(static_cast<Tool>(t), {});
    zibedit::Apply(img, none, {});
  }
  Image img = Solid(10, 10, kWhite);
  // Two far-apart points are given so that the unknown tool value, and not a lack of points, is
  // the reason nothing is drawn.
  zibedit::Apply(img, MakeOp(static_cast<Tool>(99), {{0, 0}, {9, 9}}), {});
  EXPECT_EQ(CountNot(img, kWhite), 0);
}

TEST(ApplyRefusals, ExtremeWidthsAndFarPointsStayClipped) {
  // Each list strains the coordinates differently: the full int32 span, two points far to the
  // right, and a nearly level segment that passes through the image. The last is ordinary, so
  // there the width alone is extreme.
  const std::vector<Pt> far[] = {
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}},
      {{INT32_MAX, 5}, {INT32_MAX, 6}},
      {{-1000000000, 5}, {1000000000, 7}},
      {{5, 5}, {6, 6}},
  };
  for (uint32_t t = 1; t <= 15; ++t) {
    for (int32_t width : {INT32_MIN, -5, 0, 1000000, INT32_MAX}) {
      for (const auto& pts : far) {
        Image img = zibtest::Gradient(40, 30);
        Op op;
        op.tool = static_cast<Tool>(t);
        op.width = width;
        op.pts = pts;
        op.text = L"x";
        // The image is passed as its own clean source, so a tool that reads it works on the pixels
        // it is changing.
        const Frame f = zibedit::Apply(img, op, {}, &img);
        ASSERT_TRUE(img.Valid()) << t << " " << width;
        ASSERT_EQ(img.w, f.w);
        // Widening before the multiplication keeps the area itself from overflowing 32 bits.
        ASSERT_LE(int64_t{img.w} * img.h, zibedit::kMaxCanvasArea);
      }
    }
  }
  // A huge pen covers the whole image rather than failing.
  Image img = Solid(40, 30, kWhite);
  // The width is the largest int32 value, so arithmetic on the radius has to cope with it; black
  // on all pixels shows that it did not wrap round to nothing.
  zibedit::Apply(img, MakeOp(Tool::pen, {{10, 10}}, INT32_MAX), {});
  EXPECT_EQ(CountNot(img, {0, 0, 0}), 0);
}

}  // namespace
