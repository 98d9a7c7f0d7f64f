// Capture and recording of X servers of 16, 24 and 30 bits a pixel: each test program runs
// a private Xvfb of the depth it is built for (ZIB_TEST_DEPTH; its cases are named after
// it, ZIB_DEPTH_CASES) and puts colour bars on it in the server's own pixel values, then
// reads them back through the still capture of the display and of one bar's window, and
// through a recording judged by ffmpeg.
#include "capture_support.h"
#include "private_x.h"
#include "rec_test_util.h"

#include <zibmac/capture.h>
#include <zibmac/rec.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int Depth() { return ZIB_TEST_DEPTH; }

struct Rgb {
  int r, g, b;
};

// Bars of 40 x 240 pixels, left to right: the corners of the colour cube and colours between.
const Rgb kBars[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                     {0, 0, 0},   {132, 65, 200}, {30, 200, 90}, {250, 180, 20}};
constexpr int kBarW = 40, kW = 320, kH = 240;

// The server's pixel for a colour: 5-6-5 at depth 16, 10 bits a channel at depth 30.
uint32_t PixelOf(Rgb c, int depth) {
  if (depth == 16) return uint32_t(c.r >> 3) << 11 | uint32_t(c.g >> 2) << 5 | uint32_t(c.b >> 3);
  if (depth == 30) {
    auto ten = [](int v) { return uint32_t(v) << 2 | uint32_t(v) >> 6; };
    return ten(c.r) << 20 | ten(c.g) << 10 | ten(c.b);
  }
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}

// What the screen shows of a colour, in 8 bits a channel: fewer bits repeat their top bits.
Rgb Shown(Rgb c, int depth) {
  if (depth != 16) return c;
  auto five = [](int v) { return (v >> 3) << 3 | (v >> 3) >> 2; };
  auto six = [](int v) { return (v >> 2) << 2 | (v >> 2) >> 4; };
  return {five(c.r), six(c.g), five(c.b)};
}

class ZIB_DEPTH_CASES : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.MakeDefault()) << "no Xvfb at depth " << Depth();
    mon = rectest::FirstDisplay(x.Display());
    ASSERT_NE(mon, 0u);
    c = xcb_connect(x.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    ASSERT_EQ(s->root_depth, Depth());
    // Windows of their own colour, which the server paints itself; no window manager moves
    // them.
    for (int i = 0; i < 8; ++i) {
      const xcb_window_t w = xcb_generate_id(c);
      const uint32_t values[] = {PixelOf(kBars[i], Depth())};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, int16_t(i * kBarW), 0, kBarW, kH, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
      xcb_map_window(c, w);
      bars.push_back(w);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    TestApp();
    RunFor(200);
  }
  void TearDown() override {
    if (c) xcb_disconnect(c);
  }

  zibtest::PrivateXvfb x{"-screen 0 " + std::to_string(kW) + "x" + std::to_string(kH) + "x" + std::to_string(Depth()) +
                    " +extension RANDR"};
  uint32_t mon = 0;
  xcb_connection_t* c = nullptr;
  std::vector<xcb_window_t> bars;
};

// The colour at (x, y) of an RGB image.
Rgb At(const zibedit::Image& img, int x, int y) {
  const uint8_t* p = img.px.data() + (size_t(y) * size_t(img.w) + size_t(x)) * 3;
  return {p[0], p[1], p[2]};
}

std::string Text(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace

TEST_F(ZIB_DEPTH_CASES, StillCapturesShowTheColoursOnTheScreen) {
  Captured d = CaptureNow([&](auto cb) { zibmac::CaptureDisplay(mon, false, cb); });
  ASSERT_TRUE(d.ok) << d.err;
  ASSERT_EQ(d.image.w, kW);
  ASSERT_EQ(d.image.h, kH);
  for (int i = 0; i < 8; ++i) {
    const Rgb want = Shown(kBars[i], Depth());
    for (int y : {0, kH / 2, kH - 1})
      for (int x : {i * kBarW, i * kBarW + kBarW / 2, i * kBarW + kBarW - 1})
        EXPECT_TRUE(Near(At(d.image, x, y), want, 0)) << "bar " << i << " at " << x << "," << y << ": "
                                                       << Text(At(d.image, x, y)) << " for " << Text(want);
  }
  Captured w = CaptureNow([&](auto cb) { zibmac::CaptureWindow(bars[5], false, cb); });
  ASSERT_TRUE(w.ok) << w.err;
  ASSERT_EQ(w.image.w, kBarW);
  ASSERT_EQ(w.image.h, kH);
  EXPECT_EQ(CountOther(w.image, 0, 0, kBarW, kH, Shown(kBars[5], Depth()).r, Shown(kBars[5], Depth()).g,
                       Shown(kBars[5], Depth()).b),
            0);
}

TEST_F(ZIB_DEPTH_CASES, RecordingShowsTheColoursOnTheScreen) {
  const std::string path = rectest::TempDir() + "/depth.mp4";
  zibmac::Recorder r;
  const rectest::Outcome o = rectest::Record(r, rectest::Mp4Of(mon, path), 1500);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_GT(o.stats.framesWritten, 10);
  const std::string raw = rectest::Run("ffmpeg -v error -ss 1.0 -i '" + path +
                                       "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(raw.size(), size_t(kW) * kH * 3);
  for (int i = 0; i < 8; ++i) {
    // Away from the bars' edges, where the colour planes of half the size mix neighbours.
    const int x = i * kBarW + kBarW / 2, y = kH / 2;
    const char* p = raw.data() + (size_t(y) * kW + size_t(x)) * 3;
    const Rgb seen{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2])};
    const Rgb want = Shown(kBars[i], Depth());
    EXPECT_TRUE(Near(seen, want, 10)) << "bar " << i << ": " << Text(seen) << " for " << Text(want);
  }
}
