// Real pointer and key input for tests of the windows: XTest requests on a connection of
// the test's own, so events reach the program's windows through the X server like a user's.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <support/wait.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class XTestInput {
 public:
  XTestInput() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~XTestInput() {
    if (c_) xcb_disconnect(c_);
  }
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  bool ok() const { return c_ && !xcb_connection_has_error(c_); }

  void move(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
    sync();
  }
  void press(int button = 1) {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  void release(int button = 1) {
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // A press and release of the key that carries `keysym` without modifiers.
  bool key(uint32_t keysym) { return keyDown(keysym) && keyUp(keysym); }
  // One half of a key stroke, for modifiers held over other input.
  bool keyDown(uint32_t keysym) { return fakeKey(XCB_KEY_PRESS, keysym); }
  bool keyUp(uint32_t keysym) { return fakeKey(XCB_KEY_RELEASE, keysym); }
  // Holds the keys down in order, then lets them go in reverse order.
  bool chord(std::initializer_list<uint32_t> keysyms) {
    std::vector<uint32_t> down;
    for (uint32_t k : keysyms) {
      if (!keyDown(k)) break;
      down.push_back(k);
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) keyUp(*it);
    return down.size() == keysyms.size();
  }
  // Types lower-case letters, digits and spaces, one key each (Latin-1 keysyms are the
  // characters themselves).
  bool type(const char* text) {
    for (const char* p = text; *p; ++p) {
      if (!key(static_cast<unsigned char>(*p))) return false;
      settle(15);
    }
    return true;
  }
  // Left-button drag from one root point to another in a few steps.
  void drag(int x0, int y0, int x1, int y1, int steps = 4) {
    move(x0, y0);
    settle();
    press();
    settle();
    for (int i = 1; i <= steps; ++i) {
      move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
      settle();
    }
    release();
    settle();
  }
  void click(int x, int y, int button = 1) {
    move(x, y);
    settle();
    press(button);
    settle();
    release(button);
    settle();
  }

  // Lets the program's event loop take in what the server sent it.
  static void settle(int ms = 60) { zibtest::runFor(ms); }
  static bool runUntil(const std::function<bool()>& done, int ms = 5000) { return zibtest::runUntil(done, ms); }

 private:
  bool fakeKey(uint8_t type, uint32_t keysym) {
    uint8_t code = keycodeOf(keysym);
    if (!code) return false;
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
    return true;
  }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  uint8_t keycodeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    uint8_t lo = setup->min_keycode, hi = setup->max_keycode;
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, lo, uint8_t(hi - lo + 1)), nullptr);
    if (!r) return 0;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> hold(r, &free);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    int per = r->keysyms_per_keycode;
    for (int code = lo; code <= hi; ++code)
      if (per > 0 && syms[(code - lo) * per] == keysym) return uint8_t(code);
    return 0;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};
