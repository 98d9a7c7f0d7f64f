// Opening a file or folder in the user's default application. One function for the whole
// program, so that tests can stand in for the desktop's handler.
#pragma once

#include <QUrl>

#include <functional>

namespace Workspace {

using Opener = std::function<bool(const QUrl& url)>;
using Failed = std::function<void()>;

// Asks the desktop's opener (xdg-open) to open `url`. `failed` runs later on the main
// thread when the opener is missing or reports that it could not open it; a stand-in
// opener that answers false calls it at once.
void open(const QUrl& url, Failed failed = {});
// Replaces the desktop's handler (an empty function puts it back).
void setOpener(Opener opener);

// The sentence the status line shows when opening failed.
QString failureText();

}  // namespace Workspace
