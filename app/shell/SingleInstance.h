// One running program per user and X display: the first start takes a lock that it holds
// for its whole life and answers on a socket beside it; a later start on the same display
// hands itself over to the running one (which brings its main window back, and starts a
// region capture when asked) and then ends. Both files live in a folder only the user can
// enter, and only the same user's starts are answered.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QElapsedTimer;
class QLocalServer;

class SingleInstance : public QObject {
 public:
  // What a later launch asks for.
  enum class Ask { show, region };
  // How a start ends up.
  enum class Role {
    owner,      // this start holds the lock: it runs and answers the later ones
    handedOver, // the running one took the request: this start ends
    noAnswer,   // the running one holds the lock but did not answer in time: this start ends
    unusable,   // no private folder or lock could be had: this start runs on its own
  };

  // The files for the X display `display` (its session key, see XSession::sessionKey).
  explicit SingleInstance(const QString& display);
  ~SingleInstance() override;

  // Takes the lock, or hands `ask` to the running program that holds it. Waits up to
  // `waitMs` for a running program that is starting or busy.
  Role claim(Ask ask, int waitMs = 10000);
  // Starts answering later launches (only as the owner); `onAsk` runs on the main thread
  // for each request. False when the address could not be taken.
  bool listen(std::function<void(Ask)> onAsk);

  // The private folder of the two files: $XDG_RUNTIME_DIR when it is the user's own and
  // closed to others, else "jorvane-zib" in the cache folder, made 0700. Empty when
  // neither can be had.
  static QString privateFolder();
  // The socket and the lock file for a display in a folder.
  static QString socketPath(const QString& folder, const QString& display);
  static QString lockPath(const QString& folder, const QString& display);

 private:
  enum class Answer { ok, notYet, none };
  bool tryLock();
  Answer handOver(Ask ask, const QElapsedTimer& since, int waitMs) const;

  QString socket_;
  QString lock_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void(Ask)> onAsk_;
};
