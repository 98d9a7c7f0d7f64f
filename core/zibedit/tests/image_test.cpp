/*
 * Checks the image type and its free functions on small synthetic pictures whose pixels can be
 * predicted. The first two tests cover the value itself: when sides and byte count agree, and how
 * copies share one pixel buffer until a write. The others pass boxes, frames and sizes to CropTo,
 * Reframe, ExportBox and MosaicCell, then compare the resulting sides and selected pixels with the
 * source. Boxes are half-open: x1 and y1 lie one past the last column and row.
 */
#include <zibedit/image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "test_util.h"

namespace {

using zibedit::Box;
using zibedit::Color;
using zibedit::Frame;
using zibedit::Image;
using zibtest::At;
using zibtest::Gradient;
using zibtest::Solid;

TEST(Image, ValidityNeedsPositiveSidesAndTheExactByteCount) {
  Image ok = Solid(3, 2, {1, 2, 3});
  EXPECT_TRUE(ok.Valid());
  Image shortBuf = ok;
  shortBuf.px.pop_back();
  Image longBuf = ok;
  longBuf.px.push_back(0);
  Image noWidth = ok;
  noWidth.w = 0;
  // The product of -3 and -2 is 6, the same pixel count as 3 x 2, so the byte count still matches.
  // Only a test of the signs can refuse this one.
  Image negative{-3, -2, ok.px};
  for (const Image* bad : {&shortBuf, &longBuf, &noWidth, &negative}) EXPECT_FALSE(bad->Valid());
  EXPECT_FALSE(Image{}.Valid());
}

TEST(Pixels, CopiesShareTheBytesUntilOneIsWritten) {
  // Const, so that a.px.data() below is a read; on a non-const image the comparison itself would
  // separate the two buffers.
  const Image a = Gradient(20, 10);
  Image b = a;
  // (std::as_const: a non-const data() is a write.)
  EXPECT_EQ(std::as_const(b).px.data(), a.px.data()) << "a copy costs nothing";
  EXPECT_TRUE(a.px.shared());
  // Reading through a const reference keeps them shared.
  const Image& rb = b;
  EXPECT_EQ(rb.px[5], a.px[5]);
  EXPECT_EQ(rb.px.data(), a.px.data());
  // The first write gives the writer bytes of its own; the other copy keeps its own.
  const uint8_t was = a.px[7];
  // The sum is an int, so the cast wraps 255 to 0; the expectation below uses the same cast to
  // agree in that case.
  b.px[7] = static_cast<uint8_t>(was + 1);
  EXPECT_NE(std::as_const(b).px.data(), a.px.data());
  EXPECT_EQ(a.px[7], was);
  EXPECT_EQ(b.px[7], static_cast<uint8_t>(was + 1));
  EXPECT_FALSE(a.px.shared());
  // Every kind of change of a shared copy leaves the other alone.
  const std::vector<uint8_t> original = a.px;
  // Captureless lambdas convert to plain function pointers. Each change must really alter the
  // contents, because the loop also expects the copy to differ: XOR with 0xFF changes a byte
  // whatever its value was.
  struct Change {
    const char* what;
    void (*run)(Image&);
  } changes[] = {
      {"resize", [](Image& i) { i.px.resize(3); }},
      {"assign", [](Image& i) { i.px.assign(i.px.size(), 9); }},
      {"push_back", [](Image& i) { i.px.push_back(1); }},
      {"pop_back", [](Image& i) { i.px.pop_back(); }},
      {"data", [](Image& i) { i.px.data()[0] ^= 0xFF; }},
      {"begin", [](Image& i) { *i.px.begin() ^= 0xFF; }},
      {"clear", [](Image& i) { i.px.clear(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // A fresh copy per change, so that each one starts from a buffer shared with `a` and not from
    // one that an earlier change already separated.
    Image copy = a;
    c.run(copy);
    EXPECT_TRUE(a.px == original);
    EXPECT_FALSE(copy.px == original);
  }
  // A hold keeps the bytes as they were for a reader elsewhere, and counts as a copy.
  std::shared_ptr<const void> hold;
  const uint8_t* held = nullptr;
  {
    // `c` dies at the end of this block, yet `held` stays readable afterwards because `hold` and
    // `a` still own the buffer.
    Image c = a;
    hold = c.px.hold();
    held = std::as_const(c).px.data();
    EXPECT_TRUE(c.px.heldBy(hold));
    // This write moves `c` to a buffer of its own, so the hold now matches `a` and no longer `c`.
    c.px[0] ^= 0xFF;
    EXPECT_FALSE(c.px.heldBy(hold));
  }
  EXPECT_TRUE(a.px.heldBy(hold));
  EXPECT_EQ(held, a.px.data());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), held));
}

TEST(CropTo, ClipsTheBoxAndCopiesItsPixels) {
  const Image img = Gradient(100, 100);
  struct Case {
    Box box;
    int32_t w, h;  // 0 x 0: the empty image
    int32_t fromX, fromY;
  } cases[] = {
      {{-10, -10, 5, 5}, 5, 5, 0, 0},
      {{10, 20, 40, 25}, 30, 5, 10, 20},
      {{95, 98, 200, 200}, 5, 2, 95, 98},
      {{0, 0, 100, 100}, 100, 100, 0, 0},
      {{200, 200, 300, 300}, 0, 0, 0, 0},
      {{-50, 10, -1, 20}, 0, 0, 0, 0},
      {{20, 20, 10, 30}, 0, 0, 0, 0},  // empty before clipping
  };
  for (const auto& c : cases) {
    const Image out = zibedit::CropTo(img, c.box);
    ASSERT_EQ(out.w, c.w) << c.box.x0 << "," << c.box.y0;
    ASSERT_EQ(out.h, c.h);
    // An empty result has no corner pixels to compare, so the case ends here.
    if (c.w == 0) {
      EXPECT_TRUE(out.px.empty());
      continue;
    }
    ASSERT_TRUE(out.Valid());
    // Two opposite corners pin both the origin and the row length. For the box 95,98..200,200,
    // clipped to 5 x 2, the last pixel (4, 1) must be (99, 99) of the source.
    EXPECT_EQ(At(out, 0, 0), At(img, c.fromX, c.fromY));
    EXPECT_EQ(At(out, c.w - 1, c.h - 1), At(img, c.fromX + c.w - 1, c.fromY + c.h - 1));
  }
  // The sides still say 100 x 100 and the box lies inside them, so only the byte count can cause
  // the refusal.
  Image broken = img;
  broken.px.resize(10);
  EXPECT_FALSE(zibedit::CropTo(broken, {0, 0, 5, 5}).Valid());
}

// In a Frame, the first two values say where the old top-left pixel lands, the next two are the
// new sides, and the last says whether to change anything.
TEST(Reframe, MovesTheContentIntoAWhiteCanvas) {
  const Image src = Gradient(20, 10);
  {
    // 10 white columns on the left, the old image beside them.
    Image img = src;
    zibedit::Reframe(img, {10, 0, 30, 10, true});
    ASSERT_TRUE(img.Valid());
    ASSERT_EQ(img.w, 30);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) ASSERT_EQ(At(img, x, y), (Color{255, 255, 255}));
      for (int x = 10; x < 30; ++x) ASSERT_EQ(At(img, x, y), At(src, x - 10, y));
    }
  }
  {
    // A crop: the content moves up and left, the rest is dropped.
    Image img = src;
    zibedit::Reframe(img, {-4, -3, 8, 5, true});
    ASSERT_TRUE(img.Valid());
    EXPECT_EQ(img.w * img.h, 40);
    // With an offset of -4, -3, new pixel (x, y) comes from old (x + 4, y + 3), so the last one,
    // (7, 4), comes from (11, 7).
    EXPECT_EQ(At(img, 0, 0), At(src, 4, 3));
    EXPECT_EQ(At(img, 7, 4), At(src, 11, 7));
  }
  {
    // Growth on every side at once.
    Image img = src;
    zibedit::Reframe(img, {2, 3, 25, 16, true});
    // The 20 x 10 content now covers columns 2..21 and rows 3..12. The probes sit on its first and
    // last pixels and one step outside each edge, where an off-by-one would show.
    EXPECT_EQ(At(img, 1, 3), (Color{255, 255, 255}));
    EXPECT_EQ(At(img, 2, 2), (Color{255, 255, 255}));
    EXPECT_EQ(At(img, 2, 3), At(src, 0, 0));
    EXPECT_EQ(At(img, 21, 12), At(src, 19, 9));
    EXPECT_EQ(At(img, 22, 12), (Color{255, 255, 255}));
    EXPECT_EQ(At(img, 21, 13), (Color{255, 255, 255}));
  }
  {
    Image img = src;
    // With the flag false the offsets and sides are ignored, and the image keeps its bytes and
    // width.
    zibedit::Reframe(img, {5, 5, 99, 99, false});
    EXPECT_EQ(img.px, src.px);
    EXPECT_EQ(img.w, 20);
  }
  {
    Image img = src;
    zibedit::Reframe(img, {0, 0, 0, 10, true});
    EXPECT_TRUE(img.px.empty());
    EXPECT_FALSE(img.Valid());
  }
  {
    // Content moved wholly outside the new canvas: all white.
    Image img = src;
    zibedit::Reframe(img, {100, 0, 20, 10, true});
    ASSERT_TRUE(img.Valid());
    EXPECT_EQ(At(img, 19, 9), (Color{255, 255, 255}));
  }
}

// An empty keep box adds nothing: the result is then the box of the non-white pixels, or the whole
// image if there are none. Otherwise the two are joined: the dot at (90, 5) is the box 90,5..91,6,
// and joined with 10,10..50,50 it gives 10,5..91,50.
TEST(ExportBox, UnitesTheKeepBoxWithNonWhitePixelsOutsideIt) {
  Image white = Solid(100, 100, {255, 255, 255});
  Image dot = white;
  zibtest::Put(dot, 90, 5, {0, 0, 0});
  Image nearWhite = white;
  // One channel a single step below 255 already counts as non-white; there is no tolerance.
  zibtest::Put(nearWhite, 3, 97, {255, 255, 254});
  struct Case {
    const Image* img;
    Box keep;
    Box want;
  } cases[] = {
      {&white, {}, {0, 0, 100, 100}},
      {&white, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {&white, {10, 10, 50, 50}, {10, 10, 50, 50}},
      {&white, {-20, -20, 50, 50}, {0, 0, 50, 50}},
      {&dot, {10, 10, 50, 50}, {10, 5, 91, 50}},
      {&dot, {}, {90, 5, 91, 6}},
      {&dot, {80, 0, 100, 10}, {80, 0, 100, 10}},  // the dot is inside: not scanned
      {&nearWhite, {10, 10, 50, 50}, {3, 10, 50, 98}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zibedit::ExportBox(*c.img, c.keep), c.want)
        << c.keep.x0 << "," << c.keep.y0 << "," << c.keep.x1 << "," << c.keep.y1;
  }
  // A non-white keep box that covers the whole image answers at once.
  EXPECT_EQ(zibedit::ExportBox(Solid(7, 3, {0, 0, 0}), {-1, -1, 9, 9}), (Box{0, 0, 7, 3}));
  // Sides without any bytes: there are no pixels to scan, so the answer is the full 7 x 3 area and
  // not the keep box.
  Image broken{7, 3, {}};
  EXPECT_EQ(zibedit::ExportBox(broken, {1, 1, 2, 2}), (Box{0, 0, 7, 3}));
}

// The expected values equal the larger side divided by 80, rounded down and held within 6..24:
// 1200 gives 15, 1000 gives 12 (from 12.5), 5000 stops at 24, and 479 is raised to 6.
TEST(MosaicCell, GrowsWithTheLargerSideUpTo24) {
  const struct {
    int32_t w, h, want;
  } cases[] = {{479, 300, 6}, {480, 300, 6}, {300, 480, 6}, {1200, 800, 15}, {1920, 1080, 24},
               {5000, 10, 24}, {0, 0, 6}, {-5, 800, 10}, {1000, 1000, 12}};
  for (const auto& c : cases) EXPECT_EQ(zibedit::MosaicCell(c.w, c.h), c.want) << c.w << "x" << c.h;
}

}  // namespace
