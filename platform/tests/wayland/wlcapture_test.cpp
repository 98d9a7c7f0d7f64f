// Still capture in a Wayland session through the real portal and compositor (sway with
// outputs HEADLESS-1 1920x1080 and HEADLESS-2 1280x720 side by side), and on a session bus
// of its own where no portal answers (its cases run as NoPortal.*).
#include <zibmac/portal.h>
#include <zibmac/wlcapture.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zibmac;

// An empty TestBus() means the run uses the desktop session's bus. Any named bus counts as having
// no portal, so portal tests skip there and the last test skips here.
bool WithPortal() { return zibtest::TestBus().empty(); }

// `done` is kept apart from `ok` so that a failed capture also ends the wait; the other fields
// mean something only once it is true.
struct Shot {
  bool done = false, ok = false;
  zibedit::Image img;
  double scale = 0;
  std::string err;
};

// The callback writes through a reference, so the Shot has to stay alive until `done` is set.
CaptureCallback Into(Shot& s) {
  return [&s](bool ok, zibedit::Image img, double scale, std::string err) {
    s.done = true;
    s.ok = ok;
    s.img = std::move(img);
    s.scale = scale;
    s.err = std::move(err);
  };
}

// Pixels of the image that differ from wlpaint's picture.
long Differing(const zibedit::Image& img, int pattern) {
  long bad = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      // Rows are packed without padding, three bytes a pixel: in a 1920 wide image, x=2, y=1
      // starts at byte (1920 + 2) * 3 = 5766.
      const uint8_t* p = &img.px[(size_t(y) * img.w + x) * 3];
      const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      // The expected colour is worked out for the image's own size, so a result of 0 does not
      // vouch for the size; EachOutputComesOutExactlyAsDrawn checks that separately.
      if (rgb != zibtest::PaintColour(x, y, img.w, img.h, pattern)) ++bad;
    }
  return bad;
}

class WaylandCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        << "run inside tools/wayland/wayland-env.sh";
    // Asked before each test so that a kNoPortal left by an earlier capture does not carry over.
    wayland::RequestScreenAccess();
  }
};

// Has no portal check, so it runs on either bus.
TEST_F(WaylandCapture, ListsTheOutputsAsDisplaysAndNoWindows) {
  bool done = false;
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;
  wayland::List([&](std::vector<DisplayInfo> d, std::vector<WindowInfo> w, std::string err) {
    done = true;
    displays = std::move(d);
    windows = std::move(w);
    EXPECT_EQ(err, "");
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return done; }, 5000));
  // Fatal, because the loop below indexes both entries.
  ASSERT_EQ(displays.size(), 2u);
  // The second output starts at x = 1920, where the first one ends.
  const double want[2][4] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(displays[i].x, want[i][0]);
    EXPECT_EQ(displays[i].y, want[i][1]);
    EXPECT_EQ(displays[i].w, want[i][2]);
    EXPECT_EQ(displays[i].h, want[i][3]);
    EXPECT_EQ(displays[i].scale, 1.0);
    // The id has to lead back to the same QScreen, in the order Qt lists them.
    EXPECT_EQ(wayland::ScreenOf(displays[i].id), QGuiApplication::screens()[int(i)]);
  }
  EXPECT_NE(displays[0].id, displays[1].id);
  EXPECT_TRUE(windows.empty());
}

TEST_F(WaylandCapture, EachOutputComesOutExactlyAsDrawn) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  // The two outputs get different patterns, so captures that were swapped would show up as
  // differing pixels.
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 0), right(QStringLiteral("HEADLESS-2"), 1);
  ASSERT_TRUE(left.shown());
  ASSERT_TRUE(right.shown());
  Shot a, b;
  // Asked for in one turn, as the capture of every display does.
  wayland::CaptureDisplay(wayland::DisplayIdOf(zibtest::OutputNamed("HEADLESS-1")), false, Into(a));
  // Requested before the event loop runs again, so neither capture has finished when the other is
  // asked for.
  wayland::CaptureDisplay(wayland::DisplayIdOf(zibtest::OutputNamed("HEADLESS-2")), false, Into(b));
  ASSERT_TRUE(zibtest::runUntil([&] { return a.done && b.done; }, 15000));
  ASSERT_TRUE(a.ok) << a.err;
  ASSERT_TRUE(b.ok) << b.err;
  EXPECT_EQ(a.img.w, 1920);
  EXPECT_EQ(a.img.h, 1080);
  EXPECT_EQ(b.img.w, 1280);
  EXPECT_EQ(b.img.h, 720);
  EXPECT_EQ(a.scale, 1.0);
  EXPECT_EQ(Differing(a.img, 0), 0);
  EXPECT_EQ(Differing(b.img, 1), 0);
  EXPECT_EQ(wayland::ScreenAccess(), wayland::Access::kGranted);
}

TEST_F(WaylandCapture, OurOwnWindowIsKeptOut) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter right(QStringLiteral("HEADLESS-2"), 2);
  ASSERT_TRUE(right.shown());
  // Our window full-screen over the picture: on the screen, not in the capture.
  QWidget mine;
  QPalette pal = mine.palette();
  pal.setColor(QPalette::Window, QColor(0x12, 0x34, 0x56));
  mine.setPalette(pal);
  mine.setAutoFillBackground(true);
  mine.setScreen(zibtest::OutputNamed("HEADLESS-2"));
  mine.showFullScreen();
  // isVisible() is tested first because windowHandle() is null until the native window exists.
  ASSERT_TRUE(zibtest::runUntil([&] { return mine.isVisible() && mine.windowHandle()->isExposed(); }, 5000));
  zibtest::runFor(300);
  Shot s;
  wayland::CaptureDisplay(wayland::DisplayIdOf(zibtest::OutputNamed("HEADLESS-2")), false, Into(s));
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 15000));
  ASSERT_TRUE(s.ok) << s.err;
  // Had the window been captured, its flat fill would count as differing pixels.
  EXPECT_EQ(Differing(s.img, 2), 0);
  // And it is back once the capture is done.
  EXPECT_TRUE(mine.isVisible());
}

TEST_F(WaylandCapture, AHoldKeepsOurWindowsAwayUntilItGoes) {
  if (!WithPortal()) GTEST_SKIP() << "needs the portal";
  QWidget mine;
  mine.resize(300, 200);
  mine.show();
  ASSERT_TRUE(zibtest::runUntil([&] { return mine.windowHandle() && mine.windowHandle()->isExposed(); }, 5000));
  // Unlike the hiding a capture does by itself, this lasts past the capture's end, for as long as
  // the pointer is held.
  std::shared_ptr<void> hold = wayland::HoldHidden();
  Shot s;
  wayland::CaptureDisplay(wayland::DisplayIdOf(zibtest::OutputNamed("HEADLESS-1")), false, Into(s));
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 15000));
  ASSERT_TRUE(s.ok) << s.err;
  EXPECT_FALSE(mine.isVisible());
  hold.reset();
  // The window may come back only after the event loop has run, hence the wait.
  EXPECT_TRUE(zibtest::runUntil([&] { return mine.isVisible(); }, 2000));
}

TEST_F(WaylandCapture, NoWindowCanBeNamed) {
  Shot s;
  // Any id would do, as List reports no windows.
  wayland::CaptureWindow(1, false, Into(s));
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 5000));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.err, "Wayland 에서는 창을 골라 캡쳐할 수 없습니다 — 영역이나 모니터로 캡쳐해 주십시오.");
}

TEST_F(WaylandCapture, AnUnknownDisplayIsNotFound) {
  Shot s;
  // Stands for an id that belongs to no output; the failure still arrives through the callback.
  wayland::CaptureDisplay(12345, false, Into(s));
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 5000));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.err, "화면을 찾지 못했습니다.");
}

TEST_F(WaylandCapture, WithoutAPortalTheCaptureSaysSoAndAccessIsMissing) {
  if (WithPortal()) GTEST_SKIP() << "runs on a bus without a portal";
  Shot s;
  wayland::CaptureDisplay(wayland::DisplayIdOf(zibtest::OutputNamed("HEADLESS-1")), false, Into(s));
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 15000));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.err, "데스크톱 포털(xdg-desktop-portal)이 없어 화면을 캡쳐할 수 없습니다.");
  // The failed capture itself records that the portal is missing.
  EXPECT_EQ(wayland::ScreenAccess(), wayland::Access::kNoPortal);
  // Asking again lets the next capture try the portal again.
  wayland::RequestScreenAccess();
  // kGranted here means only that no obstacle is on record: this bus still has no portal.
  EXPECT_EQ(wayland::ScreenAccess(), wayland::Access::kGranted);
}

}  // namespace
