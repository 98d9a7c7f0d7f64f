// The scripted flow over the whole main window on the synthetic source.
#include "SelfTest.h"
#include "SelfTestUI.h"

#include <editor/ZibWindowController.h>

#include <JVZibBridge.h>

#include <QDir>

#include <cstdio>

namespace SelfTestUI {

void run(ZibWindowController* ctl) {
  if (!JVZibBridge::synthActive() || !SelfTest::outDir) {
    std::fputs("FAIL synth/out 없음\n", stdout);
    SelfTest::exitNow(6);
  }
  QDir().mkpath(*SelfTest::outDir);
  finish(ctl, 75);
}

}  // namespace SelfTestUI
