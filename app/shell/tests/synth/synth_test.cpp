// The overlay and the recording frame with the synthetic capture source standing in for the
// screen: its display (960 x 600 points at scale 2) has no Qt screen, and the frame's
// target is fixed.
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/RecFrame.h>

#include "../screen/screen_support.h"

namespace {

// Checks that the synthetic source gives one fixed recording target, and that overlay selections
// made in points come back in pixels of its scale 2 display. The target is read before showing,
// after fitting and after a move far away. The overlay test freezes the display through the
// bridge, then calls the view's begin, moveTo and end directly, without pointer input.
TEST(SynthSource, FrameTargetIsFixedWhereverTheFrameIs) {
  ASSERT_TRUE(JVZibBridge::synthActive());
  RecFrame f;
  const RecFrame::Target want{1, QRectF(100, 50, 640, 360)};
  EXPECT_EQ(f.target(), want);
  f.show();
  f.fitMonitor();
  EXPECT_EQ(f.target(), want);
  f.view()->applyFrame(QRect(5000, 5000, 300, 200));
  EXPECT_EQ(f.target(), want);
}

TEST(SynthSource, OverlayOverTheSyntheticDisplay) {
  QList<JVZibWindowInfo> windows;
  QList<Overlay::Frozen> frozen = FreezeScreens(&windows);
  ASSERT_EQ(frozen.size(), 1);
  ASSERT_EQ(frozen[0].second->width(), 1920);
  ASSERT_EQ(windows.size(), 3);
  EXPECT_EQ(Overlay::screenFor(frozen[0].first), nullptr);

  // Drags are in points, results in pixels: (100, 80) to (400, 280) doubles to (200, 160, 600,
  // 400). A drag 2 pixels wide completes nothing, one of 3 x 3 does. Fixed sizes are already
  // pixels, moved inside the display and cut to 1920 x 1200 when larger.
  struct Step {
    const char* name;
    Overlay::Mode mode;
    QPointF begin, end;
    std::optional<Overlay::Result> want;
  } steps[] = {
      {"region drag", Overlay::Mode::region(), {100, 80}, {400, 280},
       Overlay::Result::makeRect(0, QRectF(200, 160, 600, 400))},
      {"region 1.5 x 100 points", Overlay::Mode::region(), {10, 10}, {11, 110}, std::nullopt},
      {"region 1.5 x 1.5 points", Overlay::Mode::region(), {10, 10}, {11.5, 11.5},
       Overlay::Result::makeRect(0, QRectF(20, 20, 3, 3))},
      {"fixed 640 x 480 at the corner", Overlay::Mode::fixed(640, 480), {5, 5}, {5, 5},
       Overlay::Result::makeRect(0, QRectF(0, 0, 640, 480))},
      {"fixed larger than the display", Overlay::Mode::fixed(4000, 3000), {500, 300}, {500, 300},
       Overlay::Result::makeRect(0, QRectF(0, 0, 1920, 1200))},
      {"window B", Overlay::Mode::window(windows), {500, 200}, {500, 200}, Overlay::Result::window(102)},
      {"where B and C overlap", Overlay::Mode::window(windows), {500, 350}, {500, 350}, Overlay::Result::window(102)},
      {"no window", Overlay::Mode::window(windows), {10, 10}, {10, 10}, std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Declared before the overlay, so it is destroyed after it and the callback's pointer stays
    // valid.
    Completions done;
    auto ov = std::make_shared<Overlay>(frozen, s.mode, done.done());
    ov->show();
    ASSERT_EQ(ov->panels().size(), 1u);
    // No screen shows the display: its panel sits at (0, 0) with the display's size.
    EXPECT_EQ(ov->panels().front()->geometry(), QRect(0, 0, 960, 600));
    OverlayView* v = ov->views().front();
    EXPECT_DOUBLE_EQ(v->k(), 2.0);
    v->begin(s.begin);
    v->moveTo((s.begin + s.end) / 2);
    v->end(s.end);
    if (s.want) {
      // Checked without running events: end completes the overlay before it returns.
      ASSERT_EQ(done.got.size(), 1u);
      EXPECT_EQ(done.got[0], s.want);
    } else {
      // A selection that yields nothing leaves the overlay up for another try; cancel then
      // delivers the single, empty completion.
      EXPECT_TRUE(done.got.empty());
      EXPECT_EQ(Overlay::current, ov);
      v->cancel();
      ASSERT_EQ(done.got.size(), 1u);
      EXPECT_FALSE(done.got[0].has_value());
    }
    EXPECT_EQ(Overlay::current, nullptr);
  }
}

}  // namespace
