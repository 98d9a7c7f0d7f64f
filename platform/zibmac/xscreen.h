// What the X server says about monitors and managed windows, read on an xcb connection
// of our own. Properties of other clients are untrusted: every read is bounded and every
// text is checked as UTF-8 before it leaves here.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zibmac/xgrab.h"

struct xcb_connection_t;

namespace zibmac::x11 {

// A RandR monitor: `atom` is its name atom (our display id), rect in native pixels.
struct Monitor {
  uint32_t atom = 0;
  std::string name;
  XRect rect;
};

// A managed top-level window in native pixels. `frame` is the window-manager frame
// (the client itself without one); `rect` the frame's rectangle on the root window less
// the shadow a client draws around itself (_GTK_FRAME_EXTENTS).
struct Client {
  uint32_t id = 0;
  uint32_t frame = 0;
  XRect rect;
  std::string title;
  std::string app;
};

// Who "we" are, so our own windows stay out of the list.
struct Self {
  std::set<uint32_t> xids;  // every window id this process made
  uint32_t pid = 0;
  std::string host;
};

// Monitors in the server's order (the primary first); the whole root as one monitor named
// "screen" when the server has no RandR 1.5. Empty with `err` filled when the server fails.
std::vector<Monitor> Monitors(xcb_connection_t* c, uint32_t root, std::string& err);

// Managed windows front to back (topmost first) that are viewable, not minimised or
// shaded, on the current desktop, of the normal or dialog type, not ours, and meeting at
// least one of `monitors`. The size filter is in points and left to the caller.
std::vector<Client> Clients(xcb_connection_t* c, uint32_t root, const std::vector<Monitor>& monitors,
                            const Self& self);

// The frame (top-level ancestor) of `client`, its outer rectangle on the root window and
// the part of it that Clients() lists; false when the window is gone.
bool FrameOf(xcb_connection_t* c, uint32_t root, uint32_t client, uint32_t& frame, XRect& outer,
             XRect& visible);

// Whether `id` is on the window manager's client list.
bool IsManaged(xcb_connection_t* c, uint32_t root, uint32_t id);

// Whether the window is mapped and all its ancestors too.
bool Viewable(xcb_connection_t* c, uint32_t window);

// A window as listed and captured: managed, its frame and itself viewable and the listed
// part not empty; FrameOf's values. False when the window is not (or no longer) shown.
bool ShownWindow(xcb_connection_t* c, uint32_t root, uint32_t client, uint32_t& frame, XRect& outer,
                 XRect& visible);

// Whether a compositing manager runs on the first screen.
bool CompositeManagerRunning(xcb_connection_t* c);

// The monitor with name atom `id` (the last match wins); nullptr when there is none.
const Monitor* FindMonitor(const std::vector<Monitor>& monitors, uint32_t id);

// The monitor holding the centre of `r`, else the one it overlaps most; nullptr when empty.
const Monitor* MonitorFor(const XRect& r, const std::vector<Monitor>& monitors);

// The name atom of a monitor called `name`, 0 when the server has none.
uint32_t NameAtom(xcb_connection_t* c, std::string_view name);

// Text checks for values read from other clients.
bool ValidUtf8(std::string_view s);
// Cuts an incomplete UTF-8 sequence off the end (what a bounded read may leave behind).
std::string_view TrimPartialUtf8(std::string_view s);
std::string Latin1ToUtf8(std::string_view s);

// Longest property value read from another client, in bytes.
constexpr uint32_t kMaxPropertyBytes = 4096;

}  // namespace zibmac::x11
