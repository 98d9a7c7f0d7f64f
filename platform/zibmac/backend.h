// The capture backend: everything still capture needs from the desktop behind one abstract
// class, so that each kind of session (X11, the desktop portal of Wayland, the synthetic
// test source) is one implementation in files of its own, and one place chooses among them.
//
// Threads: the window side calls every member on the main thread. A backend may work on
// threads of its own, but each callback runs once, later, on the main thread, never inside
// the call that started it (capture.h's Finish queues a capture result there).
//
// Display ids are opaque 32-bit values that only the backend that made them can read; the
// rest of the program compares them, maps them to a QScreen through the same backend and
// passes them back. Window ids likewise.
//
// Choosing: Backend() answers the backend of this process, chosen at the first call once
// the application object exists: the portal backend when Qt runs on Wayland, else X11.
// With test hooks on, "JV_ZIB_SOURCE"="synth" gives the synthetic source and
// "JV_ZIB_BACKEND" names one backend of the chooser's table ("portal", "x11") whatever the
// session. A new backend adds its files, one line to that table (backend.cpp) and nothing
// else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
using AccessCallback = std::function<void(bool granted)>;

// What a backend can do, so the windows offer only that.
struct CaptureCaps {
  bool listsWindows = true;     // List names the windows on the screen
  bool capturesWindows = true;  // CaptureWindow can take one window by its id
  bool cursorHonoured = true;   // the cursor flag of a capture shows or leaves out the pointer
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // Short name, as "JV_ZIB_BACKEND" spells it ("x11", "portal"; "synth").
  virtual const char* Name() const = 0;
  virtual CaptureCaps Caps() const = 0;

  // Each returns at once; the callback runs once, later, on the main thread. Without
  // window listing the window list is empty; without window capture CaptureWindow fails
  // with a sentence for the user.
  virtual void List(ListCallback cb) = 0;
  virtual void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) = 0;
  virtual void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) = 0;

  // Readies ahead of the first display capture what it would otherwise set up while the
  // user waits. Nothing by default.
  virtual void Prepare() {}
  // While a returned hold lives, the program's windows hidden for display captures stay
  // hidden; they come back when the last hold goes. A backend that hides nothing answers
  // an empty hold.
  virtual std::shared_ptr<void> HoldHidden() { return nullptr; }

  // 0 granted, 1 not granted now. Asks nobody and shows nothing.
  virtual int ScreenAccess() = 0;
  // Asks for access where the desktop has someone to ask (it may show the desktop's own
  // consent); `done`, when set, runs once, later, on the main thread, with the answer.
  virtual void RequestScreenAccess(AccessCallback done) = 0;

  // The display id of a Qt screen (0 when the backend knows no such display) and back
  // (nullptr when no screen has that id).
  virtual uint32_t DisplayIdOf(const QScreen* screen) = 0;
  virtual QScreen* ScreenOf(uint32_t displayId) = 0;
};

// The backend of this process; chosen once, at the first call from any thread.
std::shared_ptr<CaptureBackend> Backend();

// Puts `backend` in place of the chosen one for the whole process (tests); nullptr gives
// the chosen one back.
void SetBackend(std::shared_ptr<CaptureBackend> backend);

// The "JV_ZIB_SCREEN"="deny" test hook: screen access reads refused whatever the desktop
// says. Every backend that asks a real desktop honours it.
bool ScreenDeniedByHook();

// Queues fn to the main thread; dropped with a warning when no application object exists.
void PostToMain(std::function<void()> fn);

}  // namespace zibmac
