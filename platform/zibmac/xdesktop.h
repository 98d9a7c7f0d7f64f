// What the shell and the windows need of the X server beyond what Qt does for them: the
// system-wide keys grabbed on the root window, the claim to a display that makes one program
// per user and display, a floating window's hints, the recording frame's place in the stack.
// Windows are plain X ids here: no xcb type leaves this file's source. The keys and the
// windows go through Qt's own X connection and do nothing without one (natively on Wayland).
// Main thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWindow;

namespace zibmac::x11 {

// Qt runs on an X display.
bool QtOnX();
// Qt's X connection broke (the toolkit then ends the program from inside the event loop).
bool QtConnectionBroken();
// Returns once the server has carried out every request Qt made so far.
void SyncQt();

// ---- System-wide Ctrl+Shift keys: passive grabs on the root window, one per lock state.

// The lock states a grab has to cover on this server: none, Caps Lock, and Num Lock with and
// without Caps Lock where the server has a Num Lock modifier. Read again at each call; the
// key watch ignores these bits from then on.
std::vector<uint16_t> RootKeyLockStates();
// Grabs Ctrl+Shift with each lock state on the key `code`: all of them or none (a state
// taken by another client gives back the others).
bool GrabRootKey(uint8_t code, const std::vector<uint16_t>& locks);
// Gives the grabs back; the keys are free for other programs once this returns.
void UngrabRootKey(uint8_t code, const std::vector<uint16_t>& locks);
// `key` runs for every release of any key wherever it is reported, and for every press of
// Ctrl+Shift (in any lock state, nothing else held) and one key that reaches the root window,
// with the key code and the server's time stamp. The presses stay Qt's as well. A second
// call replaces the first.
using RootKey = std::function<void(uint8_t code, bool press, uint32_t time)>;
void WatchRootKeys(RootKey key);

// ---- The claim to a display: a selection owned by a window that is never shown, and on that
// window the address a later start reaches the owner at.
class Claim {
 public:
  // On a connection of its own to `display`: the selection lives as long as this object.
  Claim(const QString& display, const QByteArray& selection, const QByteArray& addressProperty);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  // An X server answered on the display.
  bool reached() const;
  // The window and the names are made: the claim can be used.
  bool ready() const;
  // The connection broke.
  bool broken() const;
  // The window that owns the selection now, 0 for none.
  uint32_t owner() const;
  // Our own window.
  uint32_t self() const;
  // Takes the selection if nobody holds it, looked at and taken in one step; whether we
  // hold it now.
  bool take();
  // Gives the selection up.
  void release();
  // The address on the owner's window, empty while it has none (still setting up).
  QByteArray addressOf(uint32_t owner, uint32_t maxBytes) const;
  // Puts our address on our window, and from now on refuses every conversion of the
  // selection (it holds no data) as the event loop reads them.
  void publish(const QByteArray& address);

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

// Whether an X server answers on the display (empty: none).
bool Reachable(const QString& display);
// The display as host and number, without the screen (":1", ":1.0" and "unix:1" are one);
// empty when the name is no X display name.
QString SessionKey(const QString& display);

// ---- Windows.

// Before the first map: no task bar or pager entry, and on every desktop.
void MarkFloating(QWindow* window);
// Puts `frame` (a window the window manager does not manage) over every window it has to stay
// over, those of other programs and `started`, and under every other shown window of the
// program that lies over it. False when there is no X connection to do it on.
bool StackFrame(QWindow* frame, const QWindow* started);

}  // namespace zibmac::x11
