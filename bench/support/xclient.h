// An X connection of a benchmark's own, with the few requests the benchmarks that drive the
// program through the display server share: atoms, key codes, a round trip.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zibbench {

template <typename T>
using XOwned = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
XOwned<T> XOwn(T* p) {
  return XOwned<T>(p, &std::free);
}

class XClient {
 public:
  XClient() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = s->root;
    w_ = s->width_in_pixels;
    h_ = s->height_in_pixels;
  }
  ~XClient() {
    if (c_) xcb_disconnect(c_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool Connected() const { return c_ && !xcb_connection_has_error(c_); }
  int Width() const { return w_; }
  int Height() const { return h_; }

  xcb_atom_t Atom(const char* name) {
    auto r = XOwn(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }
  // The first key code whose first keysym is `keysym`; 0 when none.
  uint8_t Keycode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto m = XOwn(xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, uint8_t(first), uint8_t(count)), nullptr));
    if (!m || m->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m.get());
    for (int i = 0; i < count; ++i)
      if (syms[i * m->keysyms_per_keycode] == keysym) return uint8_t(first + i);
    return 0;
  }
  // A round trip: the server has taken every request before.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 protected:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  int w_ = 0, h_ = 0;
};

}  // namespace zibbench
