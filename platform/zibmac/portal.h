// Calls into the desktop portal (xdg-desktop-portal) over the session bus, for Wayland
// sessions: the Request/Response pattern, sessions and properties. Main thread only; every
// answer comes later, on the main thread, through the Qt event loop.
//
// A portal method that needs the user or the compositor answers at once with the path of a
// Request object and later with that object's Response signal (code and results). The path
// is known beforehand from our bus name and a handle token of our own, so the answer is
// listened for before the call goes out and a fast answer is never missed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace zibmac::portal {

// Response codes: the portal's own (0, 1, 2) and ours for a portal that is not there.
enum Code : uint32_t {
  kOk = 0,
  kRefused = 1,   // the user said no (or closed the portal's dialog)
  kFailed = 2,    // the portal or the compositor could not do it
  kNoPortal = 3,  // no session bus, no portal service, or the portal lacks the interface
};

struct Answer {
  uint32_t code = kFailed;
  QVariantMap results;  // the Response's results (empty unless code is kOk)
  std::string detail;   // the D-Bus error or what went wrong, for logs; never shown alone
};
using Done = std::function<void(const Answer&)>;

// The portal's well-known name and object.
inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Calls `method` of portal interface `iface` with `args` and then `options` (a{sv}), to
// which a fresh "handle_token" is added, and waits for its Response. `done` runs once.
// With `timeoutMs` > 0, no Response within that time answers kFailed; 0 waits as long as
// the user takes (a consent dialog). The portal going away answers kFailed.
void Request(const QString& iface, const QString& method, QVariantList args, QVariantMap options, Done done,
             int timeoutMs = 0);

// A plain method call (no Request object): kOk with the reply's arguments under "reply"
// (a QVariantList), or the failure as for Request.
void Call(const QString& objectPath, const QString& iface, const QString& method, QVariantList args, Done done);

// A property of a portal interface ("version", "AvailableSourceTypes", ...): kOk with the
// value under "value".
void Property(const QString& iface, const QString& name, Done done);

// A token for "session_handle_token" and the like, unique in the process.
QString NewToken();

// The code for a D-Bus error name: the portal missing or lacking the interface is
// kNoPortal, anything else kFailed.
uint32_t CodeOfError(const QString& dbusErrorName);

}  // namespace zibmac::portal
