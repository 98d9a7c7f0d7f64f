// Selections on screens at fractional scales (1.25 or 1.5 pixels per point, or a different
// scale on each of two screens), made with real drags of the pointer in the server's pixels:
// every pixel edge can be chosen, and what the overlay leaves undimmed is what it gives.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <support/second_display.h>
#include <shell/windows/Overlay.h>

#include "../screen/screen_support.h"

namespace {

// The scales are set, and the server chosen, before the application object exists.
const bool kReady = [] {
  QByteArray scales(ZIB_SCREEN_SCALES);
  scales.replace(',', ';');
  setenv("QT_SCREEN_SCALE_FACTORS", scales.constData(), 1);
  return !ZIB_ON_SECOND_SERVER || zibtest::UseSecondDisplay();
}();

// One screen: the display the bridge lists, a picture of it at its own pixels in which every
// place can be told apart, and where its pixels start on the server.
struct Screen {
  JVZibDisplay display;
  std::shared_ptr<JVZibImage> picture;
  QPoint origin;
};

class FractionalScaleBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kReady) GTEST_SKIP() << "no two-monitor server in this environment";
    ASSERT_TRUE(input.ok());
    QList<QByteArray> wanted = QByteArray(ZIB_SCREEN_SCALES).split(',');
    QList<Overlay::Frozen> frozen = FreezeScreens();
    ASSERT_EQ(frozen.size(), ZIB_ON_SECOND_SERVER ? 2 : 1);
    std::sort(frozen.begin(), frozen.end(), [](const auto& a, const auto& b) { return a.first.x() < b.first.x(); });
    // The servers' screens sit side by side from pixel (0, 0), top edges in line.
    int x = 0;
    for (const Overlay::Frozen& f : frozen) {
      ASSERT_NE(Overlay::screenFor(f.first), nullptr);
      screens.push_back({f.first, PatternImage(f.second->width(), f.second->height(), f.second->scale()), QPoint(x, 0)});
      x += f.second->width();
    }
    for (size_t i = 0; i < screens.size(); ++i) {
      EXPECT_DOUBLE_EQ(screens[i].display.scale(), wanted.value(int(i)).toDouble()) << i;
      EXPECT_DOUBLE_EQ(screens[i].picture->scale(), screens[i].display.scale());
    }
  }
  void TearDown() override {
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    XTestInput::settle(30);
  }

  std::shared_ptr<Overlay> Show(Overlay::Mode mode) {
    QList<Overlay::Frozen> frozen;
    for (const Screen& s : screens) frozen.append({s.display, s.picture});
    auto ov = std::make_shared<Overlay>(frozen, mode, done.done());
    ov->show();
    EXPECT_TRUE(XTestInput::runUntil([&] {
      for (const auto& p : ov->panels())
        if (!p->windowHandle() || !p->windowHandle()->isExposed()) return false;
      return ov->panels().size() == screens.size();
    }));
    XTestInput::settle(150);
    return ov;
  }
  XTestInput input;
  std::vector<Screen> screens;
  Completions done;
};

// Each scale is a suite of its own: ZIB_SUITE names it.
class ZIB_SUITE : public FractionalScaleBase {};

// A drag from pixel to pixel gives exactly that rectangle of pixels, whichever fraction of a
// point each edge falls on.
TEST_F(ZIB_SUITE, EveryPixelEdgeOfADragIsKept) {
  for (size_t i = 0; i < screens.size(); ++i) {
    const Screen& s = screens[i];
    // Five neighbouring pixels cover every fraction of a point at 1.25 and 1.5.
    for (int d = 0; d < 5; ++d) {
      SCOPED_TRACE(testing::Message() << "screen " << i << ", shift " << d);
      const QPoint from(100 + d, 100 + (d * 3) % 5), to(401 + (d * 2) % 5, 301 + d);
      auto ov = Show(Overlay::Mode::region());
      const size_t before = done.got.size();
      input.drag(s.origin.x() + from.x(), s.origin.y() + from.y(), s.origin.x() + to.x(), s.origin.y() + to.y());
      ASSERT_TRUE(XTestInput::runUntil([&] { return done.got.size() > before; }));
      ASSERT_TRUE(done.got.back().has_value());
      EXPECT_EQ(*done.got.back(), Overlay::Result::makeRect(int(i), QRectF(QRect(from, to - QPoint(1, 1)))));
    }
  }
}

// While a drag is held, the overlay shows the frozen pixels undimmed exactly where the
// selection will cut, the red outline right outside them and the dimmed picture beyond.
TEST_F(ZIB_SUITE, WhatShowsUndimmedIsWhatTheSelectionCuts) {
  auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90; };
  for (size_t i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "screen " << i);
    const Screen& s = screens[i];
    const QRect cut(QPoint(203, 151), QPoint(517, 399));
    auto ov = Show(Overlay::Mode::region());
    input.move(s.origin.x() + cut.left(), s.origin.y() + cut.top());
    XTestInput::settle();
    input.press();
    XTestInput::settle();
    input.move(s.origin.x() + cut.right() + 1, s.origin.y() + cut.bottom() + 1);
    XTestInput::settle(200);
    const QImage px = ScreenPixels(Overlay::screenFor(s.display));
    ASSERT_EQ(px.size(), QSize(s.picture->width(), s.picture->height()));
    const int band = int(std::lround(2 * s.display.scale()));
    // Along each edge: the last pixel inside, then the outline, then the dimmed picture.
    for (int y : {cut.top(), cut.center().y(), cut.bottom()}) {
      EXPECT_TRUE(Near(px.pixel(cut.left(), y), PatternAt(cut.left(), y), 2)) << "left edge, y " << y;
      EXPECT_TRUE(Near(px.pixel(cut.right(), y), PatternAt(cut.right(), y), 2)) << "right edge, y " << y;
      EXPECT_TRUE(red(px.pixel(cut.left() - 1, y))) << y;
      EXPECT_TRUE(red(px.pixel(cut.right() + 1, y))) << y;
      EXPECT_TRUE(Near(px.pixel(cut.left() - band - 1, y), Dimmed(PatternAt(cut.left() - band - 1, y)), 3)) << y;
      EXPECT_TRUE(Near(px.pixel(cut.right() + band + 1, y), Dimmed(PatternAt(cut.right() + band + 1, y)), 3)) << y;
    }
    for (int x : {cut.left(), cut.center().x(), cut.right()}) {
      EXPECT_TRUE(Near(px.pixel(x, cut.top()), PatternAt(x, cut.top()), 2)) << "top edge, x " << x;
      EXPECT_TRUE(Near(px.pixel(x, cut.bottom()), PatternAt(x, cut.bottom()), 2)) << "bottom edge, x " << x;
      EXPECT_TRUE(red(px.pixel(x, cut.top() - 1))) << x;
      EXPECT_TRUE(red(px.pixel(x, cut.bottom() + 1))) << x;
    }
    // Inside, the picture is the frozen one pixel for pixel.
    for (int y = cut.top(); y <= cut.bottom(); y += 37)
      for (int x = cut.left(); x <= cut.right(); x += 41)
        ASSERT_TRUE(Near(px.pixel(x, y), PatternAt(x, y), 2)) << x << ", " << y;
    const size_t before = done.got.size();
    input.release();
    ASSERT_TRUE(XTestInput::runUntil([&] { return done.got.size() > before; }));
    ASSERT_TRUE(done.got.back().has_value());
    EXPECT_EQ(*done.got.back(), Overlay::Result::makeRect(int(i), QRectF(cut)));
  }
}

// A box of a fixed size lands centred on the pixel under the pointer.
TEST_F(ZIB_SUITE, AFixedBoxIsCentredOnThePixelClicked) {
  for (size_t i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "screen " << i);
    const Screen& s = screens[i];
    const QPoint at(s.picture->width() / 2 + 1, s.picture->height() / 2 + 2);
    auto ov = Show(Overlay::Mode::fixed(640, 480));
    const size_t before = done.got.size();
    input.click(s.origin.x() + at.x(), s.origin.y() + at.y());
    ASSERT_TRUE(XTestInput::runUntil([&] { return done.got.size() > before; }));
    ASSERT_TRUE(done.got.back().has_value());
    EXPECT_EQ(*done.got.back(), Overlay::Result::makeRect(int(i), QRectF(at.x() - 320, at.y() - 240, 640, 480)));
  }
}

}  // namespace
