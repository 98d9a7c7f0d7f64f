// The private test display answers and, on the dummy server, shows two RandR monitors.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

struct Conn {
  xcb_connection_t* c = nullptr;
  explicit Conn(const char* name) { c = xcb_connect(name, nullptr); }
  ~Conn() { if (c) xcb_disconnect(c); }
  bool ok() const { return c && !xcb_connection_has_error(c); }
};

// Gives -1 when the server sends no reply, so a failed request cannot pass for a count a test
// expects.
int MonitorCount(xcb_connection_t* c) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The 1 asks for active monitors only.
  auto cookie = xcb_randr_get_monitors(c, screen->root, 1);
  std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&free)> reply(
      xcb_randr_get_monitors_reply(c, cookie, nullptr), &free);
  return reply ? reply->nMonitors : -1;
}

TEST(TestEnvironment, DisplayAnswersWithOneFullHdMonitor) {
  const char* d = std::getenv("DISPLAY");
  ASSERT_NE(d, nullptr) << "run inside tools/test-env.sh";
  Conn conn(d);
  ASSERT_TRUE(conn.ok());
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.c)).data;
  EXPECT_EQ(screen->width_in_pixels, 1920);
  EXPECT_EQ(screen->height_in_pixels, 1080);
  EXPECT_EQ(MonitorCount(conn.c), 1);
}

TEST(TestEnvironment, DummyServerListsTwoMonitors) {
  const char* d = std::getenv("ZIB_TEST_DISPLAY2");
  // The skip has to come before Conn: xcb_connect reads DISPLAY when its name is null, so the test
  // would count the monitors of the first server instead.
  if (!d) GTEST_SKIP() << "no two-monitor server in this environment";
  Conn conn(d);
  // xcb_connect returns an object even when it fails, hence the check of its error state.
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(MonitorCount(conn.c), 2);
}

}  // namespace
