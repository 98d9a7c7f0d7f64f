// Listing and capture on the two-monitor test server: 1920x1080 at (0, 0) and 1280x1024
// at (1920, 0).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QScreen>

#include <gtest/gtest.h>
#include <support/second_display.h>
#include <zibmac/xgrab.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

// Everything in this program talks to the two-monitor server.
const bool kOnSecondServer = zibtest::UseSecondDisplay();

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kOnSecondServer) GTEST_SKIP() << "no two-monitor server in this environment";
    TestApp();
  }
  // The listed display whose frame starts at x.
  static const zibmac::DisplayInfo* At(const std::vector<zibmac::DisplayInfo>& ds, double x) {
    // The exact comparison of doubles works because the origins looked for, 0 and 1920, are whole
    // numbers. The result points into ds and lasts as long as that vector is unchanged.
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
  // Image coordinates start at the monitor's own corner, so the window at 2100 on the whole screen
  // is at 2100 - 1920 = 180 here.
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

// The server's outputs in its own order, from xrandr.
std::vector<std::string> Outputs() {
  std::vector<std::string> out;
  // The space before "connected" in the pattern keeps out outputs marked "disconnected". If the
  // command can't be started, the list stays empty and the size check in the test stops it.
  if (FILE* f = popen("xrandr | awk '/ connected/{print $1}'", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
      if (!s.empty()) out.push_back(s);
    }
    pclose(f);
  }
  return out;
}

// Switches the right monitor off for the scope; the test server's layout comes back after.
class RightMonitorOff {
 public:
  explicit RightMonitorOff(const std::vector<std::string>& outs) : outs_(outs) {
    // Uses the second output, so the list must have at least two entries, which the test asserts
    // first. The framebuffer shrinks along with it, so the screen really becomes 1920 wide.
    Run("xrandr --output " + outs_[1] + " --off --fb 1920x1080");
  }
  // Brings the layout back when an assertion leaves the test early, as the tests that follow share
  // this server.
  ~RightMonitorOff() { Restore(); }
  void Restore() {
    // The test calls Restore itself and the destructor calls it again. The flag is set before the
    // command runs, so a failing command is reported once and not repeated.
    if (restored_) return;
    restored_ = true;
    // The framebuffer is 3200 wide, 1920 + 1280, and as high as the taller monitor, 1080.
    Run("xrandr --fb 3200x1080 --output " + outs_[0] + " --mode zib1920 --pos 0x0 --output " + outs_[1] +
        " --mode zib1280 --pos 1920x0");
  }

 private:
  static void Run(const std::string& cmd) {
    // ADD_FAILURE records the failure without leaving the function, so it also works when Run is
    // called from the constructor or destructor.
    if (std::system((cmd + " 2>/dev/null").c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::vector<std::string> outs_;
  bool restored_ = false;
};

TEST_F(TwoMonitors, AMonitorAddedWhileRunningIsCapturedLikeTheOthers) {
  std::vector<std::string> outs = Outputs();
  ASSERT_GE(outs.size(), 2u);
  RightMonitorOff off(outs);
  // The change reaches Qt and the listing some time after xrandr returns, so each try makes a
  // fresh listing.
  ASSERT_TRUE(RunUntil([] { return ListNow().displays.size() == 1; })) << "the screen is one monitor now";
  Captured before = CaptureNow([&](auto cb) {
    zibmac::CaptureDisplay(ListNow().displays[0].id, false, cb);
  });
  ASSERT_TRUE(before.ok) << before.err;
  EXPECT_EQ(before.image.w, 1920);
  // Stays open across the change of size on purpose: the last checks of the test use this same
  // connection on the larger screen.
  zibmac::XGrab early;  // a connection made while the screen is small
  ASSERT_TRUE(early.Ok()) << early.Error();
  EXPECT_EQ(early.ScreenWidth(), 1920);

  // The screen grows again while the program runs.
  off.Restore();
  Listed l;
  ASSERT_TRUE(RunUntil([&] {
    l = ListNow();
    return l.displays.size() == 2;
  }));
  XWinHelper helper;
  ASSERT_NE(helper.Open("r", {2100, 300, 400, 250, 0, 90, 250}), 0u);
  // Points into l, so l must not be assigned again before the capture below has used the id.
  const auto* right = At(l.displays, 1920);
  ASSERT_NE(right, nullptr);
  Captured after = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(right->id, false, cb); });
  ASSERT_TRUE(after.ok) << after.err;
  EXPECT_EQ(after.image.w, 1280);
  EXPECT_EQ(after.image.h, 1024);
  EXPECT_EQ(CountOther(after.image, 2100 - 1920, 300, 400, 250, 0, 90, 250), 0);
  std::string err;
  // The area starts at x = 2100, beyond the width of 1920 that this connection saw at first. A
  // grab bounded by the old size would fail here, and afterwards the reported width must be 1920 +
  // 1280 = 3200.
  EXPECT_NE(early.Grab({2100, 300, 400, 250}, err), nullptr) << err;
  EXPECT_EQ(early.ScreenWidth(), 3200);
}

}  // namespace
