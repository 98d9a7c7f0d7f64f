// Direct editing of marks on the canvas with synthetic pointer and key input: selecting,
// moving, nudging, resizing, deleting, typing in place, the colour bar, drawing over marks
// and zooming.
#include <selftest/hooks/SelfTest.h>
#include "SelfTestUI.h"

#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>

#include <JVZibImage.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTextEdit>

#include <cmath>

namespace SelfTestUI {

namespace {

QString rectText(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3, %4)").arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()));
}

QString pointText(const QPointF& p) { return QStringLiteral("(%1, %2)").arg(num(p.x()), num(p.y())); }

QString colourText(const std::array<int, 3>& c) {
  return QStringLiteral("(%1, %2, %3)").arg(c[0]).arg(c[1]).arg(c[2]);
}

// The result is a view point, so it goes to clickV() and not to click(), which takes image pixels.
QPointF cellCentre(Canvas* cv, int i) { return Canvas::swatchCell(i, cv->swatchBar()).center(); }

void esc(Canvas* cv) { key(cv, kEscape, QStringLiteral("\x1b")); }

void insert(Canvas* cv, const QString& s) {
  // Does nothing when no editor opened; the checks that follow then fail on the missing text
  // instead of the run crashing.
  if (cv->textView) cv->textView->insertPlainText(s);
}

// Escape inside the open editor, as the editor's own key handling gives it to the canvas.
void cancelEditor(Canvas* cv) {
  if (cv->textView) cv->editorCancel();
}

}  // namespace

// One continuous script, not separate cases: marks, selection and history left by one step are
// what the next works on, so moving a step or a coordinate changes what later ones hit. `img` must
// start without marks, as the first check wants a count of 1. The ok() calls stand outside the
// conditions, so kEditAxes (22) of them run even when a step fails.
void editFlow(ZibWindowController* ctl, const std::shared_ptr<JVZibImage>& img) {
  Canvas* cv = ctl->canvas;
  // A prepared answer would stand in for the inline editor, which the text steps below need to
  // open.
  SelfTest::textAnswer.reset();
  const auto ops = [&] { return img->opCount(); };
  const auto hist = [&] { return img->histCount(); };
  const auto bounds = [&](uint32_t id) { return img->boundsOf(id); };
  const auto textOpen = [&] { return static_cast<bool>(cv->textView); };

  ctl->tool = Tool::pen;
  mdrag(cv, QPoint(60, 300), QPoint(400, 300));
  ok(ops() == 1 && cv->selId != 0, QStringLiteral("바로 편집: 펜으로 그리면 그 획이 곧바로 골라진다"));

  // Drops the selection that drawing left, so that a nonzero selId afterwards comes from the
  // click.
  esc(cv);
  click(cv, QPoint(200, 301));
  ok(cv->selId != 0 && ops() == 1, QStringLiteral("바로 편집: 펜 도구를 든 채 획을 누르면 새로 그리지 않고 고른다"));

  const QRectF b0 = bounds(cv->selId);
  mdrag(cv, QPoint(200, 301), QPoint(200, 351));
  const QRectF b1 = bounds(cv->selId);
  ok(std::fabs(b1.top() - b0.top() - 50) <= 1 && ops() == 1, QStringLiteral("바로 편집: 끌면 옮겨진다(50화소)"),
     rectText(b0) + QStringLiteral(" → ") + rectText(b1));

  const int h0 = hist();
  key(cv, kRight, QStringLiteral("→"));
  key(cv, kRight, QStringLiteral("→"));
  key(cv, kRight, QStringLiteral("→"), Qt::ShiftModifier);
  const QRectF b2 = bounds(cv->selId);
  const double dx = b2.left() - b1.left();
  // The presses add 1 + 1 + 10 = 12 pixels and must share one history entry, so no other action
  // may come between them.
  ok(std::fabs(dx - 12) <= 1 && hist() == h0 + 1, QStringLiteral("바로 편집: 화살표 1화소·⇧10 · 이어 누르면 되돌리기 1단계"),
     QStringLiteral("dx=%1 hist %2→%3").arg(num(dx)).arg(h0).arg(hist()));

  // Uses the bounds read after the nudges; those in b1 would miss the handle by 12 pixels.
  const QPoint corner = roundPt(b2.right(), b2.bottom());
  mdrag(cv, corner, corner + QPoint(60, 0));
  ok(bounds(cv->selId).width() - b2.width() > 40, QStringLiteral("바로 편집: 오른쪽 아래 손잡이로 크기를 바꾼다"));

  key(cv, kDelete, QStringLiteral("\x7f"));
  ok(ops() == 0 && cv->selId == 0, QStringLiteral("바로 편집: Delete 로 지운다"));

  ctl->cmdUndo();
  ok(ops() == 1, QStringLiteral("바로 편집: ⌘Z 로 되살아난다"));

  ctl->tool = Tool::text;
  // An empty spot, far above the stroke now near y = 350. The count stays 1 because the text
  // becomes a mark only when the editor closes.
  click(cv, QPoint(80, 80));
  ok(textOpen() && ops() == 1, QStringLiteral("바로 편집: 글 도구로 누르면 팝업 없이 그 자리에 글상자"));

  if (textOpen()) {
    insert(cv, QStringLiteral("바로"));
    cancelEditor(cv);
    // Lets work that closing the editor left to the event loop run before the state is read.
    spin(0.2);
  }
  ok(!textOpen() && ops() == 2, QStringLiteral("바로 편집: Esc 로 확정 — 글상자가 사라지고 글이 들어갔다"),
     QStringLiteral("op=%1").arg(ops()));

  esc(cv);
  // Starts from colour 0, so that the click on cell 5 is a real change and can add the one history
  // step the check asks for.
  ctl->colorIdx = 0;
  ctl->tool = Tool::rect;
  mdrag(cv, QPoint(300, 120), QPoint(460, 220));
  ok(cv->selId != 0 && cv->swatchOn(), QStringLiteral("색 줄: 고른 네모 위에 색 줄이 뜬다"));

  const uint32_t s0 = cv->selId;
  const int h1 = hist();
  clickV(cv, cellCentre(cv, 5));
  const std::array<int, 3> blue{30, 111, 217};
  ok(cv->curColor() == blue && hist() == h1 + 1 && cv->selId == s0,
     QStringLiteral("색 줄: 파랑 칸을 누르면 고른 네모가 파랑(이력 +1 · 고른 채)"),
     colourText(cv->curColor()) + QStringLiteral(" hist %1→%2").arg(h1).arg(hist()));

  esc(cv);
  // Back to colour 0 again, so that the green found below comes from cell 3 and not from an
  // earlier choice.
  ctl->colorIdx = 0;
  ctl->tool = Tool::text;
  click(cv, QPoint(300, 300));
  insert(cv, QStringLiteral("AB"));
  clickV(cv, cellCentre(cv, 3));
  const std::array<int, 3> green{46, 168, 67};
  ok(textOpen() && cv->textView->toPlainText() == QLatin1String("AB") && cv->curColor() == green,
     QStringLiteral("색 줄: 글상자를 쓰는 중에 누르면 열린 채 글 색만 초록"), colourText(cv->curColor()));

  if (textOpen()) {
    cancelEditor(cv);
    spin(0.2);
  }
  const uint32_t t = cv->selId;
  ok(!textOpen() && t != 0 && cv->curColor() == green, QStringLiteral("색 줄: 넣으면 초록 글로 들어간다"),
     colourText(cv->curColor()));

  esc(cv);
  ctl->tool = Tool::marker;
  int n = ops();
  // Starts inside the text just placed at (300, 300), which Escape has deselected. A selection
  // other than `t` afterwards shows that the drag painted and did not pick up the text.
  mdrag(cv, QPoint(302, 310), QPoint(380, 310));
  ok(ops() == n + 1 && cv->selId != 0 && cv->selId != t,
     QStringLiteral("그리기 도구: 형광펜으로 안 고른 글 위를 끌면 형광펜이 칠해진다"),
     QStringLiteral("op %1→%2 sel %3 글 %4").arg(n).arg(ops()).arg(cv->selId).arg(t));

  // The text goes 20 pixels below the moved stroke, out of every mark's reach, so the text
  // tool opens its box instead of picking a mark; the check holds only once the text is in.
  // Four letters make the box wide enough that its middle, where the marker starts, lies
  // clear of its corner handles.
  esc(cv);
  ctl->tool = Tool::text;
  n = ops();
  click(cv, QPoint(120, 370));
  insert(cv, QStringLiteral("XYXY"));
  if (textOpen()) {
    cancelEditor(cv);
    spin(0.2);
  }
  const uint32_t u = cv->selId;
  const bool typed = u != 0 && ops() == n + 1 && img->toolOf(u) == static_cast<int>(Tool::text) &&
                     img->textOf(u) == QStringLiteral("XYXY");
  const QRectF r0 = bounds(u);
  // No Escape before this: the text has to be still selected, since the case under test is a drag
  // that could move it. The exact comparison with r0 then shows that it stayed put.
  ctl->tool = Tool::marker;
  n = ops();
  // Without the text the drag still runs, from a fixed point, so that the script goes on; `typed`
  // fails the check.
  const QPoint from = typed ? roundPt(r0.center().x(), r0.center().y()) : QPoint(124, 380);
  mdrag(cv, from, from + QPoint(76, 0));
  ok(typed && ops() == n + 1 && cv->selId != u && bounds(u) == r0,
     QStringLiteral("그리기 도구: 골라진 글 위를 형광펜으로 끌어도 글은 제자리이고 형광펜이 칠해진다"),
     (typed ? QString() : QStringLiteral("글 없음 · ")) + QStringLiteral("op %1→%2").arg(n).arg(ops()));

  esc(cv);
  n = ops();
  // Press and release lie 100 pixels apart with no move between them, so the drag threshold is
  // first crossed at the release. mdrag() cannot show this, as it sends moves.
  if (auto e = ev(cv, QEvent::MouseButtonPress, QPoint(130, 370))) QCoreApplication::sendEvent(cv, e.get());
  if (auto e = ev(cv, QEvent::MouseButtonRelease, QPoint(230, 370))) QCoreApplication::sendEvent(cv, e.get());
  ok(ops() == n + 1 && !cv->drawing && cv->edMode == 0,
     QStringLiteral("그리기 도구: 떼는 순간 문턱을 넘어도 새 표시 하나로 끝난다(고아 그리기 0)"),
     QStringLiteral("op %1→%2").arg(n).arg(ops()));

  esc(cv);
  n = ops();
  // The middle of the box drawn from (300, 120) to (460, 220), well away from its outline.
  click(cv, QPoint(380, 170));
  ok(cv->selId != 0 && ops() == n, QStringLiteral("그리기 도구: 형광펜을 든 채 누르기만 하면 그 표시를 고른다(새로 안 그림)"));

  esc(cv);
  esc(cv);
  const CanvasLayout l0 = cv->layoutRect();
  bool handled = keyEquivalent(cv, kEqual, QStringLiteral("="), Qt::ControlModifier);
  // `k` runs against the zoom: it falls as the picture grows, so a smaller value means enlarged.
  ok(handled && std::fabs(cv->viewMul - 1.25) <= 1e-6 && cv->layoutRect().k < l0.k,
     QStringLiteral("확대: ⌘= 로 한 단계(×1.25) 커진다"), QStringLiteral("mul=") + num(cv->viewMul));

  // Deliberately off the centre, at 30% and 40% of the fitted picture: a zoom that held the centre
  // instead would shift the pixel under `p`.
  const QPointF p(l0.rect.left() + 0.3 * l0.rect.width(), l0.rect.top() + 0.4 * l0.rect.height());
  const QPointF q0 = cv->toPixel(p);
  // Six steps at once: 1.25^6 = 3.814697265625, which with the step above asks for 1.25^7, about
  // 4.77.
  cv->zoom(p, cv->viewMul * 3.814697265625);
  const QPointF q1 = cv->toPixel(p);
  ok(std::fabs(q0.x() - q1.x()) <= 1 && std::fabs(q0.y() - q1.y()) <= 1 && cv->width() < cv->layoutRect().rect.width(),
     QStringLiteral("확대: 가리킨 그림 점이 그 자리에 머문다(넘칠 만큼 확대)"),
     pointText(q0) + QStringLiteral(" → ") + pointText(q1));

  n = ops();
  ctl->tool = Tool::pen;
  // The stroke reaches 20 image pixels to either side of q1, so the middle of its bounds should be
  // q1 whatever the zoom.
  mdrag(cv, roundPt(q1.x() - 20, q1.y()), roundPt(q1.x() + 20, q1.y()));
  const QRectF r = bounds(cv->selId);
  ok(ops() == n + 1 && std::fabs(r.center().x() - q1.x()) <= 3 && std::fabs(r.center().y() - q1.y()) <= 6,
     QStringLiteral("확대: 확대한 채 그리면 그 그림 자리에 들어간다"),
     rectText(r) + QStringLiteral(" · 바람 ") + pointText(q1));

  esc(cv);
  cv->zoom(p, 1000);
  const double k8 = cv->layoutRect().k;
  cv->zoomStep(-1);
  // The second half shows that the factor itself is limited, not just the display: if 1000 were
  // kept, one step down would give 800, still beyond the limit, and `k` would not change.
  ok(k8 >= img->scale() * 0.125 - 1e-6 && cv->layoutRect().k > k8,
     QStringLiteral("확대: 8배에서 멈추고 한 번 줄이면 바로 작아진다"), QStringLiteral("k=") + num(k8));

  handled = keyEquivalent(cv, kZero, QStringLiteral("0"), Qt::ControlModifier);
  // Compared with l0, taken before the first zoom, so leftovers of the steps between would show.
  ok(handled && cv->viewMul == 1 && std::fabs(cv->layoutRect().k - l0.k) <= 1e-6, QStringLiteral("확대: ⌘0 으로 창에 맞춘다"));
}

}  // namespace SelfTestUI
