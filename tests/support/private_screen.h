// A screen of a size the test chooses: an X server of its own (Xvfb, which picks a free
// display number itself) with openbox on it, for programs the test starts there. Both are
// started here and stopped by process id when the object goes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace zibtest {

class PrivateScreen {
 public:
  PrivateScreen(int width, int height) {
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setStandardErrorFile(QProcess::nullDevice());
    // -displayfd 1: the server writes the display number it took to its output once ready.
    server_->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                                            QStringLiteral("+extension"), QStringLiteral("RANDR")});
    if (!server_->waitForStarted(5000)) return;
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains('\n') && t.elapsed() < 10000 && server_->state() == QProcess::Running) {
      server_->waitForReadyRead(100);
      out += server_->readAllStandardOutput();
    }
    bool numeric = false;
    const int n = out.trimmed().toInt(&numeric);
    if (!numeric) return;
    display_ = QStringLiteral(":%1").arg(n);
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
    for (QProcess* p : {wm_.get(), server_.get()}) {
      if (!p || p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished(3000);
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
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> wm_;
  QString display_;
  bool ok_ = false;
};

}  // namespace zibtest
