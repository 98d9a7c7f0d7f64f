/*
 * Shows a capture in a Pin window, whose PinView child paints the picture and takes the mouse.
 * Drags and double-clicks arrive in the view, which acts on its window(). Esc, a double-click and
 * a close from the window manager all end in closePin(). Membership in `all` decides the release:
 * whoever takes a pin off that list schedules its deletion.
 */
#include "Pin.h"

#include <JVZibDesktop.h>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

QList<Pin*> Pin::all;

Pin::Pin()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Takes the keyboard once clicked, so that Esc reaches it.
  setFocusPolicy(Qt::ClickFocus);
}

void Pin::open(const std::shared_ptr<JVZibImage>& image) {
  if (!image) return;
  QImage cg = image->exportCGImage();
  if (cg.isNull()) return;
  // Pixels become points: 1600 pixels at scale 2 give a pin 800 wide. A scale below 1 counts as 1,
  // which also rules out a division by zero.
  const double scale = std::max(image->scale(), 1.0);
  const QSize size(int(std::lround(cg.width() / scale)), int(std::lround(cg.height() / scale)));

  Pin* pin = new Pin;
  pin->resize(size);
  auto* view = new PinView(pin);
  view->setGeometry(0, 0, size.width(), size.height());
  // The picture of this moment: an edit of the capture later draws into pixels of its own.
  view->cg = cg;

  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect a = screen->availableGeometry();
    pin->move(a.x() + (a.width() - size.width()) / 2, a.y() + (a.height() - size.height()) / 2);
  }
  // Before the first map: no task bar or pager entry, and on every desktop.
  JVZibDesktop::markFloating(pin);
  pin->show();
  pin->raise();
  all.append(pin);
}

// The list is emptied before the first window is hidden, so a closePin() on one of these pins
// finds nothing to remove and schedules no second release.
void Pin::closeAll() {
  const QList<Pin*> pins = all;
  all.clear();
  for (Pin* p : pins) {
    p->hide();
    p->deleteLater();
  }
}

// May run more than once for a pin; only the call that removes it from the list releases it. The
// release is deferred because the call can come from a handler of this pin or its view, which
// still has to return.
void Pin::closePin() {
  hide();
  if (all.removeOne(this)) deleteLater();
}

void Pin::closeEvent(QCloseEvent* e) {
  e->accept();
  closePin();
}

void Pin::keyPressEvent(QKeyEvent* e) {
  // Other keys are taken and do nothing.
  e->accept();
  if (e->key() == Qt::Key_Escape) closePin();
}

// ---- PinView ----

PinView::PinView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PinView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF b = rect();
  if (cg)
    p.drawImage(b, *cg);
  else
    p.fillRect(b, palette().window());
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(palette().color(QPalette::Highlight), 1));
  p.setBrush(Qt::NoBrush);
  // A one-point pen draws past the rectangle's right and bottom, so both are pulled in by 1 to
  // keep the outline inside the view.
  p.drawRect(QRectF(b.x(), b.y(), b.width() - 1, b.height() - 1));
}

void PinView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Global coordinates, since the view moves along with the window and local ones would shift
  // during the drag.
  press_ = std::make_pair(e->globalPosition(), window()->pos());
}

void PinView::mouseMoveEvent(QMouseEvent* e) {
  if (!press_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPointF d = e->globalPosition() - press_->first;
  window()->move(press_->second + d.toPoint());
}

void PinView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) press_.reset();
}

void PinView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  press_.reset();
  if (auto* pin = qobject_cast<Pin*>(window())) pin->closePin();
}
