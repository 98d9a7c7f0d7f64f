/*
 * Turns left-button input into strokes, picks, moves and resizes. The press chooses the gesture
 * and records it in edMode, drawing and pend; the moves and the release act on those fields. Until
 * the release a gesture lives in drag, preview, delta and boxNow and leaves the document alone, so
 * cancel only has to reset fields. The release then makes the edit, through owner->push, translate
 * or scale, or opens a text mark.
 */
#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>

#include <QMouseEvent>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

// With a drawing tool a press on a mark is undecided: a drag draws over it, a click picks it. A
// mark that is already selected moves at once, except a text mark, which stays undecided.
bool Canvas::pendOn(Tool t, uint32_t id) const {
  return drawTool(t) && (id != selId || (image_ && image_->toolOf(id) == rawValue(Tool::text)));
}

// Measured in view points, so the zoom does not matter. 2 right and 2 down is still a click, 3 and
// 2 is a drag.
bool Canvas::beyondThreshold(QPointF p) const {
  return std::abs(p.x() - downView.x()) + std::abs(p.y() - downView.y()) > 4;
}

void Canvas::startStrokeFromPress() {
  pend = 0;
  edMode = 0;
  selId = 0;
  drawing = true;
  // Starts at the press and not where the threshold was passed, so the beginning of the stroke is
  // kept.
  drag = {downPx};
  preview.reset();
}

int Canvas::handleAt(QPointF p) const {
  if (!image_ || !selId || textView || !owner || !owner->canEdit()) return -1;
  const QRectF v = toView(image_->boundsOf(selId));
  if (v.isEmpty()) return -1;
  const auto pts = handlePoints(v);
  // Tested in index order, so the lowest handle wins where they overlap. The reach of 6 points
  // exceeds the 4 that are painted.
  for (int i = 0; i < 8; ++i)
    if (handleUsable(i, v) && std::abs(pts[i].x() - p.x()) <= 6 && std::abs(pts[i].y() - p.y()) <= 6) return i;
  return -1;
}

void Canvas::selNote() {
  if (!image_ || !owner) return;
  if (image_->toolOf(selId) == rawValue(Tool::text))
    owner->setNote(T("글상자를 골랐습니다 — 다시 누르면 고칩니다"));
  else
    owner->setNote(T("표시를 골랐습니다 — 끌어서 옮기고, Delete 로 지우고, Esc 로 풉니다"));
}

void Canvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    // Only the left button edits; the keyboard the press gave the canvas goes back to the
    // text being typed.
    if (textView) textView->setFocus(Qt::OtherFocusReason);
    QWidget::mousePressEvent(e);
    return;
  }
  e->accept();
  const QPointF p = e->position();
  // The colour bar comes before the marks under it, but a handle of the selection wins over the
  // bar. swatchAt gives -2 for the gaps between cells, where the press is swallowed, and -1
  // outside the bar.
  if (edMode == 0 && !drawing && (textView || handleAt(p) == -1)) {
    const int s = swatchAt(p);
    if (s >= 0) {
      if (owner) owner->colorIdx = s;
      applyColor(s);
      if (owner) owner->rebuildBar();
      return;
    }
    if (s == -2) {
      // The press gave the canvas the keyboard; the text being typed keeps it.
      if (textView) textView->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  // Committed before any hit test, because new text becomes a selected mark whose handles this
  // same press may meet.
  if (textView) commitText();
  if (!owner || !image_ || !owner->canEdit()) return;
  setFocus(Qt::MouseFocusReason);
  nudging = false;
  pend = 0;
  const QPointF px = toPixel(p);
  const int h = handleAt(p);
  if (h >= 0) {
    edMode = 3;
    handle = h;
    downPx = px;
    box0 = boxNow = image_->boundsOf(selId);
    update();
    return;
  }
  const Tool t = owner->tool;
  // Alt keeps marks from being picked; so does Ctrl, because window managers that move
  // windows by Alt+drag never pass that press on.
  if (!(e->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) && !pickSkips(t)) {
    const uint32_t id = image_->hitTest(static_cast<int>(px.x()), static_cast<int>(px.y()),
                                        1 / std::max(layoutRect().k, 0.0001));
    if (id) {
      const bool pending = pendOn(t, id);
      if (pending) {
        pend = id;
      } else {
        // Compared before selId changes: the press has to land on a text mark that was already
        // selected for the release to open it.
        reclick = id == selId && image_->toolOf(id) == rawValue(Tool::text);
        selId = id;
      }
      edMode = 1;
      downPx = px;
      downView = p;
      delta = QPointF(0, 0);
      if (!pending) {
        selNote();
        update();
      }
      return;
    }
  }
  selId = 0;
  if (t == Tool::text) {
    openText(px, 0);
  } else if (t != Tool::none) {
    drawing = true;
    drag = {px};
    preview.reset();
  }
  update();
}

void Canvas::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(e);
    return;
  }
  const QPointF p = e->position();
  const QPointF px = toPixel(p);
  switch (edMode) {
    case 0:
      move(px);
      break;
    case 1:
      if (!beyondThreshold(p)) break;
      if (pend) {
        startStrokeFromPress();
        move(px);
        break;
      }
      edMode = 2;
      reclick = false;
      [[fallthrough]];
    case 2:
      delta = px - downPx;
      update();
      break;
    case 3:
      boxNow = resized(handle, box0, px - downPx);
      update();
      break;
    default:
      break;
  }
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  const QPointF p = e->position();
  const QPointF px = toPixel(p);
  if (edMode == 0) {
    up(px);
    return;
  }
  const bool r = reclick;
  const int mode = edMode;
  // Reset before the edit, so that the edit and the calls to the owner find the canvas idle.
  edMode = 0;
  reclick = false;
  if (image_ && owner) {
    if (mode == 1 && pend) {
      // Checked again, because a fast release may come with no move event past the threshold; up
      // then draws the whole stroke.
      if (beyondThreshold(p)) {
        startStrokeFromPress();
        up(px);
      } else {
        selId = image_->toolOf(pend) != 0 ? pend : 0;
        pend = 0;
        if (selId) selNote();
      }
    } else if (mode == 1) {
      if (r) openText(QPointF(), selId);
    } else if (mode == 2) {
      const bool ok = image_->translate(selId, static_cast<int>(delta.x()), static_cast<int>(delta.y()), false, false);
      delta = QPointF(0, 0);
      if (ok) {
        owner->setNote(undoNote("표시를 옮겼습니다 — Ctrl+Z 로 되돌립니다"));
        owner->imageChanged();
      }
    } else if (mode == 3) {
      // The same fixed box that selBoxPx shows, at least 4 pixels each way, so the request matches
      // the outline.
      const bool ok = image_->scale(selId, box0, fixed(boxNow));
      delta = QPointF(0, 0);
      if (ok) {
        owner->setNote(undoNote("크기를 바꿨습니다 — Ctrl+Z 로 되돌립니다"));
        owner->imageChanged();
      }
    }
  }
  update();
}

void Canvas::move(QPointF px) {
  if (!drawing || !owner || !image_) return;
  const Tool t = owner->tool;
  // Freehand tools collect points and skip repeats; the others keep two, the start and the latest.
  if (freehand(t)) {
    if (drag.empty() || drag.back() != px) drag.push_back(px);
  } else if (drag.size() < 2) {
    drag.push_back(px);
  } else {
    drag[1] = px;
  }
  if (!rubberBandTool(t)) {
    std::vector<QPointF> pts = drag;
    if (pts.size() == 1) pts.push_back(pts[0]);
    const Palette::C& c = owner->color();
    QRect box;
    const QImage img = image_->previewTool(rawValue(t), c.r, c.g, c.b, owner->opWidth(*image_), owner->fillNow(),
                                           flat(pts), &box);
    if (!img.isNull()) preview = Preview{img, QRectF(box)};
  }
  update();
}

void Canvas::up(QPointF px) {
  if (!drawing || !owner) return;
  // Must run while drawing is still true, or move would ignore the release point.
  move(px);
  drawing = false;
  preview.reset();
  std::vector<QPointF> pts = std::move(drag);
  drag.clear();
  const Tool t = owner->tool;
  if (!freehand(t)) {
    if (pts.size() == 1) pts.push_back(pts[0]);
    // A tool with two points makes nothing of a click without a drag. A freehand one still pushes
    // its single point.
    if (pts.size() >= 2 && pts[0] == pts[1]) {
      update();
      return;
    }
  }
  const bool ok = owner->push(t, pts, QString());
  if (ok && image_) selId = (t == Tool::crop || t == Tool::eraser) ? 0 : image_->lastPushedId();
  update();
}

void Canvas::cancel() {
  drawing = false;
  drag.clear();
  preview.reset();
  edMode = 0;
  pend = 0;
  update();
}

void Canvas::leaveScene() {
  // Comes first, because the commit may select the new text mark, and selId is cleared below.
  commitText();
  cancel();
  selId = 0;
  nudging = false;
}
