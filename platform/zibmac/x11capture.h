// The X11 capture backend. Displays are RandR 1.5 monitors and a display id is the
// monitor's name atom; a frame is in points (Qt's logical pixels) with the matching
// QScreen's devicePixelRatio as its scale. Windows come from the window manager's stacking
// list, topmost first. Grabs run on one worker thread with an xcb connection of its own;
// results come back through Finish.
//
// Own windows: X11 has no per-application capture filter, so a display capture first
// hides the program's visible top-level windows that meet that display, grabs once the
// screen shows again what lay beneath them (xleave.h: drawn and quiet for a frame, at most
// 150 ms after the hiding), and shows them again before the callback runs, or once the last
// HoldHidden() answer is dropped. With none of them on that display it grabs at once.
// Window captures read the window's own pixmap through the Composite extension and need no
// hiding.
#pragma once

#include <cstdint>
#include <memory>

#include "zibmac/backend.h"

class QScreen;

namespace zibmac {

std::shared_ptr<CaptureBackend> MakeX11Backend();

// The X11 mapping of a Qt screen to its monitor's name atom (0 when the server has no such
// monitor) and back; main thread.
uint32_t X11DisplayIdOf(const QScreen* screen);
QScreen* X11ScreenOf(uint32_t displayId);

}  // namespace zibmac
