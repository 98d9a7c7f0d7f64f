// Listing and window capture on an X server without a window manager (a private Xvfb):
// the root's children stand in for the window manager's list.
#include <string>

#include <gtest/gtest.h>
#include <support/private_xvfb.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

// Started before anything connects; everything in this program talks to it.
zibtest::PrivateXvfb g_server("-screen 0 800x600x24");
const bool g_serverIsDefault = g_server.MakeDefault();

TEST(NoWindowManager, ListsAndCapturesTheRootsChildren) {
  if (!g_serverIsDefault) GTEST_SKIP() << "could not start a private Xvfb";
  TestApp();
  XWinHelper helper;
  uint32_t a = helper.Open("a", {50, 60, 200, 150, 90, 10, 200});
  uint32_t b = helper.Open("b", {100, 100, 200, 150, 200, 200, 0});
  XWinHelper::Spec dock{0, 550, 800, 50};
  dock.type = "dock";
  uint32_t d = helper.Open("d", dock);
  ASSERT_TRUE(a && b && d);
  Listed l = ListNow();
  std::vector<uint32_t> ids;
  for (const auto& w : l.windows) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{b, a})) << "topmost first, the dock left out";
  ASSERT_EQ(l.windows.size(), 2u);
  EXPECT_EQ(l.windows[1].x, 50);
  EXPECT_EQ(l.windows[1].w, 200);
  Captured c = CaptureNow([&](auto cb) { zibmac::CaptureWindow(a, false, cb); });
  ASSERT_TRUE(c.ok) << c.err;
  ASSERT_EQ(c.image.w, 200);
  EXPECT_EQ(CountOther(c.image, 0, 0, 200, 150, 90, 10, 200), 0) << "whole under b";
}

}  // namespace
