#include "RecFrame.h"

#include "Overlay.h"

#include <JVZibBridge.h>
#include <localisation/text.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);
constexpr double kMinW = 64;
constexpr double kMinH = 48;
constexpr double kMinTarget = 16;
// The window manager stacks the windows it manages; ours is not one of them, so it is
// put back on top now and then (below the program's own menus and dialogs).
constexpr int kRaiseMs = 500;

// Contains with the left and top edges in, the right and bottom edges out.
bool HalfOpenContains(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// Returns once the X server has carried out every request Qt made so far: another client's
// grab made after this sees the windows as they are now.
void SyncWithServer() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (c) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The program's own windows that the frame must never cover: open menus, pop-ups, tool
// tips and dialogs.
bool StaysAboveTheFrame(const QWidget* w) {
  if (!w->isVisible() || !w->windowHandle()) return false;
  switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Dialog:
    case Qt::Sheet:
      return true;
    default:
      return w->isModal();
  }
}

// The child of the root that holds `w`: the window manager's frame of a managed window,
// the window itself when it has none.
xcb_window_t TopOf(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
  for (int depth = 0; depth < 16 && w != XCB_NONE; ++depth) {
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!r) return XCB_NONE;
    const xcb_window_t parent = r->parent;
    std::free(r);
    if (parent == root) return w;
    w = parent;
  }
  return XCB_NONE;
}

// On top of every other window, except the program's own menus, pop-ups and dialogs: then
// just below the lowest of them.
void PutOnTop(QWidget* frame) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || !frame->windowHandle()) {
    frame->raise();
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<xcb_window_t> own;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != frame && StaysAboveTheFrame(w))
      if (xcb_window_t top = TopOf(c, xcb_window_t(w->winId()), root)) own.push_back(top);
  uint32_t values[2] = {XCB_NONE, XCB_STACK_MODE_ABOVE};
  if (!own.empty()) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
      // The children of the root come from the bottom up.
      const xcb_window_t* kids = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && values[0] == XCB_NONE; ++i)
        if (std::find(own.begin(), own.end(), kids[i]) != own.end()) values[0] = kids[i];
      std::free(tree);
    }
  }
  const xcb_window_t self = xcb_window_t(frame->winId());
  if (values[0] != XCB_NONE) {
    values[1] = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  } else {
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_STACK_MODE, &values[1]);
  }
  xcb_flush(c);
}

QRect Whole(const QRectF& r) {
  return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
               int(std::lround(r.height())));
}

}  // namespace

RecFrame::RecFrame() {
  win_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                                                Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                                Qt::NoDropShadowWindowHint);
  win_->setAttribute(Qt::WA_ShowWithoutActivating);
  win_->setWindowTitle(T("Jorvane Zib 녹화 틀"));
  view_ = new RecFrameView(win_.get());
  view_->owner = this;

  QRect frame(200, 200, 800 + 2 * border, 450 + 2 * border);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect a = s->availableGeometry();
    frame.moveTo(int(std::lround(a.x() + (a.width() - frame.width()) / 2.0)),
                 int(std::lround(a.y() + (a.height() - frame.height()) / 2.0)));
  }
  view_->applyFrame(frame);

  auto* raise = new QTimer(win_.get());
  raise->setInterval(kRaiseMs);
  QObject::connect(raise, &QTimer::timeout, win_.get(), [w = win_.get()] {
    // Never above a selection overlay.
    if (w->isVisible() && !Overlay::current) PutOnTop(w);
  });
  raise->start();
}

RecFrame::~RecFrame() {
  if (win_) win_->hide();
  view_ = nullptr;
}

void RecFrame::show() {
  win_->show();
  // A window mapped later lands on top; a selection overlay that is up stays above it.
  if (Overlay::current) {
    for (const auto& panel : Overlay::current->panels())
      if (panel) panel->raise();
  } else {
    PutOnTop(win_.get());
  }
}

void RecFrame::hide() { win_->hide(); }

bool RecFrame::visible() const { return win_->isVisible(); }

void RecFrame::setRecording(bool on) {
  recording_ = on;
  view_->recording = on;
  if (on) view_->grab.reset();
  view_->updateShape();
  view_->update();
  // The handles reach into the recorded area: the shape without them is in force before
  // the recording's first grab, and what lies beneath shows again. Windows of other
  // programs repaint the uncovered parts by themselves, ours can't while the start holds
  // the main thread: they are repainted here.
  if (!on || !win_->isVisible()) return;
  SyncWithServer();
  const QRect over = win_->geometry();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != win_.get() && w->isVisible() && w->geometry().intersects(over)) w->repaint();
  }
  SyncWithServer();
}

void RecFrame::fitMonitor() {
  if (recording_) return;
  QScreen* s = win_->screen();
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return;
  view_->applyFrame(s->geometry().adjusted(-border, -border, border, border));
}

std::optional<RecFrame::Target> RecFrame::target() const {
  if (JVZibBridge::synthActive()) return Target{1, QRectF(100, 50, 640, 360)};
  QList<ScreenArea> screens;
  int own = -1;
  const QScreen* mine = win_->screen();
  for (QScreen* s : QGuiApplication::screens()) {
    if (s == mine) own = int(screens.size());
    screens.append({JVZibBridge::displayIdOf(s), QRectF(s->geometry())});
  }
  return targetIn(QRectF(win_->geometry()), screens, own);
}

std::optional<RecFrame::Target> RecFrame::targetIn(const QRectF& frame, const QList<ScreenArea>& screens, int own) {
  QRectF a = frame.adjusted(border, border, -border, -border);
  const ScreenArea* screen = nullptr;
  for (const ScreenArea& s : screens) {
    if (s.frame.intersects(a) && HalfOpenContains(s.frame, a.center())) {
      screen = &s;
      break;
    }
  }
  if (!screen && own >= 0 && own < screens.size()) screen = &screens[own];
  if (!screen || screen->displayId == 0) return std::nullopt;
  a = a.intersected(screen->frame);
  if (a.width() < kMinTarget || a.height() < kMinTarget) return std::nullopt;
  return Target{screen->displayId, QRectF(a.left() - screen->frame.left(), a.top() - screen->frame.top(),
                                          std::round(a.width()), std::round(a.height()))};
}

// ---- RecFrameView ----

RecFrameView::RecFrameView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QList<QRectF> RecFrameView::handles() const {
  const QRectF b = rect();
  const double xs[3] = {b.left(), b.center().x() - hs / 2, b.right() - hs};
  // Row 0 is the bottom edge.
  const double ys[3] = {b.bottom() - hs, b.center().y() - hs / 2, b.top()};
  static constexpr int kPlace[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
  QList<QRectF> out;
  for (const auto& p : kPlace) out.append(QRectF(xs[p[0]], ys[p[1]], hs, hs));
  return out;
}

bool RecFrameView::hitTest(QPointF p) const {
  const QRectF b = rect();
  if (!HalfOpenContains(b, p)) return false;
  if (!HalfOpenContains(b.adjusted(RecFrame::border, RecFrame::border, -RecFrame::border, -RecFrame::border), p))
    return true;
  for (const QRectF& h : handles())
    if (HalfOpenContains(h, p)) return true;
  return false;
}

QRegion RecFrameView::shape() const {
  const QRect b = rect();
  QRegion r = QRegion(b).subtracted(
      QRegion(b.adjusted(RecFrame::border, RecFrame::border, -RecFrame::border, -RecFrame::border)));
  if (!recording)
    for (const QRectF& h : handles()) r = r.united(Whole(h));
  return r;
}

void RecFrameView::updateShape() {
  if (QWidget* w = window()) w->setMask(shape());
}

std::optional<QRectF> RecFrameView::dragged(int handle, const QRectF& from, double dx, double dy) {
  double x = from.x(), y = from.y(), w = from.width(), h = from.height();
  if (handle == 8) return QRectF(x + dx, y + dy, w, h);
  if (handle == 0 || handle == 6 || handle == 7) {
    x += dx;
    w -= dx;
  }
  if (handle == 2 || handle == 3 || handle == 4) w += dx;
  if (handle == 0 || handle == 1 || handle == 2) h += dy;
  if (handle == 4 || handle == 5 || handle == 6) {
    y += dy;
    h -= dy;
  }
  if (w < kMinW || h < kMinH) return std::nullopt;
  return QRectF(x, y, w, h);
}

void RecFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor band = recording ? kRed : kOrange;
  const QRect b = rect();
  const int k = RecFrame::border;
  p.fillRect(QRect(b.left(), b.top(), b.width(), k), band);
  p.fillRect(QRect(b.left(), b.bottom() - k + 1, b.width(), k), band);
  p.fillRect(QRect(b.left(), b.top(), k, b.height()), band);
  p.fillRect(QRect(b.right() - k + 1, b.top(), k, b.height()), band);
  if (recording) return;
  p.setPen(QPen(kOrange, 1));
  for (const QRectF& h : handles()) {
    QRect r = Whole(h);
    p.fillRect(r, Qt::white);
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void RecFrameView::mousePressEvent(QMouseEvent* e) {
  QWidget* w = window();
  if (recording || !w || e->button() != Qt::LeftButton) return;
  int handle = 8;
  const QList<QRectF> hs = handles();
  for (int i = 0; i < hs.size(); ++i) {
    if (HalfOpenContains(hs[i], e->position())) {
      handle = i;
      break;
    }
  }
  grab = Grab{handle, e->globalPosition(), QRectF(w->geometry())};
}

void RecFrameView::mouseMoveEvent(QMouseEvent* e) {
  QWidget* w = window();
  if (!grab || !w || recording) return;
  const QPointF d = e->globalPosition() - grab->mouse;
  if (std::optional<QRectF> f = dragged(grab->handle, grab->frame, d.x(), d.y())) applyFrame(Whole(*f));
}

void RecFrameView::mouseReleaseEvent(QMouseEvent* e) {
  // Another button let go during a drag does not end it.
  if (e->button() == Qt::LeftButton) grab.reset();
}

void RecFrameView::applyFrame(const QRect& frame) {
  QWidget* w = window();
  if (!w || w == this) return;
  w->setGeometry(frame);
  // Sized at once, also while hidden, so that the shape always fits the frame.
  setGeometry(0, 0, frame.width(), frame.height());
  updateShape();
}
