#include <editor/Canvas.h>

void Canvas::cancel() {
  drawing = false;
  drag.clear();
  preview.reset();
  edMode = 0;
  pend = 0;
  update();
}

void Canvas::leaveScene() {
  cancel();
  selId = 0;
  nudging = false;
}
