// Recordings of private X servers of the test's own: one that stops answering at chosen
// moments, and one without RandR 1.5.
#include "private_x.h"
#include "rec_test_util.h"
#include "xstall_proxy.h"

#include <zibmac/rec.h>
#include <zibmac/xscreen.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

using rectest::FirstDisplay;
using rectest::Mp4Of;
using rectest::MsSince;
using Server = zibtest::PrivateXvfb;


}  // namespace

// An X server that stops answering neither hangs a stop (3 s for the capture) nor a start
// (5 s for the screen's description).
TEST(X11Recording, StoppedServerDoesNotHang) {
  Server x("-screen 0 320x240x24");
  ASSERT_FALSE(x.Display().empty());
  setenv("DISPLAY", x.Display().c_str(), 1);
  const uint32_t mon = FirstDisplay(x.Display());
  ASSERT_NE(mon, 0u);
  const std::string dir = rectest::TempDir();
  zibmac::Recorder r;
  auto s = Mp4Of(mon, dir + "/h.mp4");
  std::string err;
  ASSERT_TRUE(r.Start(s, err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(x.Pid(), SIGSTOP);
  auto t0 = std::chrono::steady_clock::now();
  r.Stop(err);
  EXPECT_LT(MsSince(t0), 5000);
  EXPECT_FALSE(r.Running());

  s.path = dir + "/h2.mp4";
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.Start(s, err));
  EXPECT_LT(MsSince(t0), 7000);
  EXPECT_EQ(err, "SCShareableContent timeout");
  EXPECT_FALSE(r.Running());
}

// Once the screen is found, the capture has five seconds to begin, however the X server's
// stalls spread over its steps: here 3 s while the grab memory is set up, then for good at
// the first frame. The start gives up when the five seconds are over, not five seconds
// after the last step began, and leaves nothing behind.
TEST(X11Recording, StallsAfterTheLookupShareFiveSeconds) {
  Server x("-screen 0 320x240x24");
  ASSERT_FALSE(x.Display().empty());
  const uint32_t mon = FirstDisplay(x.Display());
  ASSERT_NE(mon, 0u);
  rectest::XStallProxy proxy;
  std::string err;
  // MIT-SHM requests of a start: attach (setting up), the setting-up grab, the first frame.
  ASSERT_TRUE(proxy.Start(x.Display(), x.Pid(), {{1, 3000}, {3, -1}}, err)) << err;
  setenv("DISPLAY", proxy.Display().c_str(), 1);
  const std::string path = rectest::TempDir() + "/s.mp4";
  zibmac::Recorder r;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.Start(Mp4Of(mon, path), err));
  const int64_t ms = MsSince(t0);
  EXPECT_EQ(err, "startCapture timeout");
  EXPECT_EQ(proxy.Requests(), 3) << "the stalls came where they were meant to";
  EXPECT_GE(ms, 4900);
  EXPECT_LT(ms, 6500);
  EXPECT_FALSE(r.Running());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file is left behind";
}

// A server without RandR 1.5 has the whole screen as its one display (the listing's
// fallback); that display can be recorded too.
TEST(X11Recording, ScreenWithoutMonitorsIsRecorded) {
  Server x("-screen 0 320x240x24 -extension RANDR");
  ASSERT_FALSE(x.Display().empty());
  setenv("DISPLAY", x.Display().c_str(), 1);
  const uint32_t id = FirstDisplay(x.Display(), "screen");
  ASSERT_NE(id, 0u);
  zibmac::Recorder r;
  auto s = Mp4Of(id, rectest::TempDir() + "/screen.gif");
  s.gif = true;
  const auto o = rectest::Record(r, s, 500);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.w, 320);
  EXPECT_EQ(o.stats.h, 240);
}
