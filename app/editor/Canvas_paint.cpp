#include <editor/Canvas.h>

#include <QPaintEvent>
#include <QPainter>

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF bounds(rect());
  p.fillRect(bounds, palette().color(QPalette::Window));
  QImage img = image_ ? image_->cgImage() : QImage();
  if (img.isNull()) {
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(secondaryLabelColor());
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
  p.setPen(QPen(separatorColor(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(l.rect.adjusted(-0.5, -0.5, 0.5, 0.5));
}
