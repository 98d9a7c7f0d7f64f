// One running program per user and display session: a later launch hands itself over to
// the running one (which brings its main window back, and starts a region capture when
// asked) and then ends.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

class SingleInstance : public QObject {
 public:
  // What a later launch asks for.
  enum class Ask { show, region };

  // Asks a running program to take over; true when one answered (this launch then ends).
  static bool handOver(Ask ask);
  // Starts answering later launches; `onAsk` runs on the main thread for each request.
  // False when the address could not be taken.
  bool listen(std::function<void(Ask)> onAsk);
  // The local address: a socket in the user's private runtime folder when there is one.
  static QString serverName();

 private:
  QLocalServer* server_ = nullptr;
  std::function<void(Ask)> onAsk_;
};
