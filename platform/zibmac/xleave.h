// Waiting for the program's own windows to leave the screen before a display capture grabs
// it: as long as the screen needs to show what lies beneath them, not a fixed time.
//
// On the main thread, before the windows are hidden, Follow() finds their top-level windows
// (the window manager's frames, or the windows themselves) and the part of the screen each
// covers, and starts following, on an X connection of its own, what the server draws on the
// screen (Damage on the root window) and which top-level windows leave it. On the capture
// worker, WaitDrawn() then waits until every such window that meets a monitor has gone (a
// window manager's frame also let go of our windows, so that showing them again right after
// the grab finds them withdrawn), all it covered there has been drawn again since it went,
// and nothing was drawn there for about one frame; or until the deadline, when something
// never gets drawn. End() stops
// following, on the main thread, once the last capture of that hiding has its result.
//
// Without the Damage extension or that connection, WaitDrawn() waits until the deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "zibmac/xgrab.h"

namespace zibmac {

// One top-level window that is leaving the screen with windows of ours, and what it covered
// (root pixels). `ours` are our windows inside it when it is the window manager's frame,
// empty when it is our window itself. A `reshaped` window stays: it takes a smaller shape,
// and only what it no longer covers must be drawn again.
struct LeavingWindow {
  uint32_t window = 0;
  std::vector<uint32_t> ours;
  std::vector<XRect> covered;
  bool reshaped = false;
};

// What one hiding follows. Copied into each capture job; extended by later Follow() calls of
// the same hiding.
struct Leaving {
  uint32_t damage = 0;  // 0: not followed, the deadline alone counts
  uint16_t fromSequence = 0;  // events older than the start of the following are stale
  std::vector<LeavingWindow> windows;
  std::chrono::steady_clock::time_point deadline{};
  bool hid = false;  // some window was hidden at all
};

// The screen must stay quiet this long after its last drawing there (one frame at 60 Hz).
constexpr int kQuietMs = 16;

// Main thread, before the windows with these X ids are hidden: adds them to `l` (starting to
// follow the screen when `l` does not yet) and sets the deadline `waitMs` from now.
void Follow(Leaving& l, const std::vector<uint32_t>& xids, int waitMs);
// The same for windows of ours that stay on the screen but are about to take a smaller
// shape (the recording frame dropping its handles): each counts as gone once the server has
// applied a new shape, and what it then no longer covers must be drawn again.
void FollowReshape(Leaving& l, const std::vector<uint32_t>& xids, int waitMs);
// Main thread: makes the connection that follows the screen, so that the first hiding does
// not wait for it.
void Prepare();
// Stops following for `l` (nothing when it was not followed); on the main thread, or on the
// thread that waited once its wait is over.
void End(const Leaving& l);
// Capture worker or recorder start: waits as described above for what `l` covered within
// `monitor`; at once when that is nothing. True when it was drawn, false when the deadline
// ended the wait. One wait at a time: a second one waits for the first.
bool WaitDrawn(const Leaving& l, const XRect& monitor);

}  // namespace zibmac
