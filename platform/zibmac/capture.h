// Listing of displays and windows, still capture of one display or window, and the screen
// and microphone permissions: the program's entry to the capture backend (backend.h).
//
// Each capture function forwards to the backend of this process: the X11 backend
// (x11capture.h: RandR monitors, the window manager's stacking list, grabs on a worker
// thread of its own connection), the portal backend natively on Wayland (wlcapture.h) or,
// with test hooks, the synthetic source (synth.h). Call
// these on the main thread; every result is delivered later, on the main thread, through
// the Qt event loop (a QCoreApplication or QGuiApplication must exist; without a
// QGuiApplication there are no screens to match, so frames are in pixels with scale 1 and
// nothing is hidden).

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QRect>

#include <zibedit/image.h>

#include "zibmac/backend.h"

class QScreen;

namespace zibmac {

// Each returns at once; the callback runs once, later, on the main thread.
void List(ListCallback cb);
void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb);
void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb);

// Readies, ahead of the first display capture, what it would otherwise set up while the user
// waits (on X11: the worker's connection with shared memory for the whole screen, and the
// connection that follows our windows leaving the screen). Main thread.
void PrepareCapture();

// While a hold lives, the windows hidden for display captures stay hidden when the results
// come, and come back when the last hold is dropped: the selection overlay shows the screen
// without them, and showing them again just before it would have it wait for the window
// manager to take them back. Main thread.
std::shared_ptr<void> HoldHidden();

// Grabbed BGRA (or BGRX) pixels, rows `stride` bytes apart, into the core's RGB image;
// true when `out` is valid.
bool FromCG(const uint8_t* bgra, int w, int h, size_t stride, zibedit::Image& out);

// What the main thread knows of a Qt screen, for work on another thread.
struct ScreenSnap {
  std::string name;  // the RandR monitor's name
  QRect geo;         // points
  double dpr = 1;
};
// The screens now; empty without a QGuiApplication. Main thread.
std::vector<ScreenSnap> SnapScreens();
// Pixels per point of the monitor called `name`: the devicePixelRatio of the Qt screen that
// shows it, 1 when none does.
double MonitorScale(const std::string& name, const std::vector<ScreenSnap>& snaps);

// Queues the callback with these values to the main thread; the image is moved, not copied.
void Finish(CaptureCallback cb, bool ok, zibedit::Image image, double scale, std::string err);

// 0 granted, 1 not granted. X11 has no permission, so there it is 0 whenever an X display
// answers and the session is not Wayland (where X11 grabs come out black).
int ScreenAccess();
// Asks for access where the desktop has someone to ask (nothing to ask for on X11); `done`,
// when set, runs once, later, on the main thread, with the answer.
void RequestScreenAccess(AccessCallback done = nullptr);
// What the backend can do: list windows, capture one, honour the cursor flag.
CaptureCaps Caps();
// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland.
bool WaylandSession();
// 0 not decided, 1 granted, 2 denied: 1 when PulseAudio's default source is a real input,
// 2 when there is none or it is a sink's monitor (never a microphone).
int MicAuthorization();
// Calls fn(granted, context) once: on the main thread, or at once under the test hook.
void RequestMic(void (*fn)(bool granted, void* context), void* context);

// The display id of a Qt screen (0 when the backend knows no such display) and back
// (nullptr when no screen has that id); one mapping for the whole program. Main thread.
uint32_t DisplayIdOf(const QScreen* screen);
QScreen* ScreenOf(uint32_t displayId);

}  // namespace zibmac
