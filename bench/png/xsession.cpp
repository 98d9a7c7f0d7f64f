/*
 * Drives an X session over a private xcb connection and measures what comes of it. Input goes out
 * through XTest as queued requests, and Sync makes sure the server has taken them before the next
 * step. Window lookups read the properties that the window manager and the programs set, so they
 * find nothing when these are absent. The free functions work without the connection: they poll
 * the clipboard through xclip and compare logged pauses with NowMs times.
 */
#include "xsession.h"

#include "procs.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zibbench {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// xcb_connect returns a connection object even on failure, so the error is asked for separately
// and the destructor can disconnect either way. After a failure root_ stays 0; check Ok before
// using the other methods.
XInput::XInput() : c_(xcb_connect(nullptr, nullptr)) {
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

XInput::~XInput() { xcb_disconnect(c_); }

bool XInput::Ok() const { return !xcb_connection_has_error(c_); }

uint8_t XInput::Keycode(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  // Both ends of the range count: keycodes 8 to 255 make 248.
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* m =
      xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, uint8_t(first), uint8_t(count)), nullptr);
  uint8_t code = 0;
  if (m && m->keysyms_per_keycode) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m);
    for (int i = 0; i < count && !code; ++i)
      if (syms[i * m->keysyms_per_keycode] == keysym) code = uint8_t(first + i);
  }
  std::free(m);
  return code;
}

// This only queues the request; a caller needs Sync to be sure it was sent and handled. Motion
// names the root, so x and y are root coordinates.
void XInput::Fake(uint8_t type, uint8_t detail, int x, int y) {
  xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, int16_t(x),
                      int16_t(y), 0);
}

// The server handles the requests of one connection in order, so the reply to this cheap query
// proves that those before it are done. Waiting for the reply also flushes the queue.
void XInput::Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void XInput::Chord(const std::vector<uint32_t>& keysyms) {
  std::vector<uint8_t> codes;
  // All lookups come before the first press, because each one waits for a reply and would
  // otherwise stretch the time between key presses.
  for (uint32_t k : keysyms) codes.push_back(Keycode(k));
  for (uint8_t c : codes) Fake(XCB_KEY_PRESS, c);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) Fake(XCB_KEY_RELEASE, *it);
  Sync();
}

void XInput::Drag(int x0, int y0, int x1, int y1) {
  Fake(XCB_MOTION_NOTIFY, 0, x0, y0);
  Sync();
  SleepMs(60);
  Fake(XCB_BUTTON_PRESS, 1);
  Sync();
  SleepMs(60);
  for (int i = 1; i <= 4; ++i) {
    // Multiplying before dividing makes the last step land exactly on the end: from 10 to 20 the
    // points are 12, 15, 17, 20.
    Fake(XCB_MOTION_NOTIFY, 0, x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    Sync();
    SleepMs(40);
  }
  Fake(XCB_BUTTON_RELEASE, 1);
  Sync();
}

int XInput::Managed() {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, root_, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
  // The property holds 32-bit window ids and its length is in bytes. The request's 1024 counts
  // 4-byte units, so at most 1024 windows are seen.
  const int n = r ? xcb_get_property_value_length(r) / 4 : 0;
  std::free(r);
  return n;
}

std::optional<std::array<int, 4>> XInput::WindowOf(int pid) {
  const xcb_atom_t list = Atom("_NET_CLIENT_LIST"), wmPid = Atom("_NET_WM_PID");
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
  std::optional<std::array<int, 4>> best;
  if (!r) return best;
  const auto* wins = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
  const int n = xcb_get_property_value_length(r) / 4;
  for (int i = 0; i < n; ++i) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, wins[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    // A window without the property gives a length of 0, so the value is read only when all 4
    // bytes are there.
    const bool ours = p && xcb_get_property_value_length(p) == 4 &&
                      *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid);
    std::free(p);
    if (!ours) continue;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, wins[i]), nullptr);
    // Geometry is relative to the parent, which may be a window manager's frame, so the position
    // comes from translating the window's own origin to the root.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, wins[i], root_, 0, 0), nullptr);
    // The comparison is strict, so of two windows of equal area the one listed first stays.
    if (g && t && (!best || g->width * g->height > (*best)[2] * (*best)[3]))
      best = std::array<int, 4>{t->dst_x, t->dst_y, g->width, g->height};
    std::free(g);
    std::free(t);
  }
  std::free(r);
  return best;
}

xcb_atom_t XInput::Atom(const char* name) {
  xcb_intern_atom_reply_t* a =
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(a);
  return atom;
}

std::optional<double> WaitForPng(int w, int h, const std::string& work, double timeoutMs, int pollMs) {
  const std::string out = work + "/clip.png";
  const double end = NowMs() + timeoutMs;
  // The limit is checked between tries only; a single long xclip read may end after it and still
  // count.
  while (NowMs() < end) {
    int pw = 0, ph = 0;
    if (Run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, out) == 0 &&
        PngSize(ReadAll(out), pw, ph) && pw >= w - 1 && ph >= h - 1)
      return NowMs();
    SleepMs(pollMs);
  }
  return std::nullopt;
}

double LongestPause(const std::string& log, double from, double to) {
  std::ifstream in(log);
  long long s = 0, e = 0;
  double longest = 0;
  while (in >> s >> e) {
    // The pause is cut to the window: 90 to 130 ms within 100 to 120 gives 20. One wholly outside
    // gives a negative length, which the max below drops. A log that cannot be read gives 0.
    const double a = std::max(double(s) / 1e6, from), b = std::min(double(e) / 1e6, to);
    longest = std::max(longest, b - a);
  }
  return longest;
}

std::string ProgramToRun(const std::string& built) {
  const char* other = std::getenv("ZIB_BENCH_PROGRAM");
  return other && *other ? std::string(other) : built;
}

}  // namespace zibbench
