// The flow without screen access: every capture and recording path leads to the access
// guide, and editing still works.
#include <selftest/hooks/SelfTest.h>
#include "SelfTestUI.h"

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/Permission.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <memory>

namespace SelfTestUI {

void runPerm(ZibWindowController* ctl) {
  // Everything below assumes that access is refused on the real source, so this premise is checked
  // first; with access granted the later checks would mean nothing.
  ok(!JVZibBridge::synthActive() && !JVZibBridge::screenAccess(),
     QStringLiteral("빌드 맥은 화면 기록 권한이 없다(이 시험의 전제)"));

  ctl->capture(ZibKind::region(), false);
  spin(0.5);
  ok(Permission::shownCount == 1 && Permission::panel && Permission::panel->isVisible(),
     QStringLiteral("찍기 → K1 안내 창(시스템 설정 열기 단추)"));
  ok(!Overlay::current && ctl->shots.empty(), QStringLiteral("권한이 없으면 덮개도 그림도 없다"));

  ctl->showRecFrame();
  ctl->recToggle();
  spin(0.3);
  // The count is cumulative: the capture above raised it to 1, so 2 means that recToggle opened
  // the guide once more.
  ok(!ctl->recorder->running() && Permission::shownCount == 2,
     QStringLiteral("녹화 시작도 K1 로(녹화가 돌지 않는다)"));

  auto img = solidImage(320, 200);
  ctl->add(std::make_shared<Shot>(img, QStringLiteral("x")));
  if (!ctl->shots.empty()) ctl->showStage(ctl->shots.front());
  drag(ctl->canvas, QPoint(10, 10), QPoint(100, 80));
  ok(img && img->opCount() == 1, QStringLiteral("권한이 없어도 편집은 된다"));

  // Five is the number of ok calls above; it has to change along with them.
  finish(ctl, 5);
}

}  // namespace SelfTestUI
