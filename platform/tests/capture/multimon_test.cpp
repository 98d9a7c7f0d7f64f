// Listing and capture on the two-monitor test server: 1920x1080 at (0, 0) and 1280x1024
// at (1920, 0).
#include <cstdlib>

#include <QScreen>

#include <gtest/gtest.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

// Everything in this program talks to the two-monitor server.
const bool kOnSecondServer = [] {
  const char* d = std::getenv("ZIB_TEST_DISPLAY2");
  if (d) setenv("DISPLAY", d, 1);
  return d != nullptr;
}();

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kOnSecondServer) GTEST_SKIP() << "no two-monitor server in this environment";
    TestApp();
  }
  // The listed display whose frame starts at x.
  static const zibmac::DisplayInfo* At(const std::vector<zibmac::DisplayInfo>& ds, double x) {
    for (const auto& d : ds)
      if (d.x == x) return &d;
    return nullptr;
  }
};

TEST_F(TwoMonitors, ListsBothDisplaysWithTheirFramesAndScreens) {
  Listed l = ListNow();
  EXPECT_EQ(l.err, "");
  ASSERT_EQ(l.displays.size(), 2u);
  const auto* left = At(l.displays, 0);
  const auto* right = At(l.displays, 1920);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->y, 0);
  EXPECT_EQ(left->w, 1920);
  EXPECT_EQ(left->h, 1080);
  EXPECT_EQ(right->y, 0);
  EXPECT_EQ(right->w, 1280);
  EXPECT_EQ(right->h, 1024);
  EXPECT_NE(left->id, right->id);
  for (const auto* d : {left, right}) {
    EXPECT_EQ(d->scale, 1);
    QScreen* s = zibmac::ScreenOf(d->id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->geometry(), QRect(int(d->x), int(d->y), int(d->w), int(d->h)));
    EXPECT_EQ(zibmac::DisplayIdOf(s), d->id);
  }
}

TEST_F(TwoMonitors, CapturesEachDisplaySeparatelyWithItsOwnContent) {
  XWinHelper helper;
  uint32_t onLeft = helper.Open("l", {200, 150, 300, 200, 250, 120, 0});
  uint32_t onRight = helper.Open("r", {2100, 300, 400, 250, 0, 90, 250});
  ASSERT_TRUE(onLeft && onRight);
  Listed l = ListNow();
  ASSERT_EQ(l.displays.size(), 2u);
  const auto* left = At(l.displays, 0);
  const auto* right = At(l.displays, 1920);
  ASSERT_TRUE(left && right);

  Captured a = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(left->id, false, cb); });
  Captured b = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(right->id, true, cb); });
  ASSERT_TRUE(a.ok) << a.err;
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(a.image.w, 1920);
  EXPECT_EQ(a.image.h, 1080);
  EXPECT_EQ(b.image.w, 1280);
  EXPECT_EQ(b.image.h, 1024);
  EXPECT_EQ(CountOther(a.image, 200, 150, 300, 200, 250, 120, 0), 0);
  EXPECT_EQ(CountOther(b.image, 2100 - 1920, 300, 400, 250, 0, 90, 250), 0);
  EXPECT_EQ(CountOther(b.image, 0, 0, 1280, 1024, 250, 120, 0), 1280 * 1024) << "nothing of the left monitor";

  // The window on the right monitor is listed in that monitor's points (scale 1 here).
  const zibmac::WindowInfo* listed = nullptr;
  for (const auto& w : l.windows)
    if (w.id == onRight) listed = &w;
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->x, 2100);
  EXPECT_EQ(listed->w, 400);
}

}  // namespace
