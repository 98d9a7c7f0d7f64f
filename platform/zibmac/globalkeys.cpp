/*
 * Binds system-wide keys over D-Bus through the desktop portal and passes their presses to a
 * callback. BindGlobalKeys drops the previous session, asks the portal for a new one, and either
 * takes the keys listed in that answer as bound or sends a second request to bind them. The
 * session object listens for presses from its creation until it is deleted. The answers arrive
 * later, so a shared generation number tells a current answer from one whose request was replaced
 * or withdrawn.
 */
#include "zibmac/globalkeys.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include "zibmac/portal.h"

namespace {

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap props;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace

// These macros must stand at global scope, so the unnamed namespace is closed before them and
// reopened after. QVariant::fromValue needs them to carry the list.
Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

// The order of the fields is the wire format: id, then props, inside one structure gives (sa{sv}).
// The reading operator below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcut& s) {
  a.beginStructure();
  a << s.id << s.props;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcut& s) {
  a.beginStructure();
  a >> s.id >> s.props;
  a.endStructure();
  return a;
}

constexpr const char* kIface = "org.freedesktop.portal.GlobalShortcuts";

// Must run before a list is put into a message, since QtDBus cannot marshal a custom type it has
// not been told of; BindGlobalKeys therefore calls it first.
void RegisterTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<PortalShortcuts>();
}

// Accepts the session handle either as an object path or as a plain string. A missing value gives
// an empty string, which BindGlobalKeys reports as a failure.
QString PathOf(const QVariant& v) {
  if (v.canConvert<QDBusObjectPath>() && v.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return v.value<QDBusObjectPath>().path();
  return v.toString();
}

// The ids of a results list that the desktop gave a key (KDE leaves the trigger empty when
// the preferred keys were taken).
QStringList HeldIds(const QVariant& list) {
  QStringList ids;
  if (!list.isValid()) return ids;
  const PortalShortcuts got = qdbus_cast<PortalShortcuts>(list);
  for (const PortalShortcut& s : got) {
    const QVariant trigger = s.props.value(QStringLiteral("trigger_description"));
    // A missing trigger counts as held, and only one that is present but empty does not: of
    // "region" with "Ctrl+A", "window" with "" and "full" with no entry, the result is "region"
    // and "full".
    if (!trigger.isValid() || !trigger.toString().isEmpty()) ids << s.id;
  }
  return ids;
}

// The bound session: listens for the presses of its keys.
class KeySession : public QObject {
  Q_OBJECT

 public:
  KeySession(QString handle, zibmac::GlobalKeyPressed pressed)
      : QObject(QCoreApplication::instance()), handle_(std::move(handle)), pressed_(std::move(pressed)) {
    // The slot's parameter types have to match the signal's D-Bus signature, and the destructor
    // repeats the same arguments to disconnect.
    QDBusConnection::sessionBus().connect(QLatin1String(zibmac::portal::kService), QLatin1String(zibmac::portal::kPath),
                                          QLatin1String(kIface), QStringLiteral("Activated"), this,
                                          SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  }
  ~KeySession() override {
    QDBusConnection::sessionBus().disconnect(QLatin1String(zibmac::portal::kService),
                                             QLatin1String(zibmac::portal::kPath), QLatin1String(kIface),
                                             QStringLiteral("Activated"), this,
                                             SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // At the end of the program the desktop closes the session with our connection.
    if (QCoreApplication::closingDown()) return;
    zibmac::portal::Call(handle_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"), {},
                         [](const zibmac::portal::Answer&) {});
  }

 public slots:
  void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
    // The subscription names no session, so presses are told apart by the session's path here.
    if (session.path() == handle_ && pressed_) pressed_(id);
  }

 private:
  QString handle_;
  zibmac::GlobalKeyPressed pressed_;
};

// Owned by the application object, so that it goes with it at the latest.
QPointer<KeySession> g_session;
// Bumped by every bind and unbind: the answer of a replaced request is dropped.
unsigned g_generation = 0;

}  // namespace

namespace zibmac {

void BindGlobalKeys(const QString& sessionToken, std::vector<GlobalKey> keys, GlobalKeysBound bound,
                    GlobalKeyPressed pressed) {
  RegisterTypes();
  delete g_session.data();
  // Example: this bind takes 5; an unbind or another bind makes the counter 6, and the answer
  // still carrying 5 returns without calling bound.
  const unsigned generation = ++g_generation;
  PortalShortcuts wanted;
  for (const GlobalKey& k : keys)
    wanted.append({k.id, {{QStringLiteral("description"), k.description}, {QStringLiteral("preferred_trigger"), k.trigger}}});
  QVariantMap options{{QStringLiteral("session_handle_token"), sessionToken},
                      {QStringLiteral("shortcuts"), QVariant::fromValue(wanted)}};
  portal::Request(
      QLatin1String(kIface), QStringLiteral("CreateSession"), {}, options,
      [generation, wanted, bound, pressed](const portal::Answer& a) {
        if (generation != g_generation) return;
        if (a.code != portal::kOk) return bound(a.code, {});
        const QString handle = PathOf(a.results.value(QStringLiteral("session_handle")));
        if (handle.isEmpty()) return bound(portal::kFailed, {});
        // The listener exists before the keys are requested below, so it is already connected when
        // the first press can come.
        g_session = new KeySession(handle, pressed);
        // The draft answers with the keys it registered.
        if (a.results.contains(QStringLiteral("shortcuts")))
          return bound(portal::kOk, HeldIds(a.results.value(QStringLiteral("shortcuts"))));
        portal::Request(QLatin1String(kIface), QStringLiteral("BindShortcuts"),
                        {QVariant::fromValue(QDBusObjectPath(handle)), QVariant::fromValue(wanted), QString()}, {},
                        [generation, bound](const portal::Answer& b) {
                          if (generation != g_generation) return;
                          if (b.code != portal::kOk) {
                            // A refused or failed binding keeps no session: deleting the object
                            // also closes it at the portal. The generation check above ensures
                            // that g_session is still the one made for this request.
                            delete g_session.data();
                            return bound(b.code, {});
                          }
                          bound(portal::kOk, HeldIds(b.results.value(QStringLiteral("shortcuts"))));
                        });
      });
}

void UnbindGlobalKeys() {
  // Without this step, an answer still on its way would create a session after the keys were let
  // go.
  ++g_generation;
  delete g_session.data();
}

}  // namespace zibmac

#include "globalkeys.moc"
