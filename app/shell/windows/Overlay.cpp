#include "Overlay.h"

#include <JVZibDesktop.h>
#include <JVZibMemory.h>

#include <localisation/text.h>

#include <QCoreApplication>
#include <QApplication>
#include <QBackingStore>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

std::shared_ptr<Overlay> Overlay::current;

namespace {

const QColor kSelectionRed(255, 59, 48);
constexpr int kGrabTries = 25;
constexpr int kGrabRetryMs = 20;

// Panels of earlier overlays, hidden, in the order they were made (the first is the parent
// of the rest): a new full-screen window costs more than everything else the overlay does
// before its first picture is on the screen.
std::vector<QPointer<QWidget>> g_spare;

// How long after a selection ends its panels let go of their pictures of the screen.
constexpr int kStoreReleaseMs = 250;

// A new panel, hidden, and its view. The panels are modal over the whole program: a dialog
// of the program that is open (About, a file chooser, a question) would otherwise take the
// pointer and keys from them, and the menu keys of the windows beneath would still act. The
// panels after the first belong to it, so that it does not shut them out in turn.
OverlayView* NewPanel(QWidget* first) {
  auto* panel = new QWidget(first, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                                       Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
  panel->setAttribute(Qt::WA_DeleteOnClose, false);
  if (!first) panel->setWindowModality(Qt::ApplicationModal);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, Qt::black);
  panel->setPalette(pal);
  panel->setAutoFillBackground(true);
  return new OverlayView(panel);
}

// Contains as the views measure it: the left and top edges in, the right and bottom out.
bool HalfOpenContains(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// Where a text on its own background goes, its top left corner at `at`.
QRectF LabelBox(const QString& text, const QFont& font, QPointF at) {
  QFontMetricsF fm(font);
  return QRectF(at, QSizeF(fm.horizontalAdvance(text), fm.height()));
}

// A text on its own background, its top left corner at `at`.
void DrawLabel(QPainter& p, const QString& text, const QFont& font, QPointF at, const QColor& bg) {
  const QRectF box = LabelBox(text, font, at);
  p.fillRect(box, bg);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// A pixel position truncated toward zero, as an integer conversion does, without losing a
// whole pixel to the rounding of a point that is a fraction of one.
int TruncPx(double v) { return int(v + (v >= 0 ? 1e-6 : -1e-6)); }

QFont SystemFont(int px, QFont::Weight weight) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

// The X keyboard grab can fail while another client holds one (an open menu, say):
// try again for a short while, then go on with the focus alone.
void GrabKeyboardSoon(QPointer<QWidget> panel, int triesLeft) {
  if (!panel || !panel->isVisible() || triesLeft <= 0) return;
  QWindow* w = panel->windowHandle();
  if (w && w->isExposed() && w->setKeyboardGrabEnabled(true)) return;
  QTimer::singleShot(kGrabRetryMs, panel, [panel, triesLeft] { GrabKeyboardSoon(panel, triesLeft - 1); });
}

// A modal dialog that comes up while the panels are up (an alert of the updater, say) would
// take their pointer and keys and hide beneath them: the selection gives way to it.
class ModalWatch : public QObject {
 public:
  ModalWatch(std::weak_ptr<Overlay> overlay, QWidget* first) : overlay_(std::move(overlay)), first_(first) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || !w->isModal() || w == first_ || w->parentWidget() == first_) return false;
    QMetaObject::invokeMethod(
        this,
        [o = overlay_] {
          if (auto ov = o.lock()) ov->finish(std::nullopt);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  std::weak_ptr<Overlay> overlay_;
  QPointer<QWidget> first_;
};

// Whether the windows are gone with the program's end: the application object is gone, or
// its X connection broke (the toolkit then ends the program from inside the event loop, and
// the overlay still up goes with the other statics).
bool WindowsGone() {
  return !qGuiApp || JVZibDesktop::xConnectionBroken();
}

}  // namespace

Overlay::Overlay(QList<Frozen> frozen, Mode mode, Done done)
    : frozen_(std::move(frozen)), mode_(std::move(mode)), done_(std::move(done)) {}

Overlay::~Overlay() {
  if (WindowsGone()) {
    // Closing the panels, the cursor and letting go of the hold (which shows our windows
    // again) would all act on windows that no longer exist: the process is ending.
    static auto* kept = new std::vector<std::shared_ptr<void>>;  // never destroyed
    kept->push_back(std::move(hold_));
    return;
  }
  if (cursorPushed_) QGuiApplication::restoreOverrideCursor();
  closePanels();
}

QScreen* Overlay::screenFor(const JVZibDisplay& display) { return JVZibBridge::screenOf(display.displayId()); }

void Overlay::prepare() {
  if (!g_spare.empty() || current) return;
  for (QScreen* screen : QGuiApplication::screens()) {
    OverlayView* view = NewPanel(g_spare.empty() ? nullptr : g_spare.front().data());
    QWidget* panel = view->parentWidget();
    panel->setScreen(screen);
    panel->setGeometry(screen->geometry());
    view->setGeometry(0, 0, panel->width(), panel->height());
    panel->winId();  // the X window, made now
    view->ensurePolished();
    g_spare.push_back(panel);
  }
  // The hint's font, found and measured once.
  QFontMetricsF(OverlayView::hintFont()).horizontalAdvance(OverlayView::hintText());
}

void Overlay::show() {
  std::shared_ptr<Overlay> self = weak_from_this().lock();
  if (current && current == self) return;
  // Panels left up by an earlier overlay would keep the screen covered with nothing able
  // to close them: that one is cancelled.
  if (current) current->finish(std::nullopt);
  if (frozen_.isEmpty() || !self) {
    // Nothing to choose from: no panel, no cursor, and the caller hears so later.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = done_] {
          if (done) done(std::nullopt);
        },
        Qt::QueuedConnection);
    done_ = nullptr;
    return;
  }
  current = self;

  std::vector<QPointer<QWidget>> spare = std::move(g_spare);
  g_spare.clear();
  if (!spare.empty() && !spare.front()) spare.clear();  // the rest went with the first
  for (qsizetype i = 0; i < frozen_.size(); ++i) {
    const JVZibDisplay& d = frozen_[i].first;
    QScreen* screen = screenFor(d);
    QRect frame = screen ? screen->geometry() : QRect(0, 0, int(std::lround(d.w())), int(std::lround(d.h())));

    QWidget* panel = size_t(i) < spare.size() ? spare[size_t(i)].data() : nullptr;
    OverlayView* view = panel ? panel->findChild<OverlayView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!view) {
      view = NewPanel(panels_.empty() ? nullptr : panels_.front().data());
      panel = view->parentWidget();
    }
    if (screen) panel->setScreen(screen);
    panel->setGeometry(frame);

    view->owner = self;
    view->index = int(i);
    view->display = d;
    view->image = frozen_[i].second;
    view->setGeometry(0, 0, frame.width(), frame.height());

    panels_.push_back(panel);
    views_.push_back(view);
  }
  // Fewer displays than last time: the panels left over go.
  for (size_t j = size_t(frozen_.size()); j < spare.size(); ++j)
    if (spare[j]) spare[j]->deleteLater();

  // Wayland lets no program place a window: a full-screen panel goes onto its screen's output.
  const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  for (size_t i = 0; i < panels_.size(); ++i) {
    if (wayland)
      panels_[i]->showFullScreen();
    else
      panels_[i]->show();
    panels_[i]->raise();
    if (QWindow* w = panels_[i]->windowHandle()) w->installEventFilter(views_[i]);
  }
  panels_.front()->activateWindow();
  views_.front()->setFocus(Qt::OtherFocusReason);
  views_.front()->grabKeyboard();
  GrabKeyboardSoon(panels_.front(), kGrabTries);
  QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
  cursorPushed_ = true;
  modalWatch_ = std::make_unique<ModalWatch>(self, panels_.front());
}

void Overlay::finish(std::optional<Result> result) {
  if (!current || current.get() != this) return;
  std::shared_ptr<Overlay> self = std::move(current);
  current.reset();
  if (cursorPushed_) {
    QGuiApplication::restoreOverrideCursor();
    cursorPushed_ = false;
  }
  // Ours come back while the panels still cover the screen.
  hold_.reset();
  closePanels();
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(result);
  // The frozen screens are done with: the self-test's record of this overlay must not keep
  // them until the next capture.
  frozen_.clear();
  JVZibMemory::returnFreedSoon();
}

void Overlay::closePanels() {
  // Not from inside its own event handler: the watch goes on the next turn.
  if (modalWatch_) modalWatch_.release()->deleteLater();
  for (auto& v : views_)
    if (v) v->releaseKeyboard();
  for (auto& panel : panels_) {
    if (!panel) continue;
    if (QWindow* w = panel->windowHandle()) w->setKeyboardGrabEnabled(false);
    panel->hide();
    // The hidden panel keeps its window but not the picture of the whole screen it painted
    // into: the next overlay paints a new one, the size of its screen, before it shows.
    // Let go of a little later, apart from the rest of the selection's end.
    QTimer::singleShot(kStoreReleaseMs, panel, [p = QPointer<QWidget>(panel)] {
      if (!p || p->isVisible()) return;
      if (QBackingStore* store = p->backingStore()) store->resize(QSize(1, 1));
    });
  }
  for (auto& v : views_)
    if (v) v->reset();
  // Kept for the next overlay, unless another one's are kept already.
  if (g_spare.empty() && !panels_.empty() && panels_.front()) {
    g_spare = std::move(panels_);
  } else {
    // The view that ended the selection may still be inside its own event handler.
    for (auto& panel : panels_)
      if (panel) panel->deleteLater();
  }
  panels_.clear();
  views_.clear();
}

// ---- OverlayView ----

OverlayView::OverlayView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

const Overlay::Mode* OverlayView::mode() const {
  auto o = owner.lock();
  return o ? &o->mode() : nullptr;
}

double OverlayView::k() const {
  if (!image) return 1.0;
  // A picture of this screen at its own density: a point is that many pixels, which the
  // view's width in whole points only comes near at fractional scales.
  const double dpr = devicePixelRatioF();
  if (qFuzzyCompare(image->scale(), dpr) && std::abs(image->width() - width() * dpr) <= dpr) return dpr;
  return double(image->width()) / double(std::max(width(), 1));
}

std::optional<QRectF> OverlayView::windowRect(const JVZibWindowInfo& w) const {
  double dx = display ? display->x() : 0, dy = display ? display->y() : 0;
  return QRectF(w.x() - dx, w.y() - dy, w.w(), w.h());
}

void OverlayView::reset() {
  owner.reset();
  image.reset();
  display.reset();
  start.reset();
  cur.reset();
  hover.reset();
  painted_ = QRegion();
}

QString OverlayView::sizeText(const QRect& r) { return QStringLiteral(" %1 × %2 ").arg(r.width()).arg(r.height()); }

QPointF OverlayView::sizeAt(const QRectF& s) { return QPointF(s.left(), std::max(s.top() - 20, 0.0)); }

QFont OverlayView::sizeFont() { return SystemFont(12, QFont::DemiBold); }
QFont OverlayView::hintFont() { return SystemFont(15, QFont::Medium); }

bool OverlayView::showsHint() const {
  const Overlay::Mode* m = mode();
  return m && m->kind == Overlay::Mode::Kind::Region && !start;
}

QString OverlayView::hintText() {
  return QLatin1Char(' ') + T("끌어서 캡쳐할 영역을 고르십시오   ·   ESC 또는 오른쪽 단추 = 그만두기") +
         QLatin1Char(' ');
}

QPointF OverlayView::hintAt(const QString& hint) const {
  const double w = QFontMetricsF(hintFont()).horizontalAdvance(hint);
  return QPointF((width() - w) / 2, 40);
}

QRectF OverlayView::inPoints(const QRect& px) const {
  const double kk = k();
  return QRectF(px.x() / kk, px.y() / kk, px.width() / kk, px.height() / kk);
}

QRegion OverlayView::decorated() const {
  QRegion r;
  if (std::optional<QRect> px = pixelRect()) {
    const QRectF s = inPoints(*px);
    // The outline runs 2 points wide just outside the selection.
    r += s.adjusted(-3, -3, 3, 3).toAlignedRect();
    r += LabelBox(sizeText(*px), sizeFont(), sizeAt(s)).toAlignedRect().adjusted(-1, -1, 1, 1);
  }
  if (showsHint()) {
    const QString hint = hintText();
    r += LabelBox(hint, hintFont(), hintAt(hint)).toAlignedRect().adjusted(-1, -1, 1, 1);
  }
  return r;
}

void OverlayView::refresh() { update(painted_ + decorated()); }

void OverlayView::begin(QPointF p) {
  const Overlay::Mode* m = mode();
  if (!m || m->kind != Overlay::Mode::Kind::Region) return;
  start = p;
  cur = p;
  refresh();
}

void OverlayView::moveTo(QPointF p) {
  cur = p;
  if (const Overlay::Mode* m = mode(); m && m->kind == Overlay::Mode::Kind::Window) {
    hover.reset();
    for (const JVZibWindowInfo& w : m->windows) {
      if (HalfOpenContains(*windowRect(w), p)) {
        hover = w;
        break;
      }
    }
  }
  refresh();
}

std::optional<QRectF> OverlayView::selRect() const {
  const Overlay::Mode* m = mode();
  if (!m) return std::nullopt;
  switch (m->kind) {
    case Overlay::Mode::Kind::Window:
      if (!hover) return std::nullopt;
      return windowRect(*hover);
    case Overlay::Mode::Kind::Fixed: {
      if (!cur || !image) return std::nullopt;
      const double kk = k();
      int cx = TruncPx(cur->x() * kk), cy = TruncPx(cur->y() * kk);
      QRectF box = JVZibBridge::fixedBox(cx, cy, m->w, m->h, image->width(), image->height());
      return QRectF(box.x() / kk, box.y() / kk, box.width() / kk, box.height() / kk);
    }
    case Overlay::Mode::Kind::Region:
      if (!start || !cur) return std::nullopt;
      return QRectF(std::min(start->x(), cur->x()), std::min(start->y(), cur->y()), std::abs(cur->x() - start->x()),
                    std::abs(cur->y() - start->y()));
  }
  return std::nullopt;
}

std::optional<QRect> OverlayView::pixelRect() const {
  std::optional<QRectF> s = selRect();
  if (!s) return std::nullopt;
  const double kk = k();
  // std::lround takes halves away from zero.
  return QRect(int(std::lround(s->x() * kk)), int(std::lround(s->y() * kk)), int(std::lround(s->width() * kk)),
               int(std::lround(s->height() * kk)));
}

void OverlayView::end(QPointF p) {
  moveTo(p);
  auto o = owner.lock();
  if (!o) return;
  const Overlay::Mode& m = o->mode();
  if (m.kind == Overlay::Mode::Kind::Window) {
    if (hover) o->finish(Overlay::Result::window(hover->windowId()));
    return;
  }
  std::optional<QRect> r = pixelRect();
  if (!r) return;
  if (m.kind == Overlay::Mode::Kind::Region && (r->width() < 3 || r->height() < 3)) {
    start.reset();
    refresh();
    return;
  }
  o->finish(Overlay::Result::makeRect(index, QRectF(*r)));
}

void OverlayView::cancel() {
  if (auto o = owner.lock()) o->finish(std::nullopt);
}

void OverlayView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QRectF bounds = rect();
  const zibedit::Image* src = image ? &image->image() : nullptr;
  if (!src || !src->Valid()) {
    p.fillRect(bounds, Qt::black);
    painted_ = QRegion();
    return;
  }
  // The core's own pixels, not a copy: making a new picture of a whole screen (fresh
  // memory) would cost more than drawing it.
  const QImage picture(src->px.data(), src->w, src->h, qsizetype(src->w) * 3, QImage::Format_RGB888);
  // The picture, the dimming and the outline in the picture's own pixels: at the screen's
  // density one of them is one of the screen's, at any scale, so what shows undimmed is
  // exactly what the selection cuts.
  const double kk = k();
  const std::optional<QRect> px = pixelRect();
  p.save();
  p.scale(1 / kk, 1 / kk);
  const QRectF all = QRectF(0, 0, width() * kk, height() * kk).united(QRectF(picture.rect()));
  p.drawImage(QPointF(0, 0), picture);
  const QColor dim = QColor::fromRgbF(0, 0, 0, 0.35f);
  if (!px) {
    p.fillRect(all, dim);
  } else {
    QPainterPath outside;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(all);
    outside.addRect(QRectF(*px));
    p.fillPath(outside, dim);
    // Two points wide, just outside.
    const int band = std::max(1, int(std::lround(2 * kk)));
    QPainterPath outline;
    outline.setFillRule(Qt::OddEvenFill);
    outline.addRect(QRectF(px->adjusted(-band, -band, band, band)));
    outline.addRect(QRectF(*px));
    p.fillPath(outline, kSelectionRed);
  }
  p.restore();
  if (px) {
    DrawLabel(p, sizeText(*px), sizeFont(), sizeAt(inPoints(*px)), QColor::fromRgbF(0, 0, 0, 0.7f));
  }
  if (showsHint()) {
    const QString hint = hintText();
    DrawLabel(p, hint, hintFont(), hintAt(hint), QColor::fromRgbF(0, 0, 0, 0.6f));
  }
  painted_ = painted_.subtracted(e->region()) + decorated();
}

bool OverlayView::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      const auto* m = static_cast<const QMouseEvent*>(e);
      exact_ = Exact{m->timestamp(), int(e->type()), m->position() - QPointF(pos())};
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}

QPointF OverlayView::exactPos(const QMouseEvent* e) {
  // The widget's event is made from the window's with the same time: anything else (an
  // event sent to the widget itself) has only its own position.
  std::optional<Exact> x = std::exchange(exact_, std::nullopt);
  if (x && x->time == e->timestamp() && x->type == int(e->type()) && (x->pos - e->position()).manhattanLength() <= 2)
    return x->pos;
  return e->position();
}

void OverlayView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    begin(exactPos(e));
  else if (e->button() == Qt::RightButton)
    cancel();
}

void OverlayView::mouseMoveEvent(QMouseEvent* e) { moveTo(exactPos(e)); }

void OverlayView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) end(exactPos(e));
}

void OverlayView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    cancel();
    return;
  }
  QWidget::keyPressEvent(e);
}
