// Recordings of private X servers of the test's own: one that stops answering at chosen
// moments, and one without RandR 1.5.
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

// A private Xvfb that is let go on and ended whatever the test's outcome.
struct Server {
  int pid = 0;
  std::string display;
  explicit Server(const std::string& args) { display = rectest::StartXvfb(args, pid); }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
    }
  }
};

// The display id of the server's first monitor (or of its whole screen), asked until the
// server answers.
uint32_t FirstDisplay(const std::string& display, const char* name = nullptr) {
  for (int i = 0; i < 100; ++i) {
    uint32_t id = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
      std::string err;
      const auto monitors = zibmac::x11::Monitors(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, err);
      if (!monitors.empty() && (name == nullptr || (monitors.size() == 1 && monitors[0].name == name)))
        id = monitors[0].atom;
    }
    xcb_disconnect(c);
    if (id != 0) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

zibmac::RecSpec Mp4Of(uint32_t display, const std::string& path) {
  zibmac::RecSpec s;
  s.display = display;
  s.fps = 10;
  s.sysAudio = false;
  s.path = path;
  return s;
}

}  // namespace

// An X server that stops answering neither hangs a stop (3 s for the capture) nor a start
// (5 s for the screen's description).
TEST(X11Recording, StoppedServerDoesNotHang) {
  Server x("-screen 0 320x240x24");
  ASSERT_FALSE(x.display.empty());
  setenv("DISPLAY", x.display.c_str(), 1);
  const uint32_t mon = FirstDisplay(x.display);
  ASSERT_NE(mon, 0u);
  const std::string dir = rectest::TempDir();
  zibmac::Recorder r;
  auto s = Mp4Of(mon, dir + "/h.mp4");
  std::string err;
  ASSERT_TRUE(r.Start(s, err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(x.pid, SIGSTOP);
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
  ASSERT_FALSE(x.display.empty());
  const uint32_t mon = FirstDisplay(x.display);
  ASSERT_NE(mon, 0u);
  rectest::XStallProxy proxy;
  std::string err;
  // MIT-SHM requests of a start: attach (setting up), the setting-up grab, the first frame.
  ASSERT_TRUE(proxy.Start(x.display, x.pid, {{1, 3000}, {3, -1}}, err)) << err;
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
  ASSERT_FALSE(x.display.empty());
  setenv("DISPLAY", x.display.c_str(), 1);
  const uint32_t id = FirstDisplay(x.display, "screen");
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
