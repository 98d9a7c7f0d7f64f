/*
 * Sends keys and clicks to a canvas and checks what they do to the selected mark, the undo
 * history, the note and the current tool. The tests push marks into the image and put an id into
 * selId by hand, because the keys and the colour bar both act on that selection. History counts
 * are read after the push, so only the action being checked adds to them. Press positions come
 * from the canvas's own layout helpers, so they follow the bar and the handles.
 */
#include "canvas_fixture.h"

#include <localisation/text.h>

namespace {

using CanvasKeys = CanvasFixture;

// Arrow presses in a row merge: 1 + 1 + 10 with Shift moves the box 12 to the right, adds one
// history entry, and a single undo takes back all 12.
TEST_F(CanvasKeys, NudgesMergeUntilTheCanvasIsPressed) {
  const uint32_t rect = pushRect(100, 100, 200, 150);
  cv->selId = rect;
  const QRectF b = img->boundsOf(rect);
  const int hist = img->histCount();
  EXPECT_TRUE(key(Qt::Key_Right));
  EXPECT_TRUE(key(Qt::Key_Right));
  EXPECT_TRUE(key(Qt::Key_Right, Qt::ShiftModifier));
  EXPECT_EQ(img->boundsOf(rect), b.translated(12, 0));
  EXPECT_EQ(img->histCount(), hist + 1);
  EXPECT_EQ(ctl->note(), Canvas::undoNote("표시를 옮겼습니다 — Ctrl+Z 로 되돌립니다"));
  ASSERT_TRUE(img->undo());
  EXPECT_EQ(img->boundsOf(rect), b);

  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    QPointF d;
  } rows[] = {{Qt::Key_Left, Qt::NoModifier, {-1, 0}},   {Qt::Key_Up, Qt::NoModifier, {0, -1}},
              {Qt::Key_Down, Qt::ShiftModifier, {0, 10}}, {Qt::Key_Left, Qt::ShiftModifier, {-10, 0}}};
  for (const auto& r : rows) {
    const QRectF before = img->boundsOf(rect);
    key(r.key, r.mods);
    EXPECT_EQ(img->boundsOf(rect), before.translated(r.d)) << r.key;
  }
  // Presses in different directions merge as well: the four rows add up to -11 across and +9 down,
  // and one undo returns the box to b.
  ASSERT_TRUE(img->undo());
  EXPECT_EQ(img->boundsOf(rect), b);

  // A click between two presses: two undo steps.
  ctl->tool = Tool::none;
  key(Qt::Key_Down);
  // The point is on the top edge of the mark, so the click keeps it selected while it ends the run
  // of merged presses.
  click(at(150, 100));
  EXPECT_EQ(cv->selId, rect);
  key(Qt::Key_Down);
  EXPECT_EQ(img->boundsOf(rect), b.translated(0, 2));
  ASSERT_TRUE(img->undo());
  EXPECT_EQ(img->boundsOf(rect), b.translated(0, 1));
  ASSERT_TRUE(img->undo());
  EXPECT_EQ(img->boundsOf(rect), b);
}

// Each Escape undoes one thing only: first the selection goes and the pen stays, then the pen
// goes.
TEST_F(CanvasKeys, EscapeLadder) {
  const uint32_t rect = pushRect(100, 100, 200, 150);
  ctl->tool = Tool::pen;
  cv->selId = rect;
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_EQ(cv->selId, 0u);
  EXPECT_EQ(ctl->note(), T("고르기를 풀었습니다"));
  EXPECT_EQ(ctl->tool, Tool::pen);
  EXPECT_TRUE(key(Qt::Key_Escape));
  EXPECT_EQ(ctl->tool, Tool::none);
  EXPECT_TRUE(key(Qt::Key_Escape));  // taken even with nothing left to do
}

TEST_F(CanvasKeys, DeleteReturnAndTheirDefaults) {
  const uint32_t rect = pushRect(100, 100, 200, 150);
  // Nothing selected: left to the default handling.
  EXPECT_FALSE(key(Qt::Key_Delete));
  EXPECT_FALSE(key(Qt::Key_Right));
  cv->selId = rect;
  // Return on a rectangle is not the canvas's.
  EXPECT_FALSE(key(Qt::Key_Return));
  EXPECT_FALSE(cv->textView);
  // A plain letter is not taken either, even with a mark selected.
  EXPECT_FALSE(key(Qt::Key_A, Qt::NoModifier, nullptr, QStringLiteral("a")));
  for (int k : {Qt::Key_Backspace, Qt::Key_Delete}) {
    cv->selId = rect;
    EXPECT_TRUE(key(k));
    EXPECT_EQ(img->toolOf(rect), 0);
    EXPECT_EQ(cv->selId, 0u);
    EXPECT_EQ(ctl->note(), Canvas::undoNote("표시를 지웠습니다 — Ctrl+Z 로 되돌립니다"));
    // Undo brings the mark back under the same id, so the second key has something to delete.
    ASSERT_TRUE(img->undo());
  }
}

TEST_F(CanvasKeys, ColourBarRecoloursTheSelectedMark) {
  // A mark whose box in view is (300, 200, 100, 50): the bar lies above it at y 158.
  const uint32_t rect = pushRect(80, 100, 180, 150);
  ctl->tool = Tool::none;
  cv->selId = rect;
  const QRectF v = cv->toView(cv->selBoxPx());
  const QRectF bar = cv->swatchBar();
  EXPECT_EQ(bar, Canvas::swatchBarFor(v, QRectF(0, 0, 1040, 600)));
  EXPECT_EQ(cv->curColor(), (std::array<int, 3>{229, 57, 53}));
  const int hist = img->histCount();

  // Between two cells: nothing at all.
  const QPointF gap(Canvas::swatchCell(5, bar).right() + 2, bar.center().y());
  // Cells are 20 wide and start every 24, so with the bar at x 300 cell 5 covers 425 to 445 and
  // the next starts at 449. The point at 447 is on the bar but in no cell, which gives -2; -1
  // means off the bar.
  EXPECT_EQ(cv->swatchAt(gap), -2);
  click(gap);
  EXPECT_EQ(img->histCount(), hist);
  EXPECT_EQ(ctl->colorIdx, 0);
  EXPECT_EQ(cv->selId, rect);

  click(Canvas::swatchCell(5, bar).center());
  EXPECT_EQ(img->colorOf(rect), QColor::fromRgb(30, 111, 217));
  EXPECT_EQ(img->histCount(), hist + 1);
  EXPECT_EQ(cv->selId, rect);
  EXPECT_EQ(ctl->colorIdx, 5);
  EXPECT_EQ(ctl->note(), Canvas::undoNote("색을 바꿨습니다 — Ctrl+Z 로 되돌립니다"));
  // The same colour again changes nothing and says so.
  EXPECT_FALSE(cv->applyColor(5));
  // The bar has ten cells, 0 to 9, so 10 and -1 are the nearest indexes outside it and must be
  // refused.
  EXPECT_FALSE(cv->applyColor(10));
  EXPECT_FALSE(cv->applyColor(-1));

  // The current colour is ringed in blue in the painted bar.
  QImage out(cv->size(), QImage::Format_RGB32);
  cv->render(&out);
  const QRectF ring = Canvas::swatchCell(5, bar);
  const QRgb edge = out.pixel(static_cast<int>(ring.center().x()), static_cast<int>(ring.top()));
  const QRgb other = out.pixel(static_cast<int>(Canvas::swatchCell(2, bar).center().x()),
                               static_cast<int>(Canvas::swatchCell(2, bar).top()));
  EXPECT_LT(std::abs(qRed(edge) - 30) + std::abs(qBlue(edge) - 217), 60);
  EXPECT_GT(qRed(other), 100);
}

TEST_F(CanvasKeys, NoColourBarForMarksWithoutColour) {
  const struct {
    Tool tool;
    bool bar;
  } rows[] = {{Tool::mosaic, false}, {Tool::redact, false}, {Tool::arrow, true}, {Tool::rect, true}};
  for (const auto& r : rows) {
    const int width = r.tool == Tool::mosaic ? JVZibImage::mosaicCell(600, 400) : 5;
    ASSERT_TRUE(img->pushTool(rawValue(r.tool), 30, 111, 217, width, false, {100, 100, 200, 200}, QString(), 24));
    cv->selId = img->lastPushedId();
    EXPECT_EQ(cv->swatchOn(), r.bar) << rawValue(r.tool);
    // The middle of the bar is 123 from its left edge, between cell 4 (ending at 121) and cell 5
    // (starting at 125). A visible bar therefore answers -2 here, so the check compares with -1
    // instead of asking for a cell index.
    EXPECT_EQ(cv->swatchAt(cv->swatchBar().center()) != -1, r.bar) << rawValue(r.tool);
    img->undo();
  }
  // A colour in no row rings no cell.
  ASSERT_TRUE(img->pushTool(rawValue(Tool::rect), 1, 2, 3, 5, false, {100, 100, 200, 200}, QString(), 24));
  cv->selId = img->lastPushedId();
  EXPECT_EQ(cv->curColor(), (std::array<int, 3>{1, 2, 3}));
  // With the bar's handle underneath, the press resizes instead.
  cv->edMode = 1;
  EXPECT_TRUE(cv->swatchOn());
  // While a mark is being moved (edMode 2) the bar is hidden; edMode 1 still shows it.
  cv->edMode = 2;
  EXPECT_FALSE(cv->swatchOn());
}

}  // namespace

namespace {

TEST_F(CanvasKeys, AHandleUnderTheBarResizes) {
  // A mark as tall as the view gets its bar at the top edge, over its top handles.
  cv->zoom(QPointF(520, 300), 1.5);
  const uint32_t rect = pushRect(100, 10, 300, 390);
  ctl->tool = Tool::none;
  cv->selId = rect;
  const QRectF v = cv->toView(img->boundsOf(rect));
  // At zoom 1.5 the image is 900 x 600 at (70, 0), so the mark spans y 15 to 585. Neither side has
  // the 42 points the bar and its gap need, so the bar sits at y 0 to 30 and covers the top middle
  // handle at (370, 15).
  const QRectF bar = cv->swatchBar();
  ASSERT_EQ(bar.top(), 0);
  const QPointF top = Canvas::handlePoints(v)[1];
  ASSERT_NE(cv->swatchAt(top), -1);
  ASSERT_EQ(cv->handleAt(top), 1);
  const int idx = ctl->colorIdx;
  // Both the bar and handle 1 claim this point. The handle must win: edMode becomes 3, a resize,
  // and the colour index stays as it was.
  press(top);
  EXPECT_EQ(cv->edMode, 3);
  EXPECT_EQ(ctl->colorIdx, idx);
  cv->cancel();
}

}  // namespace
