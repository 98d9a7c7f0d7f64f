// Korean typed into the inline editor through a real input method (ibus with its hangul
// engine, started by tools/with-ibus.sh): however the editor is closed while a syllable is
// being composed, the syllable is stored once, in the mark it was typed into.
#include "../textedit/textedit_support.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTextBlock>
#include <QTextLayout>

#include <optional>

namespace {

using namespace edtest;

constexpr uint32_t kSpace = ' ';

QString preeditOf(QTextEdit* ed) {
  const QTextLayout* l = ed ? ed->textCursor().block().layout() : nullptr;
  return l ? l->preeditAreaText() : QString();
}

class Hangul : public EditorOnScreen {
 protected:
  void SetUp() override {
    if (qEnvironmentVariable("QT_IM_MODULE") != QLatin1String("ibus"))
      GTEST_SKIP() << "needs the ibus input method: run through tools/with-ibus.sh";
    EditorOnScreen::SetUp();
  }

  // Starts a syllable in the open editor: ㅎ being composed. The input method keeps its
  // Hangul mode from one editor to the next: the first key tells which mode it is in.
  void startHangul() {
    ASSERT_TRUE(cv->textView);
    QTextEdit* ed = cv->textView;
    const QString before = ed->toPlainText();
    for (int attempt = 0; attempt < 2; ++attempt) {
      key('g');
      if (XTestInput::runUntil([&] { return !preeditOf(ed).isEmpty(); }, 500)) break;
      ASSERT_EQ(ed->toPlainText(), before + QStringLiteral("g")) << "the key went nowhere";
      key(0xff08);  // BackSpace
      chord({kShift, kSpace});
    }
    ASSERT_EQ(preeditOf(ed), QStringLiteral("ㅎ"));
  }
  // Types 한글 into the open editor, leaving 글 being composed.
  void typeHangeul() {
    ASSERT_TRUE(cv->textView);
    const QString before = cv->textView->toPlainText();
    startHangul();
    type("ksrmf");
    ASSERT_TRUE(XTestInput::runUntil([&] { return preeditOf(cv->textView) == QStringLiteral("글"); }));
    EXPECT_EQ(cv->textView->toPlainText(), before + QStringLiteral("한"));
  }

  // Every text of the document, in push order.
  QStringList texts() const {
    QStringList out;
    for (uint32_t id = 1; id <= img->lastPushedId(); ++id)
      if (img->toolOf(id) == rawValue(Tool::text))
        if (std::optional<QString> t = img->textOf(id)) out << *t;
    return out;
  }

  void closeEditor() {
    if (!cv->textView) return;
    key(kEscape);
    ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
  }
};

TEST_F(Hangul, TheSyllableBeingComposedIsStoredOnceInItsOwnMark) {
  const struct {
    const char* name;
    const char* how;  // esc, click, return, bar
    QString stored;
  } rows[] = {
      {"Escape", "esc", QStringLiteral("한글")},
      {"a click elsewhere, which opens another editor", "click", QStringLiteral("한글")},
      {"Return, then Escape", "return", QStringLiteral("한글\n")},
      {"the tool bar's copy button", "bar", QStringLiteral("한글")},
      {"the copy item of the menu bar's edit menu", "menu", QStringLiteral("한글")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string how = r.how;
    c->tool = Tool::text;
    clickPixel(100, 100);
    typeHangeul();
    if (how == "esc") {
      key(kEscape);
    } else if (how == "click") {
      clickPixel(100, 250);
      ASSERT_TRUE(cv->textView);
      EXPECT_GT(cv->textPt.y(), 200);
      XTestInput::settle(400);  // time for the input method to answer its reset
      ASSERT_TRUE(cv->textView);
      EXPECT_EQ(cv->textView->toPlainText(), QString()) << "the syllable came again into the new editor";
      EXPECT_EQ(preeditOf(cv->textView), QString());
      key(kEscape);
    } else if (how == "return") {
      key(kReturn);
      XTestInput::settle(200);
      key(kEscape);
    } else if (how == "menu") {
      QMenuBar* bar = c->menuBar();
      QAction* edit = nullptr;
      for (QAction* a : bar->actions())
        if (a->menu() && cmdtest::itemTitled(a->menu(), M("복사\tCtrl+C"))) edit = a;
      ASSERT_NE(edit, nullptr);
      const QPoint title = bar->mapToGlobal(bar->actionGeometry(edit).center());
      input.click(title.x(), title.y());
      ASSERT_TRUE(XTestInput::runUntil([&] { return QApplication::activePopupWidget() == edit->menu(); }));
      QAction* copy = cmdtest::itemTitled(edit->menu(), M("복사\tCtrl+C"));
      XTestInput::settle(150);
      const QPoint item = edit->menu()->mapToGlobal(edit->menu()->actionGeometry(copy).center());
      input.click(item.x(), item.y());
    } else {
      QToolButton* copy = cmdtest::buttonTitled(*c, QStringLiteral("복사"));
      ASSERT_NE(copy, nullptr);
      const QPoint at = copy->mapToGlobal(copy->rect().center());
      input.click(at.x(), at.y());
    }
    ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
    XTestInput::settle(300);
    EXPECT_EQ(texts(), QStringList{r.stored});
    EXPECT_FALSE(cv->textView);
    clearMarks();
  }
}

TEST_F(Hangul, AReopenedMarkTakesTheSyllableOnce) {
  c->tool = Tool::none;
  const uint32_t id = pushText(100, 100, QStringLiteral("가"), red());
  clickPixel(110, 115);
  ASSERT_EQ(cv->selId, id);
  key(kReturn);
  ASSERT_TRUE(cv->textView);
  key(kEnd);
  typeHangeul();
  // A click elsewhere with the text tool opens a new editor there.
  c->tool = Tool::text;
  clickPixel(100, 250);
  ASSERT_TRUE(cv->textView);
  XTestInput::settle(400);
  ASSERT_TRUE(cv->textView);
  EXPECT_EQ(cv->textView->toPlainText(), QString());
  closeEditor();
  EXPECT_EQ(img->textOf(id), QStringLiteral("가한글"));
  EXPECT_EQ(texts(), QStringList{QStringLiteral("가한글")});
}

}  // namespace
