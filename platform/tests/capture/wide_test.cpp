// Still captures of a screen much larger than the shared memory the capture worker grabs
// through (a private Xvfb of 7680 x 2160): the picture, pointer included, is exactly what
// one grab of the whole screen gives, and the worker's shared memory stays small.
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <zibmac/xgrab.h>

#include <support/private_xvfb.h>

#include "capture_support.h"
#include "xwin_client.h"

namespace {

// Started before anything connects; everything in this program talks to it.
zibtest::PrivateXvfb g_server("-screen 0 7680x2160x24");
const bool g_serverIsDefault = g_server.MakeDefault();

// The largest System V shared-memory segment this process made, in bytes.
size_t LargestOwnSegment() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the header: key shmid perms size cpid ...
  size_t largest = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
    if (f >> key >> id >> perms >> size >> cpid && cpid == getpid()) largest = std::max(largest, size_t(size));
  }
  return largest;
}

// The whole screen in one grab, the pointer blended in when asked: what a capture must equal.
zibedit::Image OneGrab(bool cursor) {
  zibmac::XGrab grab;
  std::string err;
  uint8_t* px = grab.Grab({0, 0, 7680, 2160}, err);
  zibedit::Image out;
  if (!px) return out;
  if (cursor) grab.BlendCursor(px, 7680, 2160, 7680 * 4, 0, 0);
  zibmac::FromCG(px, 7680, 2160, 7680 * 4, out);
  return out;
}

TEST(WideScreen, DisplayCapturesEqualOneGrabOfTheWholeScreenPointerIncluded) {
  if (!g_serverIsDefault) GTEST_SKIP() << "could not start a private Xvfb";
  TestApp();
  XWinHelper helper;
  // Across the edges of the bands the screen is grabbed in, and across the whole width.
  ASSERT_NE(helper.Open("a", {100, 250, 7000, 60, 200, 30, 90}), 0u);
  ASSERT_NE(helper.Open("b", {3000, 500, 200, 1500, 20, 160, 240}), 0u);
  ASSERT_NE(helper.Open("c", {7600, 2100, 80, 60, 250, 250, 10}), 0u);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The pointer over the edge of the first band (273 rows of 7680 pixels in 8 MiB).
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 5000, 265);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  RunFor(200);

  const uint32_t display = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
  Captured plain = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(display, false, cb); });
  Captured pointer = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(display, true, cb); });
  // What the worker keeps between captures is a band, not the screen (66 MB here).
  EXPECT_GT(LargestOwnSegment(), 0u);
  EXPECT_LE(LargestOwnSegment(), size_t(8) << 20);

  ASSERT_TRUE(plain.ok) << plain.err;
  ASSERT_TRUE(pointer.ok) << pointer.err;
  for (const Captured* got : {&plain, &pointer}) {
    ASSERT_EQ(got->image.w, 7680);
    ASSERT_EQ(got->image.h, 2160);
  }
  const zibedit::Image want = OneGrab(false), wantPointer = OneGrab(true);
  ASSERT_TRUE(want.Valid() && wantPointer.Valid());
  EXPECT_TRUE(plain.image.px == want.px);
  EXPECT_TRUE(pointer.image.px == wantPointer.px);
  EXPECT_GT(CountOther(pointer.image, 4990, 255, 64, 64, 200, 30, 90), 0) << "the pointer shows";
  EXPECT_EQ(CountOther(plain.image, 100, 250, 7000, 60, 200, 30, 90), 0);
  xcb_disconnect(c);
}

}  // namespace
