#include "Workspace.h"

#include <localisation/text.h>

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Workspace {
namespace {

// How often a running opener is looked at; it usually hands over and ends at once.
constexpr int kPollMs = 100;

Opener& current() {
  static Opener opener;
  return opener;
}

// Runs the opener without a shell (the path is one argument, whatever it holds) and
// watches for its exit status. Nothing is killed at quit: a file manager the opener
// started in its own place must outlive the program.
void runOpener(const QUrl& url, Failed failed) {
  const QByteArray target = url.isLocalFile() ? url.toLocalFile().toLocal8Bit() : url.toEncoded();
  QByteArray program("xdg-open");
  char* argv[] = {program.data(), const_cast<char*>(target.constData()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    if (failed) QTimer::singleShot(0, QCoreApplication::instance(), failed);
    return;
  }
  auto* watch = new QTimer(QCoreApplication::instance());
  watch->setInterval(kPollMs);
  QObject::connect(watch, &QTimer::timeout, watch, [watch, pid, failed] {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return;
    watch->stop();
    watch->deleteLater();
    const bool ok = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && failed) failed();
  });
  watch->start();
}

}  // namespace

void open(const QUrl& url, Failed failed) {
  if (current()) {
    if (!current()(url) && failed) failed();
    return;
  }
  runOpener(url, std::move(failed));
}

void setOpener(Opener opener) { current() = std::move(opener); }

QString failureText() { return T("기본 프로그램으로 열지 못했습니다. xdg-open이 없거나 실패했습니다."); }

}  // namespace Workspace
