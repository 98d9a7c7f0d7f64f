/*
 * Restarts one shared single-shot timer at each call and, with glibc, trims the heap when it
 * fires.
 */
#include "JVZibMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace JVZibMemory {

namespace {

constexpr int kQuietMs = 300;

}  // namespace

void returnFreedSoon() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(kQuietMs);
    QObject::connect(timer, &QTimer::timeout, [] {
#if defined(__GLIBC__)
      malloc_trim(0);
#endif
    });
  }
  // Starting a running timer begins its wait again: calls at 0 and 200 ms trim once, near 500 ms.
  timer->start();
}

}  // namespace JVZibMemory
