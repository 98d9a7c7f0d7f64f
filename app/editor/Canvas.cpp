/*
 * Works out where the image lies in the view and lets wheel, pinch and keys zoom and pan it. Two
 * fields carry the state: viewMul, a factor on top of the scale that fits, and viewC, the image
 * pixel in the middle of the view, negative on an axis that is centred. layoutRect derives the
 * layout from them at each call, and toPixel, toView and the painting build on it. A zoom, pan or
 * resize ends in zoomNormalize and layoutText, so that viewC and an open text editor follow.
 */
#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>

#include <QApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QResizeEvent>
#include <QTextEdit>
#include <QWheelEvent>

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
  // An axis that overflows puts pixel c in the middle, then clamps so that no gap opens inside the
  // area. With an area from 24 to 424, mid 224, 800 drawn and k 1, a negative center gives 224 -
  // 400 = -176, while center 0 would give 224 and is held at 24.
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
  // The zoom keys work wherever the focus is in the canvas's window.
  qApp->installEventFilter(this);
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
  // Cleared first, so that whatever hide() triggers finds no open editor. deleteLater keeps the
  // widget alive until the event in progress is over.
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
  // Capped at 1, so a small image is not enlarged. A 1600 by 1000 image at scale 2 measures 800 by
  // 500 points; in an area of 400 by 400 the fit is min(0.5, 0.8, 1) = 0.5.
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
  // Reads the centre back from the clamped layout, so viewC keeps no value beyond the edge: with
  // the numbers in place(), a center of 0 comes back as 224 - 24 = 200. An axis that fits returns
  // to -1.
  viewC.setX(l.rect.width() > area.width() ? l.k * (bounds.center().x() - l.rect.left()) : -1);
  viewC.setY(l.rect.height() > area.height() ? l.k * (bounds.center().y() - l.rect.top()) : -1);
}

QPointF Canvas::toPixel(QPointF p) const {
  const CanvasLayout l = layoutRect();
  // floor and not a cast, so a point just left of the image becomes -1 instead of 0.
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

bool Canvas::zoomOn() const {
  // Refused during a stroke or a pressed mark, because a new layout could change which pixel lies
  // under the pointer in mid-gesture. An open text editor does not block it.
  return image_ && owner && owner->canEdit() && !drawing && edMode == 0;
}

void Canvas::zoom(QPointF at, double mul) {
  if (!zoomOn()) return;
  // The fit times the multiplier may reach 8, the cap in layoutFor: with a fit of 0.5, viewMul can
  // rise to 16.
  const double limit = std::max(8 / fitScale(), 1.0);
  const double m = std::clamp(mul, 0.25, limit);
  if (std::abs(m - viewMul) < 1e-9) return;
  const CanvasLayout old = layoutRect();
  const double px = old.k * (at.x() - old.rect.left());
  const double py = old.k * (at.y() - old.rect.top());
  viewMul = m;
  const double k2 = layoutRect().k;
  const QPointF mid = QRectF(rect()).center();
  // Keeps the pixel under the pointer in place. With px 400, k2 2 and the pointer 100 points left
  // of the middle, the new centre is 400 + 2 * 100 = 600. zoomNormalize may still shift it at an
  // edge or on an axis that fits.
  viewC = QPointF(px + k2 * (mid.x() - at.x()), py + k2 * (mid.y() - at.y()));
  zoomAfter();
}

void Canvas::zoomStep(int n) { zoom(QRectF(rect()).center(), viewMul * std::pow(1.25, n)); }

void Canvas::zoomFit() {
  if (!zoomOn()) return;
  viewMul = 1;
  viewC = QPointF(-1, -1);
  zoomAfter();
}

void Canvas::zoomAfter() {
  zoomNormalize();
  layoutText();
  if (owner) owner->refreshStatus();
  update();
}

void Canvas::wheelEvent(QWheelEvent* e) {
  // Only a touchpad's pixel deltas are precise: X11 reports pixel deltas for some wheels too.
  const QPointingDevice* dev = e->pointingDevice();
  const bool precise = !e->pixelDelta().isNull() && dev && dev->type() == QInputDevice::DeviceType::TouchPad;
  // A wheel notch is 120 units of angle, so d counts notches for a wheel and pixels for a
  // touchpad.
  const QPointF d = precise ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0;
  if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
    e->accept();
    if (!zoomOn()) return;
    double n;
    if (precise) {
      n = d.y() / 40;
    } else {
      // Fine wheels send parts of a notch. Four events of 30 units make one step; until then the
      // fraction waits in wheelRest.
      const double a = d.y() + wheelRest;
      n = std::trunc(a);
      wheelRest = a - n;
      if (n == 0) return;
    }
    zoom(e->position(), viewMul * std::pow(1.25, n));
    return;
  }
  const CanvasLayout l = layoutRect();
  const QRectF bounds(rect());
  const QRectF area = areaOf(bounds);
  const bool wide = l.rect.width() > area.width();
  const bool tall = l.rect.height() > area.height();
  if (!zoomOn() || (!wide && !tall)) {
    e->ignore();
    return;
  }
  const double unit = precise ? 1 : 40;
  double dx = d.x() * unit;
  double dy = d.y() * unit;
  // A plain vertical wheel pans sideways with Shift, or when the image overflows only in width.
  if (dx == 0 && ((e->modifiers() & Qt::ShiftModifier) || !tall)) {
    dx = dy;
    dy = 0;
  }
  // A centre pixel left of the image would read as "centred": keep it on the image.
  viewC.setX(wide ? std::max(0.0, l.k * (bounds.center().x() - (l.rect.left() + dx))) : -1);
  viewC.setY(tall ? std::max(0.0, l.k * (bounds.center().y() - (l.rect.top() + dy))) : -1);
  zoomNormalize();
  layoutText();
  update();
  e->accept();
}

bool Canvas::event(QEvent* e) {
  if (e->type() == QEvent::NativeGesture) {
    auto* g = static_cast<QNativeGestureEvent*>(e);
    if (g->gestureType() == Qt::ZoomNativeGesture) {
      zoom(g->position(), viewMul * (1 + g->value()));
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

bool Canvas::performKeyEquivalent(QKeyEvent* e) {
  if (!(e->modifiers() & Qt::ControlModifier) || textView || !zoomOn()) return false;
  const QPointF mid = QRectF(rect()).center();
  switch (e->key()) {
    case Qt::Key_0:
      zoomFit();
      return true;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      zoom(mid, viewMul * 1.25);
      return true;
    case Qt::Key_Minus:
      zoom(mid, viewMul * 0.8);
      return true;
    default:
      return false;
  }
}

bool Canvas::eventFilter(QObject* watched, QEvent* e) {
  // The filter sits on the application, so it also sees other windows and objects that are not
  // widgets; both are ruled out before a key is handled. Returning true keeps the key from its
  // target.
  if (e->type() == QEvent::KeyPress && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window() && performKeyEquivalent(static_cast<QKeyEvent*>(e)))
    return true;
  return QWidget::eventFilter(watched, e);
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

// Clockwise from the top left: even indices are corners, odd ones the middles of the edges.
// resized and handleUsable rely on this order.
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
  // An edge dragged past its opposite swaps with it: x0 10, x1 50 and handle 3 moved by -60 give a
  // box from -10 to 10.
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

bool Canvas::rubberBandTool(Tool t) {
  return t == Tool::mosaic || t == Tool::crop || t == Tool::redact || t == Tool::eraser;
}

bool Canvas::drawTool(Tool t) { return t != Tool::none && t != Tool::text && !pickSkips(t); }

QRectF Canvas::swatchBarFor(const QRectF& s, const QRectF& bounds) {
  const double w = 246, h = 30;
  const double x = std::max(bounds.left(), std::min(bounds.right() - w, s.left()));
  const QRectF zone = s.adjusted(-12, -12, 12, 12);
  // The bar goes above the source if 12 + 30 points fit there, else below, else to the top of the
  // view even over the source. In a view 600 high, a source from 20 to 580 leaves no room above;
  // below, the bar is held at 570, still inside the zone, so y becomes 0.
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
  // Painting and swatchAt share this, so a click meets the cell that is drawn.
  return QRectF(bar.left() + swPad + (swCell + swGap) * i, bar.top() + swPad, swCell, swCell);
}

QString Canvas::undoNote(const char* key) { return T(key); }

// ---- colours ----

QColor Canvas::separatorColor() { return QColor(0, 0, 0, 26); }
QColor Canvas::labelColor() { return QColor(0, 0, 0, 217); }
QColor Canvas::secondaryLabelColor() { return QColor(0, 0, 0, 128); }
QColor Canvas::pinkColor() { return QColor::fromRgb(255, 45, 85); }
