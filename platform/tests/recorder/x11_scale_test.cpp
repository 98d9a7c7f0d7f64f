// Recordings of the test X server under a display scale of 2 (Qt's scale factor): the
// region is given in points and recorded in pixels, and the still shot carries the scale.
#include "rec_test_util.h"

#include <JVZibImage.h>
#include <JVZibRecorder.h>
#include <zibmac/capture.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

using rectest::Field;

namespace {

const bool kScaled = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

QGuiApplication* App() {
  static int argc = 1;
  static char name[] = "zibrec_x11_scale_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

// An unmanaged window of one colour at a place in pixels, painted before it returns.
struct Patch {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_window_t win = 0;
  Patch(int x, int y, int w, int h, uint32_t rgb) {
    if (xcb_connection_has_error(c) != 0) return;
    xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    win = xcb_generate_id(c);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, scr->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, scr->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, win);
    xcb_clear_area(c, 0, win, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Patch() {
    if (win != 0) xcb_destroy_window(c, win);
    xcb_disconnect(c);
  }
};

int Channel(const std::string& q, int i) {
  int v[3] = {-1, -1, -1};
  std::sscanf(q.c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]);
  return v[i];
}

class ScaledRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
    ASSERT_TRUE(kScaled);
    App();
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    display = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
    ASSERT_NE(display, 0u);
  }
  uint32_t display = 0;
};

// The region (100, 50, 100, 60) in points is the pixels (200, 100, 200, 120), where a
// window of one colour lies: every quarter point of the recording shows that colour.
TEST_F(ScaledRecording, RegionInPointsRecordsThosePixels) {
  Patch patch(200, 100, 200, 120, 0x2080C0u);
  ASSERT_NE(patch.win, 0u);
  Patch around(0, 0, 200, 100, 0xF0F0F0u);  // what a region taken as pixels would show
  const std::string path = rectest::TempDir() + "/s.mp4";
  JVZibRecorder rec;
  QString err;
  ASSERT_TRUE(rec.startDisplay(display, QRectF(100, 50, 100, 60), 0, 15, 1, false, false, false, false, false, false,
                               QString::fromStdString(path), &err))
      << err.toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto shot = rec.latestShot();
  ASSERT_TRUE(rec.stop(&err)) << err.toStdString();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->scale(), 2.0);
  EXPECT_EQ(shot->image().w, 200);
  EXPECT_EQ(shot->image().h, 120);
  const zibmac::RecStats& st = rec.lastStats();
  EXPECT_EQ(st.w, 200);
  EXPECT_EQ(st.h, 120);
  const std::string line = zibmac::ProbeRecLine(path, st, true, true);
  EXPECT_EQ(Field(line, "w"), "200") << line;
  EXPECT_EQ(Field(line, "h"), "120") << line;
  for (const char* q : {"q0", "q1", "q2", "q3"}) {
    const std::string v = Field(line, q);
    EXPECT_NEAR(Channel(v, 0), 0x20, 12) << q << " " << line;
    EXPECT_NEAR(Channel(v, 1), 0x80, 12) << q << " " << line;
    EXPECT_NEAR(Channel(v, 2), 0xC0, 12) << q << " " << line;
  }
}

// The whole display: its frame in points times the scale, the screen's real pixels.
TEST_F(ScaledRecording, WholeDisplayAtItsPixels) {
  const QSize px = QGuiApplication::primaryScreen()->geometry().size() * 2;
  const std::string path = rectest::TempDir() + "/d.gif";
  zibmac::Recorder r;
  zibmac::RecSpec s;
  s.source.display = display;
  s.fps = 10;
  s.gif = true;
  s.gifHalf = true;
  s.sysAudio = false;
  s.path = path;
  const auto o = rectest::Record(r, s, 500);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(r.Scale(), 2.0);
  EXPECT_EQ(o.stats.w, px.width() / 2);
  EXPECT_EQ(o.stats.h, px.height() / 2);
}

}  // namespace
