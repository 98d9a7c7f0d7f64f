/*
 * Draws a moving test picture on an X screen from its own thread and notes how late the flashes
 * reached the server. Start makes the window, tile and GC and waits for the server before it
 * launches Loop; Stop joins the thread before it closes the connection that Loop draws on. Slots
 * are reckoned from t0 on the monotonic clock, so the number in the strip tells when a picture was
 * due. Atomics and a mutex let the counts and lags be read while drawing goes on.
 */
#include "pattern.h"

#include "marker.h"

#include <xcb/xcb.h>
#include <xcb/xcb_aux.h>

#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <ctime>
#include <cstdlib>

namespace zibbench {

int64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// A round trip: when it returns, the server has carried out every request sent before.
bool Sync(xcb_connection_t* c) {
  // The focus is asked for because the request has a reply; the value is thrown away. A null
  // reply, as after a lost connection, gives false.
  xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  free(r);
  return r != nullptr;
}

void SleepUntil(int64_t ns) {
  timespec ts{};
  ts.tv_sec = ns / 1'000'000'000;
  ts.tv_nsec = ns % 1'000'000'000;
  // The deadline is absolute, so a sleep broken by a signal resumes without drift, and a time
  // already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

}  // namespace

PatternDrawer::~PatternDrawer() { Stop(); }

bool PatternDrawer::Start(const std::string& display, int rate, int64_t t0Ns, std::string& err) {
  Stop();
  int screenNum = 0;
  c_ = xcb_connect(display.c_str(), &screenNum);
  if (xcb_connection_has_error(c_)) {
    err = "cannot connect to X display " + display;
    xcb_disconnect(c_);
    c_ = nullptr;
    return false;
  }
  xcb_screen_t* s = xcb_aux_get_screen(c_, screenNum);
  if (s == nullptr || s->root_depth != 24) {
    err = "the pattern needs a 24-bit screen";
    xcb_disconnect(c_);
    c_ = nullptr;
    return false;
  }
  w_ = s->width_in_pixels;
  h_ = s->height_in_pixels;
  depth_ = s->root_depth;
  rate_ = rate < 1 ? 1 : rate;
  t0_ = t0Ns;

  win_ = xcb_generate_id(c_);
  const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT;
  // The values must follow the order of the mask bits. Without a background pixmap the server does
  // not clear the window, and override-redirect keeps a window manager from placing it.
  const uint32_t vals[] = {XCB_BACK_PIXMAP_NONE, 1};
  xcb_create_window(c_, depth_, win_, s->root, 0, 0, uint16_t(w_), uint16_t(h_), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, mask, vals);

  tile_ = xcb_generate_id(c_);
  xcb_create_pixmap(c_, depth_, tile_, win_, kTile, kTile);
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, win_, 0, nullptr);
  const std::vector<uint32_t> tile = TilePixels();
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, tile_, gc_, kTile, kTile, 0, 0, 0, depth_,
                uint32_t(tile.size() * 4), reinterpret_cast<const uint8_t*>(tile.data()));
  const uint32_t gcVals[] = {XCB_FILL_STYLE_TILED, tile_};
  xcb_change_gc(c_, gc_, XCB_GC_FILL_STYLE | XCB_GC_TILE, gcVals);
  xcb_map_window(c_, win_);
  // The pointer stays in the bottom-right corner, away from the marker.
  xcb_warp_pointer(c_, XCB_NONE, s->root, 0, 0, 0, 0, int16_t(w_ - 40), int16_t(h_ - 40));
  if (!Sync(c_) || xcb_connection_has_error(c_)) {
    err = "the pattern window could not be made";
    xcb_disconnect(c_);
    c_ = nullptr;
    return false;
  }
  stop_ = false;
  late_ = 0;
  drawn_ = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    flashLag_.clear();
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void PatternDrawer::Stop() {
  stop_ = true;
  // The flag is looked at between slots, so the join can take one slot, or until t0 when that
  // still lies ahead.
  if (thread_.joinable()) thread_.join();
  if (c_ != nullptr) {
    xcb_disconnect(c_);  // the server frees the window, pixmap and GC
    c_ = nullptr;
  }
}

std::vector<int64_t> PatternDrawer::FlashLagNs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flashLag_;
}

void PatternDrawer::Loop() {
  // Real-time priority where allowed, so a loaded machine does not make the pattern late.
  sched_param sp{};
  sp.sched_priority = 10;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
  std::vector<uint32_t> strip(size_t(kStripW) * kStripH);
  const int16_t sx = kMarkX, sy = kMarkY;
  // The moving picture around the strip, in four rectangles.
  const xcb_rectangle_t around[] = {
      {0, 0, uint16_t(w_), uint16_t(sy)},
      {0, sy, uint16_t(sx), uint16_t(kStripH)},
      {int16_t(sx + kStripW), sy, uint16_t(w_ - sx - kStripW), uint16_t(kStripH)},
      {0, int16_t(sy + kStripH), uint16_t(w_), uint16_t(h_ - sy - kStripH)},
  };
  int64_t slot = 0;
  bool flashWas = false;
  while (!stop_) {
    // Counting from t0 keeps rounding from adding up: at 60 a second slot 1 is due after 16666666
    // ns and slot 60 after exactly one second.
    const int64_t due = t0_ + slot * 1'000'000'000 / rate_;
    SleepUntil(due);
    const bool flash = FlashAt(due - t0_);
    const uint32_t counter = uint32_t(slot) & ((1u << kMarkBits) - 1);
    DrawStrip(strip.data(), kStripW, counter, flash);
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, kStripW, kStripH, sx, sy, 0, depth_,
                  uint32_t(strip.size() * 4), reinterpret_cast<const uint8_t*>(strip.data()));
    if (!Sync(c_)) break;
    // The round trip in Sync makes this the time by which the server had drawn the strip; the
    // tiles follow later and are not in the lag.
    const int64_t shown = MonoNs();
    if (flash && !flashWas) {
      std::lock_guard<std::mutex> lock(mu_);
      const size_t n = size_t((due - t0_) / kFlashPeriodNs);
      if (flashLag_.size() <= n) flashLag_.resize(n + 1, -1);
      flashLag_[n] = shown - due;
    }
    flashWas = flash;
    const uint32_t origin[] = {uint32_t(TileOriginX(slot)), uint32_t(TileOriginY(slot))};
    xcb_change_gc(c_, gc_, XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, origin);
    xcb_poly_fill_rectangle(c_, win_, gc_, 4, around);
    xcb_flush(c_);
    drawn_++;
    // The counter is the time slot: when drawing falls behind, slots are skipped.
    const int64_t now = MonoNs();
    // The next slot by the clock. At 60 a second, 200 ms after t0 gives 13; coming from slot 10,
    // slots 11 and 12 are skipped and late_ grows by 2.
    const int64_t next = (now - t0_) * rate_ / 1'000'000'000 + 1;
    if (next > slot + 1) late_ += next - slot - 1;
    slot = next > slot + 1 ? next : slot + 1;
  }
}

}  // namespace zibbench
