// Pixel checks of mosaic, redact, eraser, crop and text.
#include <zibedit/draw.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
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
using zibtest::FakeRaster;
using zibtest::Gradient;
using zibtest::MakeOp;
using zibtest::Solid;
using zibtest::TextOp;

constexpr Color kWhite{255, 255, 255};
constexpr Color kBlack{0, 0, 0};

TEST(DrawMosaic, TilesFromTheTopLeftWithTruncatedMeans) {
  const Image src = Gradient(30, 20);
  Image img = src;
  zibedit::Apply(img, MakeOp(Tool::mosaic, {{24, 11}, {0, 0}}, 10), {});
  const struct {
    Pt p;
    Color want;
  } cases[] = {
      {{0, 0}, {45, 45, 45}},     {{9, 9}, {45, 45, 45}},      {{10, 0}, {145, 45, 95}},
      {{20, 0}, {220, 45, 132}},  {{24, 9}, {220, 45, 132}},   {{0, 10}, {45, 105, 75}},
      {{24, 11}, {220, 105, 162}}, {{0, 12}, {0, 120, 60}},    {{25, 0}, {250, 0, 125}},
  };
  for (const auto& c : cases) EXPECT_EQ(At(img, c.p.x, c.p.y), c.want) << c.p.x << "," << c.p.y;
  // Exactly the inclusive box changed.
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      if (x <= 24 && y <= 11) continue;
      ASSERT_EQ(At(img, x, y), At(src, x, y)) << x << "," << y;
    }
  }

  Image half = Solid(4, 1, kBlack);
  zibtest::Put(half, 2, 0, kWhite);
  zibtest::Put(half, 3, 0, kWhite);
  zibedit::Apply(half, MakeOp(Tool::mosaic, {{0, 0}, {3, 0}}, 4), {});
  EXPECT_EQ(At(half, 0, 0), (Color{127, 127, 127}));
  EXPECT_EQ(At(half, 3, 0), (Color{127, 127, 127}));
}

TEST(DrawMosaic, CellSizeFromWidthOrImage) {
  const struct {
    int32_t width;
    int32_t cell;
  } cases[] = {{0, 24}, {-3, 24}, {1, 2}, {2, 2}, {3, 3}, {7, 7}};
  for (const auto& c : cases) {
    // A row whose every pixel differs: tiles show as runs of one colour of length `cell`.
    Image img = Gradient(1920, 1080);
    zibedit::Apply(img, MakeOp(Tool::mosaic, {{0, 0}, {99, 0}}, c.width), {});
    int run = 1;
    while (At(img, run, 0) == At(img, 0, 0)) ++run;
    EXPECT_EQ(run, c.cell) << "width " << c.width;
    EXPECT_FALSE(At(img, c.cell, 0) == At(img, c.cell - 1, 0));
  }
  // The mark drawn earlier inside the box is pixelated too (read at that moment).
  Image img = Solid(20, 20, kWhite);
  zibedit::Apply(img, MakeOp(Tool::pen, {{2, 2}}, 1), {});
  zibedit::Apply(img, MakeOp(Tool::mosaic, {{0, 0}, {9, 9}}, 10), {});
  EXPECT_EQ(At(img, 2, 2), (Color{252, 252, 252}));
  EXPECT_EQ(At(img, 9, 9), (Color{252, 252, 252}));
}

TEST(DrawRedact, AlwaysBlackInclusiveCorners) {
  Image img = Solid(20, 20, kWhite);
  zibedit::Apply(img, MakeOp(Tool::redact, {{8, 6}, {2, 3}}, 1, false, {0, 255, 0}), {});
  EXPECT_EQ(CountNot(img, kWhite), 7 * 4);
  EXPECT_EQ(At(img, 2, 3), kBlack);
  EXPECT_EQ(At(img, 8, 6), kBlack);
  EXPECT_EQ(At(img, 9, 6), kWhite);
  // Partly outside: clipped, the canvas never grows.
  const Frame f = zibedit::Apply(img, MakeOp(Tool::redact, {{-5, -5}, {0, 0}}), {});
  EXPECT_FALSE(f.changed);
  EXPECT_EQ(At(img, 0, 0), kBlack);
}

TEST(DrawEraser, RestoresTheCleanImageUnderTheStroke) {
  const Image clean = Gradient(40, 30);
  Image img = clean;
  zibedit::Apply(img, MakeOp(Tool::rect, {{0, 0}, {39, 29}}, 1, true, {1, 2, 3}), {});
  Image erased = img;
  zibedit::Apply(erased, MakeOp(Tool::eraser, {{10, 10}, {20, 10}}, 4), {}, &clean);
  // r = 2.5: rows 8 .. 12 along the stroke, ends rounded.
  const struct {
    Pt p;
    bool restored;
  } cases[] = {{{15, 10}, true}, {{15, 8}, true},  {{15, 12}, true}, {{15, 7}, false},
               {{15, 13}, false}, {{8, 10}, true}, {{7, 10}, false}, {{22, 10}, true},
               {{23, 10}, false}, {{22, 12}, false}, {{22, 11}, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(At(erased, c.p.x, c.p.y), (c.restored ? At(clean, c.p.x, c.p.y) : Color{1, 2, 3}))
        << c.p.x << "," << c.p.y;
  }
  // A single point erases a disc.
  Image dot = img;
  zibedit::Apply(dot, MakeOp(Tool::eraser, {{5, 5}}, 1), {}, &clean);
  EXPECT_EQ(At(dot, 5, 5), At(clean, 5, 5));
  EXPECT_EQ(At(dot, 6, 5), At(clean, 6, 5));  // r = 1
  EXPECT_EQ(At(dot, 6, 6), (Color{1, 2, 3}));

  // No source, an invalid one or one of another size: nothing happens.
  const Image other = Gradient(41, 30);
  Image broken = clean;
  broken.px.pop_back();
  const Image* sources[] = {nullptr, &other, &broken};
  for (const Image* src : sources) {
    Image same = img;
    zibedit::Apply(same, MakeOp(Tool::eraser, {{10, 10}, {20, 10}}, 4), {}, src);
    EXPECT_EQ(same.px, img.px);
  }
}

TEST(DrawCrop, InclusiveCornersBecomeTheCanvas) {
  const Image src = Gradient(400, 300);
  Image img = src;
  const Frame f = zibedit::Apply(img, MakeOp(Tool::crop, {{10, 10}, {210, 160}}), {});
  EXPECT_EQ(f, (Frame{-10, -10, 201, 151, true}));
  ASSERT_TRUE(img.Valid());
  EXPECT_EQ(img.w, 201);
  EXPECT_EQ(img.h, 151);
  EXPECT_EQ(At(img, 0, 0), At(src, 10, 10));
  EXPECT_EQ(At(img, 200, 150), At(src, 210, 160));

  // Reversed corners and a corner past the canvas.
  img = src;
  EXPECT_EQ(zibedit::Apply(img, MakeOp(Tool::crop, {{500, 350}, {392, 200}}), {}),
            (Frame{-392, -200, 8, 100, true}));
  EXPECT_EQ(At(img, 7, 99), At(src, 399, 299));

  for (const Op& refused : {MakeOp(Tool::crop, {{10, 10}, {16, 50}}),
                            MakeOp(Tool::crop, {{-1, -1}, {400, 300}}),
                            MakeOp(Tool::crop, {{10, 10}})}) {
    img = src;
    EXPECT_FALSE(zibedit::Apply(img, refused, {}).changed);
    EXPECT_EQ(img.px, src.px);
  }
}

TEST(DrawText, BlendsTheMaskAtTheAnchor) {
  FakeRaster half;
  half.coverage = 128;
  Image img = Solid(20, 20, kWhite);
  // "ab" at size 2: a 4 x 2 mask.
  zibedit::Apply(img, TextOp({3, 3}, L"ab", 2), half.Fn());
  EXPECT_EQ(CountNot(img, kWhite), 8);
  for (int y = 3; y <= 4; ++y) {
    for (int x = 3; x <= 6; ++x) EXPECT_EQ(At(img, x, y), (Color{127, 127, 127})) << x << "," << y;
  }

  const struct {
    uint8_t a;
    Color old, col, want;
  } blends[] = {
      {0, {10, 20, 30}, {200, 100, 50}, {10, 20, 30}},
      {255, {10, 20, 30}, {200, 100, 50}, {200, 100, 50}},
      {128, {255, 255, 255}, {0, 0, 0}, {127, 127, 127}},
      {1, {0, 0, 0}, {255, 254, 253}, {1, 0, 0}},
      {200, {100, 0, 255}, {0, 255, 100}, {21, 200, 133}},
  };
  for (const auto& b : blends) {
    FakeRaster r;
    r.coverage = b.a;
    Image px = Solid(3, 3, b.old);
    Op op = TextOp({1, 1}, L"a", 1);
    op.color = b.col;
    zibedit::Apply(px, op, r.Fn());
    EXPECT_EQ(At(px, 1, 1), b.want) << int(b.a);
    EXPECT_EQ(At(px, 0, 1), b.old);
  }
}

TEST(DrawText, AskedOnEveryDrawingAndRefusalsDrawNothing) {
  FakeRaster r;
  Op op = TextOp({2, 2}, L"abc", 4);
  op.textW = 99;  // a stored size does not replace the rasteriser's answer
  op.textH = 99;
  Image img = Solid(30, 30, kWhite);
  // Stored 99 x 99 grows the canvas; the mask drawn is still 6 x 4.
  zibedit::Apply(img, op, r.Fn());
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(CountNot(img, kWhite), 24);

  FakeRaster refuses;
  refuses.answer = false;
  FakeRaster wrong;
  wrong.extraBytes = 1;
  for (FakeRaster* bad : {&refuses, &wrong}) {
    Image w = Solid(30, 30, kWhite);
    zibedit::Apply(w, TextOp({2, 2}, L"abc", 4), bad->Fn());
    EXPECT_EQ(CountNot(w, kWhite), 0);
  }
  // A rasteriser that throws counts as one that cannot lay the text out.
  const zibedit::TextRaster throws = [](const std::wstring&, int32_t, int32_t&, int32_t&,
                                        std::vector<uint8_t>&) -> bool {
    throw std::runtime_error("no font");
  };
  Image w = Solid(30, 30, kWhite);
  EXPECT_FALSE(zibedit::Apply(w, TextOp({-2, -2}, L"abc", 4), throws).changed);
  EXPECT_FALSE(zibedit::Affects(w, TextOp({2, 2}, L"abc", 4), throws));
  zibedit::Apply(w, TextOp({2, 2}, L"abc", 4), {});
  zibedit::Apply(w, TextOp({2, 2}, L"", 4), r.Fn());
  EXPECT_EQ(CountNot(w, kWhite), 0);
}

TEST(DrawText, OffTheTopLeftGrowsTheCanvasAndDrawsWhole) {
  FakeRaster r;
  Image img = Solid(30, 30, {9, 9, 9});
  const Frame f = zibedit::Apply(img, TextOp({-5, -5}, L"abcd", 10), r.Fn());
  EXPECT_EQ(f, (Frame{5, 5, 35, 35, true}));
  ASSERT_TRUE(img.Valid());
  EXPECT_EQ(At(img, 0, 0), kBlack);
  EXPECT_EQ(At(img, 7, 9), kBlack);
  EXPECT_EQ(At(img, 8, 0), kWhite);  // the new strip beside the text
  EXPECT_EQ(At(img, 8, 9), (Color{9, 9, 9}));
  // The white strips plus the 3 x 5 cells of the text over the old content.
  EXPECT_EQ(CountNot(img, {9, 9, 9}), 35 * 35 - 30 * 30 + 3 * 5);

  // When the growth is refused the text is drawn clipped at its place.
  Image wide = Solid(zibedit::kMaxCanvasSide, 20, kWhite);
  EXPECT_FALSE(zibedit::Apply(wide, TextOp({-5, -5}, L"abcd", 10), r.Fn()).changed);
  EXPECT_EQ(CountNot(wide, kWhite), 3 * 5);
}

}  // namespace
