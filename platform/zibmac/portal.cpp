/*
 * Sends D-Bus calls to the desktop portal and turns whatever comes back into one Answer. Request
 * creates a PendingRequest that subscribes to the Response signal before the call is sent; the
 * signal, an error reply, the portal leaving the bus or a timeout all end in
 * PendingRequest::Finish, which lets only the first of them through. Call needs no such object and
 * answers straight from the method's reply, and Property is a Call to Properties.Get with the
 * value unwrapped. The pending state has no lock, because it is touched only from the main
 * thread's event loop.
 */
#include "zibmac/portal.h"

#include <unistd.h>

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zibmac::portal {

namespace {

constexpr const char* kRequestIface = "org.freedesktop.portal.Request";

Answer Failure(uint32_t code, std::string detail) {
  Answer a;
  a.code = code;
  a.detail = std::move(detail);
  return a;
}

Answer FromError(const QDBusError& e) {
  return Failure(CodeOfError(e.name()), (e.name() + QStringLiteral(": ") + e.message()).toStdString());
}

// The Request object path the portal makes for our bus name and a handle token.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  // A bus name of :1.42 becomes 1_42, so the token jvzib900_1 gives
  // /org/freedesktop/portal/desktop/request/1_42/jvzib900_1. The portal builds the same string on
  // its side; with any difference the first subscription would hear nothing.
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

// One call waiting for its Response: listens on the expected path before the call goes out,
// and on the path the portal answers with if that differs (portals before version 0.9).
class PendingRequest : public QObject {
  Q_OBJECT

 public:
  PendingRequest(QDBusConnection bus, Done done) : bus_(std::move(bus)), done_(std::move(done)) {}

  // Moves the subscription to another path, dropping the old one so that a single path is heard at
  // a time. An unchanged path returns early, which keeps the existing subscription without a gap.
  void Listen(const QString& path) {
    if (path == path_) return;
    if (!path_.isEmpty())
      bus_.disconnect(QLatin1String(kService), path_, QLatin1String(kRequestIface), QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    path_ = path;
    // The slot is looked up by its text, so the signature here, in both disconnect calls and in
    // the declaration of onResponse must stay the same; a mismatch shows only at run time.
    bus_.connect(QLatin1String(kService), path_, QLatin1String(kRequestIface), QStringLiteral("Response"), this,
                 SLOT(onResponse(uint, QVariantMap)));
  }

  void WatchPortal(int timeoutMs) {
    // The portal's process ending (a crash, the session going) would leave us waiting.
    auto* watch = new QDBusServiceWatcher(QLatin1String(kService), bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    QObject::connect(watch, &QDBusServiceWatcher::serviceUnregistered, this,
                     [this] { Finish(Failure(kFailed, "the portal left the bus")); });
    // With 0 no timer is made. The timer has this object as its context, so it can't fire once the
    // object is deleted.
    if (timeoutMs > 0)
      QTimer::singleShot(timeoutMs, this, [this] { Finish(Failure(kFailed, "no answer from the portal in time")); });
  }

  // The single way out for every outcome. Later callers find finished_ set and return, for example
  // a timeout that fires after the Response but before the deferred deletion.
  void Finish(const Answer& a) {
    if (finished_) return;
    finished_ = true;
    if (!path_.isEmpty())
      bus_.disconnect(QLatin1String(kService), path_, QLatin1String(kRequestIface), QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    // The callback is moved out first and the object deleted only later from the event loop, since
    // Finish may be running inside one of its own slots. The callback may start another Request.
    Done done = std::move(done_);
    deleteLater();
    if (done) done(a);
  }

 public slots:
  // Results are kept for code 0 alone. A code of 7, for example, leaves with code kFailed and the
  // detail "the portal answered 7".
  void onResponse(uint code, const QVariantMap& results) {
    Answer a;
    a.code = code;
    if (code == kOk) a.results = results;
    else if (code == kRefused) a.detail = "the user refused";
    else a.detail = "the portal answered " + std::to_string(code);
    // Unknown codes count as failures.
    if (code > kFailed) a.code = kFailed;
    Finish(a);
  }

 private:
  QDBusConnection bus_;
  Done done_;
  // The path subscribed to now; empty until the first Listen.
  QString path_;
  bool finished_ = false;
};

QString NewToken() {
  // The process id keeps tokens of different processes apart, the counter those within one:
  // process 900 gives jvzib900_1, then jvzib900_2.
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("jvzib%1_%2").arg(unsigned(::getpid())).arg(++counter);
}

uint32_t CodeOfError(const QString& name) {
  // Errors that mean nobody can serve the call: the service is absent or fails to start, the
  // object, interface or member is unknown, or the bus connection is gone.
  static const char* const kMissing[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownMethod",  "org.freedesktop.DBus.Error.UnknownObject",
      "org.freedesktop.DBus.Error.UnknownProperty", "org.freedesktop.DBus.Error.Spawn.ChildExited",
      "org.freedesktop.DBus.Error.Spawn.ExecFailed", "org.freedesktop.DBus.Error.Disconnected",
  };
  for (const char* m : kMissing)
    if (name == QLatin1String(m)) return kNoPortal;
  return kFailed;
}

void Request(const QString& iface, const QString& method, QVariantList args, QVariantMap options, Done done,
             int timeoutMs) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Queued rather than called directly, so that done never runs before Request has returned,
    // just as with a real answer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { done(Failure(kNoPortal, "no session bus")); }, Qt::QueuedConnection);
    return;
  }
  const QString token = NewToken();
  options.insert(QStringLiteral("handle_token"), token);
  // Has no parent and deletes itself in Finish, so each path from here on must lead there.
  auto* pending = new PendingRequest(bus, std::move(done));
  pending->Listen(RequestPath(bus, token));
  pending->WatchPortal(timeoutMs);

  QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), iface, method);
  // The options go last, after the method's own arguments, and already hold the token that the
  // subscribed path was built from.
  args.append(options);
  m.setArguments(args);
  // A child of pending, so it goes with it if the request finishes before the reply arrives.
  auto* call = new QDBusPendingCallWatcher(bus.asyncCall(m), pending);
  QObject::connect(call, &QDBusPendingCallWatcher::finished, pending, [pending](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *w;
    // An error reply means that no Response will follow, so the request ends here. A good reply
    // carries only the Request's path; done still waits for onResponse.
    if (reply.isError()) return pending->Finish(FromError(reply.error()));
    pending->Listen(reply.value().path());
  });
}

void Call(const QString& objectPath, const QString& iface, const QString& method, QVariantList args, Done done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done] { done(Failure(kNoPortal, "no session bus")); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kService), objectPath, iface, method);
  m.setArguments(args);
  // The application is the parent because no PendingRequest exists here; the watcher deletes
  // itself once the reply has been handled.
  auto* call = new QDBusPendingCallWatcher(bus.asyncCall(m), QCoreApplication::instance());
  QObject::connect(call, &QDBusPendingCallWatcher::finished, call, [done](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusMessage reply = w->reply();
    // Unlike Finish, this calls done without testing it, so callers must pass a callable function.
    if (reply.type() == QDBusMessage::ErrorMessage) return done(FromError(QDBusError(reply)));
    Answer a;
    a.code = kOk;
    a.results.insert(QStringLiteral("reply"), reply.arguments());
    done(a);
  });
}

void Property(const QString& iface, const QString& name, Done done) {
  Call(QLatin1String(kPath), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {iface, name},
       [done = std::move(done)](const Answer& a) {
         if (a.code != kOk) return done(a);
         const QVariantList reply = a.results.value(QStringLiteral("reply")).toList();
         Answer out;
         out.code = kOk;
         // Get returns its value wrapped in a D-Bus variant, which is taken off here. An empty
         // reply still answers kOk but without "value", which callers then read as an invalid
         // QVariant.
         if (!reply.isEmpty()) out.results.insert(QStringLiteral("value"), reply.front().value<QDBusVariant>().variant());
         done(out);
       });
}

}  // namespace zibmac::portal

#include "portal.moc"
