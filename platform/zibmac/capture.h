// Listing of displays and windows, still capture of one display or window, and the screen
// and microphone permissions, on X11.
//
// Displays are RandR 1.5 monitors; a display id is the monitor's name atom, and a frame is
// in points (Qt's logical pixels) with the matching QScreen's devicePixelRatio as its scale.
// Windows come from the window manager's stacking list, topmost first. Call these on the
// main thread. Grabs run on a worker thread with an xcb connection of its own; every result
// is delivered later, on the main thread, through the Qt event loop (a QCoreApplication or
// QGuiApplication must exist; without a QGuiApplication there are no screens to match, so
// frames are in pixels with scale 1 and nothing is hidden).
//
// Stand-in source: a source that answers in place of the X server installs itself with
// SetStandIn(); from then on List, CaptureDisplay and CaptureWindow forward to it and
// ScreenAccess reads 0. The synthetic test source (synth.h) does so inside SynthActive(),
// which these functions ask first, so it takes over from the very first call. A stand-in
// delivers its results through Finish (captures) or its own main-thread post (listing),
// exactly like the X11 path.
//
// Own windows: X11 has no per-application capture filter, so a display capture first
// hides the program's visible top-level windows that meet that display, grabs once the
// screen shows again what lay beneath them (xleave.h: drawn and quiet for a frame, at most
// 150 ms after the hiding), and shows them again before the callback runs, or once the last
// HoldHidden() answer is dropped. With none of them on that display it grabs at once.
// Window captures read the window's own pixmap through the Composite extension and need no
// hiding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QRect>

#include <zibedit/image.h>

class QScreen;

namespace zibmac {

struct DisplayInfo {
  uint32_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;  // frame in points
  double scale = 1;                   // pixels per point
  // Size in pixels, as the display has them: at a fractional scale the frame's points are
  // rounded, so w x scale need not be a whole number or the display's width.
  int pixelW = 0, pixelH = 0;
};

struct WindowInfo {
  uint32_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;  // frame in points
  std::string title;                  // UTF-8, empty when none
  std::string app;                    // UTF-8, empty when unknown
};

using ListCallback =
    std::function<void(std::vector<DisplayInfo> displays, std::vector<WindowInfo> windows, std::string err)>;
using CaptureCallback = std::function<void(bool ok, zibedit::Image image, double scale, std::string err)>;

// Each returns at once; the callback runs once, later, on the main thread.
void List(ListCallback cb);
void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb);
void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb);

// Readies, ahead of the first display capture, what it would otherwise set up while the user
// waits: the worker's connection with shared memory for the whole screen, and the connection
// that follows our windows leaving the screen. Nothing under a stand-in. Main thread.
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

// 0 granted, 1 not granted: X11 has no permission, so 0 whenever an X display answers and
// the session is not Wayland (where X11 grabs come out black).
int ScreenAccess();
// Nothing to ask for on X11.
void RequestScreenAccess();
// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland.
bool WaylandSession();
// 0 not decided, 1 granted, 2 denied: 1 when PulseAudio's default source is a real input,
// 2 when there is none or it is a sink's monitor (never a microphone).
int MicAuthorization();
// Calls fn(granted, context) once: on the main thread, or at once under the test hook.
void RequestMic(void (*fn)(bool granted, void* context), void* context);

// The display id of a Qt screen (0 when the server has no such monitor) and back
// (nullptr when no screen has that id). Main thread.
uint32_t DisplayIdOf(const QScreen* screen);
QScreen* ScreenOf(uint32_t displayId);

// The seam for a source that answers in place of the X server.
class StandIn {
 public:
  virtual ~StandIn() = default;
  virtual void List(ListCallback cb) = 0;
  virtual void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) = 0;
  virtual void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) = 0;
};
// Installs (or, with nullptr, removes) the stand-in for the whole process.
void SetStandIn(std::shared_ptr<StandIn> source);
std::shared_ptr<StandIn> CurrentStandIn();

}  // namespace zibmac
