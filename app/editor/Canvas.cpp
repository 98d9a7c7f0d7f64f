#include <editor/Canvas.h>

#include <localisation/text.h>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMargin = 24;

// The area the image is fitted into. A view too small for the margins keeps an area of one
// point, so the fit never turns zero or negative (which would mirror the image).
QRectF areaOf(const QRectF& bounds) {
  QRectF a = bounds.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  if (a.width() < 1) a.setWidth(1);
  if (a.height() < 1) a.setHeight(1);
  return a;
}

// One axis of the layout: where the drawn image starts.
double place(double drawn, double areaMin, double areaMax, double mid, double center,
             double imgPx, double k) {
  if (drawn > areaMax - areaMin) {
    const double c = center < 0 ? imgPx / 2 : center;
    return std::max(areaMax - drawn, std::min(mid - c / k, areaMin));
  }
  return mid - drawn / 2;
}

}  // namespace

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

Canvas::~Canvas() = default;

void Canvas::setImage(std::shared_ptr<JVZibImage> img) {
  if (img != image_) {
    dropEditor();
    textId = 0;
    selId = 0;
    edMode = 0;
    viewMul = 1;
    viewC = QPointF(-1, -1);
  }
  image_ = std::move(img);
  update();
}

void Canvas::dropEditor() {
  if (!textView) return;
  QTextEdit* ed = textView;
  textView = nullptr;
  ed->hide();
  ed->deleteLater();
}

// ---- layout ----

double Canvas::fitFor(const QRectF& bounds, int imgW, int imgH, double scale) {
  if (imgW <= 0) return 1;
  const QRectF area = areaOf(bounds);
  const double s = std::max(scale, 1.0);
  const double pw = imgW / s;
  const double ph = imgH / s;
  return std::min({area.width() / pw, area.height() / ph, 1.0});
}

CanvasLayout Canvas::layoutFor(const QRectF& bounds, int imgW, int imgH, double scale, double mul,
                               QPointF center) {
  if (imgW <= 0) return {QRectF(0, 0, 0, 0), 1};
  const QRectF area = areaOf(bounds);
  const double s = std::max(scale, 1.0);
  const double f = std::min(mul * fitFor(bounds, imgW, imgH, scale), 8.0);
  const double w = imgW / s * f;
  const double h = imgH / s * f;
  const double k = imgW / std::max(w, 1.0);
  const double x = place(w, area.left(), area.right(), bounds.center().x(), center.x(), imgW, k);
  const double y = place(h, area.top(), area.bottom(), bounds.center().y(), center.y(), imgH, k);
  return {QRectF(x, y, w, h), k};
}

CanvasLayout Canvas::layoutRect() const {
  if (!image_) return {QRectF(0, 0, 0, 0), 1};
  return layoutFor(QRectF(rect()), image_->width(), image_->height(), image_->scale(), viewMul, viewC);
}

double Canvas::fitScale() const {
  if (!image_) return 1;
  return fitFor(QRectF(rect()), image_->width(), image_->height(), image_->scale());
}

void Canvas::zoomNormalize() {
  const CanvasLayout l = layoutRect();
  const QRectF bounds(rect());
  const QRectF area = areaOf(bounds);
  viewC.setX(l.rect.width() > area.width() ? l.k * (bounds.center().x() - l.rect.left()) : -1);
  viewC.setY(l.rect.height() > area.height() ? l.k * (bounds.center().y() - l.rect.top()) : -1);
}

QPointF Canvas::toPixel(QPointF p) const {
  const CanvasLayout l = layoutRect();
  return QPointF(std::floor(l.k * (p.x() - l.rect.left())), std::floor(l.k * (p.y() - l.rect.top())));
}

QRectF Canvas::toView(const QRectF& px) const {
  const CanvasLayout l = layoutRect();
  return QRectF(l.rect.left() + px.x() / l.k, l.rect.top() + px.y() / l.k, px.width() / l.k,
                px.height() / l.k);
}

int Canvas::zoomPercent() const {
  if (!image_) return 100;
  return static_cast<int>(std::lround(image_->scale() / layoutRect().k * 100));
}

void Canvas::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (image_) {
    zoomNormalize();
    layoutText();
  }
}

// ---- gesture helpers that need nothing but their arguments ----

QRectF Canvas::fixed(const QRectF& r) {
  const QRectF n = r.normalized();
  return QRectF(n.x(), n.y(), std::max(n.width(), 4.0), std::max(n.height(), 4.0));
}

std::array<QPointF, 8> Canvas::handlePoints(const QRectF& r) {
  const double x0 = r.left(), x1 = r.center().x(), x2 = r.right();
  const double y0 = r.top(), y1 = r.center().y(), y2 = r.bottom();
  return {QPointF(x0, y0), QPointF(x1, y0), QPointF(x2, y0), QPointF(x2, y1),
          QPointF(x2, y2), QPointF(x1, y2), QPointF(x0, y2), QPointF(x0, y1)};
}

QRectF Canvas::resized(int i, const QRectF& box, QPointF d) {
  double x0 = box.left(), y0 = box.top(), x1 = box.right(), y1 = box.bottom();
  if (i == 2 || i == 3 || i == 4) x1 += d.x();
  if (i == 0 || i == 6 || i == 7) x0 += d.x();
  if (i == 4 || i == 5 || i == 6) y1 += d.y();
  if (i == 0 || i == 1 || i == 2) y0 += d.y();
  return QRectF(QPointF(std::min(x0, x1), std::min(y0, y1)), QPointF(std::max(x0, x1), std::max(y0, y1)));
}

std::vector<int32_t> Canvas::flat(const std::vector<QPointF>& pts) {
  std::vector<int32_t> out;
  out.reserve(pts.size() * 2);
  for (const QPointF& p : pts) {
    out.push_back(static_cast<int32_t>(p.x()));
    out.push_back(static_cast<int32_t>(p.y()));
  }
  return out;
}

bool Canvas::pickSkips(Tool t) { return t == Tool::crop || t == Tool::eraser; }

bool Canvas::drawTool(Tool t) { return t != Tool::none && t != Tool::text && !pickSkips(t); }

QRectF Canvas::swatchBarFor(const QRectF& s, const QRectF& bounds) {
  const double w = 246, h = 30;
  const double x = std::max(bounds.left(), std::min(bounds.right() - w, s.left()));
  const QRectF zone = s.adjusted(-12, -12, 12, 12);
  if (s.top() - 12 - h >= bounds.top()) {
    const double y = std::max(bounds.top(), std::min(bounds.bottom() - h, s.top() - 42));
    const QRectF bar(x, y, w, h);
    if (!bar.intersects(zone)) return bar;
  }
  double y = std::max(bounds.top(), std::min(bounds.bottom() - h, s.bottom() + 12));
  if (QRectF(x, y, w, h).intersects(zone)) y = bounds.top();
  return QRectF(x, y, w, h);
}

QRectF Canvas::swatchCell(int i, const QRectF& bar) {
  return QRectF(bar.left() + swPad + (swCell + swGap) * i, bar.top() + swPad, swCell, swCell);
}

QString Canvas::undoNote(const char* key) { return T(key); }

// ---- colours ----

QColor Canvas::separatorColor() { return QColor(0, 0, 0, 26); }
QColor Canvas::labelColor() { return QColor(0, 0, 0, 217); }
QColor Canvas::secondaryLabelColor() { return QColor(0, 0, 0, 128); }
QColor Canvas::pinkColor() { return QColor::fromRgb(255, 45, 85); }
