// The five system-wide Ctrl+Shift keys. On X11: passive key grabs on the X root window,
// answered as Qt's X connection reads them (JVZibDesktop). On Wayland, where no
// program may grab keys: the desktop's GlobalShortcuts portal holds them, and every key it
// does not hold (no portal, a refusal, keys taken) acts while a window of the program has
// the focus. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class ZibWindowController;

class Hotkeys {
 public:
  struct Key {
    uint8_t code;  // X key code of the letter's position on a PC keyboard (evdev code + 8)
    const char* name;
    char letter;  // the letter there on a US layout
  };
  // Region, window, start or stop recording, pause or resume, still shot; the id of a key
  // is its index. The codes name physical positions (the same on every layout).
  static constexpr std::array<Key, 5> keys{{{38, "region", 'A'}, {25, "window", 'W'}, {27, "rec", 'R'},
                                             {33, "pause", 'P'}, {28, "recshot", 'T'}}};
  // The name the desktop keeps our Wayland key set under.
  static constexpr const char* kPortalToken = "jorvanezib";
  // The action of a key, by its name; the sentence for the status line of the owner.
  using Act = std::function<void(const char* name)>;
  using Note = std::function<void(const QString& sentence)>;

  static Hotkeys& shared();

  // Grabs the keys for the main window controller: the keys act on it while it lives.
  void registerKeys(ZibWindowController* main);
  // The same with the actions given directly: `main` is only watched (a key pressed after it
  // is gone does nothing), `act` runs the key's action and `note` shows a sentence.
  void registerKeys(QObject* main, Act act, Note note);
  // Releases every grab that is held (on Wayland: the portal's keys and the window keys);
  // the filter stays installed.
  void unregister();
  // Runs the action of key `id` on the owner, if it is still there.
  void fire(int id);

  // The names of the keys whose grab failed, in table order, over every registration.
  const QStringList& failed() const { return failed_; }
  // One entry per key of the last registration: the lock variants grabbed (none on Wayland,
  // where the desktop holds the key), or none.
  const std::vector<std::optional<std::vector<uint16_t>>>& refs() const { return refs_; }
  // Wayland: whether key `id` acts only while a window of the program has the focus.
  bool windowOnly(int id) const;
  // The keys as written for the user ("Ctrl+Shift+A").
  static QString keyText(const Key& k);

 private:
  Hotkeys() = default;
  int idOf(uint8_t code) const;
  // X11: a release of any key, or a press of Ctrl+Shift and a key on the root window.
  void key(uint8_t code, bool press, uint32_t time);
  // Wayland: the window keys at once, the portal's answer later.
  void registerWayland(Note note);
  void setWindowKeys(bool on);

  std::vector<std::optional<std::vector<uint16_t>>> refs_;
  bool handler_ = false;
  QPointer<QObject> main_;
  Act act_;
  QStringList failed_;
  // Keys held down since their press fired: the server repeats a held key, and a repeat
  // must not toggle a recording again.
  std::array<bool, keys.size()> down_{};
  std::array<uint32_t, keys.size()> releasedAt_{};
  // Wayland.
  bool wayland_ = false;
  std::array<bool, keys.size()> windowOnly_{};
  QObject* windowKeys_ = nullptr;
  unsigned generation_ = 0;
};
