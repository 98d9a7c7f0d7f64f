// The clipboard as another program sees it: xclip in a process of its own, while this
// process's event loop runs (so that this program can answer it).
#pragma once

#include "wait.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace zibtest {

// A reader started now; `done()` once it has exited, `out()` what it printed.
class XclipRead {
 public:
  explicit XclipRead(const QString& target) : p_(std::make_unique<QProcess>()) {
    p_->start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                        QStringLiteral("-t"), target, QStringLiteral("-o")});
    p_->waitForStarted(5000);
  }
  ~XclipRead() {
    if (p_->state() != QProcess::NotRunning) {
      p_->kill();
      p_->waitForFinished(2000);
    }
  }
  bool done() const { return p_->state() == QProcess::NotRunning; }
  // Runs the event loop until the reader has exited; false when it had not within `ms`.
  bool wait(int ms = 30000) { return runUntil([this] { return done(); }, ms); }
  bool ok() const { return done() && p_->exitStatus() == QProcess::NormalExit && p_->exitCode() == 0; }
  QByteArray out() { return p_->readAllStandardOutput(); }

 private:
  std::unique_ptr<QProcess> p_;
};

// Reads one target to the end.
inline QByteArray xclipOut(const QString& target, int ms = 30000) {
  XclipRead r(target);
  if (!r.wait(ms) || !r.ok()) return {};
  return r.out();
}

}  // namespace zibtest
