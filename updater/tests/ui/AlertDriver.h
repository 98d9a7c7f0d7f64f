// Drives the updater's modal alerts and waits for posted work in the window tests.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace zibtest {

// Runs the main loop until done() holds or the time is up; answers done() at the end.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return done();
}

struct SeenAlert {
  bool shown = false;
  QString text;
  QString info;
  QStringList buttons;  // in the order they were added
};

// Waits for the next modal alert, notes what it says and clicks the button titled click.
inline SeenAlert answerAlert(const QString& click, int ms = 10000) {
  SeenAlert seen;
  bool clicked = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (clicked || !box || !box->isVisible()) return;
    seen.shown = true;
    seen.text = box->text();
    seen.info = box->informativeText();
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == click) target = b;
    }
    // buttons() follows the platform's layout; the alerts add their buttons in role order
    // (accept, then reject), so sorting by role gives the order of adding.
    QList<QAbstractButton*> added = box->buttons();
    std::stable_sort(added.begin(), added.end(), [box](QAbstractButton* a, QAbstractButton* b) {
      return box->buttonRole(a) < box->buttonRole(b);
    });
    for (QAbstractButton* b : added) seen.buttons << b->text();
    clicked = true;
    if (target) QTest::mouseClick(target, Qt::LeftButton);
    else box->reject();
  });
  poll.start();
  pumpUntil([&] { return clicked; }, ms);
  poll.stop();
  // Let the alert's own code after its answer run.
  pumpUntil([] { return QApplication::activeModalWidget() == nullptr; }, ms);
  QApplication::processEvents();
  return seen;
}

}  // namespace zibtest
