#include <editor/Canvas.h>

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

// The editor's font: the system font the text marks are drawn with, `size` logical pixels.
QFont editorFont(double size, const QWidget* w) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSizeF(size * 72.0 / std::max(1, w->logicalDpiY()));
  return f;
}

double fontPixels(const QFont& f, const QWidget* w) {
  return f.pointSizeF() * std::max(1, w->logicalDpiY()) / 72.0;
}

}  // namespace

void Canvas::layoutText() {
  QTextEdit* ed = textView;
  if (!ed) return;
  QTextDocument* doc = ed->document();
  const CanvasLayout l = layoutRect();
  const double f = std::max(textPx * 0.8 / l.k, 6.0);
  if (std::abs(fontPixels(ed->font(), ed) - f) > 0.01) {
    ed->setFont(editorFont(f, ed));
    doc->setDefaultFont(ed->font());
  }
  const double fs = fontPixels(ed->font(), ed);
  const QSizeF used(doc->idealWidth(), doc->documentLayout()->documentSize().height());
  const double x = l.rect.left() + (textPt.x() + 1) / l.k;
  const double y = l.rect.top() + textPt.y() / l.k;
  const double w = std::max(used.width(), 3 * fs) + 4;
  const double h = std::max(used.height(), 1.2 * fs);
  ed->setGeometry(QRectF(x, y, w, h).toAlignedRect());
  update();
}
