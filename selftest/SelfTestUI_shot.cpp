// The documentation screenshot: a region capture marked with a black rectangle and a
// text, and a PNG of the main window's content.
#include <selftest/hooks/SelfTest.h>
#include "SelfTestUI.h"

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/Overlay.h>

#include <localisation/text.h>

namespace SelfTestUI {

void runShot(ZibWindowController* ctl, const QString& path) {
  auto ov = overlayAfter([ctl] { ctl->capture(ZibKind::region(), false); });
  if (ov && !ov->views().empty() && ov->views().front()) {
    OverlayView* view = ov->views().front();
    view->begin(QPointF(60, 60));
    view->end(QPointF(700, 460));
    wait(2, [ctl] { return ctl->stage && ctl->stage->img; });
    ctl->colorIdx = 8;
    ctl->tool = Tool::rect;
    drag(ctl->canvas, QPoint(100, 100), QPoint(600, 400));
    ctl->tool = Tool::text;
    SelfTest::textAnswer = T("텍스트");
    ctl->askTextAndPush(QPointF(120, 120));
    ctl->tool = Tool::rect;
    ctl->rebuildBar();
  }
  spin(0.8);
  shot(ctl, path);
  SelfTest::exitNow(fail != 0 ? 5 : 0);
}

}  // namespace SelfTestUI
