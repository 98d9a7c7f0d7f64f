// Display ids of Qt screens: the name atom of the RandR monitor Qt named the screen after.
#include <xcb/xcb.h>

#include <map>
#include <mutex>
#include <string>

#include <QGuiApplication>
#include <QScreen>

#include "zibmac/x11capture.h"
#include "zibmac/xscreen.h"

namespace zibmac {

namespace {

// A main-thread connection for name lookups; atoms live as long as the server.
xcb_connection_t* LookupConnection() {
  static xcb_connection_t* c = nullptr;
  if (c && xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    c = nullptr;
  }
  if (!c) {
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      c = nullptr;
    }
  }
  return c;
}

uint32_t AtomOf(const std::string& name) {
  static std::map<std::string, uint32_t> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  uint32_t a = x11::NameAtom(LookupConnection(), name);
  if (a) cache[name] = a;
  return a;
}

}  // namespace

uint32_t X11DisplayIdOf(const QScreen* screen) {
  if (!screen) return 0;
  return AtomOf(screen->name().toStdString());
}

QScreen* X11ScreenOf(uint32_t displayId) {
  if (displayId == 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (X11DisplayIdOf(s) == displayId) return s;
  return nullptr;
}

}  // namespace zibmac
