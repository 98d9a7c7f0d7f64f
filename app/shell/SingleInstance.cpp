#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <optional>

#include <unistd.h>

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxLine = 32;

QByteArray lineFor(SingleInstance::Ask ask) {
  return ask == SingleInstance::Ask::region ? QByteArrayLiteral("region\n") : QByteArrayLiteral("show\n");
}

}  // namespace

QString SingleInstance::serverName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath("jorvane-zib.sock");
  return QStringLiteral("jorvane-zib-%1").arg(getuid());
}

bool SingleInstance::handOver(Ask ask) {
  QLocalSocket s;
  s.connectToServer(serverName());
  if (!s.waitForConnected(kConnectMs)) return false;
  s.write(lineFor(ask));
  if (!s.waitForBytesWritten(kAnswerMs)) return false;
  // The running program answers once it has taken the request.
  while (!s.canReadLine()) {
    if (!s.waitForReadyRead(kAnswerMs)) return false;
  }
  return s.readLine().trimmed() == "ok";
}

bool SingleInstance::listen(std::function<void(Ask)> onAsk) {
  onAsk_ = std::move(onAsk);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName())) {
    // Nobody answered on it (handOver failed first): a file left by a program that ended.
    QLocalServer::removeServer(serverName());
    if (!server_->listen(serverName())) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* c = server_->nextPendingConnection()) {
      connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
      connect(c, &QLocalSocket::readyRead, this, [this, c] {
        if (!c->canReadLine()) {
          if (c->bytesAvailable() > kMaxLine) c->abort();
          return;
        }
        const QByteArray line = c->readLine(kMaxLine + 1).trimmed();
        std::optional<Ask> ask;
        if (line == "show") ask = Ask::show;
        if (line == "region") ask = Ask::region;
        if (!ask) {
          c->abort();
          return;
        }
        c->write("ok\n");
        c->flush();
        c->disconnectFromServer();
        if (onAsk_) onAsk_(*ask);
      });
    }
  });
  return true;
}
