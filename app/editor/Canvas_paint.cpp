/*
 * Paints the view from back to front: background, image and its frame, the unfinished stroke, then
 * the selection with its handles and colour bar. Gesture state is kept in image pixels and goes
 * through toView at paint time, so it follows the zoom, while pens and handles keep their size in
 * view points. An unfinished move or resize appears only in the outline from selBoxPx.
 */
#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

QPen dashed(const QColor& c, double on, double off) {
  QPen pen(c, 1);
  pen.setDashPattern({on, off});
  pen.setDashOffset(0);
  return pen;
}

}  // namespace

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF bounds(rect());
  // The widget is marked opaque, so Qt clears nothing and the whole view has to be filled here.
  p.fillRect(bounds, palette().color(QPalette::Window));
  const QImage img = image_ ? image_->cgImage() : QImage();
  if (img.isNull()) {
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(secondaryLabelColor());
    // Leaves a strip 80 points high in the middle: 260 to 340 in a view of 600.
    const double inset = bounds.height() / 2 - 40;
    p.drawText(bounds.adjusted(40, inset, -40, -inset), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               hint);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  const CanvasLayout l = layoutRect();
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(l.rect, img);
  p.restore();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(separatorColor(), 1));
  // Half a point outwards, so the line runs along the outside of the image and not over its edge
  // pixels.
  p.drawRect(l.rect.adjusted(-0.5, -0.5, 0.5, 0.5));

  if (preview && !preview->image.isNull()) p.drawImage(toView(preview->box), preview->image);

  if (drawing && drag.size() > 1 && owner && rubberBandTool(owner->tool)) {
    const Tool t = owner->tool;
    if (t == Tool::eraser) {
      QPolygonF line;
      for (const QPointF& pt : drag) line << toView(QRectF(pt, QSizeF(0, 0))).topLeft();
      p.setPen(QPen(pinkColor(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(line);
    } else {
      const QPointF a = drag.front(), b = drag.back();
      const QRectF band = toView(QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()),
                                        std::abs(a.y() - b.y())));
      if (t == Tool::redact) p.fillRect(band, Qt::black);
      p.setPen(dashed(labelColor(), 4, 3));
      p.drawRect(band);
    }
  }
  drawSelection(p);
}

void Canvas::drawSelection(QPainter& p) {
  p.setBrush(Qt::NoBrush);
  if (textView) {
    p.setPen(QPen(blue, 2));
    // The editor is a child widget and paints over the canvas, so the frame has to lie outside its
    // geometry.
    p.drawRect(QRectF(textView->geometry()).adjusted(-2, -2, 2, 2));
    drawSwatches(p);
    return;
  }
  if (!image_ || !selId) return;
  // A mark can be gone while selId still names it; the selection is then dropped at the next
  // paint.
  if (image_->toolOf(selId) == 0) {
    selId = 0;
    return;
  }
  const QRectF v = toView(selBoxPx());
  p.setPen(dashed(blue, 3, 2));
  p.drawRect(v.adjusted(-1, -1, 1, 1));
  if (edMode == 2) return;
  p.setPen(QPen(blue, 1));
  p.setBrush(Qt::white);
  const auto pts = handlePoints(v);
  for (int i = 0; i < 8; ++i)
    if (handleUsable(i, v)) p.drawRect(QRectF(pts[i].x() - 4, pts[i].y() - 4, 8, 8));
  drawSwatches(p);
}

void Canvas::drawSwatches(QPainter& p) {
  if (!swatchOn()) return;
  const QRectF bar = swatchBar();
  p.setPen(QPen(QColor::fromRgbF(0.8f, 0.8f, 0.8f), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(bar, 8, 8);
  const std::array<int, 3> cur = curColor();
  const auto& colors = Palette::colors();
  for (size_t i = 0; i < colors.size(); ++i) {
    const Palette::C& c = colors[i];
    const bool now = c.r == cur[0] && c.g == cur[1] && c.b == cur[2];
    p.setPen(now ? QPen(blue, 2) : QPen(QColor::fromRgbF(0.6f, 0.6f, 0.6f), 1));
    p.setBrush(c.ns());
    p.drawEllipse(swatchCell(static_cast<int>(i), bar));
  }
}

QRectF Canvas::selBoxPx() const {
  if (!image_ || !selId) return QRectF();
  const QRectF b = image_->boundsOf(selId);
  if (edMode == 2) return b.translated(delta);
  if (edMode == 3) return fixed(boxNow);
  return b;
}

bool Canvas::handleUsable(int i, const QRectF& box) const {
  if (!image_) return false;
  const bool corner = i == 0 || i == 2 || i == 4 || i == 6;
  if (corner) return true;
  if (image_->toolOf(selId) == rawValue(Tool::text)) return false;
  // Sizes are in view points, so zooming in brings edge handles back. At 32 wide the three handles
  // of an edge are 16 apart, more than the 12 that handleAt reaches across. A box of 40 by 20 has
  // handles 1 and 5, but not 3 and 7.
  if (i == 1 || i == 5) return box.width() >= 32 && box.height() >= 16;
  if (i == 3 || i == 7) return box.height() >= 32 && box.width() >= 16;
  return false;
}
