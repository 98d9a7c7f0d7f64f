// Waiting in tests: the event loop runs until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zibtest {

// Lets the event loop run until `done` holds or `ms` milliseconds pass; answers whether it
// held (once is enough: what is watched may change again right after).
inline bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (done()) return true;
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Lets the event loop run for `ms` milliseconds.
inline void runFor(int ms) { runUntil([] { return false; }, ms); }

}  // namespace zibtest
