// The recording frame: a floating rectangle whose 4-point border lies just outside what a
// screen recording captures. The border moves it, eight square handles resize it, and the
// inside is not part of the window at all (an X shape), so the windows beneath show through
// and take the clicks. While a recording runs the border is red and the handles are gone.
//
// On Wayland no program may place a window: there the frame is drawn by surfaces of the
// desktop's overlay layer (JVZibFrameLayer), and its window only keeps its place and size. A
// desktop without that layer (GNOME) cannot show it: the frame then spans the whole primary
// screen, which is what is recorded.
//
// Use from the main window controller (main thread):
//   frame = std::make_shared<RecFrame>(); frame->owner = this; frame->show();
//   if (auto t = frame->target()) start recording t->displayId, t->rect;
//   frame->setRecording(true) ... frame->setRecording(false);
#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class JVZibFrameLayer;
class QPainter;
class QScreen;
class RecFrameView;

class RecFrame {
 public:
  // Width of the border band around the recorded area, in points.
  static constexpr int border = 4;

  // What to record: a display and a rectangle in its points from its top-left corner.
  struct Target {
    uint32_t displayId = 0;
    QRectF rect;
    bool operator==(const Target& o) const { return displayId == o.displayId && rect == o.rect; }
  };
  // A screen as target() sees it: its display id (0 when it has none) and frame in points.
  struct ScreenArea {
    uint32_t displayId = 0;
    QRectF frame;
  };

  // Builds the hidden frame, 800 x 450 points inside its border, centred on the primary
  // screen's available area.
  RecFrame();
  ~RecFrame();
  RecFrame(const RecFrame&) = delete;
  RecFrame& operator=(const RecFrame&) = delete;

  void show();
  void hide();
  bool visible() const;

  bool recording() const { return recording_; }
  // Switched on, the handles are gone from the screen when this returns (the X server has
  // applied the new shape), so set it before the recording starts.
  void setRecording(bool on);

  // Fits the recorded area to the whole screen the frame is on (the primary one when it is
  // on none); the border then lies just outside the screen. Refused while recording: the
  // frame must keep showing what is being recorded.
  void fitMonitor();

  // What to record, or none when less than 16 x 16 points of the frame lie on a screen with
  // a display id. With the synthetic test source: display 1 and (100, 50, 640, 360).
  std::optional<Target> target() const;
  // The rule of target() for a frame (global points) over the given screens; `own` is the
  // index in `screens` of the screen the frame's window is on, or -1.
  static std::optional<Target> targetIn(const QRectF& frame, const QList<ScreenArea>& screens, int own);

  // The window that started the frame.
  QPointer<QWidget> owner;
  // The frame's window: on Wayland never shown, it keeps the frame's place and size.
  QWidget* win() const { return win_.get(); }
  RecFrameView* view() const { return view_; }
  // Whether the frame is drawn by the desktop's overlay layer (Wayland).
  bool layered() const { return layer_ != nullptr; }
  // The layer follows the window's place, size and look; nothing without a layer.
  void followInLayer();

 private:
  // The screen the frame lies on: its window's, or on Wayland the one it overlaps most.
  QScreen* screenOfFrame() const;

  std::unique_ptr<QWidget> win_;
  RecFrameView* view_ = nullptr;
  bool recording_ = false;
  bool wayland_ = false;
  std::unique_ptr<JVZibFrameLayer> layer_;
  bool shownUnlayered_ = false;  // shown on a Wayland desktop without the layer
};

class RecFrameView : public QWidget {
  Q_OBJECT

 public:
  explicit RecFrameView(QWidget* parent = nullptr);

  // The gesture in progress: the handle (0 to 7, 8 moves the frame), the pointer in global
  // points and the window frame at the press.
  struct Grab {
    int handle = 8;
    QPointF mouse;
    QRectF frame;
  };

  RecFrame* owner = nullptr;
  bool recording = false;
  std::optional<Grab> grab;
  double hs = 10;

  // The eight handle squares in view points: bottom left, bottom middle, bottom right,
  // right middle, top right, top middle, top left, left middle.
  QList<QRectF> handles() const;
  // Whether a press at p (view points) belongs to the frame: the border band and the handles.
  bool hitTest(QPointF p) const;
  // The window's shape: the band, and the handles while not recording.
  QRegion shape() const;
  // The frame a drag of `handle` by (dx, dy) from `from` asks for (y grows downward), or
  // none when that would be smaller than 64 x 48 points. Handle 8 moves without limit.
  static std::optional<QRectF> dragged(int handle, const QRectF& from, double dx, double dy);

  void updateShape();
  // Puts the window at `frame` (global points) with this view filling it.
  void applyFrame(const QRect& frame);

  // A gesture's steps: a press at p (view points; `global` the same in global points), the
  // pointer at `global` while the button is down. Mouse events and the layer's input call them.
  void pressAt(QPointF p, QPointF global);
  void dragTo(QPointF global);
  // Draws the band and, while not recording, the handles, over the view's bounds.
  void paintFrame(QPainter& p) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};
