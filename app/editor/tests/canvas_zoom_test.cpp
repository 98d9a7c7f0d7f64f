/*
 * Checks how the canvas scales and moves its image inside a 1040 x 600 view with a 24-point
 * margin. The zoom is held as a multiplier of the fitted size (viewMul) and the image pixel at the
 * view's centre (viewC, with -1 on an axis that stays centred); layoutRect() turns these into the
 * drawn rectangle and k, the image pixels per view point. Keys, wheel and pinch events change that
 * state, and the tests read the outcome back through the layout, toPixel() and zoomPercent().
 */
#include "canvas_fixture.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>

#include <cmath>

namespace {

using CanvasZoom = CanvasFixture;

TEST_F(CanvasZoom, KeysStepFitAndLimits) {
  EXPECT_TRUE(key(Qt::Key_Equal, Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.25);
  // The 600 x 400 image is drawn one to one when fitted, so one step gives 750 x 500 around (520,
  // 300): left 520 - 375 = 145, top 300 - 250 = 50.
  EXPECT_EQ(cv->layoutRect().rect, QRectF(145, 50, 750, 500));
  EXPECT_EQ(cv->zoomPercent(), 125);
  EXPECT_TRUE(key(Qt::Key_Minus, Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.0);
  EXPECT_TRUE(key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier));
  EXPECT_TRUE(key(Qt::Key_0, Qt::ControlModifier));
  EXPECT_EQ(cv->viewMul, 1);
  EXPECT_EQ(cv->viewC, QPointF(-1, -1));
  EXPECT_EQ(cv->zoomPercent(), 100);
  // Other keys and keys without Ctrl are not taken.
  EXPECT_FALSE(cv->performKeyEquivalent(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier).get()));
  EXPECT_FALSE(cv->performKeyEquivalent(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier).get()));

  const QPointF mid(520, 300);
  // The limits depend on the fit. At fit k is 1 for 600 x 400 but 2 for 1984 x 1104 squeezed into
  // 992 x 552, so the latter needs multiplier 16 to reach 800 %, and its lower limit of 0.25 gives
  // 12.5 %, shown as 13. The last row has two pixels per point, so 800 % is k 0.25 there.
  const struct {
    int w, h;
    double mul, wantMul, wantK;
    int percent;
  } rows[] = {
      {600, 400, 1000, 8, 0.125, 800},       {600, 400, 0.0001, 0.25, 4, 25},
      {1984, 1104, 1000, 16, 0.125, 800},    {1984, 1104, 0.01, 0.25, 8, 13},
      {1200, 800, 1000, 8, 0.25, 800},
  };
  for (const auto& r : rows) {
    stage(r.w, r.h, r.w == 1200 ? 2 : 1);
    cv->zoom(mid, r.mul);
    EXPECT_DOUBLE_EQ(cv->viewMul, r.wantMul) << r.w;
    EXPECT_NEAR(cv->layoutRect().k, r.wantK, 1e-9) << r.w;
    EXPECT_EQ(cv->zoomPercent(), r.percent) << r.w;
  }
}

TEST_F(CanvasZoom, AboutAPointKeepsThePixelUnderIt) {
  const QPointF p(400, 260);
  // Fitted, the image starts at (220, 100), so p lies over pixel (180, 160).
  EXPECT_EQ(cv->toPixel(p), QPointF(180, 160));
  // Multipliers at which the image overflows the view, so no clamping moves it.
  for (double mul : {3.814697265625, 2.5, 7.9}) {
    cv->zoomFit();
    cv->zoom(p, mul);
    const QPointF px = cv->toPixel(p);
    EXPECT_LE(std::abs(px.x() - 180), 1) << mul;
    EXPECT_LE(std::abs(px.y() - 160), 1) << mul;
  }
  EXPECT_GT(cv->layoutRect().rect.width(), 1040);
  // The centre named after normalising is the pixel really there.
  const CanvasLayout l = cv->layoutRect();
  EXPECT_NEAR(cv->viewC.x(), l.k * (520 - l.rect.left()), 1e-9);
}

TEST_F(CanvasZoom, CtrlWheelCarriesFractionsOfSteps) {
  const QPointF mid(520, 300);
  const struct {
    int angle;
    double mulAfter, restAfter;
  } rows[] = {
      {48, 1, 0.4}, {48, 1, 0.8}, {48, 1.25, 0.2},
  };
  // A step is 120 angle units. Each 48 adds 0.4, so the third event brings the sum to 1.2: one
  // step is taken and 0.2 is kept.
  for (const auto& r : rows) {
    EXPECT_TRUE(wheel(mid, QPoint(0, r.angle), Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(cv->viewMul, r.mulAfter);
    EXPECT_NEAR(cv->wheelRest, r.restAfter, 1e-9);
  }
  cv->wheelRest = 0;
  EXPECT_TRUE(wheel(mid, QPoint(0, -60), Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.25);
  // -60 and -72 add up to -1.1 steps: one step back, with -0.1 carried on.
  EXPECT_TRUE(wheel(mid, QPoint(0, -72), Qt::ControlModifier));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.0);
  EXPECT_NEAR(cv->wheelRest, -0.1, 1e-9);
}

TEST_F(CanvasZoom, PlainWheelPansAndStopsAtTheEdge) {
  stage(2000, 400, 1);
  // Fitted, 2000 x 400 is 992 points wide; one step makes it 1240 x 248, wider than the area but
  // still lower than it.
  ASSERT_TRUE(key(Qt::Key_Equal, Qt::ControlModifier));
  const double left0 = cv->layoutRect().rect.left();
  const int statusBefore = cv->zoomPercent();
  // Only wider than the area: a vertical wheel pans horizontally, vertically stays centred.
  EXPECT_TRUE(wheel(QPointF(520, 300), QPoint(0, 120)));
  EXPECT_NEAR(cv->layoutRect().rect.left(), left0 + 40, 1e-6);
  EXPECT_EQ(cv->viewC.y(), -1);
  for (int i = 0; i < 10; ++i) wheel(QPointF(520, 300), QPoint(0, 120));
  // Ten more notches ask for 400 points, far more than is left, so the left edge stops at the
  // margin.
  EXPECT_NEAR(cv->layoutRect().rect.left(), 24, 1e-6);
  EXPECT_NEAR(cv->viewC.x(), cv->layoutRect().k * (520 - 24), 1e-9);
  EXPECT_EQ(cv->viewC.y(), -1);
  EXPECT_EQ(cv->zoomPercent(), statusBefore);
  // Panning back the other way, then one huge step: clamped at the edge, not re-centred.
  for (int i = 0; i < 20; ++i) wheel(QPointF(520, 300), QPoint(0, -120));
  EXPECT_NEAR(cv->layoutRect().rect.right(), 1016, 1e-6);
  EXPECT_TRUE(wheel(QPointF(520, 300), QPoint(0, 120 * 40)));
  EXPECT_NEAR(cv->layoutRect().rect.left(), 24, 1e-6);
}

TEST_F(CanvasZoom, RefusedWhileBusyOrWithoutOwner) {
  // A fitted image: a plain wheel is left to the parent.
  EXPECT_FALSE(wheel(QPointF(520, 300), QPoint(0, 120)));
  // During a stroke Ctrl+- is not taken, and Ctrl+wheel changes nothing.
  cv->drawing = true;
  cv->drag = {QPointF(1, 1)};
  EXPECT_FALSE(cv->performKeyEquivalent(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Minus, Qt::ControlModifier).get()));
  EXPECT_TRUE(wheel(QPointF(520, 300), QPoint(0, 240), Qt::ControlModifier));
  EXPECT_EQ(cv->viewMul, 1);
  cv->cancel();
  cv->edMode = 2;
  cv->zoomStep(1);
  EXPECT_EQ(cv->viewMul, 1);
  cv->edMode = 0;
  cv->zoomStep(1);
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.25);

  Canvas lone;
  lone.resize(1040, 600);
  lone.setImage(solidImage(600, 400, 1));
  lone.zoomStep(2);
  EXPECT_EQ(lone.viewMul, 1);
  // Without an image nothing zooms either.
  ctl->showStage(nullptr);
  cv->zoomStep(1);
  // The multiplier was 1.25 before the image went, so 1 here also shows that removing the image
  // reset it.
  EXPECT_EQ(cv->viewMul, 1);
  EXPECT_EQ(cv->zoomPercent(), 100);
}

TEST_F(CanvasZoom, ResizeKeepsTheMultiplier) {
  cv->zoom(QPointF(520, 300), 2);
  cv->setFixedSize(800, 500);
  EXPECT_DOUBLE_EQ(cv->viewMul, 2);
  const CanvasLayout l = cv->layoutRect();
  // At 1200 x 800 the image is still wider than the new 752-point area, so neither side may come
  // inside its margin.
  EXPECT_GE(l.rect.right(), 800 - 24 - 1e-6);
  EXPECT_LE(l.rect.left(), 24 + 1e-6);
}

}  // namespace

namespace {

TEST_F(CanvasZoom, PinchZoomsAboutItsPoint) {
  const QPointF p(400, 260);
  QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, p,
                            p, cv->mapToGlobal(p), 1.5, QPointF());
  QApplication::sendEvent(cv, &pinch);
  // The gesture's value is an increment: 1 * (1 + 1.5) = 2.5.
  EXPECT_DOUBLE_EQ(cv->viewMul, 2.5);
  EXPECT_EQ(cv->toPixel(p), QPointF(180, 160));
  // Other gestures are not the canvas's.
  QNativeGestureEvent rotate(Qt::RotateNativeGesture, QPointingDevice::primaryPointingDevice(), 2, p,
                             p, cv->mapToGlobal(p), 10, QPointF());
  QApplication::sendEvent(cv, &rotate);
  EXPECT_DOUBLE_EQ(cv->viewMul, 2.5);
}

TEST_F(CanvasZoom, KeysWorkWithTheFocusElsewhereInTheWindow) {
  ASSERT_NE(ctl->bar, nullptr);
  EXPECT_TRUE(key(Qt::Key_Equal, Qt::ControlModifier, ctl->bar));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.25);
  // A widget of another window keeps its keys.
  QWidget other;
  EXPECT_FALSE(key(Qt::Key_Equal, Qt::ControlModifier, &other));
  EXPECT_DOUBLE_EQ(cv->viewMul, 1.25);
}

}  // namespace
