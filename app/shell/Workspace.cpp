/*
 * Passes each URL to the opener held in one function-local static, or to QDesktopServices while
 * that is empty.
 */
#include "Workspace.h"

#include <QDesktopServices>

namespace Workspace {
namespace {
Opener& current() {
  static Opener opener;
  return opener;
}
}  // namespace

bool open(const QUrl& url) {
  if (current()) return current()(url);
  return QDesktopServices::openUrl(url);
}

void setOpener(Opener opener) { current() = std::move(opener); }

}  // namespace Workspace
