/*
 * Finds the display name, probes it with a throwaway xcb connection, and reduces it to a key with
 * xcb's parser.
 */
#include "XSession.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace XSession {

QString displayName(const QStringList& args) {
  const qsizetype at = args.indexOf(QStringLiteral("-display"));
  if (at >= 1 && at + 1 < args.size()) return args[at + 1];
  return qEnvironmentVariable("DISPLAY");
}

bool reachable(const QString& name) {
  if (name.isEmpty()) return false;
  xcb_connection_t* c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
  // xcb_connect returns an object even when it fails, so the error check decides, and the
  // disconnect is still due.
  const bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return ok;
}

QString sessionKey(const QString& name) {
  char* host = nullptr;
  int display = 0;
  if (name.isEmpty() || !xcb_parse_display(name.toLocal8Bit().constData(), &host, &display, nullptr)) return {};
  QString h = QString::fromLocal8Bit(host ? host : "");
  // xcb_parse_display allocates the host with malloc, and the caller must free it.
  std::free(host);
  // The local socket has several spellings.
  if (h == QLatin1String("unix")) h.clear();
  return h + QLatin1Char(':') + QString::number(display);
}

}  // namespace XSession
