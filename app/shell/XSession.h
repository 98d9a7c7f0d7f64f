// The X display the program runs on: its name as the user gave it, whether it answers, and
// a key that is the same for every start on the same desktop session.
#pragma once

#include <QString>
#include <QStringList>

namespace XSession {

// The display named by a "-display" option of the command line, else $DISPLAY; empty when
// neither names one.
QString displayName(const QStringList& args);
// Whether an X server answers on that display (empty: none).
bool reachable(const QString& name);
// The display as host and number, without the screen: ":1", ":1.0" and "unix:1" are one
// session. Empty when the name is not an X display name.
QString sessionKey(const QString& name);

}  // namespace XSession
