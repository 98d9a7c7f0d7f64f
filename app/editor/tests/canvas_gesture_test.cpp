/*
 * Drives the canvas with synthetic mouse and key events and checks what a press turns into:
 * picking or moving a mark, resizing it by a handle, opening a text box, or drawing with the
 * current tool. Marks are mostly seeded straight into the image, then a gesture runs, then the
 * outcome is read from the image (operations, history, bounds) and from the canvas. There, edMode
 * is 2 during a move, 3 during a resize and 0 at rest, and drawing and pend must not leak from one
 * gesture into the next. Positions are image pixels through at(), or view points where handles and
 * thresholds matter.
 */
#include "canvas_fixture.h"

#include <localisation/text.h>

namespace {

using CanvasGesture = CanvasFixture;

TEST_F(CanvasGesture, PenClickSelectsAMarkAndADragDrawsOverIt) {
  const uint32_t rect = pushRect(300, 120, 460, 220);
  ctl->tool = Tool::pen;
  const int ops = img->opCount();
  // The press lands on the top edge of the rectangle. Without motion the pen picks the mark and
  // adds nothing.
  click(at(340, 120));
  EXPECT_EQ(img->opCount(), ops);
  EXPECT_EQ(cv->selId, rect);
  EXPECT_EQ(ctl->note(), T("표시를 골랐습니다 — 끌어서 옮기고, Delete 로 지우고, Esc 로 풉니다"));
  // The selection has to go first: a pen drag on a selected rectangle moves it, as the end of this
  // test shows, while on an unselected one it draws.
  key(Qt::Key_Escape);
  ASSERT_EQ(cv->selId, 0u);
  const QRectF before = img->boundsOf(rect);
  dragPath(at(380, 120), at(420, 120));
  EXPECT_EQ(img->opCount(), ops + 1);
  EXPECT_NE(cv->selId, 0u);
  EXPECT_NE(cv->selId, rect);
  EXPECT_EQ(img->toolOf(cv->selId), rawValue(Tool::pen));
  EXPECT_EQ(img->boundsOf(rect), before);
  EXPECT_FALSE(cv->drawing);
  EXPECT_EQ(cv->edMode, 0);

  // Pressing on the selected rectangle and dragging moves it.
  cv->selId = rect;
  // A move changes an existing mark, so the history grows by one while the number of operations
  // stays.
  const int hist = img->histCount();
  dragPath(at(340, 120), at(340, 170));
  EXPECT_EQ(img->opCount(), ops + 1);
  EXPECT_EQ(img->histCount(), hist + 1);
  EXPECT_NEAR(img->boundsOf(rect).top(), before.top() + 50, 1);
  EXPECT_EQ(ctl->note(), Canvas::undoNote("표시를 옮겼습니다 — Ctrl+Z 로 되돌립니다"));
}

TEST_F(CanvasGesture, DragThresholdIsTheSumOfBothDistances) {
  const uint32_t rect = pushRect(100, 100, 300, 200);
  ctl->tool = Tool::none;
  const struct {
    QPointF by;
    // The sum must exceed 4 points: 3 + 1 and 4 + 0 stay clicks, 2.5 + 2 = 4.5 moves. In a
    // straight line (2.5, 2) is only about 3.2, so a plain distance would fail this row.
    bool moves;
  } rows[] = {{{3, 1}, false}, {{4, 0}, false}, {{2.5, 2}, true}, {{0, 4.5}, true}, {{-3, -2}, true}};
  for (const auto& r : rows) {
    // Rows that move the mark leave it there for the next row, so bounds and history are read
    // afresh each time.
    const QRectF before = img->boundsOf(rect);
    const int hist = img->histCount();
    // On the top edge of the mark where it is now, away from its handles.
    const QRectF v = cv->toView(before);
    const QPointF a(v.left() + 50.25, v.top() + 2.25);
    press(a);
    EXPECT_EQ(cv->selId, rect);
    moveTo(a + r.by);
    release(a + r.by);
    EXPECT_EQ(img->histCount() != hist, r.moves) << r.by.x() << "," << r.by.y();
    if (!r.moves) {
      EXPECT_EQ(img->boundsOf(rect), before);
    }
    EXPECT_EQ(cv->edMode, 0);
  }
}

TEST_F(CanvasGesture, HandlesResizeAndTurnOver) {
  const uint32_t rect = pushRect(100, 100, 200, 150);
  ctl->tool = Tool::none;
  cv->selId = rect;
  const QRectF b = img->boundsOf(rect);
  const QRectF v = cv->toView(b);
  // Within 6 points on each axis (5.5 + 5.5 is further than 6 in a straight line).
  EXPECT_EQ(cv->handleAt(v.bottomRight() + QPointF(5.5, 5.5)), 4);
  EXPECT_EQ(cv->handleAt(v.bottomRight() + QPointF(6.5, 0)), -1);
  EXPECT_EQ(cv->handleAt(v.topLeft()), 0);

  const QPointF start = v.bottomRight();
  press(start);
  EXPECT_EQ(cv->edMode, 3);
  moveTo(start + QPointF(10, -5));
  moveTo(start + QPointF(20, -10));
  release(start + QPointF(20, -10));
  const QRectF after = img->boundsOf(rect);
  // The size follows the total pointer travel, 20 wider and 10 lower, not the sum of the two
  // moves. The tolerance leaves room for rounding to pixels.
  EXPECT_NEAR(after.width(), b.width() + 20, 1.5);
  EXPECT_NEAR(after.height(), b.height() - 10, 1.5);
  EXPECT_EQ(ctl->note(), Canvas::undoNote("크기를 바꿨습니다 — Ctrl+Z 로 되돌립니다"));

  // Collapsed onto the opposite corner: sent as a 4 x 4 box.
  const QRectF v2 = cv->toView(img->boundsOf(rect));
  press(v2.bottomRight());
  ASSERT_EQ(cv->edMode, 3);
  moveTo(v2.topLeft());
  // Checked before the release, so the preview already keeps the minimum size and never shows an
  // empty box.
  EXPECT_EQ(cv->selBoxPx().size(), QSizeF(4, 4));
  release(v2.topLeft());
  // The bounds may be larger than the 4 x 4 box, so only a loose limit is checked.
  EXPECT_LT(img->boundsOf(rect).width(), 20);
}

TEST_F(CanvasGesture, ClicksPushOrNotByTool) {
  const struct {
    // Without motion a rectangle adds nothing, while the pen leaves a dot. Eraser and crop count
    // as operations but leave no mark to select.
    Tool tool;
    bool drag;
    int added;
    bool selected;
  } rows[] = {
      {Tool::rect, false, 0, false}, {Tool::pen, false, 1, true},  {Tool::rect, true, 1, true},
      {Tool::marker, true, 1, true}, {Tool::eraser, true, 1, false}, {Tool::mosaic, true, 1, true},
      {Tool::crop, true, 1, false},
  };
  for (const auto& r : rows) {
    // A new image for each row, so no selection, operation or crop carries over.
    stage(600, 400, 1);
    pushRect(10, 10, 30, 30);  // something for the eraser to cut
    ctl->tool = r.tool;
    const int ops = img->opCount();
    const QString note = ctl->note();
    if (r.drag)
      dragPath(at(5, 5), at(305, 205));
    else
      click(at(350, 300));
    EXPECT_EQ(img->opCount(), ops + r.added) << rawValue(r.tool);
    EXPECT_EQ(cv->selId != 0, r.selected) << rawValue(r.tool);
    if (!r.added) {
      EXPECT_EQ(ctl->note(), note);
    }
    EXPECT_FALSE(cv->drawing);
    EXPECT_TRUE(cv->drag.empty());
  }
  // The crop above cut the picture down.
  EXPECT_LT(img->width(), 310);
  EXPECT_LT(img->height(), 210);
}

TEST_F(CanvasGesture, CropEraserAndAltNeverPick) {
  const uint32_t rect = pushRect(100, 100, 300, 200);
  const struct {
    Tool tool;
    Qt::KeyboardModifiers mods;
  } rows[] = {{Tool::crop, Qt::NoModifier}, {Tool::eraser, Qt::NoModifier}, {Tool::pen, Qt::AltModifier},
              {Tool::none, Qt::AltModifier}};
  for (const auto& r : rows) {
    ctl->tool = r.tool;
    cv->selId = 0;
    // On the top edge of the mark, where a plain press without a tool would select it.
    press(at(200, 100), r.mods);
    EXPECT_EQ(cv->selId, 0u) << rawValue(r.tool);
    EXPECT_EQ(cv->pend, 0u);
    // Alt without a tool does neither: nothing is picked and no stroke starts.
    EXPECT_EQ(cv->drawing, r.tool != Tool::none) << rawValue(r.tool);
    // Cancelled before the release, so no crop or erasure is applied and the mark is still there
    // for the next row and the final check.
    cv->cancel();
    release(at(200, 100));
  }
  EXPECT_NE(img->toolOf(rect), 0);
}

TEST_F(CanvasGesture, MarkerPressAndReleaseWithoutMotionOnAMark) {
  pushRect(100, 340, 200, 390);
  ctl->tool = Tool::marker;
  const int ops = img->opCount();
  // The press on a mark is held in pend, undecided between a pick and a stroke. The release comes
  // 100 points away with no move event between, so the release itself has to turn it into a
  // stroke.
  press(at(130, 370));
  EXPECT_NE(cv->pend, 0u);
  release(at(230, 370));
  EXPECT_EQ(img->opCount(), ops + 1);
  EXPECT_FALSE(cv->drawing);
  EXPECT_EQ(cv->edMode, 0);
}

TEST_F(CanvasGesture, TextToolClicksOpenSelectAndReopen) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textId, 0u);
  // The text point is in whole image pixels: the view point (300.5, 180.5) minus the image corner
  // (220, 100) gives 80.5, kept as 80.
  EXPECT_EQ(cv->textPt, QPointF(80, 80));
  cv->commitText();

  const uint32_t t = pushText(300, 200, QStringLiteral("hello"));
  const QPointF on = cv->toView(img->boundsOf(t)).center();
  click(on);
  EXPECT_EQ(cv->selId, t);
  EXPECT_FALSE(cv->textView);
  EXPECT_EQ(ctl->note(), T("글상자를 골랐습니다 — 다시 누르면 고칩니다"));
  // The same click as before; only the selection left by the first one makes it open the editor,
  // now with the id and text of the mark.
  click(on);
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textId, t);
  EXPECT_EQ(cv->textView->toPlainText(), QStringLiteral("hello"));
  cv->commitText();

  // A drag of the selected text mark moves it and does not open it.
  cv->selId = t;
  const QRectF before = img->boundsOf(t);
  dragPath(on, on + QPointF(0, 40));
  EXPECT_FALSE(cv->textView);
  EXPECT_NEAR(img->boundsOf(t).top(), before.top() + 40, 1);
}

// Unlike a selected rectangle, a selected text mark does not move under the pen: the drag adds a
// stroke and the selection leaves the text.
TEST_F(CanvasGesture, PenOnSelectedTextMarkDrawsInstead) {
  const uint32_t t = pushText(300, 200, QStringLiteral("hello"));
  cv->selId = t;
  ctl->tool = Tool::pen;
  const QRectF before = img->boundsOf(t);
  const int ops = img->opCount();
  const QPointF on = cv->toView(before).center();
  dragPath(on, on + QPointF(0, 40));
  EXPECT_EQ(img->boundsOf(t), before);
  EXPECT_EQ(img->opCount(), ops + 1);
  EXPECT_NE(cv->selId, t);
}

TEST_F(CanvasGesture, StrokeInTheMarginGoesToTheDocumentAsIs) {
  ctl->tool = Tool::rect;
  press(QPointF(100, 50));  // left of and above the image
  // The image corner lies at (220, 100) on the canvas, so the press is at (100 - 220, 50 - 100).
  // The start is neither clamped to the image nor refused.
  EXPECT_EQ(cv->drag.front(), QPointF(-120, -50));
  moveTo(at(50, 50));
  release(at(50, 50));
  EXPECT_EQ(img->opCount(), 1);
}

TEST_F(CanvasGesture, EscapeDuringAMoveKeepsTheMarkAndTheSelection) {
  const uint32_t rect = pushRect(100, 100, 300, 200);
  ctl->tool = Tool::none;
  cv->selId = rect;
  const QRectF before = img->boundsOf(rect);
  press(at(150, 100));
  moveTo(at(150, 150));
  EXPECT_EQ(cv->edMode, 2);
  // With a move under way Escape ends only the move and keeps the selection; with none it clears
  // the selection, as in the first test.
  key(Qt::Key_Escape);
  // The release still arrives after Escape and must not apply the abandoned move.
  release(at(150, 150));
  EXPECT_EQ(img->boundsOf(rect), before);
  EXPECT_EQ(cv->selId, rect);
  EXPECT_EQ(cv->edMode, 0);
}

}  // namespace
