// One running program per user and X display. The X display decides, whatever the
// environment of each start: the running program owns a selection of the display (X11's way
// of letting one client at a time hold a role), and publishes on its window where it
// answers, a socket in a folder only the user can enter. A later start on the same display
// finds it through the selection and hands itself over (the running one brings its main
// window back, and starts a region capture when asked), then ends. Only the same user's
// starts are answered, and only the same user's program is asked. Where there is no X
// display at all (a Wayland session without XWayland), a lock beside the socket decides.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QElapsedTimer;
class QLocalServer;
class JVZibDisplayClaim;

class SingleInstance : public QObject {
 public:
  // What a later launch asks for.
  enum class Ask { show, region };
  // How a start ends up.
  enum class Role {
    owner,      // this start holds the display's selection (or the lock): it runs and answers the later ones
    handedOver, // the running one took the request: this start ends
    noAnswer,   // a running one holds the selection (or the lock) but did not answer in time: this start ends
    unusable,   // no display connection or no private folder to answer from: this start runs on its own
  };

  // For the X display `display` (as given on the command line or in $DISPLAY).
  explicit SingleInstance(const QString& display);
  ~SingleInstance() override;

  // Takes the display's selection, or hands `ask` to the running program that holds it.
  // Waits up to `waitMs` for a running program that is starting or busy.
  Role claim(Ask ask, int waitMs = 10000);
  // Answers later launches (only as the owner); `onAsk` runs on the main thread for each
  // request, also for those that came in before this call.
  bool listen(std::function<void(Ask)> onAsk);
  // After a hand-over: the language of the running program, empty when it did not say.
  const QString& runningLang() const { return runningLang_; }

  // The private folder of the socket: $XDG_RUNTIME_DIR when it is the user's own and closed
  // to others, else "jorvane-zib" in the cache folder, made 0700. Empty when neither can be had.
  static QString privateFolder();
  // The socket for a display (its session key, see XSession::sessionKey, or a Wayland
  // display's name) in a folder.
  static QString socketPath(const QString& folder, const QString& display);
  // The lock that decides where there is no X display, beside the socket.
  static QString lockPath(const QString& folder, const QString& display);
  // The name of the selection the running program owns on its display.
  static QByteArray selectionName();
  // The name of the property on the owner's window that holds the socket's path.
  static QByteArray addressProperty();

 private:
  enum class Answer { ok, notYet, none };
  bool serve();
  Answer handOver(uint32_t owner, Ask ask, const QElapsedTimer& since, int waitMs);
  Answer askAt(const QByteArray& path, Ask ask, const QElapsedTimer& since, int waitMs);
  Role claimByLock(Ask ask, int waitMs);
  bool tryLock();

  JVZibDisplayClaim* x_ = nullptr;
  QString socket_;
  QString lock_;  // only without an X display
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void(Ask)> onAsk_;
  std::vector<Ask> early_;  // requests taken before listen()
  QString runningLang_;
};
