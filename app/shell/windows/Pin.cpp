#include "Pin.h"

#include <xcb/xcb.h>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

QList<Pin*> Pin::all;

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

// Before the first map: no task bar or pager entry, and on every desktop. Qt adds its own
// states (above) to these when it maps the window.
void MarkFloating(QWidget* w) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  const xcb_window_t id = xcb_window_t(w->winId());
  const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
  const xcb_atom_t states[] = {Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                               Atom(c, "_NET_WM_STATE_STICKY")};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 3, states);
  const uint32_t everyDesktop = 0xFFFFFFFFu;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, Atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                      &everyDesktop);
  xcb_flush(c);
}

}  // namespace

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
  MarkFloating(pin);
  pin->show();
  pin->raise();
  all.append(pin);
}

void Pin::closeAll() {
  const QList<Pin*> pins = all;
  all.clear();
  for (Pin* p : pins) {
    p->hide();
    p->deleteLater();
  }
}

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
  p.drawRect(QRectF(b.x(), b.y(), b.width() - 1, b.height() - 1));
}

void PinView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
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
