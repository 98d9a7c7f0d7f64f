// Still capture in a Wayland session, through the desktop portal: the displays are Qt's
// screens, a display capture is cut from one Screenshot of the whole desktop (interactive
// false) by the screens' geometry, and there is no window list (Wayland gives none).
//
// Access is the portal's consent: the first capture asks (the portal's own dialog, where
// the desktop has one) and access counts as granted until the portal refuses or turns out
// to be missing; asking again (RequestScreenAccess) lets the next capture ask again.
//
// Own windows: the program's visible windows are hidden for the shot and shown again
// before the callbacks run, or once the last HoldHidden() answer is dropped. The portal's
// screenshot has no pointer option: the cursor flag is not honoured (the desktop decides).
//
// Captures asked for in the same turn of the event loop (every display of the desktop)
// share one screenshot. Main thread only; callbacks run later, on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zibmac/capture.h"

class QScreen;

namespace zibmac {

// The capture backend made of the functions below (backend.h), chosen where Active().
std::shared_ptr<CaptureBackend> MakePortalBackend();

}  // namespace zibmac

namespace zibmac::wayland {

// The program runs on Qt's Wayland platform: these serve the capture backend.
bool Active();

void List(ListCallback cb);
void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb);
// No window can be named on Wayland: always fails, saying so.
void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb);
std::shared_ptr<void> HoldHidden();

// A part of the program on the screen that is no Qt window (the recording frame's surfaces):
// a capture hides it with the windows. `setShown(false)` hides it and answers whether it was
// on the screen; `setShown(true)` puts it back. Answers the key for RemoveOwnSurface.
int AddOwnSurface(std::function<bool(bool)> setShown);
void RemoveOwnSurface(int key);

// Why the screen can or cannot be captured.
enum class Access { kGranted, kRefused, kNoPortal };
Access ScreenAccess();
// The portal's answer to a capture or a screen cast (portal.h's codes): a refusal or a
// missing portal takes access away until RequestScreenAccess. Main thread.
void NoteAnswer(uint32_t code);
// Forgets a refusal or a missing portal: the next capture asks the portal again.
void RequestScreenAccess();
// What the last refused or failed capture ran into (kRefused or kNoPortal; kGranted when
// none did), kept across RequestScreenAccess for the guide's words.
Access LastProblem();

// A screen's display id: a hash of its output name, stable for the run; 0 for none.
uint32_t DisplayIdOf(const QScreen* screen);
QScreen* ScreenOf(uint32_t displayId);

// Why no window can be picked (translated).
std::string WindowsUnavailableText();

// The sentence for a failed portal answer (portal.h's codes), translated.
std::string FailureText(uint32_t code);

}  // namespace zibmac::wayland
