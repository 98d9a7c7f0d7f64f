// Listing and still capture when no X server answers: each result still arrives once,
// later, on the main thread, and says why.
#include <cstdlib>
#include <functional>
#include <string>

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <localisation/jvi18n.h>

#include "capture_support.h"

namespace {

// Set before anything connects: no server listens on this display.
const bool kNowhere = [] {
  setenv("DISPLAY", ":4321", 1);
  return true;
}();

QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "zibmac_noserver_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

TEST(NoServer, ListingSaysThereIsNoDisplay) {
  ASSERT_TRUE(kNowhere);
  App();
  Listed l = ListNow();
  EXPECT_EQ(l.calls, 1);
  EXPECT_TRUE(l.onMain);
  EXPECT_EQ(l.err, "xcb: no display");
  EXPECT_TRUE(l.displays.empty());
  EXPECT_TRUE(l.windows.empty());
}

TEST(NoServer, CapturesFailLaterOnTheMainThread) {
  ASSERT_TRUE(kNowhere);
  App();
  struct Case {
    const char* what;
    std::function<void(zibmac::CaptureCallback)> start;
    std::string err;
  } cases[] = {
      // The display capture reports the server's failure; a window that can't be looked up
      // is simply not found.
      {"display", [](auto cb) { zibmac::CaptureDisplay(0x1234, false, cb); }, "xcb: no display"},
      {"window", [](auto cb) { zibmac::CaptureWindow(0x1234, true, cb); }, TRA("창을 찾지 못했습니다.")},
  };
  for (const auto& k : cases) ExpectFailsLater(k.what, k.start, k.err);
}

}  // namespace
