// The recording frame on a Wayland desktop, where no program may place its windows or keep
// them on top: on every output a transparent surface of the desktop's overlay layer (the
// layer-shell protocol of sway, KWin and the other wlroots desktops) shows the part of the
// frame that lies on that output. Only the frame's border and handles take the pointer;
// everywhere else it reaches the windows beneath. Places are global points, as Qt's screens
// give them, so the frame is drawn where the recorder is told to record.
//
// The surfaces live on a Wayland connection of their own, read on the main thread. While a
// still capture hides the program's windows it hides these as well (AddOwnSurface).
//
// Main thread only.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRegion>

#include <functional>
#include <memory>

class QPainter;

namespace zibmac::wayland {

// What the frame asks of it is written in platform/JVZibFrameLayer.h, the windows' side.
class FrameLayer {
 public:
  struct Input {
    std::function<void(QPointF global)> press;
    std::function<void(QPointF global)> move;
    std::function<void()> release;
  };
  using Paint = std::function<void(QPainter&, QSize)>;

  // None when the desktop offers no layer shell (or no Wayland display is reachable).
  static std::unique_ptr<FrameLayer> make(Input input, Paint paint);
  ~FrameLayer();
  FrameLayer(const FrameLayer&) = delete;
  FrameLayer& operator=(const FrameLayer&) = delete;

  void show(const QRect& frame, const QRegion& shape);
  void hide();
  bool visible() const;

  struct Impl;

 private:
  explicit FrameLayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> p_;
};

}  // namespace zibmac::wayland
