// What the shell and the windows ask of the display server beyond what Qt does: the
// system-wide keys on X11, the claim that keeps one program per user and X display, a
// floating window's hints, the recording frame's place among the windows. Windows are Qt
// objects and X windows plain numbers; on a desktop without X (natively on Wayland) the
// functions on Qt's connection do nothing and say so. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace zibmac::x11 {
class Claim;
}

class JVZibDesktop {
 public:
  JVZibDesktop() = delete;

  // The program's windows are on an X display.
  static bool onX();
  // The program's X connection broke: the toolkit is ending the program.
  static bool xConnectionBroken();
  // Returns once the X server has carried out everything the windows asked of it so far, so
  // that another client sees them as they are now.
  static void syncX();

  // System-wide Ctrl+Shift keys, grabbed on the X root window. The lock states a grab
  // covers on this server (read anew at each call); a grab of key `code` in each of them, all
  // or none; giving them back (free for other programs once it returns).
  static std::vector<uint16_t> rootKeyLockStates();
  static bool grabRootKey(uint8_t code, const std::vector<uint16_t>& locks);
  static void ungrabRootKey(uint8_t code, const std::vector<uint16_t>& locks);
  // `key` runs for every key release and for every press of Ctrl+Shift and a grabbed key
  // (any lock state, nothing else held), with the X key code and the server's time stamp.
  // The events stay Qt's too. A second call replaces the first.
  static void watchRootKeys(std::function<void(uint8_t code, bool press, uint32_t time)> key);

  // Whether an X server answers on the display (empty: none).
  static bool xReachable(const QString& display);
  // The X display as host and number without the screen: ":1", ":1.0" and "unix:1" are one
  // session. Empty when the name is no X display name.
  static QString xSessionKey(const QString& display);

  // Before a window is first shown: no task bar or pager entry, on every desktop (X11).
  static void markFloating(QWidget* window);
  // Puts the recording frame's window over every window it has to stay over (those of other
  // programs and `owner`'s) and under every other window of the program that lies over it;
  // without X, raises it.
  static void stackFrame(QWidget* frame, QWidget* owner);
};

// The claim to an X display that makes one running program per user and display: a
// selection owned by a window of the program's that is never shown, on a connection of its
// own (the selection lives as long as this object), and on that window the address where
// the running program answers later starts.
class JVZibDisplayClaim {
 public:
  JVZibDisplayClaim(const QString& display, const QByteArray& selection, const QByteArray& addressProperty);
  ~JVZibDisplayClaim();
  JVZibDisplayClaim(const JVZibDisplayClaim&) = delete;
  JVZibDisplayClaim& operator=(const JVZibDisplayClaim&) = delete;

  // An X server answered on the display.
  bool reached() const;
  // Connected, with the window and the names made.
  bool ready() const;
  bool broken() const;
  // The window that owns the selection, 0 for none; our own window.
  uint32_t owner() const;
  uint32_t self() const;
  // Takes the selection when nobody holds it, looked at and taken in one step; whether we
  // hold it now.
  bool take();
  void release();
  // The address on the owner's window (at most `maxBytes`), empty while there is none.
  QByteArray addressOf(uint32_t owner, uint32_t maxBytes) const;
  // Puts our address on our window; from then on the event loop answers the display's
  // requests for the selection (it holds no data).
  void publish(const QByteArray& address);

 private:
  std::unique_ptr<zibmac::x11::Claim> c_;
};
