// A screen of a size the test chooses: an X server of its own (private_xvfb.h) with openbox
// on it, for programs the test starts there. Both are started here and stopped by process id
// when the object goes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

#include "private_xvfb.h"

namespace zibtest {

class PrivateScreen {
 public:
  PrivateScreen(int width, int height) {
    server_ = std::make_unique<PrivateXvfb>(
        QStringLiteral("-screen 0 %1x%2x24 +extension RANDR").arg(width).arg(height).toStdString());
    if (!server_->Up()) return;
    display_ = QString::fromStdString(server_->Display());
    QElapsedTimer t;
    t.start();
    wm_ = std::make_unique<QProcess>();
    wm_->setProcessEnvironment(env());
    wm_->setStandardOutputFile(QProcess::nullDevice());
    wm_->setStandardErrorFile(QProcess::nullDevice());
    wm_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!wm_->waitForStarted(5000)) return;
    // Ready once the window manager has published the work area.
    while (t.elapsed() < 15000) {
      if (!rootProperty(QStringLiteral("_NET_WORKAREA")).isEmpty()) {
        ok_ = true;
        return;
      }
      QThread::msleep(50);
    }
  }
  ~PrivateScreen() {
    if (wm_ && wm_->state() != QProcess::NotRunning) {
      wm_->terminate();
      if (!wm_->waitForFinished(3000)) {
        wm_->kill();
        wm_->waitForFinished(3000);
      }
    }
  }
  PrivateScreen(const PrivateScreen&) = delete;
  PrivateScreen& operator=(const PrivateScreen&) = delete;

  bool ok() const { return ok_; }
  QString display() const { return display_; }
  // The environment of this process, pointed at this screen.
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display_);
    return e;
  }
  // The numbers of an xprop answer "NAME(TYPE) = 1, 2, 3" for a window (0: the root); empty
  // when the property is missing.
  QList<long long> property(unsigned long window, const QString& name) const {
    QProcess p;
    p.setProcessEnvironment(env());
    QStringList args{QStringLiteral("-notype")};
    if (window)
      args << QStringLiteral("-id") << QString::number(window);
    else
      args << QStringLiteral("-root");
    args << name;
    p.start(QStringLiteral("xprop"), args);
    if (!p.waitForFinished(5000)) return {};
    const QString line = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return {};
    QList<long long> values;
    for (const QString& part : line.mid(eq + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool numeric = false;
      const long long v = part.trimmed().toLongLong(&numeric, 0);
      if (!numeric) return {};
      values << v;
    }
    return values;
  }
  QList<long long> rootProperty(const QString& name) const { return property(0, name); }

 private:
  std::unique_ptr<PrivateXvfb> server_;  // stopped after the window manager
  std::unique_ptr<QProcess> wm_;
  QString display_;
  bool ok_ = false;
};

}  // namespace zibtest
