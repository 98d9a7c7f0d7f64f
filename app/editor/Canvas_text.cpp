#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Paints the whole text in one colour. The colour lives in the layouts, not in the document,
// so it is no undo step, and nothing is merged into formats over text already laid out.
class Tint : public QSyntaxHighlighter {
 public:
  Tint(QTextDocument* doc, const QColor& c) : QSyntaxHighlighter(doc) { fmt_.setForeground(c); }
  void setColour(const QColor& c) {
    fmt_.setForeground(c);
    rehighlight();
  }

 protected:
  void highlightBlock(const QString& text) override { setFormat(0, static_cast<int>(text.size()), fmt_); }

 private:
  QTextCharFormat fmt_;
};

// The text as it stands in the document: no-break spaces and line separators kept, each
// paragraph break written as `lineBreak`.
QString rawText(const QTextDocument* doc, const QString& lineBreak) {
  QString s = doc->toRawText();
  s.replace(QChar::ParagraphSeparator, lineBreak);
  return s;
}

// The line break a text already uses, so an edit does not rewrite the others.
QString lineBreakOf(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') return (i + 1 < text.size() && text[i + 1] == u'\n') ? QStringLiteral("\r\n") : QStringLiteral("\r");
    if (text[i] == u'\n') break;
    if (text[i] == QChar::ParagraphSeparator) return QString(QChar::ParagraphSeparator);
  }
  return QStringLiteral("\n");
}

// The inline editor: Escape belongs to it (the canvas's own Escape would cancel or turn
// the tool off), wheel events go on to the canvas, which zooms and pans, and the keys of
// the window's menus run their commands after the text is committed.
class InlineEditor : public QTextEdit {
 public:
  InlineEditor(Canvas* canvas, const QString& text, const QColor& colour, const QColor& caret)
      : QTextEdit(canvas), canvas_(canvas), original_(text), lineBreak_(lineBreakOf(text)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    // The caret is drawn in the palette's text colour; the text itself is tinted.
    pal.setColor(QPalette::Text, caret);
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    setPlainText(text);
    tint_ = new Tint(document(), colour);
    colour_ = colour;
    opened_ = document()->toRawText();
  }

  void setColour(const QColor& c) {
    colour_ = c;
    tint_->setColour(c);
    // What is being composed takes the new colour too.
    if (!preedit_.isEmpty()) {
      QInputMethodEvent again(preedit_, shownAttributes(preeditAttrs_));
      QTextEdit::inputMethodEvent(&again);
    }
  }

  // Ends a composition still in progress here, into this editor's text: the input method
  // is asked to commit it, and when it does not answer, what it showed is kept.
  void takeComposition() {
    if (preedit_.isEmpty()) return;
    QInputMethod* im = QGuiApplication::inputMethod();
    if (QGuiApplication::focusObject() == this) {
      // Some input methods commit on commit(), others only on reset().
      im->commit();
      if (!preedit_.isEmpty()) im->reset();
    }
    keepComposition();
  }

  // What was typed, exactly; the text it opened with when it was left as it was.
  QString text() const {
    if (document()->toRawText() == opened_) return original_;
    return rawText(document(), lineBreak_);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride && menuKey(static_cast<QKeyEvent*>(e))) {
      // The menu command runs on what the user typed, as a click outside would leave it.
      if (canvas_) canvas_->commitText();
      e->ignore();
      return true;
    }
    return QTextEdit::event(e);
  }
  void inputMethodEvent(QInputMethodEvent* e) override {
    const bool plainCommit = e->preeditString().isEmpty() && e->replacementLength() == 0 && !e->commitString().isEmpty();
    // The composition ended a moment ago, sent once more: nothing being composed here, and
    // nothing else from the input method in between.
    if (canvas_ && preedit_.isEmpty() && plainCommit && canvas_->takeImEcho(e->commitString())) {
      e->accept();
      return;
    }
    if (canvas_ && (!e->preeditString().isEmpty() || !e->commitString().isEmpty())) canvas_->dropImEcho();
    // The composition shown, committed as it stood: the input method may send it again.
    const bool ended = !preedit_.isEmpty() && plainCommit && e->commitString() == preedit_;
    preedit_ = e->preeditString();
    preeditAttrs_ = e->attributes();
    if (preedit_.isEmpty()) {
      QTextEdit::inputMethodEvent(e);
    } else {
      QInputMethodEvent shown(preedit_, shownAttributes(preeditAttrs_));
      shown.setCommitString(e->commitString(), e->replacementStart(), e->replacementLength());
      QTextEdit::inputMethodEvent(&shown);
      e->accept();
    }
    if (ended && canvas_) canvas_->armImEcho(e->commitString());
  }
  void keyPressEvent(QKeyEvent* e) override {
    // A key typed after a composition ended: whatever the input method sends next is new.
    if (canvas_) canvas_->dropImEcho();
    if (e->key() == Qt::Key_Escape) {
      if (!canvas_ || !canvas_->editorCancel()) QTextEdit::keyPressEvent(e);
      e->accept();
      return;
    }
    QTextEdit::keyPressEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    // The keyboard went elsewhere with a composition still shown (another window came up):
    // the input method now serves that window and may send the syllable there, or back here
    // later; it stays in this text, once.
    keepComposition();
    QTextEdit::focusOutEvent(e);
  }
  void wheelEvent(QWheelEvent* e) override { e->ignore(); }

 private:
  // What is being composed is drawn as the mark will be, in its colour, with the input
  // method's underline (a plain one when it asks for none); its own colours are dropped.
  QList<QInputMethodEvent::Attribute> shownAttributes(const QList<QInputMethodEvent::Attribute>& from) const {
    QList<QInputMethodEvent::Attribute> out;
    QTextCharFormat::UnderlineStyle underline = QTextCharFormat::NoUnderline;
    for (const QInputMethodEvent::Attribute& a : from) {
      if (a.type != QInputMethodEvent::TextFormat) {
        out << a;
        continue;
      }
      const QTextCharFormat f = a.value.value<QTextFormat>().toCharFormat();
      if (underline == QTextCharFormat::NoUnderline) underline = f.underlineStyle();
    }
    QTextCharFormat f;
    f.setForeground(colour_);
    f.setUnderlineStyle(underline == QTextCharFormat::NoUnderline ? QTextCharFormat::SingleUnderline : underline);
    f.setUnderlineColor(colour_);
    out << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, static_cast<int>(preedit_.size()), f);
    return out;
  }

  // Keeps what the input method shows as being composed as typed text, without it.
  void keepComposition() {
    if (preedit_.isEmpty()) return;
    const QString pending = preedit_;
    QInputMethodEvent in;
    in.setCommitString(pending);
    QTextEdit::inputMethodEvent(&in);
    preedit_.clear();
    if (canvas_) canvas_->armImEcho(pending);
  }
  // A key that an enabled item of the window's menu bar answers (the editor's own context
  // menu has keys too, for its own commands).
  bool menuKey(const QKeyEvent* e) const {
    const QKeySequence seq(e->keyCombination());
    for (const QMenuBar* bar : window()->findChildren<QMenuBar*>())
      for (const QAction* a : bar->findChildren<QAction*>()) {
        if (!a->isEnabled()) continue;
        for (const QKeySequence& k : a->shortcuts())
          if (k.matches(seq) == QKeySequence::ExactMatch) return true;
      }
    return false;
  }

  QPointer<Canvas> canvas_;
  QString original_;
  QString lineBreak_;
  QString opened_;
  Tint* tint_ = nullptr;
  QColor colour_;
  QString preedit_;  // what the input method shows as being composed
  QList<QInputMethodEvent::Attribute> preeditAttrs_;
};

// The system font the text marks are drawn with, `size` logical pixels high.
QFont editorFont(double size, const QWidget* w) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSizeF(size * 72.0 / std::max(1, w->logicalDpiY()));
  return f;
}

double fontPixels(const QFont& f, const QWidget* w) { return f.pointSizeF() * std::max(1, w->logicalDpiY()) / 72.0; }

int component(double v) { return static_cast<int>(std::lround(v * 255)); }

}  // namespace

void Canvas::openText(QPointF px, uint32_t id) {
  // Text typed while editing is not allowed would be thrown away at the commit.
  if (!owner || !image_ || !owner->canEdit()) return;
  // One editor at a time: a second one would leave the first behind with its text.
  commitText();
  if (SelfTest::textAnswer) {
    if (id == 0 && !SelfTest::textAnswer->isEmpty()) {
      if (owner->push(Tool::text, {px}, *SelfTest::textAnswer) && image_) selId = image_->lastPushedId();
    }
    return;
  }
  textColor = owner->color();
  QString text;
  if (id) {
    const std::optional<QString> t = image_->textOf(id);
    if (!t) return;
    text = *t;
    px = image_->textPointOf(id);
    textPx = image_->textPxOf(id);
    const QColor c = image_->colorOf(id).toRgb();
    if (c.isValid()) {
      const int r = component(c.redF()), g = component(c.greenF()), b = component(c.blueF());
      textColor = Palette::C{QString(), r, g, b};
      for (const Palette::C& row : Palette::colors())
        if (row.r == r && row.g == g && row.b == b) {
          textColor = row;
          break;
        }
    }
  } else {
    textPx = Palette::textPx(owner->penW());
  }
  textId = id;
  textPt = px;
  selId = id;

  auto* ed = new InlineEditor(this, text, textColor.ns(), blue);
  ed->setAcceptRichText(false);
  ed->setUndoRedoEnabled(true);
  ed->setFrameStyle(QFrame::NoFrame);
  ed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ed->setLineWrapMode(QTextEdit::NoWrap);
  ed->setContentsMargins(0, 0, 0, 0);
  ed->document()->setDocumentMargin(0);
  ed->setFont(editorFont(std::max(textPx * 0.8 / layoutRect().k, 6.0), ed));
  connect(ed, &QTextEdit::textChanged, this, &Canvas::layoutText);
  textView = ed;
  ed->show();
  layoutText();
  ed->setFocus(Qt::OtherFocusReason);
  ed->moveCursor(QTextCursor::End);
  owner->setNote(T("글을 쓰십시오 — Enter 는 줄바꿈 · Esc 나 바깥을 누르면 넣습니다"));
  update();
}

void Canvas::armImEcho(const QString& composition) {
  imEcho = composition;
  imEchoUntil = QDeadlineTimer(2000);
}

void Canvas::dropImEcho() { imEcho.clear(); }

bool Canvas::takeImEcho(const QString& commit) {
  const bool echo = !imEcho.isEmpty() && commit == imEcho && !imEchoUntil.hasExpired();
  imEcho.clear();
  return echo;
}

bool Canvas::editorCancel() {
  QTextEdit* ed = textView;
  if (!ed) return false;
  const QTextLayout* layout = ed->textCursor().block().layout();
  if (layout && !layout->preeditAreaText().isEmpty()) return false;
  // Only this editor: one opened by a press that came in before the queued commit ran is
  // left open for its own text.
  QTimer::singleShot(0, this, [this, mine = QPointer<QTextEdit>(ed)] {
    if (mine && textView == mine) commitText();
  });
  return true;
}

void Canvas::commitText() {
  QTextEdit* ed = textView;
  if (!ed) return;
  auto* inl = static_cast<InlineEditor*>(ed);
  inl->takeComposition();
  textView = nullptr;
  const QString text = inl->text();
  ed->hide();
  ed->deleteLater();
  const uint32_t id = textId;
  textId = 0;
  setFocus(Qt::OtherFocusReason);
  if (!owner || !image_ || !owner->canEdit()) {
    update();
    return;
  }
  if (id) {
    const bool textChanged = image_->setText(id, text);
    if (image_->toolOf(id) != 0) {
      const bool colourChanged = image_->setColor(id, textColor.r, textColor.g, textColor.b);
      if (textChanged || colourChanged) {
        selId = id;
        owner->setNote(undoNote("글을 고쳤습니다 — Ctrl+Z 로 되돌립니다"));
        owner->imageChanged();
      }
    } else if (textChanged) {
      selId = 0;
      owner->setNote(undoNote("표시를 지웠습니다 — Ctrl+Z 로 되돌립니다"));
      owner->imageChanged();
    }
  } else if (!text.trimmed().isEmpty()) {
    if (owner->push(Tool::text, {textPt}, text) && image_) selId = image_->lastPushedId();
  }
  update();
}

void Canvas::layoutText() {
  QTextEdit* ed = textView;
  if (!ed) return;
  QTextDocument* doc = ed->document();
  const CanvasLayout l = layoutRect();
  const double f = std::max(textPx * 0.8 / l.k, 6.0);
  if (std::abs(fontPixels(ed->font(), ed) - f) > 0.01) ed->setFont(editorFont(f, ed));
  // Tab stops where the mark has them, at this zoom.
  const double tab = JVZibImage::textTabPx() / l.k;
  if (std::abs(ed->tabStopDistance() - tab) > 0.01) ed->setTabStopDistance(tab);
  const double fs = fontPixels(ed->font(), ed);
  const double usedW = doc->idealWidth();
  const double usedH = doc->documentLayout()->documentSize().height();
  const double x = l.rect.left() + (textPt.x() + 1) / l.k;
  const double y = l.rect.top() + textPt.y() / l.k;
  const double w = std::max(usedW, 3 * fs) + 4;
  const double h = std::max(usedH, 1.2 * fs);
  ed->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                  static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
  update();
}

// ---- colour bar ----

bool Canvas::swatchOn() const {
  if (!owner || !owner->canEdit() || !image_ || (edMode != 0 && edMode != 1) || drawing) return false;
  return textView || (selId && image_->colorable(selId));
}

QRectF Canvas::swatchBar() const {
  const QRectF s = textView ? QRectF(textView->geometry()) : toView(selBoxPx());
  return swatchBarFor(s, QRectF(rect()));
}

int Canvas::swatchAt(QPointF p) const {
  if (!swatchOn()) return -1;
  const QRectF bar = swatchBar();
  if (!bar.contains(p)) return -1;
  for (int i = 0; i < static_cast<int>(Palette::colors().size()); ++i)
    if (swatchCell(i, bar).contains(p)) return i;
  return -2;
}

std::array<int, 3> Canvas::curColor() const {
  if (textView) return {textColor.r, textColor.g, textColor.b};
  if (image_ && selId) {
    const QColor c = image_->colorOf(selId).toRgb();
    if (c.isValid()) return {component(c.redF()), component(c.greenF()), component(c.blueF())};
  }
  return {-1, -1, -1};
}

bool Canvas::applyColor(int i) {
  if (!owner || i < 0 || i >= static_cast<int>(Palette::colors().size())) return false;
  const Palette::C& c = Palette::colors()[static_cast<size_t>(i)];
  if (textView) {
    textColor = c;
    static_cast<InlineEditor*>(textView.data())->setColour(c.ns());
    textView->setFocus(Qt::OtherFocusReason);
    update();
    return true;
  }
  if (!selId || !image_ || !owner->canEdit()) return false;
  if (!image_->setColor(selId, c.r, c.g, c.b)) return false;
  nudging = false;
  owner->setNote(undoNote("색을 바꿨습니다 — Ctrl+Z 로 되돌립니다"));
  owner->imageChanged();
  update();
  return true;
}

// ---- keys ----

void Canvas::keyPressEvent(QKeyEvent* e) {
  if (!owner) {
    QWidget::keyPressEvent(e);
    return;
  }
  const bool editable = selId && image_ && owner->canEdit();
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (editable && image_->toolOf(selId) == rawValue(Tool::text)) {
        openText(QPointF(), selId);
        return;
      }
      break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (editable) {
        if (image_->remove(selId)) {
          selId = 0;
          nudging = false;
          owner->setNote(undoNote("표시를 지웠습니다 — Ctrl+Z 로 되돌립니다"));
          owner->imageChanged();
          update();
        }
        return;
      }
      break;
    case Qt::Key_Escape:
      if (drawing || edMode != 0) {
        cancel();
      } else if (selId) {
        selId = 0;
        owner->setNote(T("고르기를 풀었습니다"));
        update();
      } else {
        owner->escape();
      }
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (editable) {
        const int step = (e->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        const int dx = e->key() == Qt::Key_Left ? -step : e->key() == Qt::Key_Right ? step : 0;
        const int dy = e->key() == Qt::Key_Up ? -step : e->key() == Qt::Key_Down ? step : 0;
        nudging = image_->translate(selId, dx, dy, true, nudging);
        if (nudging) {
          owner->setNote(undoNote("표시를 옮겼습니다 — Ctrl+Z 로 되돌립니다"));
          owner->imageChanged();
          update();
        }
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(e);
}
