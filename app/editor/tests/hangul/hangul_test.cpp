// Korean typed into the inline editor through a real input method (ibus with its hangul
// engine, or fcitx5 with its hangul input method: tools/with-ibus.sh, tools/with-fcitx5.sh):
// however typing is ended or interrupted while a syllable is being composed, the syllable
// is stored once, in the mark it was typed into and in what is saved or copied.
#include "../textedit/textedit_support.h"

#include <shell/windows/Overlay.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMenu>
#include <QMenuBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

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
    im = qEnvironmentVariable("QT_IM_MODULE");
    if (im != QLatin1String("ibus") && im != QLatin1String("fcitx"))
      GTEST_SKIP() << "needs an input method: run through tools/with-ibus.sh or tools/with-fcitx5.sh";
    EditorOnScreen::SetUp();
  }

  // Starts a syllable in the open editor: ㅎ being composed. The input method keeps its
  // Hangul mode from one editor to the next: the first key tells which mode it is in.
  void startHangul() {
    ASSERT_TRUE(cv->textView);
    QTextEdit* ed = cv->textView;
    const QString before = ed->toPlainText();
    for (int attempt = 0; attempt < 4; ++attempt) {
      key('g');
      if (XTestInput::runUntil([&] { return !preeditOf(ed).isEmpty(); }, 1500)) break;
      if (ed->toPlainText() != before + QStringLiteral("g")) {
        // The input method had not taken up the new editor yet and dropped the key.
        ASSERT_EQ(ed->toPlainText(), before);
        continue;
      }
      key(0xff08);  // BackSpace
      if (im == QLatin1String("fcitx"))
        chord({kCtrl, kSpace});
      else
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

  QString im;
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

// The picture a single mark of `text` at the editor's place gives: what a saved or copied
// image holds when the text was stored once.
QImage pictureWithText(const QString& text, QPointF at, const Palette::C& colour, int px) {
  zibedit::Image white;
  white.w = 600;
  white.h = 400;
  white.px.assign(static_cast<size_t>(white.w) * white.h * 3, 255);
  auto ref = JVZibImage::fromImage(std::move(white), 1.0);
  EXPECT_TRUE(ref->pushTool(rawValue(Tool::text), colour.r, colour.g, colour.b, 5, false,
                            {static_cast<int32_t>(at.x()), static_cast<int32_t>(at.y())}, text, px));
  return ref->exportCGImage();
}

// How many pixels of two pictures differ in colour; -1 when their sizes differ.
int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) ++n;
  return n;
}

// Every way typing is ended or interrupted while a syllable is being composed: the syllable
// is stored once, in the mark and in the picture saved or copied.
TEST_F(Hangul, EveryWayOfEndingOrInterruptingTypingStoresTheSyllableOnce) {
  enum class Check { none, clipboard, saved, savedAs };
  struct Row {
    QString name;
    std::function<void()> act;
    Check check = Check::none;
  };
  std::vector<Row> rows = {
      {QStringLiteral("a click elsewhere on the canvas"), [&] { clickPixel(100, 300); }},
      {QStringLiteral("Esc"), [&] { key(kEscape); }},
      {QStringLiteral("Return"), [&] { key(kReturn); }},
      {QStringLiteral("a colour-bar cell"), [&] { clickView(Canvas::swatchCell(3, cv->swatchBar()).center()); }},
      {QStringLiteral("the right button on the canvas"), [&] {
         const QPoint g = screenAt(300, 300);
         input.click(g.x(), g.y(), 3);
       }},
      {QStringLiteral("Ctrl+S"), [&] { chord({kCtrl, 's'}); }, Check::saved},
      {QStringLiteral("Ctrl+C"), [&] { chord({kCtrl, 'c'}); }, Check::clipboard},
      {QStringLiteral("Ctrl+Z"), [&] { chord({kCtrl, 'z'}); }},
      {QStringLiteral("the zoom key Ctrl+="), [&] { chord({kCtrl, '='}); }},
      {QStringLiteral("the copy item of the menu bar's edit menu"), [&] {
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
       },
       Check::clipboard},
  };
  // Each button of the tool bar as it shows with a capture staged.
  for (QToolButton* b : c->bar->findChildren<QToolButton*>()) {
    if (!b->isVisible()) continue;
    const QString title = b->text();
    const Check check = title == QStringLiteral("복사") ? Check::clipboard
                        : title == QStringLiteral("저장") ? Check::savedAs
                                                          : Check::none;
    rows.push_back({QStringLiteral("the tool-bar button ") + title, [this, title] {
                      QToolButton* now = cmdtest::buttonTitled(*c, title);
                      ASSERT_NE(now, nullptr);
                      const QPoint at = now->mapToGlobal(now->rect().center());
                      // A menu or dialog the button opens runs its own loop, inside the click:
                      // it is closed from there, as a user would close it.
                      QTimer closer;
                      closer.setInterval(500);
                      QObject::connect(&closer, &QTimer::timeout, [] {
                        if (QWidget* popup = QApplication::activePopupWidget())
                          popup->close();
                        else if (QWidget* modal = QApplication::activeModalWidget())
                          modal->close();
                      });
                      closer.start();
                      input.click(at.x(), at.y());
                      XTestInput::settle(700);
                    },
                    check});
  }
  ASSERT_GT(rows.size(), 20u);

  const QString savedAs = QDir(out.path()).filePath(QStringLiteral("as.png"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name.toStdString());
    c->tool = Tool::text;
    c->colorIdx = 0;
    QApplication::clipboard()->clear();
    QDir(c->shotDir()).removeRecursively();
    QFile::remove(savedAs);
    SelfTest::saveAsAnswer = savedAs;
    activate();
    const uint32_t before = img->lastPushedId();
    clickPixel(100, 100);
    ASSERT_TRUE(cv->textView);
    const QPointF at = cv->textPt;
    const int px = cv->textPx;
    typeHangeul();
    r.act();
    XTestInput::settle(400);  // time for the input method to send what it sends
    // Whatever the command brought up goes away as a user would make it go.
    for (int i = 0; i < 4; ++i) {
      if (Overlay::current) {
        // Esc ends the selection where the overlay has the keyboard; else it is cancelled.
        key(kEscape);
        if (!XTestInput::runUntil([] { return !Overlay::current; }, 1000) && Overlay::current &&
            !Overlay::current->views().empty() && Overlay::current->views().front())
          Overlay::current->views().front()->cancel();
        EXPECT_TRUE(XTestInput::runUntil([] { return !Overlay::current; }));
      } else if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
      } else if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
      } else if (QApplication::activeWindow() != c.get()) {
        activate();
      }
      XTestInput::settle(150);
    }
    if (cv->textView) {
      // Typing goes on in the same editor, or a new one opened elsewhere; it ends with Esc.
      // What it shows: its text with what is still being composed.
      const QString shown = cv->textView->toPlainText() + preeditOf(cv->textView);
      if (cv->textPt == at) {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("한글"))) << shown.toStdString();
      }
      EXPECT_EQ(shown.count(QStringLiteral("글")), cv->textPt == at ? 1 : 0)
          << "the editor shows the syllable again: " << shown.toStdString();
      key(kEscape);
      ASSERT_TRUE(XTestInput::runUntil([&] { return !cv->textView; }));
    }
    XTestInput::settle(300);
    // One push, whatever followed; an undone one comes back through the history. A reset
    // leaves nothing to read.
    EXPECT_EQ(img->lastPushedId(), before + 1);
    if (texts().isEmpty()) img->redo();
    if (r.name.endsWith(QStringLiteral("초기화"))) {
      EXPECT_TRUE(texts().isEmpty());
      clearMarks();
      continue;
    }
    const QStringList stored = texts();
    ASSERT_EQ(stored.size(), 1) << stored.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(stored.front() == QStringLiteral("한글") || stored.front() == QStringLiteral("한글\n"))
        << stored.front().toStdString();
    const QImage want = pictureWithText(stored.front(), at, red(), px);
    if (r.check == Check::clipboard) {
      auto copied = [] {
        const QMimeData* md = QApplication::clipboard()->mimeData();
        return md ? QImage::fromData(md->data(QStringLiteral("image/png"))) : QImage();
      };
      ASSERT_TRUE(XTestInput::runUntil([&] { return !copied().isNull(); }));
      EXPECT_EQ(differing(copied(), want), 0);
    } else if (r.check == Check::saved || r.check == Check::savedAs) {
      QString file = savedAs;
      if (r.check == Check::saved) {
        ASSERT_TRUE(XTestInput::runUntil([&] { return !QDir(c->shotDir()).entryList(QDir::Files).isEmpty(); }));
        file = QDir(c->shotDir()).filePath(QDir(c->shotDir()).entryList(QDir::Files).front());
      }
      ASSERT_TRUE(XTestInput::runUntil([&] { return !QImage(file).isNull(); }));
      EXPECT_EQ(differing(QImage(file), want), 0);
    }
    clearMarks();
  }
}

// What is being composed shows as the mark will: in the mark's colour, underlined, on the
// editor's white, not in the input method's own colours or the caret's blue.
TEST_F(Hangul, TheSyllableBeingComposedIsDrawnInTheMarksColourUnderlined) {
  c->tool = Tool::text;
  c->colorIdx = 3;  // green
  c->widthIdx = 4;  // text of 40 pixels
  clickPixel(100, 100);
  ASSERT_TRUE(cv->textView);
  startHangul();
  const QImage shown = grabEditor();
  const Ink ink = inkOf(shown, green().ns(), 60);
  EXPECT_GT(ink.count, 40) << "the syllable is not drawn in the mark's colour";
  EXPECT_LT(inkOf(shown, cv->blue, 60).count, ink.count / 4) << "drawn in the caret's blue";
  // A background of the input method's fills the syllable's box; a few dark pixels may be
  // the input method's own panel passing over the editor.
  EXPECT_LT(inkOf(shown, QColor(Qt::black), 60).count, ink.count / 2) << "drawn on the input method's background";
  // The underline: a row of the colour as wide as most of the syllable, at its foot.
  int widest = 0;
  int left = shown.width(), right = -1;
  for (int y = 0; y < shown.height(); ++y) {
    int run = 0;
    for (int x = 0; x < shown.width(); ++x) {
      const QColor p = shown.pixelColor(x, y);
      const bool on = std::abs(p.red() - green().r) + std::abs(p.green() - green().g) + std::abs(p.blue() - green().b) <= 60;
      run = on ? run + 1 : 0;
      if (on) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
      if (y >= ink.bottom - 3) widest = std::max(widest, run);
    }
  }
  EXPECT_GE(widest, (right - left + 1) * 7 / 10) << "no underline under the syllable";
  closeEditor();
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
