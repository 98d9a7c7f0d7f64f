// The inline text editor on the test screen: it shows the text it edits, keeps what was
// typed exactly, colours without undo steps, and lets the menu keys run their commands.
#include "textedit_support.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QProcess>

#include <functional>
#include <string>

namespace {

using namespace edtest;
using TextEditor = EditorOnScreen;

// However the editor opens on a text, the text shows at once, in its colour and its size.
TEST_F(TextEditor, ShowsTheTextItEditsAtOnce) {
  const struct {
    const char* name;
    bool newText;  // typed into a new editor, then recoloured from the colour bar
    bool byReturn;
  } rows[] = {
      {"second click on the selected mark", false, false},
      {"Return on the selected mark", false, true},
      {"a colour picked while typing", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Ink mark;
    if (!r.newText) {
      c->tool = Tool::none;
      const uint32_t id = pushText(100, 100, QStringLiteral("mmmm"), red());
      mark = inkOf(grabMark(id), red().ns());
      ASSERT_GT(mark.count, 100);
      clickPixel(110, 115);
      ASSERT_EQ(cv->selId, id);
      if (r.byReturn)
        key(kReturn);
      else
        clickPixel(110, 115);
    } else {
      c->tool = Tool::text;
      c->widthIdx = 4;  // text of 40 pixels
      clickPixel(100, 220);
      type("mmmm");
    }
    ASSERT_TRUE(cv->textView);
    if (r.newText) {
      clickView(Canvas::swatchCell(3, cv->swatchBar()).center());
      ASSERT_TRUE(cv->textView);
    }
    const QColor want = r.newText ? green().ns() : red().ns();
    const QImage shown = grabEditor();
    const Ink ink = inkOf(shown, want);
    EXPECT_GT(ink.count, 100) << "the editor shows no text in its colour";
    if (r.newText) {
      EXPECT_LT(inkOf(shown, red().ns()).count, 10);
    } else {
      // The same letters at the same size: the ink spans about as many rows.
      EXPECT_NEAR(ink.height(), mark.height(), 4);
      EXPECT_GT(ink.count, mark.count / 2);
    }
    key(kEscape);
    ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
    EXPECT_EQ(img->opCount(), 1);
    clearMarks();
  }
}

// Text after a tab stands where it stood while typing once it is committed, zoomed out or in.
TEST_F(TextEditor, TextAfterATabStaysWhereItWasTyped) {
  for (const double mul : {0.67, 1.5}) {
    for (const int width : {2, 4}) {  // text of 24 and of 40 pixels
      SCOPED_TRACE(testing::Message() << "zoom " << mul << " width index " << width);
      cv->zoomFit();
      cv->zoom(QRectF(cv->rect()).center(), mul);
      XTestInput::settle(100);
      c->tool = Tool::text;
      c->widthIdx = width;
      clickPixel(60, 60);
      ASSERT_TRUE(cv->textView);
      type("ab");
      key(0xff09);  // Tab
      type("mm");
      const QPointF anchor = cv->toView(QRectF(cv->textPt, QSizeF(1, 1))).topLeft();
      const QRectF area(anchor - QPointF(4, 4), QSizeF(cv->width() - anchor.x() - 8, 120));
      // The ink's right edge, in view points from the text's anchor.
      auto rightEdge = [&](const QImage& shot) {
        int right = -1;
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x) {
            const QColor p = shot.pixelColor(x, y);
            if (p.red() > 150 && p.green() < 120 && p.blue() < 120) right = std::max(right, x);
          }
        return right;
      };
      const int typed = rightEdge(grab(area));
      key(kEscape);
      ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
      const int committed = rightEdge(grab(area));
      ASSERT_GT(typed, 20);
      EXPECT_NEAR(committed, typed, 3);
      clearMarks();
    }
  }
  cv->zoomFit();
}

// A mark opened and closed untouched records nothing; a typed letter changes nothing else.
TEST_F(TextEditor, CommitKeepsTheTextExactly) {
  c->tool = Tool::none;
  const QString texts[] = {
      QStringLiteral("a\u00a0b"),
      QStringLiteral("one\u2028two"),
      QStringLiteral("one\r\ntwo"),
      QStringLiteral("tab\there  "),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const uint32_t id = pushText(100, 100, text, red(), 24);
    const int hist = img->histCount();
    clickPixel(104, 106);
    ASSERT_EQ(cv->selId, id);
    key(kReturn);
    ASSERT_TRUE(cv->textView);
    const QString opened = c->note();
    key(kEscape);
    ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
    EXPECT_EQ(img->textOf(id), text);
    EXPECT_EQ(img->histCount(), hist) << "an untouched edit is no undo step";
    EXPECT_EQ(c->note(), opened);
    EXPECT_EQ(cv->selId, id);

    key(kReturn);
    ASSERT_TRUE(cv->textView);
    key(kEnd);
    type("x");
    key(kEscape);
    ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
    EXPECT_EQ(img->textOf(id), text + QStringLiteral("x"));
    EXPECT_EQ(img->histCount(), hist + 1);
    EXPECT_EQ(c->note(), Canvas::undoNote("글을 고쳤습니다 — Ctrl+Z 로 되돌립니다"));
    clearMarks();
  }
}

// The editor's own Undo (its context menu) takes back typing, never the colour it shows.
TEST_F(TextEditor, ColouringIsNoUndoStepOfTheEditor) {
  c->tool = Tool::none;
  const uint32_t id = pushText(100, 100, QStringLiteral("mmm"), red());
  clickPixel(110, 115);
  key(kReturn);
  ASSERT_TRUE(cv->textView);
  type("m");
  clickView(Canvas::swatchCell(3, cv->swatchBar()).center());
  ASSERT_TRUE(cv->textView);
  ASSERT_GT(inkOf(grabEditor(), green().ns()).count, 100);

  const QPoint in = cv->textView->mapToGlobal(QPoint(cv->textView->width() / 2, cv->textView->height() / 2));
  input.click(in.x(), in.y(), 3);
  QMenu* menu = nullptr;
  ASSERT_TRUE(XTestInput::runUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
  QAction* undo = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
  ASSERT_NE(undo, nullptr);
  ASSERT_TRUE(undo->isEnabled());
  const QPoint item = menu->mapToGlobal(menu->actionGeometry(undo).center());
  XTestInput::settle(150);
  input.click(item.x(), item.y());
  ASSERT_TRUE(XTestInput::runUntil([&] { return !QApplication::activePopupWidget(); }));
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(static_cast<QTextEdit*>(cv->textView)->toPlainText(), QStringLiteral("mmm"));
  const QImage shown = grabEditor();
  EXPECT_GT(inkOf(shown, green().ns()).count, 100);
  EXPECT_LT(inkOf(shown, red().ns()).count, 10) << "undo took the colour away";

  key(kEscape);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
  EXPECT_EQ(img->textOf(id), QStringLiteral("mmm"));
  EXPECT_EQ(img->colorOf(id), green().ns());
}

// A menu key typed into the editor commits the text, then runs the menu's command.
TEST_F(TextEditor, MenuKeysCommitTheTextThenRunTheCommand) {
  const struct {
    const char* name;
    std::initializer_list<uint32_t> keys;
    bool redo;
  } rows[] = {
      {"Ctrl+Z", {kCtrl, 'z'}, false},
      {"Ctrl+Shift+Z", {kCtrl, kShift, 'z'}, true},
      {"Ctrl+Y", {kCtrl, 'y'}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.redo) {
      // A new text: committed, then its push undone.
      c->tool = Tool::text;
      clickPixel(100, 100);
      type("abc");
      chord(r.keys);
      EXPECT_FALSE(cv->textView);
      EXPECT_EQ(img->opCount(), 0);
      ASSERT_TRUE(img->redo());
      EXPECT_EQ(img->textOf(img->lastPushedId()), QStringLiteral("abc"));
    } else {
      // An untouched mark records nothing, so the step undone before it is redone.
      c->tool = Tool::none;
      const uint32_t id = pushText(100, 100, QStringLiteral("abc"), red(), 24);
      ASSERT_TRUE(img->pushTool(rawValue(Tool::rect), 0, 0, 0, 3, false, {300, 200, 400, 300}, QString(), 24));
      ASSERT_TRUE(img->undo());
      cv->setImage(img);
      clickPixel(104, 106);
      ASSERT_EQ(cv->selId, id);
      key(kReturn);
      ASSERT_TRUE(cv->textView);
      chord(r.keys);
      EXPECT_FALSE(cv->textView);
      EXPECT_EQ(img->opCount(), 2) << "the redo key did not redo";
      EXPECT_EQ(img->textOf(id), QStringLiteral("abc"));
    }
    clearMarks();
  }
}

// Copy and quick save take the image with the text still being typed.
TEST_F(TextEditor, CopyAndSaveKeysTakeTheTextJustTyped) {
  // Read back by another client of the X server, as a paste into another program would; the
  // copy and the save are made off the main thread, so each is waited for as a user would wait.
  const auto pasted = [] {
    QImage out;
    XTestInput::runUntil(
        [&] {
          QProcess xclip;
          xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
          XTestInput::runUntil([&] { return xclip.state() == QProcess::NotRunning; });
          out.loadFromData(xclip.readAllStandardOutput(), "PNG");
          return !out.isNull();
        },
        10000);
    return out;
  };
  const auto saved = [this] {
    const QDir pictures(QDir(out.path()).filePath(QStringLiteral("Pictures")));
    XTestInput::runUntil([&] { return !c->writing() && !pictures.entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty(); },
                         10000);
    const QStringList files = pictures.entryList({QStringLiteral("*.png")}, QDir::Files);
    return files.size() == 1 ? QImage(pictures.filePath(files[0])) : QImage();
  };
  const struct {
    const char* name;
    uint32_t key;
    std::function<QImage()> result;
  } rows[] = {
      {"Ctrl+C", 'c', pasted},
      {"Ctrl+S", 's', saved},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    c->tool = Tool::text;
    c->widthIdx = 4;
    clickPixel(100, 100);
    type("mmmm");
    chord({kCtrl, r.key});
    EXPECT_FALSE(cv->textView);
    ASSERT_EQ(img->opCount(), 1);
    const QImage got = r.result();
    ASSERT_EQ(got.size(), QSize(600, 400)) << "no image came out";
    EXPECT_GT(inkOf(got.copy(90, 90, 200, 80), Palette::colors()[c->colorIdx].ns()).count, 100)
        << "the image lacks the text";
    clearMarks();
  }
}

}  // namespace
