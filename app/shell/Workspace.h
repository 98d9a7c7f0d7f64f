// Opening a file or folder in the user's default application. One function for the whole
// program, so that tests can stand in for the desktop's handler.
#pragma once

#include <QUrl>

#include <functional>

namespace Workspace {

using Opener = std::function<bool(const QUrl& url)>;

// Asks the desktop to open `url`; false when it could not.
bool open(const QUrl& url);
// Replaces the desktop's handler (an empty function puts it back).
void setOpener(Opener opener);

}  // namespace Workspace
