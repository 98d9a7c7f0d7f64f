// The five system-wide Ctrl+Shift keys: passive key grabs on the X root window, answered
// through a native event filter on Qt's own X connection. Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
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

class Hotkeys : public QAbstractNativeEventFilter {
 public:
  struct Key {
    uint8_t code;  // X key code of the letter's position on a PC keyboard
    const char* name;
  };
  // Region, window, start or stop recording, pause or resume, still shot; the id of a key
  // is its index. The codes name physical positions (the same on every layout).
  static constexpr std::array<Key, 5> keys{{{38, "region"}, {25, "window"}, {27, "rec"}, {33, "pause"},
                                             {28, "recshot"}}};
  // The action of a key, by its name; the sentence for the status line of the owner.
  using Act = std::function<void(const char* name)>;
  using Note = std::function<void(const QString& sentence)>;

  static Hotkeys& shared();

  // Grabs the keys for the main window controller: the keys act on it while it lives.
  void registerKeys(ZibWindowController* main);
  // The same with the actions given directly: `main` is only watched (a key pressed after it
  // is gone does nothing), `act` runs the key's action and `note` shows a sentence.
  void registerKeys(QObject* main, Act act, Note note);
  // Releases every grab that is held; the filter stays installed.
  void unregister();
  // Runs the action of key `id` on the owner, if it is still there.
  void fire(int id);

  // The names of the keys whose grab failed, in table order, over every registration.
  const QStringList& failed() const { return failed_; }
  // One entry per key of the last registration: the lock variants grabbed, or none.
  const std::vector<std::optional<std::vector<uint16_t>>>& refs() const { return refs_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  Hotkeys() = default;
  // The modifier bit of Num Lock on the server, 0 when it has none.
  uint16_t numLockMask() const;
  bool grab(uint8_t code, const std::vector<uint16_t>& variants);
  void ungrab(uint8_t code, const std::vector<uint16_t>& variants);
  int idOf(uint8_t code) const;

  std::vector<std::optional<std::vector<uint16_t>>> refs_;
  bool handler_ = false;
  QPointer<QObject> main_;
  Act act_;
  QStringList failed_;
  uint16_t lockBits_ = 0;
  // Keys held down since their press fired: the server repeats a held key, and a repeat
  // must not toggle a recording again.
  std::array<bool, keys.size()> down_{};
  std::array<uint32_t, keys.size()> releasedAt_{};
};
