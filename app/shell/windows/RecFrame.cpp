/*
 * Keeps one rectangle, the geometry of win_, and derives from it what is drawn, what takes clicks
 * and what is recorded. Mouse events, or the layer's input on Wayland, go through pressAt() and
 * dragTo(); dragged() computes the new frame and applyFrame() puts it in force for window, view,
 * mask and layer together. target() reads the same geometry, takes off the border and clips the
 * rest to one screen. setRecording() sets the flag in both classes and ends a running drag.
 */
#include "RecFrame.h"

#include "Overlay.h"

#include <JVZibBridge.h>
#include <JVZibDesktop.h>
#include <JVZibFrameLayer.h>
#include <localisation/text.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace {

const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);
constexpr double kMinW = 64;
constexpr double kMinH = 48;
constexpr double kMinTarget = 16;
// The window manager stacks the windows it manages; ours is not one of them, so its place
// is checked now and then.
constexpr int kRaiseMs = 500;

// Contains with the left and top edges in, the right and bottom edges out.
bool HalfOpenContains(const QRectF& r, QPointF p) {
  // QRectF::contains() counts all edges as inside. Here a point at x = 1920 between two adjoining
  // screens belongs to the right one only.
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// Position and size are rounded separately, so moving a frame by a fraction of a point cannot
// change its size.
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

  // With the border of 4 on each side the window is 808 x 458.
  QRect frame(200, 200, 800 + 2 * border, 450 + 2 * border);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect a = s->availableGeometry();
    frame.moveTo(int(std::lround(a.x() + (a.width() - frame.width()) / 2.0)),
                 int(std::lround(a.y() + (a.height() - frame.height()) / 2.0)));
  }
  view_->applyFrame(frame);

  wayland_ = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  if (wayland_) {
    JVZibFrameLayer::Input input;
    // The layer reports global points; taking off the window's top left gives the view points that
    // the handles are in.
    input.press = [this](QPointF at) { view_->pressAt(at - QPointF(win_->geometry().topLeft()), at); };
    input.move = [this](QPointF at) { view_->dragTo(at); };
    input.release = [this] { view_->grab.reset(); };
    layer_ = JVZibFrameLayer::make(std::move(input), [this](QPainter& p, QSize) { view_->paintFrame(p); });
    // Where it can't be shown, what it names is the whole screen.
    if (!layer_) fitMonitor();
    return;
  }

  auto* raise = new QTimer(win_.get());
  raise->setInterval(kRaiseMs);
  QObject::connect(raise, &QTimer::timeout, win_.get(), [this] {
    // Never above a selection overlay.
    if (win_->isVisible() && !Overlay::current) JVZibDesktop::stackFrame(win_.get(), owner);
  });
  raise->start();
}

RecFrame::~RecFrame() {
  // The layer goes first because its callbacks use win_ and view_. The view is a child of win_ and
  // is deleted with it.
  layer_.reset();
  if (win_) win_->hide();
  view_ = nullptr;
}

void RecFrame::show() {
  if (wayland_) {
    // Without a layer nothing appears, but the request is remembered so that visible() still
    // answers true until hide().
    shownUnlayered_ = !layer_;
    if (layer_) layer_->show(win_->geometry(), view_->shape());
    return;
  }
  win_->show();
  // A window mapped later lands on top; a selection overlay that is up stays above it.
  if (Overlay::current) {
    for (const auto& panel : Overlay::current->panels())
      if (panel) panel->raise();
  } else {
    JVZibDesktop::stackFrame(win_.get(), owner);
  }
}

void RecFrame::hide() {
  if (layer_) layer_->hide();
  shownUnlayered_ = false;
  win_->hide();
}

bool RecFrame::visible() const {
  if (wayland_) return layer_ ? layer_->visible() : shownUnlayered_;
  return win_->isVisible();
}

void RecFrame::followInLayer() {
  // Only a layer already on screen is updated: applyFrame() also runs while the frame is hidden
  // and must not make it appear.
  if (layer_ && layer_->visible()) layer_->show(win_->geometry(), view_->shape());
}

QScreen* RecFrame::screenOfFrame() const {
  if (!wayland_) return win_->screen();
  QScreen* best = nullptr;
  long most = 0;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect in = s->geometry().intersected(win_->geometry());
    const long area = in.isEmpty() ? 0 : long(in.width()) * in.height();
    // Strictly greater: on a tie the earlier screen stays, and a frame that touches no screen
    // yields null.
    if (area > most) {
      most = area;
      best = s;
    }
  }
  return best;
}

void RecFrame::setRecording(bool on) {
  recording_ = on;
  view_->recording = on;
  // A drag begun before the recording would otherwise resume with its old start values once the
  // recording ends.
  if (on) view_->grab.reset();
  view_->updateShape();
  view_->update();
  if (wayland_) return followInLayer();
  // The handles reach into the recorded area: the shape without them is in force before
  // the recording's first grab, and what lies beneath shows again. Windows of other
  // programs repaint the uncovered parts by themselves, ours can't while the start holds
  // the main thread: they are repainted here.
  if (!on || !win_->isVisible()) return;
  // The first sync puts the new shape in force before our windows repaint beneath it; the second
  // does the same for what they drew, before the caller starts recording.
  JVZibDesktop::syncX();
  const QRect over = win_->geometry();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != win_.get() && w->isVisible() && w->geometry().intersects(over)) w->repaint();
  }
  JVZibDesktop::syncX();
}

void RecFrame::fitMonitor() {
  if (recording_) return;
  QScreen* s = screenOfFrame();
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return;
  // A 1920 x 1080 screen at (0, 0) gives the frame (-4, -4, 1928, 1088). Taking off the border in
  // targetIn() then yields exactly the screen.
  view_->applyFrame(s->geometry().adjusted(-border, -border, border, border));
}

std::optional<RecFrame::Target> RecFrame::target() const {
  if (JVZibBridge::synthActive()) return Target{1, QRectF(100, 50, 640, 360)};
  QList<ScreenArea> screens;
  int own = -1;
  const QScreen* mine = screenOfFrame();
  for (QScreen* s : QGuiApplication::screens()) {
    // The list's size before the append is the index this screen is about to get.
    if (s == mine) own = int(screens.size());
    screens.append({JVZibBridge::displayIdOf(s), QRectF(s->geometry())});
  }
  return targetIn(QRectF(win_->geometry()), screens, own);
}

// The screen holding the centre of the recorded area wins, and the area is clipped to it. The
// frame (-104, 96, 808, 458) has the inside (-100, 100, 800, 450) with its centre at (300, 325);
// on a 1920 x 1080 screen at (0, 0) the target is (0, 100, 700, 450).
std::optional<RecFrame::Target> RecFrame::targetIn(const QRectF& frame, const QList<ScreenArea>& screens, int own) {
  QRectF a = frame.adjusted(border, border, -border, -border);
  const ScreenArea* screen = nullptr;
  for (const ScreenArea& s : screens) {
    if (s.frame.intersects(a) && HalfOpenContains(s.frame, a.center())) {
      screen = &s;
      break;
    }
  }
  // With the centre on no screen, for example when the frame is mostly pushed off an edge, the
  // window's own screen is used, as long as enough of the area lies on it.
  if (!screen && own >= 0 && own < screens.size()) screen = &screens[own];
  if (!screen || screen->displayId == 0) return std::nullopt;
  a = a.intersected(screen->frame);
  if (a.width() < kMinTarget || a.height() < kMinTarget) return std::nullopt;
  // Relative to the screen's corner, not global. Only the size is rounded to whole points.
  return Target{screen->displayId, QRectF(a.left() - screen->frame.left(), a.top() - screen->frame.top(),
                                          std::round(a.width()), std::round(a.height()))};
}

// ---- RecFrameView ----

RecFrameView::RecFrameView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

QList<QRectF> RecFrameView::handles() const {
  const QRectF b = rect();
  // QRectF's right() and bottom() are position plus size, so the last handle ends flush with the
  // edge: for 808 x 458 the columns start at 0, 399 and 798, the rows at 448, 224 and 0.
  const double xs[3] = {b.left(), b.center().x() - hs / 2, b.right() - hs};
  // Row 0 is the bottom edge.
  const double ys[3] = {b.bottom() - hs, b.center().y() - hs / 2, b.top()};
  // Column and row of each handle. The position in this table is the handle number that dragged()
  // and pressAt() use, so the order must not change alone.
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
  // The handles are 10 wide and the band 4, so each reaches 6 points into the recorded area; that
  // is why they drop out of the shape while recording.
  QRegion r = QRegion(b).subtracted(
      QRegion(b.adjusted(RecFrame::border, RecFrame::border, -RecFrame::border, -RecFrame::border)));
  if (!recording)
    for (const QRectF& h : handles()) r = r.united(Whole(h));
  return r;
}

void RecFrameView::updateShape() {
  if (QWidget* w = window()) w->setMask(shape());
}

// The edge opposite the handle stays put. Left and top handles therefore move the origin and
// shrink the size by the same amount: handle 6 dragged by (10, 20) turns (200, 200, 808, 458) into
// (210, 220, 798, 438). A corner belongs to one horizontal and one vertical group.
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
  // The limits are for the whole frame, border included. Too small in one direction refuses the
  // entire step, so the other direction does not change either.
  if (w < kMinW || h < kMinH) return std::nullopt;
  return QRectF(x, y, w, h);
}

void RecFrameView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFrame(p);
}

void RecFrameView::paintFrame(QPainter& p) const {
  const QColor band = recording ? kRed : kOrange;
  const QRect b = rect();
  const int k = RecFrame::border;
  p.fillRect(QRect(b.left(), b.top(), b.width(), k), band);
  // QRect's bottom() is the last row inside, hence the + 1: at height 458 the band covers rows 454
  // to 457. The right edge works the same way.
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
  if (e->button() == Qt::LeftButton) pressAt(e->position(), e->globalPosition());
}

void RecFrameView::pressAt(QPointF p, QPointF global) {
  QWidget* w = window();
  if (recording || !w) return;
  // A press on none of the handles moves the frame.
  int handle = 8;
  const QList<QRectF> hs = handles();
  for (int i = 0; i < hs.size(); ++i) {
    if (HalfOpenContains(hs[i], p)) {
      handle = i;
      break;
    }
  }
  // Each step is computed from the frame at the press, not from the last one. Rounding does not
  // add up, and after a refused size the frame follows again as soon as the pointer comes back.
  grab = Grab{handle, global, QRectF(w->geometry())};
}

void RecFrameView::mouseMoveEvent(QMouseEvent* e) { dragTo(e->globalPosition()); }

void RecFrameView::dragTo(QPointF global) {
  QWidget* w = window();
  if (!grab || !w || recording) return;
  const QPointF d = global - grab->mouse;
  if (std::optional<QRectF> f = dragged(grab->handle, grab->frame, d.x(), d.y())) applyFrame(Whole(*f));
}

void RecFrameView::mouseReleaseEvent(QMouseEvent* e) {
  // Another button let go during a drag does not end it.
  if (e->button() == Qt::LeftButton) grab.reset();
}

void RecFrameView::applyFrame(const QRect& frame) {
  QWidget* w = window();
  // A view without a parent is its own window, and there is no frame to place.
  if (!w || w == this) return;
  w->setGeometry(frame);
  // Sized at once, also while hidden, so that the shape always fits the frame.
  setGeometry(0, 0, frame.width(), frame.height());
  // The mask is built from the view's rect(), so it comes after the resize; the layer reads both
  // and comes last.
  updateShape();
  if (owner) owner->followInLayer();
}
