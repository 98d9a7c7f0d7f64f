// "Keep on top" as the window manager sees it: the main window's _NET_WM_STATE carries
// _NET_WM_STATE_ABOVE exactly while the setting is on.
#include "../commands_test_support.h"

#include <editor/ZibWindowController.h>

#include <support/xtest_input.h>

#include <gtest/gtest.h>

#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr), &free);
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether the window's state list holds the "above" state.
bool above(xcb_connection_t* c, xcb_window_t w) {
  const xcb_atom_t state = atom(c, "_NET_WM_STATE"), on = atom(c, "_NET_WM_STATE_ABOVE");
  std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr), &free);
  if (!r) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
  const int n = xcb_get_property_value_length(r.get()) / static_cast<int>(sizeof(xcb_atom_t));
  for (int i = 0; i < n; ++i)
    if (atoms[i] == on) return true;
  return false;
}

// The X window on screen now: changing the flag gives the window a new one.
xcb_window_t xid(const QWidget& w) {
  return w.windowHandle() ? static_cast<xcb_window_t>(w.windowHandle()->winId()) : xcb_window_t{0};
}

using Topmost = cmdtest::OutDirTest;

TEST_F(Topmost, KeepOnTopReachesTheWindowManager) {
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(x));
  ZibWindowController c;
  c.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return c.isVisible(); }));
  XTestInput::settle(100);
  EXPECT_FALSE(above(x, xid(c)));
  for (bool want : {true, false, true}) {
    SCOPED_TRACE(want);
    c.cmdTopmost();
    EXPECT_EQ(c.topmost, want);
    EXPECT_TRUE(XTestInput::runUntil([&] {
      return c.isVisible() && above(x, xid(c)) == want;
    }));
  }
  // Changing the setting while the window is hidden leaves it hidden.
  c.hide();
  c.cmdTopmost();
  EXPECT_FALSE(c.topmost);
  EXPECT_FALSE(c.isVisible());
  xcb_disconnect(x);
}

}  // namespace
