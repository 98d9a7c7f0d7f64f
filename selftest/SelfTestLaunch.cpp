/*
 * Takes start-up over for a self-test run: it sets the process-wide hooks, brings the main window
 * to the front and queues the one flow the options name, tested in a fixed order so that the first
 * match wins.
 */
#include "SelfTestLaunch.h"

#include "SelfTestUI.h"

#include <editor/ZibWindowController.h>
#include <selftest/hooks/SelfTest.h>

#include <QTimer>

namespace SelfTest {

bool afterLaunch(ZibWindowController* ctl) {
  if (!wanted() || !ctl) return false;
  driving = true;
  outDir = arg("--out");
  // An empty folder name would put the files into the file-system root.
  if (outDir && outDir->isEmpty()) outDir.reset();
  ctl->show();
  ctl->raise();
  ctl->activateWindow();
  if (given("--selftest-ui")) {
    QTimer::singleShot(200, ctl, [ctl] { SelfTestUI::run(ctl); });
  } else if (given("--selftest-real")) {
    QTimer::singleShot(500, ctl, [ctl] { SelfTestUI::runReal(ctl); });
  } else if (given("--selftest-perm")) {
    QTimer::singleShot(200, ctl, [ctl] { SelfTestUI::runPerm(ctl); });
  } else if (const auto path = arg("--shot")) {
    // The path is copied into the lambda, because `path` is gone when the timer fires.
    QTimer::singleShot(200, ctl, [ctl, p = *path] { SelfTestUI::runShot(ctl, p); });
  } else {
    return false;
  }
  return true;
}

}  // namespace SelfTest
