/*
 * Checks the arithmetic that places an image in the view, converts between view points and image
 * pixels, and positions handles and the colour bar. The static functions are called directly with
 * tables of inputs and expected boxes, so they need no widget. The state tests use a bare Canvas
 * resized to 1040 x 600, the same view the tables use, and look at what setImage resets.
 * Coordinates in the view are points, and k is the number of image pixels per point.
 */
#include <editor/Canvas.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Makes an all-white image of three bytes per pixel with no row padding. The cast comes first so
// that the product is computed in size_t and not in int.
std::shared_ptr<JVZibImage> blankImage(int w, int h, double scale) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.assign(static_cast<size_t>(w) * h * 3, 255);
  return JVZibImage::fromImage(std::move(img), scale);
}

// A centre of (-1, -1) means the middle of the image: 600 x 400 lands at ((1040 - 600) / 2, (600 -
// 400) / 2) = (220, 100). For the 2000 x 400 image the fit is 992 / 2000 = 0.496, times 1.25 is
// 0.62, so it is 1240 wide. Centre pixel 800 puts the left edge at 520 - 496 = 24, pixel 0 is
// clamped to that same 24, and pixel 2000 is clamped so the right edge stays at 1016, giving x =
// -224.
TEST(CanvasLayout, FitAndPlacement) {
  const QRectF view(0, 0, 1040, 600);
  const struct {
    int w, h;
    double scale, mul;
    QPointF c;
    QRectF rect;
    double k;
  } rows[] = {
      // fits: one point per image point, centred
      {600, 400, 1, 1, {-1, -1}, {220, 100, 600, 400}, 1},
      {600, 400, 1, 1.25, {-1, -1}, {145, 50, 750, 500}, 0.8},
      // display factor capped at 8; the overflowing image centred on its middle pixel
      {600, 400, 1, 8, {-1, -1}, {-1880, -1300, 4800, 3200}, 0.125},
      {600, 400, 1, 100, {-1, -1}, {-1880, -1300, 4800, 3200}, 0.125},
      {600, 400, 1, 0.25, {-1, -1}, {445, 250, 150, 100}, 4},
      // scale 2: half the pixels per point
      {1200, 800, 2, 1, {-1, -1}, {220, 100, 600, 400}, 2},
      // scale below 1 counts as 1
      {600, 400, 0.5, 1, {-1, -1}, {220, 100, 600, 400}, 1},
      // too big: fitted into the area inset by 24
      {1984, 1104, 1, 1, {-1, -1}, {24, 24, 992, 552}, 2},
      {1984, 1104, 1, 16, {-1, -1}, {-7416, -4116, 15872, 8832}, 0.125},
      // wide image zoomed: the centre pixel is clamped so the image covers the area
      {2000, 400, 1, 1.25, {800, -1}, {24, 176, 1240, 248}, 2000.0 / 1240},
      {2000, 400, 1, 1.25, {0, -1}, {24, 176, 1240, 248}, 2000.0 / 1240},
      {2000, 400, 1, 1.25, {2000, -1}, {-224, 176, 1240, 248}, 2000.0 / 1240},
      // nothing to lay out
      {0, 400, 1, 1, {-1, -1}, {0, 0, 0, 0}, 1},
      {-5, 400, 1, 1, {-1, -1}, {0, 0, 0, 0}, 1},
  };
  for (const auto& r : rows) {
    const CanvasLayout l = Canvas::layoutFor(view, r.w, r.h, r.scale, r.mul, r.c);
    const std::string at = std::to_string(r.w) + "x" + std::to_string(r.h) + " mul " + std::to_string(r.mul);
    EXPECT_NEAR(l.rect.x(), r.rect.x(), 1e-6) << at;
    EXPECT_NEAR(l.rect.y(), r.rect.y(), 1e-6) << at;
    EXPECT_NEAR(l.rect.width(), r.rect.width(), 1e-6) << at;
    EXPECT_NEAR(l.rect.height(), r.rect.height(), 1e-6) << at;
    EXPECT_NEAR(l.k, r.k, 1e-9) << at;
  }
}

// The fit is the smaller of the two side ratios inside the 24 margins and never exceeds 1. 1984 x
// 1104 gives 992 / 1984 = 0.5; 3968 x 2208 at scale 2 is the same size in points, so also 0.5. An
// empty image gives 1.
TEST(CanvasLayout, FitFactor) {
  const struct {
    QRectF view;
    int w, h;
    double scale, fit;
  } rows[] = {
      {{0, 0, 1040, 600}, 600, 400, 1, 1},       {{0, 0, 1040, 600}, 1984, 1104, 1, 0.5},
      {{0, 0, 1040, 600}, 3968, 2208, 2, 0.5},   {{0, 0, 1040, 600}, 0, 10, 1, 1},
      {{0, 0, 548, 1048}, 1000, 500, 1, 0.5},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(Canvas::fitFor(r.view, r.w, r.h, r.scale), r.fit);
}

// Taking 24 off each side leaves these views a width of -48, -18 and 0. Sizes and k must still
// come out positive, or the image would be mirrored or the pixel mapping would divide by zero.
TEST(CanvasLayout, ViewSmallerThanTheMarginsNeverMirrors) {
  for (const QRectF view : {QRectF(0, 0, 0, 0), QRectF(0, 0, 30, 30), QRectF(0, 0, 48, 600)}) {
    const CanvasLayout l = Canvas::layoutFor(view, 600, 400, 1, 1, {-1, -1});
    EXPECT_GT(l.rect.width(), 0);
    EXPECT_GT(l.rect.height(), 0);
    EXPECT_GT(l.k, 0);
    EXPECT_GT(Canvas::fitFor(view, 600, 400, 1), 0);
  }
}

TEST(CanvasState, PixelMappingAndZoomPercent) {
  Canvas c;
  c.resize(1040, 600);
  EXPECT_EQ(c.zoomPercent(), 100);
  EXPECT_EQ(c.layoutRect().rect, QRectF(0, 0, 0, 0));
  EXPECT_EQ(c.layoutRect().k, 1);

  c.setImage(blankImage(600, 400, 1));
  const struct {
    QPointF view, px;
  } rows[] = {{{220.5, 100.5}, {0, 0}}, {{219.9, 99.9}, {-1, -1}}, {{820, 500}, {600, 400}},
              {{400, 260}, {180, 160}}};
  // Mapping rounds down and does not clamp: 219.9 - 220 = -0.1 becomes -1, and the bottom right
  // corner gives (600, 400), one past the last pixel. Callers can therefore receive pixels outside
  // the image.
  for (const auto& r : rows) EXPECT_EQ(c.toPixel(r.view), r.px) << r.view.x() << "," << r.view.y();
  EXPECT_EQ(c.toView(QRectF(10, 20, 30, 40)), QRectF(230, 120, 30, 40));
  EXPECT_EQ(c.zoomPercent(), 100);

  // Percent is relative to the image's natural size in points, so 1200 x 800 at scale 2 shown as
  // 600 x 400 is still 100.
  c.setImage(blankImage(1200, 800, 2));
  EXPECT_EQ(c.zoomPercent(), 100);
  EXPECT_EQ(c.toView(QRectF(0, 0, 1200, 800)), QRectF(220, 100, 600, 400));
  c.setImage(blankImage(1984, 1104, 1));
  EXPECT_EQ(c.zoomPercent(), 50);
  c.setImage(blankImage(3000, 100, 1));  // k = 3000/992
  EXPECT_EQ(c.zoomPercent(), static_cast<int>(std::lround(100 * 992.0 / 3000)));
}

TEST(CanvasState, NewImageResetsSameImageKeeps) {
  Canvas c;
  c.resize(1040, 600);
  auto a = blankImage(600, 400, 1);
  c.setImage(a);
  c.viewMul = 2;
  c.viewC = QPointF(100, 50);
  c.selId = 7;
  c.edMode = 2;
  c.textId = 3;
  c.drawing = true;
  c.drag = {QPointF(1, 1)};
  // Setting the image already shown must change nothing; compare the reset below, where an
  // equal-looking but different image object is given.
  c.setImage(a);
  EXPECT_EQ(c.viewMul, 2);
  EXPECT_EQ(c.selId, 7u);
  EXPECT_EQ(c.edMode, 2);
  EXPECT_EQ(c.textId, 3u);

  c.setImage(blankImage(600, 400, 1));
  EXPECT_EQ(c.viewMul, 1);
  EXPECT_EQ(c.viewC, QPointF(-1, -1));
  EXPECT_EQ(c.selId, 0u);
  EXPECT_EQ(c.edMode, 0);
  EXPECT_EQ(c.textId, 0u);
  // Stroke state is the owner's to end.
  EXPECT_TRUE(c.drawing);
  EXPECT_EQ(c.drag.size(), 1u);

  c.selId = 4;
  c.viewMul = 3;
  // Removing the image resets the view and the selection just as a new image does.
  c.setImage(nullptr);
  EXPECT_EQ(c.selId, 0u);
  EXPECT_EQ(c.viewMul, 1);
  EXPECT_EQ(c.zoomPercent(), 100);
}

TEST(CanvasGeometry, HandlePointsResizedFixed) {
  // Handles run clockwise from the top left corner, so even indexes are corners and odd ones are
  // edge middles.
  const auto h = Canvas::handlePoints(QRectF(10, 20, 100, 50));
  const QPointF want[8] = {{10, 20}, {60, 20}, {110, 20}, {110, 45}, {110, 70}, {60, 70}, {10, 70}, {10, 45}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h[i], want[i]) << i;

  const QRectF box(0, 0, 100, 50);
  const struct {
    int handle;
    QPointF d;
    QRectF out;
  } rows[] = {
      {4, {20, -10}, {0, 0, 120, 40}},   {7, {150, 0}, {100, 0, 50, 50}},
      {0, {10, 10}, {10, 10, 90, 40}},   {1, {99, 5}, {0, 5, 100, 45}},
      {2, {-150, 60}, {-50, 50, 50, 10}}, {3, {-20, 30}, {0, 0, 80, 50}},
      {5, {7, -80}, {0, -30, 100, 30}},  {6, {-5, 5}, {-5, 0, 105, 55}},
  };
  // A handle moves only its own sides: handle 1 ignores the 99 across. Dragging past the opposite
  // side flips the box: handle 2 by (-150, 60) takes the right side to -50 and the top to 60,
  // which is normalised to x -50 to 0 and y 50 to 60.
  for (const auto& r : rows) EXPECT_EQ(Canvas::resized(r.handle, box, r.d), r.out) << r.handle;

  // The box is turned positive first and then each side is raised to at least 4, so the height of
  // 2 becomes 4 while the flipped width stays 20.
  EXPECT_EQ(Canvas::fixed(QRectF(10, 10, -20, 2)), QRectF(-10, 10, 20, 4));
  EXPECT_EQ(Canvas::fixed(QRectF(5, 5, 0, 0)), QRectF(5, 5, 4, 4));
  EXPECT_EQ(Canvas::fixed(QRectF(5, 5, 30, 40)), QRectF(5, 5, 30, 40));
  EXPECT_EQ(Canvas::flat({QPointF(1, 2), QPointF(-3, 4)}), (std::vector<int32_t>{1, 2, -3, 4}));
}

TEST(CanvasGeometry, ColourBarPlacement) {
  const QRectF view(0, 0, 1040, 600);
  const struct {
    QRectF source, bar;
  } rows[] = {
      // above; touching the keep-clear zone at an edge is no overlap
      {{300, 200, 100, 50}, {300, 158, 246, 30}},
      // no room above: below
      {{300, 20, 100, 50}, {300, 82, 246, 30}},
      // the mark fills the height: at the top, over the mark
      {{300, 0, 100, 600}, {300, 0, 246, 30}},
      // near the right edge: shifted left to stay inside
      {{900, 200, 100, 50}, {794, 158, 246, 30}},
      // left of the view: kept at its left edge
      {{-40, 200, 100, 50}, {0, 158, 246, 30}},
  };
  // The bar is 246 x 30 and keeps 12 away from the mark: above is 200 - 12 - 30 = 158, below is 20
  // + 50 + 12 = 82. At the right edge x is limited to 1040 - 246 = 794.
  for (const auto& r : rows) EXPECT_EQ(Canvas::swatchBarFor(r.source, view), r.bar) << r.source.x() << "," << r.source.y();
  // A view narrower than the bar: the bar starts at its left edge.
  EXPECT_EQ(Canvas::swatchBarFor(QRectF(50, 200, 20, 20), QRectF(0, 0, 200, 600)).x(), 0);
  // The first cell is inset by 5 and cells repeat every 24, so cell 9 starts at 300 + 5 + 9 * 24 =
  // 521.
  EXPECT_EQ(Canvas::swatchCell(0, QRectF(300, 158, 246, 30)), QRectF(305, 163, 20, 20));
  EXPECT_EQ(Canvas::swatchCell(9, QRectF(300, 158, 246, 30)), QRectF(521, 163, 20, 20));
}

}  // namespace
