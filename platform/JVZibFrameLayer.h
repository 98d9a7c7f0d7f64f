// The recording frame on a Wayland desktop, where no program may place its windows or keep
// them on top: on every output a transparent surface of the desktop's overlay layer (the
// layer-shell protocol of sway, KWin and the other wlroots desktops) shows the part of the
// frame that lies on that output. Only the frame's border and handles take the pointer;
// everywhere else it reaches the windows beneath. Places are global points, as Qt's screens
// give them. A still capture hides it with the program's windows. Main thread only.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRegion>

#include <functional>
#include <memory>

class QPainter;

namespace zibmac::wayland {
class FrameLayer;
}

class JVZibFrameLayer {
 public:
  // Pointer input on the frame: a left-button press at a global point, the pointer's moves
  // until the release (wherever the pointer goes), the release.
  struct Input {
    std::function<void(QPointF global)> press;
    std::function<void(QPointF global)> move;
    std::function<void()> release;
  };
  // Paints the frame of the given size at the painter's origin, in points.
  using Paint = std::function<void(QPainter&, QSize)>;

  // None when the program is not on Wayland, or the desktop offers no layer shell.
  static std::unique_ptr<JVZibFrameLayer> make(Input input, Paint paint);
  ~JVZibFrameLayer();
  JVZibFrameLayer(const JVZibFrameLayer&) = delete;
  JVZibFrameLayer& operator=(const JVZibFrameLayer&) = delete;

  // Shows the frame at `frame` (global points) or moves it there; `shape` is the part of the
  // frame (in its own points) that takes the pointer. Call again whenever either changes or
  // the frame's look does.
  void show(const QRect& frame, const QRegion& shape);
  void hide();
  // Shown by show() and not hidden since (a still capture's hiding aside).
  bool visible() const;

 private:
  explicit JVZibFrameLayer(std::unique_ptr<zibmac::wayland::FrameLayer> layer);
  std::unique_ptr<zibmac::wayland::FrameLayer> p_;
};
