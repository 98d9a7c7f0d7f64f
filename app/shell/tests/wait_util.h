// Waiting in tests of the window code: the event loop runs until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Lets the event loop run until `done` holds or a generous bound passes; answers whether
// it held (once is enough: what is watched may change again right after).
inline bool waitFor(const std::function<bool()>& done, int boundMs = 15000) {
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (done()) return true;
    if (t.elapsed() >= boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}
