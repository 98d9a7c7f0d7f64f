// The recording frame's geometry: handles, the hit area and shape, drags and the target rule.
#include <gtest/gtest.h>
#include <shell/windows/RecFrame.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointF>

namespace {

// Pins down where the recording frame can be grabbed and what a grab does to it, mostly through
// RecFrameView and the functions dragged() and targetIn(), which take plain numbers and need no
// shown window. The index of a handle in handles() is the same number that dragged() takes, with 8
// standing for a move of the whole frame. The band is 4 points wide, so the usual 808 x 458 window
// encloses 800 x 450. The last test sends made-up mouse events to a real RecFrame's view, where
// the drag is held in `grab` between press and release.
TEST(RecFrameGeometry, HandlesSitAtTheCornersAndMiddlesInHandleOrder) {
  RecFrameView v;
  v.resize(808, 458);
  const QRectF want[8] = {
      {0, 448, 10, 10},   // bottom left
      {399, 448, 10, 10}, // bottom middle
      {798, 448, 10, 10}, // bottom right
      {798, 224, 10, 10}, // right middle
      {798, 0, 10, 10},   // top right
      {399, 0, 10, 10},   // top middle
      {0, 0, 10, 10},     // top left
      {0, 224, 10, 10},   // left middle
  };
  QList<QRectF> got = v.handles();
  ASSERT_EQ(got.size(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << "handle " << i;
}

// The band takes x below 4 and from 808 - 4 = 804 on, and y from 458 - 4 = 454 on. The left middle
// handle reaches further in, from x 0 up to but not including 10, so 9.5 hits and 10 misses.
TEST(RecFrameGeometry, TheBandAndTheHandlesTakePressesTheInsideDoesNot) {
  RecFrameView v;
  v.resize(808, 458);
  struct Case {
    QPointF p;
    bool hit;
  } cases[] = {
      {{1, 200}, true},     {{3, 200}, true},     {{4, 200}, false},  {{5, 229}, true},
      {{9.5, 229}, true},   {{10, 229}, false},   {{404, 229}, false}, {{404, 5}, true},
      {{807, 457}, true},   {{803, 300}, false},  {{804, 300}, true},  {{808, 0}, false},
      {{-1, 10}, false},    {{400, 454}, true},   {{300, 453}, false}, {{300, 454}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(v.hitTest(c.p), c.hit) << c.p.x() << "," << c.p.y();
  // The window's shape is exactly that area while idle, and only the band while recording.
  for (int y = 0; y < 458; y += 3)
    for (int x = 0; x < 808; x += 3) ASSERT_EQ(v.shape().contains(QPoint(x, y)), v.hitTest(QPointF(x, y))) << x << "," << y;
  // Set straight on the view, so shape() has to read the flag when it is called. (5, 229) and
  // (802, 452) lie in handles but inside the band, and so drop out.
  v.recording = true;
  EXPECT_FALSE(v.shape().contains(QPoint(5, 229)));
  EXPECT_FALSE(v.shape().contains(QPoint(802, 452)));
  EXPECT_TRUE(v.shape().contains(QPoint(2, 229)));
  EXPECT_TRUE(v.shape().contains(QPoint(805, 455)));
  EXPECT_FALSE(v.shape().contains(QPoint(404, 229)));
}

// A side handle ignores the other axis: the left middle one takes dx 744 and drops dy 999, giving
// x 556 + 744 = 1300 and width 808 - 744 = 64. One point more is refused with nullopt, not
// clamped. One short side refuses the whole drag: dx 100, dy -420 leaves a good width of 908 but a
// height of 38, under 48. A move has no limits.
TEST(RecFrameGeometry, DragsMoveOrResizeAndStopAtTheSmallestSize) {
  const QRectF from(556, 311, 808, 458);
  struct Case {
    const char* name;
    int handle;
    double dx, dy;
    std::optional<QRectF> want;
  } cases[] = {
      {"move", 8, 50, 30, QRectF(606, 341, 808, 458)},
      {"move off every screen", 8, -5000, 4000, QRectF(-4444, 4311, 808, 458)},
      {"left middle inwards to 64", 7, 744, 999, QRectF(1300, 311, 64, 458)},
      {"left middle one more", 7, 745, 0, std::nullopt},
      {"left middle past the right edge", 7, 900, 0, std::nullopt},
      {"right middle inwards to 64", 3, -744, 0, QRectF(556, 311, 64, 458)},
      {"right middle below zero width", 3, -900, 0, std::nullopt},
      {"top middle down to 48", 5, 7, 410, QRectF(556, 721, 808, 48)},
      {"top middle one more", 5, 0, 411, std::nullopt},
      {"bottom middle up to 48", 1, 0, -410, QRectF(556, 311, 808, 48)},
      {"bottom middle one more", 1, 0, -411, std::nullopt},
      {"top left out", 6, -20, -10, QRectF(536, 301, 828, 468)},
      {"top right out", 4, 20, -10, QRectF(556, 301, 828, 468)},
      {"bottom left out", 0, -20, 10, QRectF(536, 311, 828, 468)},
      {"bottom right out", 2, 30, 40, QRectF(556, 311, 838, 498)},
      {"bottom right wide but too low", 2, 100, -420, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecFrameView::dragged(c.handle, from, c.dx, c.dy), c.want);
  }
}

TEST(RecFrameGeometry, TargetIsTheAreaOnTheScreenHoldingItsCentre) {
  using S = RecFrame::ScreenArea;
  // The second screen starts at x 1920 and is 56 points shorter, which leaves a strip below it
  // that belongs to no screen.
  const S a{11, {0, 0, 1920, 1080}}, b{22, {1920, 0, 1280, 1024}};
  const QList<S> two{a, b};
  // Frames are given by their inner area grown by the 4-point border.
  auto frame = [](double x, double y, double w, double h) { return QRectF(x - 4, y - 4, w + 8, h + 8); };
  using T = RecFrame::Target;
  struct Case {
    const char* name;
    QRectF frame;
    QList<S> screens;
    // Index into `screens` of the window's own screen, consulted when the centre lies on none of
    // them; -1 means there is none.
    int own;
    std::optional<T> want;
  } cases[] = {
      {"wholly on the first", frame(560, 315, 800, 450), two, 0, T{11, {560, 315, 800, 450}}},
      {"straddling, centre on the second", frame(1800, 100, 400, 300), two, 0, T{22, {0, 100, 280, 300}}},
      {"straddling, centre on the first", frame(1700, 100, 400, 300), two, 1, T{11, {1700, 100, 220, 300}}},
      {"centre on no screen: the window's own", frame(2000, 1000, 200, 100), two, 1, T{22, {80, 1000, 200, 24}}},
      {"centre on no screen and no own screen", frame(2000, 1000, 200, 100), two, -1, std::nullopt},
      {"15.6 points on the screen", frame(1904.4, 100, 300, 300), {a}, 0, std::nullopt},
      {"16.4 points on the screen", frame(1903.6, 100, 300, 300), {a}, 0, T{11, {1903.6, 100, 16, 300}}},
      {"15 points high", frame(100, 1065, 300, 300), {a}, 0, std::nullopt},
      {"a screen without a display id", frame(560, 315, 800, 450), {S{0, a.frame}}, 0, std::nullopt},
      {"the whole screen", QRectF(-4, -4, 1928, 1088), two, 0, T{11, {0, 0, 1920, 1080}}},
      {"sizes round half away from zero", frame(10.25, 20.75, 100.5, 50.5), {a}, 0, T{11, {10.25, 20.75, 101, 51}}},
  };
  // The answer is clipped to the screen and counted from its corner: inner x 1800 to 2200 has its
  // centre at 2000, so the second screen gets x 0 and width 2200 - 1920 = 280. The smallest size
  // is judged before rounding, as 15.6 would round to 16 and is still refused. The position keeps
  // its fraction.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecFrame::targetIn(c.frame, c.screens, c.own), c.want);
  }
}

}  // namespace

namespace {

// Delivers the event straight to the widget before returning, so the caller can check the outcome
// at once. `held` is the state after the event: a release no longer counts its own button.
void Send(QWidget* to, QEvent::Type type, QPointF local, QPointF global, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, local, global, button, held, Qt::NoModifier);
  QApplication::sendEvent(to, &e);
}

TEST(RecFrameGeometry, OnlyTheLeftButtonsReleaseEndsADrag) {
  RecFrame f;
  RecFrameView* v = f.view();
  // Later positions are compared with this one, so the test does not depend on where a new frame
  // is placed.
  const QRect at = f.win()->geometry();
  const QPointF band(2, 200);
  const QPointF g = QPointF(at.topLeft()) + band;
  Send(v, QEvent::MouseButtonPress, band, g, Qt::LeftButton, Qt::LeftButton);
  // The right button pressed and let go during the drag: the drag goes on.
  Send(v, QEvent::MouseButtonPress, band, g, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  Send(v, QEvent::MouseButtonRelease, band, g, Qt::RightButton, Qt::LeftButton);
  Send(v, QEvent::MouseMove, band + QPointF(50, 30), g + QPointF(50, 30), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(f.win()->geometry(), at.translated(50, 30));
  Send(v, QEvent::MouseButtonRelease, band, g + QPointF(50, 30), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(v->grab.has_value());
  // A move after the release must find no drag left to continue, so the frame stays at the (50,
  // 30) offset.
  Send(v, QEvent::MouseMove, band, g + QPointF(90, 90), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(f.win()->geometry(), at.translated(50, 30));
}

}  // namespace
