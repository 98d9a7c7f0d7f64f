#include "SingleInstance.h"

#include "XSession.h"

#include <JVZibBridge.h>
#include <JVZibDesktop.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <memory>
#include <optional>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kConnectMs = 1000;
constexpr int kRetryMs = 100;
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxLine = 32;
// A socket path fits in a local address.
constexpr uint32_t kMaxAddress = 256;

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

// An address read from the display, which any of its clients may write: only a socket of
// this user is asked at all.
bool ownSocket(const QByteArray& path) {
  struct stat st = {};
  if (!path.startsWith('/') || ::lstat(path.constData(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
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

QByteArray SingleInstance::selectionName() {
  // Per user, as the socket's folder is: another user's program on the display is its own.
  return QByteArrayLiteral("_JORVANE_ZIB_U") + QByteArray::number(qulonglong(::getuid()));
}

QByteArray SingleInstance::addressProperty() { return QByteArrayLiteral("_JORVANE_ZIB_ADDRESS"); }

SingleInstance::SingleInstance(const QString& display) {
  const QString folder = privateFolder();
  const QString name = display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display;
  // The program's own connection to the display: the selection lives as long as it does,
  // and the toolkit's connection knows nothing of it.
  auto x = std::make_unique<JVZibDisplayClaim>(name, selectionName(), addressProperty());
  if (!x->reached()) {
    // No X display (a Wayland session without XWayland): a lock beside the socket decides,
    // one program per Wayland display.
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!folder.isEmpty()) {
      socket_ = socketPath(folder, wayland);
      lock_ = lockPath(folder, wayland);
    }
    return;
  }
  if (!x->ready()) return;
  x_ = x.release();
  if (!folder.isEmpty()) socket_ = socketPath(folder, XSession::sessionKey(name));
}

SingleInstance::~SingleInstance() {
  // The socket file goes with the server; the selection with the connection, the lock with
  // its descriptor (its file stays for the next start).
  if (server_) server_->close();
  delete x_;
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString SingleInstance::lockPath(const QString& folder, const QString& display) {
  return QDir(folder).filePath(QStringLiteral("jorvane-zib-%1.lock").arg(fileKey(display)));
}

bool SingleInstance::tryLock() {
  if (lockFd_ < 0) {
    lockFd_ = ::open(QFile::encodeName(lock_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Role SingleInstance::claimByLock(Ask ask, int waitMs) {
  if (lock_.isEmpty()) return Role::unusable;
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (tryLock()) return serve() ? Role::owner : Role::unusable;
    if (lockFd_ < 0) return Role::unusable;
    switch (askAt(QFile::encodeName(socket_), ask, t, waitMs)) {
      case Answer::ok: return Role::handedOver;
      case Answer::none: return Role::noAnswer;
      case Answer::notYet: break;
    }
    if (t.elapsed() >= waitMs) return Role::noAnswer;
    QThread::msleep(kRetryMs);
  }
}

SingleInstance::Role SingleInstance::claim(Ask ask, int waitMs) {
  if (!x_) return claimByLock(ask, waitMs);
  if (!x_->ready()) return Role::unusable;
  QElapsedTimer t;
  t.start();
  for (;;) {
    const uint32_t owner = x_->owner();
    if (x_->broken()) return Role::unusable;
    if (owner == 0) {
      // With nowhere to answer from, taking the display would only shut out the later starts.
      if (socket_.isEmpty()) return Role::unusable;
      if (x_->take()) {
        if (serve()) return Role::owner;
        x_->release();
        return Role::unusable;
      }
      if (x_->broken()) return Role::unusable;
      continue;  // another start was first: ask it
    }
    if (owner == x_->self()) return Role::owner;
    // A running program that is only starting, or busy, is never displaced: ask until it
    // answers or the wait is over.
    switch (handOver(owner, ask, t, waitMs)) {
      case Answer::ok: return Role::handedOver;
      case Answer::none: return Role::noAnswer;
      case Answer::notYet: break;
    }
    if (t.elapsed() >= waitMs) return Role::noAnswer;
    QThread::msleep(kRetryMs);
  }
}

SingleInstance::Answer SingleInstance::handOver(uint32_t owner, Ask ask, const QElapsedTimer& since, int waitMs) {
  const QByteArray path = x_->addressOf(owner, kMaxAddress);
  // The owner is still setting up (or has just ended): look again.
  if (path.isEmpty()) return Answer::notYet;
  return askAt(path, ask, since, waitMs);
}

SingleInstance::Answer SingleInstance::askAt(const QByteArray& path, Ask ask, const QElapsedTimer& since, int waitMs) {
  if (!ownSocket(path)) return lock_.isEmpty() || QFileInfo::exists(QFile::decodeName(path)) ? Answer::none : Answer::notYet;

  QLocalSocket s;
  s.connectToServer(QFile::decodeName(path));
  // Not listening any more (the owner just ended): look again.
  if (!s.waitForConnected(kConnectMs)) return Answer::notYet;
  if (!sameUser(s.socketDescriptor())) return Answer::none;
  // Once asked, the request waits in the socket: asking again would only repeat it.
  s.write(lineFor(ask));
  auto left = [&] { return int(std::max<qint64>(1, waitMs - since.elapsed())); };
  if (!s.waitForBytesWritten(left())) return Answer::none;
  // The running program answers once it has taken the request, with its language.
  while (!s.canReadLine()) {
    if (since.elapsed() >= waitMs || !s.waitForReadyRead(left())) return Answer::none;
  }
  const QList<QByteArray> words = s.readLine(kMaxLine + 1).trimmed().split(' ');
  if (words.value(0) != "ok") return Answer::none;
  runningLang_ = QString::fromLatin1(words.value(1));
  return Answer::ok;
}

bool SingleInstance::serve() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We own the display's selection: a socket file there was left by an owner that ended.
  QLocalServer::removeServer(socket_);
  if (!server_->listen(socket_)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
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
        c->write("ok " + JVZibBridge::lang().toLatin1() + '\n');
        c->flush();
        c->disconnectFromServer();
        if (onAsk_)
          onAsk_(*ask);
        else
          early_.push_back(*ask);
      });
    }
  });
  if (x_) x_->publish(QFile::encodeName(socket_));
  return true;
}

bool SingleInstance::listen(std::function<void(Ask)> onAsk) {
  if (!server_) return false;
  onAsk_ = std::move(onAsk);
  // From the event loop, as every later request is.
  for (Ask a : std::exchange(early_, {}))
    QMetaObject::invokeMethod(this, [this, a] { onAsk_(a); }, Qt::QueuedConnection);
  return true;
}
