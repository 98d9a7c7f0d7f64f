// Two monitors of different scale (2 on the left, 1 on the right of the two-monitor test
// server): each display's frame and each window's frame are in that display's points.
#include <cstdlib>

#include <QScreen>

#include <gtest/gtest.h>
#include <support/second_display.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

const bool kOnSecondServer = [] {
  if (!zibtest::UseSecondDisplay()) return false;
  // Qt reads the scale factors when the application object is created, so they are set here,
  // before TestApp runs in the test. Without the second server the variable is left alone and the
  // test is skipped.
  setenv("QT_SCREEN_SCALE_FACTORS", "2;1", 1);
  return true;
}();

const zibmac::WindowInfo* Find(const std::vector<zibmac::WindowInfo>& ws, uint32_t id) {
  for (const auto& w : ws)
    if (w.id == id) return &w;
  return nullptr;
}

TEST(MixedScale, FramesAreInTheirOwnDisplaysPoints) {
  if (!kOnSecondServer) GTEST_SKIP() << "no two-monitor server in this environment";
  TestApp();
  XWinHelper helper;
  uint32_t onLeft = helper.Open("l", {200, 150, 300, 200, 250, 120, 0});
  uint32_t onRight = helper.Open("r", {2100, 300, 400, 250, 0, 90, 250});
  ASSERT_TRUE(onLeft && onRight);
  Listed l;
  ASSERT_TRUE(RunUntil([&] {
    l = ListNow();
    return Find(l.windows, onLeft) && Find(l.windows, onRight);
  }));
  ASSERT_EQ(l.displays.size(), 2u);
  const zibmac::DisplayInfo *left = nullptr, *right = nullptr;
  // The scale tells the displays apart, not their order in the list. Two displays of equal scale
  // would leave one pointer null, which the next assertion catches.
  for (const auto& d : l.displays) (d.scale == 2 ? left : right) = &d;
  ASSERT_TRUE(left && right);
  EXPECT_EQ(QRectF(left->x, left->y, left->w, left->h), QRectF(0, 0, 960, 540));
  // The right display keeps its origin at 1920 although the left one is just 960 points wide, so
  // there is a gap between the two frames.
  EXPECT_EQ(QRectF(right->x, right->y, right->w, right->h), QRectF(1920, 0, 1280, 1024));
  EXPECT_EQ(right->scale, 1);

  const auto* wl = Find(l.windows, onLeft);
  // The window was opened in pixels and is listed in points of scale 2: 200 / 2 = 100, 150 / 2 =
  // 75, 300 / 2 = 150 and 200 / 2 = 100.
  EXPECT_EQ(QRectF(wl->x, wl->y, wl->w, wl->h), QRectF(100, 75, 150, 100));
  const auto* wr = Find(l.windows, onRight);
  EXPECT_EQ(QRectF(wr->x, wr->y, wr->w, wr->h), QRectF(2100, 300, 400, 250));

  Captured a = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(left->id, false, cb); });
  ASSERT_TRUE(a.ok) << a.err;
  EXPECT_EQ(a.scale, 2);
  EXPECT_EQ(a.image.w, 1920);
  EXPECT_EQ(a.image.h, 1080);
  // The image is in pixels, so the window is looked up at the position it was opened with.
  EXPECT_EQ(CountOther(a.image, 200, 150, 300, 200, 250, 120, 0), 0);
}

}  // namespace
