/*
 * Finds the display's name itself; JVZibDesktop does the probing and key-making.
 */
#include "XSession.h"

#include <JVZibDesktop.h>

namespace XSession {

QString displayName(const QStringList& args) {
  const qsizetype at = args.indexOf(QStringLiteral("-display"));
  // Not found is -1; a last "-display" without a value falls back to $DISPLAY.
  if (at >= 1 && at + 1 < args.size()) return args[at + 1];
  return qEnvironmentVariable("DISPLAY");
}

bool reachable(const QString& name) { return JVZibDesktop::xReachable(name); }

QString sessionKey(const QString& name) { return JVZibDesktop::xSessionKey(name); }

}  // namespace XSession
