// System-wide keys through the desktop portal's GlobalShortcuts interface, for Wayland
// sessions, where no program may grab keys itself. Main thread only.
//
// The desktop keeps the user's key set under the session token, so the token is the same
// in every run: the keys the user changed in the desktop's settings stay his. KDE Plasma
// 5.27 follows an early draft of the interface, where the keys are given to CreateSession
// and its answer lists them bound (its BindShortcuts only opens the desktop's settings);
// elsewhere they are bound by BindShortcuts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace zibmac {

struct GlobalKey {
  QString id;           // our name for the key ("region")
  QString description;  // what it does, for the desktop's settings
  QString trigger;      // the preferred keys in the portal's notation ("CTRL+SHIFT+A")
};

// Answer of a binding: the portal's code (portal.h: 0 bound, 1 refused, 2 failed, 3 no portal)
// and the ids the desktop holds a key for.
using GlobalKeysBound = std::function<void(uint32_t code, QStringList global)>;
// A press of a bound key, by its id.
using GlobalKeyPressed = std::function<void(const QString& id)>;

// Asks the desktop for the keys. `bound` runs once; `pressed` runs for every press of a key
// that was bound, until UnbindGlobalKeys. A second call replaces the first.
void BindGlobalKeys(const QString& sessionToken, std::vector<GlobalKey> keys, GlobalKeysBound bound,
                    GlobalKeyPressed pressed);
// Lets go of the keys (closes the portal session); presses no longer arrive.
void UnbindGlobalKeys();

}  // namespace zibmac
