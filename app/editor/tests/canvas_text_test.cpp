/*
 * Checks the inline text editor of the canvas: how it opens, what it takes from the keyboard, and
 * when its content becomes a mark. A click with the text tool or Return on a text mark opens the
 * editor, and nothing reaches the image until a commit. Escape only queues that commit, so
 * settle() must run before its result can be checked, while a press elsewhere or commitText()
 * commits at once. Several tests depend on this difference in timing, and on keys going to the
 * editor and not to the canvas.
 */
#include "canvas_fixture.h"

#include <localisation/text.h>

#include <QInputMethodEvent>
#include <QTextCursor>
#include <QtTest/qtestspontaneevent.h>

namespace {

using CanvasText = CanvasFixture;

// Text made only of blanks, tabs and line breaks counts as empty and pushes nothing, while blanks
// around real text are stored unchanged.
TEST_F(CanvasText, NewTextKeepsItsBlanksAndABlankTextPushesNothing) {
  ctl->tool = Tool::text;
  const struct {
    QString typed;
    bool pushed;
  } rows[] = {{QStringLiteral("  hi  "), true},
              {QStringLiteral(" \n\t "), false},
              {QStringLiteral("두 줄\n글"), true},
              {QString(), false}};
  for (const auto& r : rows) {
    const int ops = img->opCount();
    click(at(80, 80));
    ASSERT_TRUE(cv->textView);
    EXPECT_EQ(ctl->note(), T("글을 쓰십시오 — Enter 는 줄바꿈 · Esc 나 바깥을 누르면 넣습니다"));
    type(r.typed);
    EXPECT_EQ(cv->textView->toPlainText(), r.typed);
    // Escape commits after the key event, and does not reach the canvas.
    EXPECT_TRUE(key(Qt::Key_Escape, Qt::NoModifier, cv->textView));
    EXPECT_EQ(ctl->tool, Tool::text);
    // The commit queued by Escape runs here; before this the editor still exists.
    settle();
    EXPECT_FALSE(cv->textView);
    EXPECT_EQ(img->opCount(), ops + (r.pushed ? 1 : 0)) << r.typed.toStdString();
    if (r.pushed) {
      ASSERT_NE(cv->selId, 0u);
      EXPECT_EQ(img->textOf(cv->selId), r.typed);
      EXPECT_EQ(img->textPointOf(cv->selId), QPointF(80, 80));
      EXPECT_EQ(img->textPxOf(cv->selId), 24);
      img->undo();
    }
    // A commit selects the text it pushed. Clearing the selection keeps the check of selId from
    // passing on an id left by an earlier row.
    cv->selId = 0;
  }
}

TEST_F(CanvasText, TheCommitQueuedByEscapeLeavesALaterEditorOpen) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  type(QStringLiteral("one"));
  EXPECT_TRUE(key(Qt::Key_Escape, Qt::NoModifier, cv->textView));
  // A press that arrives before the queued commit runs commits the first text itself and
  // opens a second editor, which must still take what is typed next.
  click(at(300, 300));
  // The press has already committed the first text, although the commit queued by Escape has not
  // run yet.
  ASSERT_EQ(img->opCount(), 1);
  const uint32_t first = img->lastPushedId();
  // Now the commit left over from the first Escape gets its turn. It must not close or push the
  // second editor, which is still empty.
  settle();
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textPt, QPointF(300, 300));
  type(QStringLiteral("two"));
  EXPECT_TRUE(key(Qt::Key_Escape, Qt::NoModifier, cv->textView));
  settle();
  EXPECT_FALSE(cv->textView);
  ASSERT_EQ(img->opCount(), 2);
  EXPECT_EQ(img->textOf(first), QStringLiteral("one"));
  EXPECT_EQ(img->textOf(img->lastPushedId()), QStringLiteral("two"));
  EXPECT_EQ(img->textPointOf(img->lastPushedId()), QPointF(300, 300));
}

// A press as the window system delivers it: the application moves the keyboard focus to
// the widget pressed before the widget sees the press.
void realClick(Canvas* cv, QPointF p, Qt::MouseButton button = Qt::LeftButton) {
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The state of the held buttons is the one after the event: the button itself for the press,
    // none for the release.
    QMouseEvent e(t, p, cv->mapToGlobal(p), button, t == QEvent::MouseButtonPress ? button : Qt::NoButton,
                  Qt::NoModifier);
    // Qt moves the focus on a click only for events marked as coming from the window system.
    // sendEvent() would clear that mark, so notify() is called directly.
    QSpontaneKeyEvent::setSpontaneous(&e);
    QApplication::instance()->notify(cv, &e);
  }
}

// Each press is followed by one Backspace, so five rows cut "abcdef" down to "a". The row that
// presses cell 3 also changes the pending colour, which is checked after the commit.
TEST_F(CanvasText, PressesThatDoNotCommitLeaveTheKeyboardWithTheEditor) {
  const uint32_t id = pushText(100, 100, QStringLiteral("abcdef"));
  cv->selId = id;
  ctl->tool = Tool::none;
  ASSERT_TRUE(key(Qt::Key_Return));
  ASSERT_TRUE(cv->textView);
  const QRectF bar = cv->swatchBar();
  const struct {
    const char* name;
    QPointF at;
    Qt::MouseButton button;
  } rows[] = {
      {"between two cells", QPointF(Canvas::swatchCell(5, bar).right() + 2, bar.center().y()), Qt::LeftButton},
      {"the bar's padding", QPointF(bar.left() + 2, bar.top() + 2), Qt::LeftButton},
      {"a cell", Canvas::swatchCell(3, bar).center(), Qt::LeftButton},
      {"the right button on the image", at(300, 300), Qt::RightButton},
      {"the middle button on the image", at(300, 300), Qt::MiddleButton},
  };
  QString want = QStringLiteral("abcdef");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    realClick(cv, r.at, r.button);
    ASSERT_TRUE(cv->textView);
    EXPECT_EQ(cv->window()->focusWidget(), cv->textView.data());
    // What is typed next edits the text, never the mark itself.
    key(Qt::Key_Backspace, Qt::NoModifier, cv->window()->focusWidget());
    want.chop(1);
    EXPECT_NE(img->toolOf(id), 0);
    ASSERT_TRUE(cv->textView);
    EXPECT_EQ(cv->textView->toPlainText(), want);
  }
  // The shortened text and the new colour are written to the mark together here.
  cv->commitText();
  EXPECT_EQ(img->textOf(id), QStringLiteral("a"));
  EXPECT_EQ(img->colorOf(id), Palette::colors()[3].ns());
}

TEST_F(CanvasText, PressOutsideCommitsAndTheSizeFollowsTheWidth) {
  ctl->tool = Tool::text;
  ctl->widthIdx = 4;  // 12 pixels: text of 40
  click(at(80, 80));
  type(QStringLiteral("abc"));
  click(at(400, 300));  // commits, then opens a new editor at the new place
  // Only the first text is in the image; the second editor is open but has pushed nothing.
  EXPECT_EQ(img->opCount(), 1);
  EXPECT_EQ(img->textPxOf(img->lastPushedId()), 40);
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textPt, QPointF(400, 300));
  // The second editor is empty, so closing it leaves the count at 1.
  cv->commitText();
  EXPECT_EQ(img->opCount(), 1);
}

TEST_F(CanvasText, EditorGeometryFollowsZoomAndText) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  ASSERT_TRUE(cv->textView);
  QTextEdit* ed = cv->textView;
  // Converts the font size from points to pixels of the editor, so the numbers below do not depend
  // on the screen's resolution.
  const double fs = ed->font().pointSizeF() * ed->logicalDpiY() / 72.0;
  // A text size of 24 is shown at 0.8 of that, 19.2. The image starts at (220, 100), so a click at
  // pixel (80, 80) puts the editor near (300, 180).
  EXPECT_NEAR(fs, 19.2, 0.01);
  EXPECT_NEAR(ed->x(), 301, 1);
  EXPECT_NEAR(ed->y(), 180, 1);
  // Even an empty editor is at least three font sizes plus 4 wide; the 0.5 allows for rounding to
  // whole pixels.
  EXPECT_GE(ed->width(), 3 * 19.2 + 4 - 0.5);
  const int w0 = ed->width();
  type(QStringLiteral("a much longer line of text"));
  EXPECT_GT(ed->width(), w0);
  const int h0 = ed->height();
  type(QStringLiteral("\nsecond"));
  EXPECT_GT(ed->height(), h0);
  // Zoomed far out, the font stops at 6 points.
  cv->zoom(QPointF(520, 300), 0.25);
  ASSERT_EQ(cv->viewMul, 0.25);
  // At a quarter of the zoom 19.2 would shrink to 4.8, so the lower limit of 6 applies, and the
  // least width follows that limited size.
  EXPECT_NEAR(ed->font().pointSizeF() * ed->logicalDpiY() / 72.0, 6, 0.01);
  EXPECT_GE(ed->width(), 3 * 6 + 4);
  // The zoom keys are the editor's while it is open.
  key(Qt::Key_0, Qt::ControlModifier, ed);
  EXPECT_EQ(cv->viewMul, 0.25);
  EXPECT_TRUE(cv->textView);
}

TEST_F(CanvasText, EditingAnExistingMark) {
  const uint32_t t = pushText(100, 100, QStringLiteral("old"), 30, 111, 217);
  cv->selId = t;
  // Return opens it with its own text, size and colour.
  EXPECT_TRUE(key(Qt::Key_Return));
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textId, t);
  EXPECT_EQ(cv->textView->toPlainText(), QStringLiteral("old"));
  EXPECT_EQ(cv->textColor.name, QStringLiteral("파랑"));
  EXPECT_EQ(cv->curColor(), (std::array<int, 3>{30, 111, 217}));
  // Committing without a change notes nothing and keeps the selection.
  ctl->setNote(QStringLiteral("before"));
  cv->commitText();
  EXPECT_EQ(ctl->note(), QStringLiteral("before"));
  EXPECT_EQ(cv->selId, t);
  const int hist = img->histCount();

  // Only the colour changed through the bar: the text-changed sentence.
  key(Qt::Key_Return);
  ASSERT_TRUE(cv->textView);
  // With the editor open, a colour goes to the pending text and not to the mark, so it joins the
  // history only as part of the commit, as one entry.
  EXPECT_TRUE(cv->applyColor(3));
  EXPECT_EQ(img->colorOf(t), QColor::fromRgb(30, 111, 217));  // not before the commit
  cv->commitText();
  EXPECT_EQ(img->colorOf(t), QColor::fromRgb(46, 168, 67));
  EXPECT_EQ(ctl->note(), Canvas::undoNote("글을 고쳤습니다 — Ctrl+Z 로 되돌립니다"));
  EXPECT_EQ(img->histCount(), hist + 1);

  // Clearing the whole text removes the mark.
  key(Qt::Key_Return);
  ASSERT_TRUE(cv->textView);
  cv->textView->selectAll();
  // Sent to the editor, so it erases the selected characters; the mark itself goes only when the
  // empty text is committed.
  key(Qt::Key_Backspace, Qt::NoModifier, cv->textView);
  EXPECT_TRUE(cv->textView->toPlainText().isEmpty());
  cv->commitText();
  EXPECT_EQ(img->toolOf(t), 0);
  EXPECT_EQ(cv->selId, 0u);
  EXPECT_EQ(ctl->note(), Canvas::undoNote("표시를 지웠습니다 — Ctrl+Z 로 되돌립니다"));
  // One undo restores the mark under the same id, with its text.
  ASSERT_TRUE(img->undo());
  EXPECT_EQ(img->textOf(t), QStringLiteral("old"));
}

TEST_F(CanvasText, NewTextTakesTheColourChosenWhileTyping) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  type(QStringLiteral("x"));
  ASSERT_TRUE(cv->textView);
  const QRectF bar = cv->swatchBar();
  click(Canvas::swatchCell(8, bar).center());
  ASSERT_TRUE(cv->textView);  // the bar took the press
  EXPECT_EQ(ctl->colorIdx, 8);
  EXPECT_EQ(cv->textColor.name, QStringLiteral("검정"));
  // Picking a colour for a new text pushes nothing; the text and its colour arrive in one
  // operation at the commit.
  EXPECT_EQ(img->opCount(), 0);
  cv->commitText();
  ASSERT_EQ(img->opCount(), 1);
  EXPECT_EQ(img->colorOf(img->lastPushedId()), QColor::fromRgb(0, 0, 0));
}

TEST_F(CanvasText, EscapeDuringCompositionStaysInTheEditor) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  ASSERT_TRUE(cv->textView);
  // A preedit string without a commit string starts a composition: the letter is shown but is not
  // yet part of the text.
  QInputMethodEvent compose(QStringLiteral("ㅎ"), {});
  QApplication::sendEvent(cv->textView, &compose);
  // While a composition is open Escape belongs to it, so the key is taken but no commit is queued.
  EXPECT_TRUE(key(Qt::Key_Escape, Qt::NoModifier, cv->textView));
  settle();
  EXPECT_TRUE(cv->textView);
  EXPECT_EQ(ctl->tool, Tool::text);
  QInputMethodEvent done(QString(), {});
  // An empty preedit with a commit string ends the composition and inserts the finished syllable,
  // after which Escape commits as usual.
  done.setCommitString(QStringLiteral("한"));
  QApplication::sendEvent(cv->textView, &done);
  key(Qt::Key_Escape, Qt::NoModifier, cv->textView);
  settle();
  EXPECT_FALSE(cv->textView);
  ASSERT_EQ(img->opCount(), 1);
  EXPECT_EQ(img->textOf(img->lastPushedId()), QStringLiteral("한"));
}

TEST_F(CanvasText, CannedAnswerPushesWithoutAnEditor) {
  ctl->tool = Tool::text;
  // With an answer set, the click pushes it as a text at once and selects the new mark, without
  // opening an editor.
  SelfTest::textAnswer = QStringLiteral("canned");
  click(at(50, 60));
  EXPECT_FALSE(cv->textView);
  ASSERT_EQ(img->opCount(), 1);
  EXPECT_EQ(cv->selId, img->lastPushedId());
  EXPECT_EQ(img->textOf(cv->selId), QStringLiteral("canned"));
  // The answer is not part of the canvas, so it has to be emptied by hand before the next click.
  SelfTest::textAnswer = QString();
  cv->selId = 0;
  click(at(300, 300));
  EXPECT_EQ(img->opCount(), 1);
}

TEST_F(CanvasText, NewImageDropsTheEditorUnsaved) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  type(QStringLiteral("lost"));
  // Keeps the first image reachable after the canvas changes to another, so its operation count
  // can be checked and it can be shown again.
  auto old = img;
  cv->setImage(solidImage(100, 100, 1));
  EXPECT_FALSE(cv->textView);
  EXPECT_EQ(old->opCount(), 0);
  // leaveScene, on the other hand, commits.
  cv->setImage(old);
  click(at(80, 80));
  type(QStringLiteral("kept"));
  cv->leaveScene();
  EXPECT_EQ(old->opCount(), 1);
  // The commit selects the new text, but leaving the scene clears the selection afterwards.
  EXPECT_EQ(cv->selId, 0u);
}

TEST_F(CanvasText, NoEditorWhileEditingIsRefused) {
  // An image shown without a staged capture: nothing may be edited, so nothing may be typed.
  const uint32_t t = pushText(100, 100, QStringLiteral("old"));
  ctl->showStage(nullptr);
  cv->setImage(img);
  // Set after setImage(), which clears the selection when the image changes.
  cv->selId = t;
  EXPECT_FALSE(ctl->canEdit());
  key(Qt::Key_Return);
  EXPECT_FALSE(cv->textView);
  // The second way in: id 0 asks for a new text, and it is refused just like Return on an existing
  // one.
  cv->openText(QPointF(10, 10), 0);
  EXPECT_FALSE(cv->textView);
}

}  // namespace

namespace {

// The text colour must survive deleting everything, and must also hold on a line added later.
TEST_F(CanvasText, TypedTextKeepsTheTextColourAfterTheLineIsEmptied) {
  ctl->tool = Tool::text;
  click(at(80, 80));
  type(QStringLiteral("ab"));
  ASSERT_TRUE(cv->textView);
  QTextEdit* ed = cv->textView;
  ed->selectAll();
  key(Qt::Key_Backspace, Qt::NoModifier, ed);
  type(QStringLiteral("WW\nWW"));
  ASSERT_EQ(ed->toPlainText(), QStringLiteral("WW\nWW"));
  // On screen: both lines in red glyphs, at most a caret's worth of blue.
  QImage out(ed->size(), QImage::Format_RGB32);
  // Draws the editor alone, so the canvas's selection frame and colour bar cannot add to the
  // counts.
  ed->render(&out);
  int red[2] = {0, 0}, blue = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = out.pixel(x, y);
      // The upper and lower halves stand for the two lines and are counted apart, so one red line
      // cannot hide a second one in another colour.
      if (qRed(p) - qBlue(p) > 80) ++red[y < out.height() / 2 ? 0 : 1];
      if (qBlue(p) - qRed(p) > 80) ++blue;
    }
  EXPECT_GT(red[0], 10);
  EXPECT_GT(red[1], 10);
  // Allows a caret three pixels wide over the full height.
  EXPECT_LE(blue, 3 * out.height());
}

}  // namespace

namespace {

TEST_F(CanvasText, OpeningAnotherEditorCommitsTheFirst) {
  const uint32_t t = pushText(300, 300, QStringLiteral("mark"));
  ctl->tool = Tool::text;
  click(at(80, 80));
  type(QStringLiteral("first"));
  // A QPointer turns null when its object is destroyed, so the check after settle() shows that the
  // first editor was really deleted and not just replaced.
  QPointer<QTextEdit> first = cv->textView;
  cv->openText(QPointF(), t);
  settle();
  EXPECT_FALSE(first);
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textView->toPlainText(), QStringLiteral("mark"));
  // One operation is the text pushed at the start, the other is "first", committed when the second
  // editor opened.
  EXPECT_EQ(img->opCount(), 2);
  EXPECT_EQ(cv->findChildren<QTextEdit*>().size(), 1);
}

}  // namespace
