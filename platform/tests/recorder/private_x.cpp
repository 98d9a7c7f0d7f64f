/*
 * Finds the display of a private X server, builds the recording request for it and keeps its
 * screen changing. The lookup and the painter each open their own xcb connection from the display
 * string, so neither depends on a connection held by the test. The painter works on its own thread
 * until its destructor raises the shared flag and joins it.
 */
#include "private_x.h"

#include "rec_test_util.h"

#include <zibmac/xscreen.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace rectest {

// Makes up to 100 tries with 50 ms between them, so a server that is still starting gets about
// five seconds; 0 means none answered in time. With a name, the server must list exactly one
// monitor and it must bear that name, so a list that is still changing is asked for again.
uint32_t FirstDisplay(const std::string& display, const char* name) {
  for (int i = 0; i < 100; ++i) {
    uint32_t id = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) == 0) {
      std::string err;
      const auto monitors = zibmac::x11::Monitors(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, err);
      if (!monitors.empty() && (name == nullptr || (monitors.size() == 1 && monitors[0].name == name)))
        id = monitors[0].atom;
    }
    // xcb_connect returns an object even when it fails, so this runs on both paths.
    xcb_disconnect(c);
    if (id != 0) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

zibmac::RecSpec Mp4Of(uint32_t display, const std::string& path) {
  zibmac::RecSpec s;
  s.source.display = display;
  s.fps = 10;
  s.sysAudio = false;
  s.path = path;
  return s;
}

int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

NoisePainter::NoisePainter(const std::string& display) {
  // The display string is captured by value because the thread may outlive the constructor's
  // argument.
  thread_ = std::thread([this, display] {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return;
    }
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, s->root, 0, nullptr);
    const int w = s->width_in_pixels;
    const int h = s->height_in_pixels;
    constexpr int kRows = 32;  // a strip per request keeps each below the request size limit
    std::vector<uint32_t> px(static_cast<size_t>(w) * kRows);
    // The seed must not be zero, or the shifts and xors below would yield zero for ever. It
    // carries on from strip to strip and round to round, so the noise does not start over.
    uint32_t seed = 2463534242u;
    while (!quit_.load() && xcb_connection_has_error(c) == 0) {
      for (int y = 0; y < h; y += kRows) {
        for (uint32_t& p : px) {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          p = seed & 0xffffffu;
        }
        // The last strip may be shorter: at a height of 1080 it starts at 1056 and has 24 rows.
        const int rows = std::min(kRows, h - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, gc, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, 24,
                      static_cast<uint32_t>(static_cast<size_t>(w) * rows * 4),
                      reinterpret_cast<const uint8_t*>(px.data()));
      }
      // Waits for the server to have drawn it before the next round.
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_disconnect(c);
  });
}

// The flag is read once a round, so the join may wait for a full painting and its 50 ms pause.
// Without the join, destroying a running std::thread would end the process.
NoisePainter::~NoisePainter() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace rectest
