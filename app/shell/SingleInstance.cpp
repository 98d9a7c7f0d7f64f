#include "SingleInstance.h"

#include "XSession.h"

#include <JVZibBridge.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t intern(xcb_connection_t* c, const QByteArray& name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr), &std::free);
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

// The program's own connection to the display: the selection lives as long as it does, and
// the toolkit's connection knows nothing of it.
struct SingleInstance::X {
  xcb_connection_t* c = nullptr;
  xcb_window_t win = XCB_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t address = XCB_ATOM_NONE;
  xcb_atom_t utf8 = XCB_ATOM_NONE;
  xcb_timestamp_t time = XCB_CURRENT_TIME;

  ~X() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && win != XCB_NONE; }

  // A server time of our own for taking the selection: the time of a change to our window.
  bool stamp() {
    if (time != XCB_CURRENT_TIME) return true;
    xcb_change_property(c, XCB_PROP_MODE_APPEND, win, address, utf8, 8, 0, nullptr);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      const bool mine = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                        reinterpret_cast<xcb_property_notify_event_t*>(e)->window == win;
      if (mine) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
      std::free(e);
      if (mine) return true;
    }
    return false;
  }
};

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
  auto x = std::make_unique<X>();
  const QString name = display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display;
  if (!name.isEmpty()) x->c = xcb_connect(name.toLocal8Bit().constData(), nullptr);
  if (!x->c || xcb_connection_has_error(x->c)) {
    // No X display (a Wayland session without XWayland): a lock beside the socket decides,
    // one program per Wayland display.
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!folder.isEmpty()) {
      socket_ = socketPath(folder, wayland);
      lock_ = lockPath(folder, wayland);
    }
    return;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x->c)).data;
  if (!screen) return;
  // A window that is never shown, only a name on the display.
  x->win = xcb_generate_id(x->c);
  const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(x->c, XCB_COPY_FROM_PARENT, x->win, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  x->selection = intern(x->c, selectionName());
  x->address = intern(x->c, addressProperty());
  x->utf8 = intern(x->c, QByteArrayLiteral("UTF8_STRING"));
  if (x->selection == XCB_ATOM_NONE || x->address == XCB_ATOM_NONE || x->utf8 == XCB_ATOM_NONE) return;
  x_ = x.release();
  if (!folder.isEmpty()) socket_ = socketPath(folder, XSession::sessionKey(name));
}

SingleInstance::~SingleInstance() {
  // The socket file goes with the server; the selection with the connection, the lock with
  // its descriptor (its file stays for the next start).
  if (server_) server_->close();
  delete xNotifier_;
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

uint32_t SingleInstance::selectionOwner() const {
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(x_->c, xcb_get_selection_owner(x_->c, x_->selection), nullptr), &std::free);
  return r ? r->owner : uint32_t(XCB_NONE);
}

bool SingleInstance::take() {
  if (!x_->stamp()) return false;
  // Looked at and taken in one step: of two starts at the same moment, one owns it.
  xcb_grab_server(x_->c);
  if (selectionOwner() == XCB_NONE) xcb_set_selection_owner(x_->c, x_->win, x_->selection, x_->time);
  const bool owned = selectionOwner() == x_->win;
  xcb_ungrab_server(x_->c);
  xcb_flush(x_->c);
  return owned;
}

SingleInstance::Role SingleInstance::claim(Ask ask, int waitMs) {
  if (!x_) return claimByLock(ask, waitMs);
  if (!x_->ok()) return Role::unusable;
  QElapsedTimer t;
  t.start();
  for (;;) {
    const xcb_window_t owner = selectionOwner();
    if (xcb_connection_has_error(x_->c)) return Role::unusable;
    if (owner == XCB_NONE) {
      // With nowhere to answer from, taking the display would only shut out the later starts.
      if (socket_.isEmpty()) return Role::unusable;
      if (take()) {
        if (serve()) return Role::owner;
        xcb_set_selection_owner(x_->c, XCB_NONE, x_->selection, x_->time);
        xcb_flush(x_->c);
        return Role::unusable;
      }
      if (xcb_connection_has_error(x_->c)) return Role::unusable;
      continue;  // another start was first: ask it
    }
    if (owner == x_->win) return Role::owner;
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
  Reply<xcb_get_property_reply_t> prop(
      xcb_get_property_reply(x_->c, xcb_get_property(x_->c, 0, owner, x_->address, x_->utf8, 0, kMaxAddress / 4),
                             nullptr),
      &std::free);
  // The owner is still setting up (or has just ended): look again.
  if (!prop || prop->format != 8 || xcb_get_property_value_length(prop.get()) <= 0) return Answer::notYet;
  const QByteArray path(static_cast<const char*>(xcb_get_property_value(prop.get())),
                        xcb_get_property_value_length(prop.get()));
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
  if (x_) publish();
  return true;
}

void SingleInstance::publish() {
  const QByteArray path = QFile::encodeName(socket_);
  xcb_change_property(x_->c, XCB_PROP_MODE_REPLACE, x_->win, x_->address, x_->utf8, 8, uint32_t(path.size()),
                      path.constData());
  xcb_flush(x_->c);
  xNotifier_ = new QSocketNotifier(xcb_get_file_descriptor(x_->c), QSocketNotifier::Read);
  connect(xNotifier_, &QSocketNotifier::activated, this, [this] { readX(); });
  readX();
}

void SingleInstance::readX() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(x_->c)) {
    if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
      // Our selection holds no data: every conversion is refused, as the convention asks.
      const auto* req = reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t no = {};
      no.response_type = XCB_SELECTION_NOTIFY;
      no.time = req->time;
      no.requestor = req->requestor;
      no.selection = req->selection;
      no.target = req->target;
      no.property = XCB_NONE;
      xcb_send_event(x_->c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&no));
      xcb_flush(x_->c);
    }
    std::free(e);
  }
  // The display is gone: the toolkit ends the program; nothing more to read here.
  if (xcb_connection_has_error(x_->c) && xNotifier_) xNotifier_->setEnabled(false);
}

bool SingleInstance::listen(std::function<void(Ask)> onAsk) {
  if (!server_) return false;
  onAsk_ = std::move(onAsk);
  // From the event loop, as every later request is.
  for (Ask a : std::exchange(early_, {}))
    QMetaObject::invokeMethod(this, [this, a] { onAsk_(a); }, Qt::QueuedConnection);
  return true;
}
