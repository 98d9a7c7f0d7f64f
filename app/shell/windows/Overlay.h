// The selection overlay: one frameless full-screen panel per display over the frozen
// images, where the user drags a region, places a box of a fixed size or picks a window.
//
// Use from the capture flow (main thread):
//   auto ov = std::make_shared<Overlay>(frozen, Overlay::Mode::region(),
//                                       [](std::optional<Overlay::Result> r) { ... });
//   ov->show();
// `done` runs once, on the main thread, inside the event that ended the selection (or on
// the next turn of the event loop when there is nothing to show). While the overlay is up,
// Overlay::current holds it, so the caller may drop its own reference. The panels of an
// overlay that ended are kept, hidden, for the next one.
#pragma once

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <QFont>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class OverlayView;

class Overlay : public std::enable_shared_from_this<Overlay> {
 public:
  // What the overlay asks for.
  struct Mode {
    enum class Kind { Window, Fixed, Region };
    Kind kind = Kind::Region;
    // Window: the candidates, tried in this order under the pointer (global points).
    QList<JVZibWindowInfo> windows;
    // Fixed: the box size in pixels.
    int w = 0;
    int h = 0;

    static Mode window(QList<JVZibWindowInfo> list) {
      Mode m;
      m.kind = Kind::Window;
      m.windows = std::move(list);
      return m;
    }
    static Mode fixed(int w, int h) {
      Mode m;
      m.kind = Kind::Fixed;
      m.w = w;
      m.h = h;
      return m;
    }
    static Mode region() { return Mode(); }
  };

  // The outcome of a selection: a rectangle in the frozen-image pixels of display `index`
  // (whole numbers, not clamped to the image), or a window id.
  struct Result {
    enum class Kind { Rect, Window };
    Kind kind = Kind::Rect;
    int index = 0;
    QRectF rect;
    uint32_t windowId = 0;

    static Result makeRect(int index, const QRectF& r) {
      Result x;
      x.kind = Kind::Rect;
      x.index = index;
      x.rect = r;
      return x;
    }
    static Result window(uint32_t id) {
      Result x;
      x.kind = Kind::Window;
      x.windowId = id;
      return x;
    }
    bool operator==(const Result& o) const {
      return kind == o.kind && index == o.index && rect == o.rect && windowId == o.windowId;
    }
  };

  using Frozen = std::pair<JVZibDisplay, std::shared_ptr<JVZibImage>>;
  using Done = std::function<void(std::optional<Result>)>;

  Overlay(QList<Frozen> frozen, Mode mode, Done done);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // Puts the overlay on screen and makes it current. An overlay that is still up is
  // cancelled first (its completion runs with no result), so only one set of panels ever
  // takes the input. With nothing frozen nothing shows and `done` runs later with no result.
  void show();
  // Closes the overlay and calls `done`; only for the current overlay, so at most once.
  void finish(std::optional<Result> result);
  // Kept until the overlay ends and let go before `done` runs: the hold that keeps the
  // program's windows off the screen the panels show frozen.
  void holdUntilDone(std::shared_ptr<void> hold) { hold_ = std::move(hold); }

  // Makes, hidden, the panels a first overlay would make while the user waits: one per screen.
  // Nothing when panels are kept already.
  static void prepare();

  // The screen that shows the display, or nullptr.
  static QScreen* screenFor(const JVZibDisplay& display);

  // The overlay now on screen.
  static std::shared_ptr<Overlay> current;

  // The frozen displays, until the overlay ends.
  const QList<Frozen>& frozen() const { return frozen_; }
  const Mode& mode() const { return mode_; }
  // One top-level panel per entry of frozen() and its content view, same order; empty before
  // show() and after finish().
  const std::vector<QPointer<QWidget>>& panels() const { return panels_; }
  const std::vector<QPointer<OverlayView>>& views() const { return views_; }

 private:
  void closePanels();

  QList<Frozen> frozen_;
  Mode mode_;
  Done done_;
  std::vector<QPointer<QWidget>> panels_;
  std::vector<QPointer<OverlayView>> views_;
  bool cursorPushed_ = false;
  std::shared_ptr<void> hold_;
  // Watches for a modal dialog of the program that comes up over the panels.
  std::unique_ptr<QObject> modalWatch_;
};

// The content of one panel: the frozen image, the dimming and the selection. Points are
// the view's own (origin top left, y downward).
class OverlayView : public QWidget {
  Q_OBJECT

 public:
  explicit OverlayView(QWidget* parent = nullptr);

  std::weak_ptr<Overlay> owner;
  int index = 0;
  std::optional<JVZibDisplay> display;
  std::shared_ptr<JVZibImage> image;
  std::optional<QPointF> start;
  std::optional<QPointF> cur;
  std::optional<JVZibWindowInfo> hover;

  // The steps of a selection, in view points; mouse and keys call these.
  void begin(QPointF p);
  void moveTo(QPointF p);
  void end(QPointF p);
  void cancel();

  // The current selection in view points, or none.
  std::optional<QRectF> selRect() const;
  // The selection in frozen-image pixels, as a selection ends with it: what the view leaves
  // undimmed and what its size label says.
  std::optional<QRect> pixelRect() const;
  // Image pixels per view point (both axes).
  double k() const;

  // Lets go of the selection and the image: the panel waits, hidden, for the next overlay.
  void reset();
  // The hint over a region selection and its font.
  static QString hintText();
  static QFont hintFont();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Where a mouse event happened in view points, to the fraction of a point: the toolkit
  // hands widgets whole points, which at fractional scales miss device pixels.
  QPointF exactPos(const QMouseEvent* e);
  std::optional<QRectF> windowRect(const JVZibWindowInfo& w) const;
  const Overlay::Mode* mode() const;

  // The selection's size label, the hint, and what they and the outline cover: a change
  // repaints only there.
  static QString sizeText(const QRect& px);
  // Pixels of the frozen image as view points.
  QRectF inPoints(const QRect& px) const;
  static QPointF sizeAt(const QRectF& s);
  static QFont sizeFont();
  bool showsHint() const;
  QPointF hintAt(const QString& hint) const;
  QRegion decorated() const;
  void refresh();

  // What the last paints drew over the plain dimmed picture.
  QRegion painted_;
  // The last mouse event of the panel's window: its time, type and exact position.
  struct Exact {
    quint64 time = 0;
    int type = 0;
    QPointF pos;
  };
  std::optional<Exact> exact_;
};
