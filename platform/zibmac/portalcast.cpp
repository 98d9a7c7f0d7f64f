/*
 * Opens a screen cast by chaining portal calls, each made in the callback of the one before:
 * create a session, select its sources, start it, then fetch the PipeWire descriptor. The
 * callbacks share the CastSession through a shared_ptr, which keeps the session open between
 * steps; when the last reference goes, its destructor asks the portal to close it. Any step that
 * fails ends the chain and calls done with that step's code. CastCapabilities separately reads two
 * properties, one after the other.
 */
#include "zibmac/portalcast.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QCoreApplication>
#include <QVariantMap>

#include "zibmac/portal.h"

namespace zibmac::portal {

namespace {

constexpr const char* kCast = "org.freedesktop.portal.ScreenCast";

// Accepts the handle as a D-Bus object path or as a plain string; a missing value gives an empty
// string, which StartCast treats as a failure.
QString PathOf(const QVariant& v) {
  if (v.metaType() == QMetaType::fromType<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
  return v.toString();
}

// The "streams" of Start's answer: a(ua{sv}).
std::vector<CastStream> StreamsOf(const QVariant& v) {
  std::vector<CastStream> out;
  if (!v.canConvert<QDBusArgument>()) return out;
  // Must be const: on a non-const QDBusArgument, beginStructure and endStructure pick the
  // overloads that write. Reading moves a cursor forward, so the calls below have to follow the
  // nesting of the signature exactly.
  const QDBusArgument arg = v.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    CastStream s;
    QVariantMap props;
    arg.beginStructure();
    arg >> s.node >> props;
    arg.endStructure();
    // Reads a structure of two integers; a size of (1920, 1080) gives w = 1920 and h = 1080. A
    // property that is absent leaves both fields at 0.
    auto pair = [&props](const char* key, int& a, int& b) {
      const QVariant p = props.value(QLatin1String(key));
      if (!p.canConvert<QDBusArgument>()) return;
      const QDBusArgument d = p.value<QDBusArgument>();
      d.beginStructure();
      d >> a >> b;
      d.endStructure();
    };
    pair("position", s.x, s.y);
    pair("size", s.w, s.h);
    s.sourceType = props.value(QStringLiteral("source_type")).toUInt();
    out.push_back(s);
  }
  arg.endArray();
  return out;
}

// Carries over the code and detail only, so the streams stay empty and fd stays -1.
CastAnswer Failed(const Answer& a) {
  CastAnswer c;
  c.code = a.code;
  c.detail = a.detail;
  return c;
}

}  // namespace

CastSession::~CastSession() {
  // With an empty handle there is no session to close, and during application shutdown no new call
  // is started. Otherwise the close is sent without waiting, its reply going to an empty callback.
  if (handle_.isEmpty() || QCoreApplication::closingDown()) return;
  Call(handle_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"), {}, [](const Answer&) {});
}

void StartCast(const CastRequest& request, CastStarted done) {
  Request(
      QLatin1String(kCast), QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), NewToken()}},
      [request, done](const Answer& a) {
        if (a.code != kOk) return done(nullptr, Failed(a));
        auto session = std::make_shared<CastSession>(PathOf(a.results.value(QStringLiteral("session_handle"))));
        // Without a handle the later calls have nothing to refer to. The session object is dropped
        // here, and its destructor sends nothing for an empty handle.
        if (session->handle().isEmpty()) return done(nullptr, Failed(Answer{kFailed, {}, "no session handle"}));
        const QVariant handle = QVariant::fromValue(QDBusObjectPath(session->handle()));
        // Monitors and windows together are 1 | 2 = 3. The value stays an unsigned 32-bit integer
        // in the QVariant, which D-Bus sends as type u.
        QVariantMap sel{{QStringLiteral("types"), request.types}, {QStringLiteral("multiple"), request.multiple}};
        // Options left at 0 or empty are not sent at all, so the portal applies its own defaults.
        if (request.cursorMode) sel.insert(QStringLiteral("cursor_mode"), request.cursorMode);
        if (request.persistMode) sel.insert(QStringLiteral("persist_mode"), request.persistMode);
        if (!request.restoreToken.isEmpty()) sel.insert(QStringLiteral("restore_token"), request.restoreToken);
        Request(QLatin1String(kCast), QStringLiteral("SelectSources"), {handle}, sel, [session, handle, done](const Answer& b) {
          // From here on a failure also hands over the session, and it closes once the receiver
          // lets go of it.
          if (b.code != kOk) return done(session, Failed(b));
          // Start may wait for the user's choice in the portal's own dialog.
          Request(QLatin1String(kCast), QStringLiteral("Start"), {handle, QString()}, {}, [session, handle, done](const Answer& c) {
            if (c.code != kOk) return done(session, Failed(c));
            CastAnswer out;
            out.streams = StreamsOf(c.results.value(QStringLiteral("streams")));
            out.restoreToken = c.results.value(QStringLiteral("restore_token")).toString();
            if (out.streams.empty()) return done(session, Failed(Answer{kFailed, {}, "no stream"}));
            // This method answers in its reply and makes no Request object, hence Call; waiting
            // for a Response would never end.
            Call(QLatin1String(kPath), QLatin1String(kCast), QStringLiteral("OpenPipeWireRemote"),
                 {handle, QVariantMap()}, [session, out, done](const Answer& d) mutable {
                   if (d.code != kOk) return done(session, Failed(d));
                   const QVariantList reply = d.results.value(QStringLiteral("reply")).toList();
                   const int fd =
                       reply.isEmpty() ? -1 : reply.front().value<QDBusUnixFileDescriptor>().fileDescriptor();
                   // The descriptor above closes with its last copy: the receiver gets its own.
                   out.fd = fd >= 0 ? ::dup(fd) : -1;
                   // If duplicating fails, the streams and token found earlier stay filled in, so
                   // a receiver has to go by the code.
                   out.code = out.fd >= 0 ? kOk : kFailed;
                   if (out.fd < 0) out.detail = "no PipeWire descriptor";
                   done(session, std::move(out));
                 });
          });
        });
      });
}

void CastCapabilities(std::function<void(uint32_t, uint32_t, uint32_t)> done) {
  Property(QLatin1String(kCast), QStringLiteral("AvailableSourceTypes"), [done](const Answer& a) {
    if (a.code != kOk) return done(a.code, 0, 0);
    const uint32_t types = a.results.value(QStringLiteral("value")).toUInt();
    Property(QLatin1String(kCast), QStringLiteral("AvailableCursorModes"), [done, types](const Answer& b) {
      // A failure of the second read is not passed on: the source types still arrive with kOk, and
      // the cursor modes are 0.
      done(kOk, types, b.code == kOk ? b.results.value(QStringLiteral("value")).toUInt() : 0);
    });
  });
}

}  // namespace zibmac::portal
