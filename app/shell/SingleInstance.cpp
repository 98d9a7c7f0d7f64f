#include "SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectMs = 1000;
constexpr int kRetryMs = 100;
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxLine = 32;

QByteArray lineFor(SingleInstance::Ask ask) {
  return ask == SingleInstance::Ask::region ? QByteArrayLiteral("region\n") : QByteArrayLiteral("show\n");
}

// A folder that is the user's own and that nobody else may enter or change.
bool privateToUser(const QString& path) {
  struct stat st = {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Whether the other end of a connected local socket runs as this user.
bool sameUser(qintptr fd) {
  struct ucred cred = {};
  socklen_t len = sizeof cred;
  if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// The display key as a file name part: ":1" is "1", "host:1" is "host-1".
QString fileKey(const QString& display) {
  QString key = display.isEmpty() ? QStringLiteral("nodisplay") : display;
  if (key.startsWith(QLatin1Char(':'))) key.remove(0, 1);
  for (QChar& c : key)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-')) c = QLatin1Char('-');
  return key;
}

}  // namespace

QString SingleInstance::privateFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && privateToUser(runtime)) return runtime;
  // No runtime folder of the user's own: a folder of the program's own in the user's cache,
  // never a shared temporary folder where another user could be first.
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty() || !QDir().mkpath(cache)) return {};
  const QString mine = QDir(cache).filePath(QStringLiteral("jorvane-zib"));
  const QByteArray raw = QFile::encodeName(mine);
  if (::mkdir(raw.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st = {};
  if (::lstat(raw.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(raw.constData(), 0700) != 0) return {};
  return privateToUser(mine) ? mine : QString();
}

QString SingleInstance::socketPath(const QString& folder, const QString& display) {
  return QDir(folder).filePath(QStringLiteral("jorvane-zib-%1.sock").arg(fileKey(display)));
}

QString SingleInstance::lockPath(const QString& folder, const QString& display) {
  return QDir(folder).filePath(QStringLiteral("jorvane-zib-%1.lock").arg(fileKey(display)));
}

SingleInstance::SingleInstance(const QString& display) {
  const QString folder = privateFolder();
  if (folder.isEmpty()) return;
  socket_ = socketPath(folder, display);
  lock_ = lockPath(folder, display);
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  // The lock goes with the descriptor; the file stays for the next start.
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::tryLock() {
  if (lockFd_ < 0) {
    lockFd_ = ::open(QFile::encodeName(lock_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Role SingleInstance::claim(Ask ask, int waitMs) {
  if (lock_.isEmpty()) return Role::unusable;
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (tryLock()) return Role::owner;
    if (lockFd_ < 0) return Role::unusable;
    // The owner is alive (it holds the lock): it is only starting, or busy. Never take
    // its place; ask until it answers or the wait is over.
    switch (handOver(ask, t, waitMs)) {
      case Answer::ok: return Role::handedOver;
      case Answer::none: return Role::noAnswer;
      case Answer::notYet: break;
    }
    if (t.elapsed() >= waitMs) return Role::noAnswer;
    QThread::msleep(kRetryMs);
  }
}

SingleInstance::Answer SingleInstance::handOver(Ask ask, const QElapsedTimer& since, int waitMs) const {
  QLocalSocket s;
  s.connectToServer(socket_);
  // Not listening yet (or the owner just ended): try again.
  if (!s.waitForConnected(kConnectMs)) return Answer::notYet;
  if (!sameUser(s.socketDescriptor())) return Answer::none;
  // Once asked, the request waits in the socket: asking again would only repeat it.
  s.write(lineFor(ask));
  auto left = [&] { return int(std::max<qint64>(1, waitMs - since.elapsed())); };
  if (!s.waitForBytesWritten(left())) return Answer::none;
  // The running program answers once it has taken the request.
  while (!s.canReadLine()) {
    if (since.elapsed() >= waitMs || !s.waitForReadyRead(left())) return Answer::none;
  }
  return s.readLine().trimmed() == "ok" ? Answer::ok : Answer::none;
}

bool SingleInstance::listen(std::function<void(Ask)> onAsk) {
  if (lockFd_ < 0 || socket_.isEmpty()) return false;
  onAsk_ = std::move(onAsk);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock: a socket file there was left by an owner that ended.
  QLocalServer::removeServer(socket_);
  if (!server_->listen(socket_)) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* c = server_->nextPendingConnection()) {
      if (!sameUser(c->socketDescriptor())) {
        c->abort();
        c->deleteLater();
        continue;
      }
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
