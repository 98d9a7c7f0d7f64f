// The screen-cast sessions the desktop portal holds for this process, ended from outside as
// the desktop's "stop sharing" does. Needs Qt6::DBus.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>
#include <QString>

namespace zibtest {

// Closes every screen-cast session the portal holds for this process, found by introspecting
// the portal's session objects of our bus name; answers how many.
inline int CloseOurCastSessions() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString base = QStringLiteral("/org/freedesktop/portal/desktop/session/") + sender;
  QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), base,
                                                  QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                  QStringLiteral("Introspect"));
  const QDBusMessage reply = bus.call(m);
  if (reply.arguments().isEmpty()) return 0;
  const QString xml = reply.arguments().front().toString();
  int closed = 0;
  for (const QRegularExpressionMatch& node : QRegularExpression(QStringLiteral("<node name=\"([^\"]+)\"")).globalMatch(xml)) {
    QDBusMessage close = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                        base + QLatin1Char('/') + node.captured(1),
                                                        QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    if (bus.call(close).type() == QDBusMessage::ReplyMessage) ++closed;
  }
  return closed;
}

}  // namespace zibtest
