// Points and pixels under a display scale of 2 (Qt's scale factor on the one-monitor
// test display): frames in points, captures at native size with scale 2.
#include <cstdlib>

#include <gtest/gtest.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

// Opens one coloured window through the helper, then compares its listed frame and two captures
// with the same numbers seen in points and in pixels. The scale factor goes into the environment
// during static initialisation, before gtest runs a test, because Qt reads it while the
// application object is being built.
const bool kScaled = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

class Scaled : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
    ASSERT_TRUE(kScaled);
    TestApp();
  }
};

TEST_F(Scaled, FramesAreInPointsAndCapturesInPixels) {
  XWinHelper helper;
  uint32_t id = helper.Open("a", {400, 200, 300, 200, 30, 60, 90});
  ASSERT_NE(id, 0u);
  Listed l;
  // Points into l.windows, so l has to outlive it and must not be listed again once the wait has
  // ended.
  const zibmac::WindowInfo* w = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    l = ListNow();
    for (const auto& x : l.windows)
      if (x.id == id) w = &x;
    return w != nullptr;
  }));
  ASSERT_EQ(l.displays.size(), 1u);
  const auto& d = l.displays[0];
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.w, 960);
  EXPECT_EQ(d.h, 540);
  EXPECT_EQ(d.scale, 2);
  // Opened at 400,200 with 300 x 200 pixels; halved, that is 200,100 and 150 x 100 points.
  EXPECT_EQ(w->x, 200);
  EXPECT_EQ(w->y, 100);
  EXPECT_EQ(w->w, 150);
  EXPECT_EQ(w->h, 100);

  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(d.id, false, cb); });
  ASSERT_TRUE(c.ok) << c.err;
  EXPECT_EQ(c.scale, 2);
  EXPECT_EQ(c.image.w, 1920) << "round(960 x 2)";
  EXPECT_EQ(c.image.h, 1080);
  EXPECT_EQ(CountOther(c.image, 400, 200, 300, 200, 30, 60, 90), 0);

  Captured wc = CaptureNow([&](auto cb) { zibmac::CaptureWindow(id, false, cb); });
  ASSERT_TRUE(wc.ok) << wc.err;
  EXPECT_EQ(wc.scale, 2);
  EXPECT_EQ(wc.image.w, 300);
  EXPECT_EQ(wc.image.h, 200);
}

}  // namespace
