/*
 * Passes calls on to the zibmac::wayland::FrameLayer it owns. The constructor is private and
 * make() returns null rather than wrap a null layer, so show(), hide() and visible() use the
 * pointer unchecked.
 */
#include "JVZibFrameLayer.h"

#include <zibmac/framelayer.h>

using zibmac::wayland::FrameLayer;

JVZibFrameLayer::JVZibFrameLayer(std::unique_ptr<FrameLayer> layer) : p_(std::move(layer)) {}

// Defined here because unique_ptr needs the complete FrameLayer to delete it.
JVZibFrameLayer::~JVZibFrameLayer() = default;

std::unique_ptr<JVZibFrameLayer> JVZibFrameLayer::make(Input input, Paint paint) {
  std::unique_ptr<FrameLayer> layer = FrameLayer::make(
      FrameLayer::Input{std::move(input.press), std::move(input.move), std::move(input.release)}, std::move(paint));
  if (!layer) return nullptr;
  return std::unique_ptr<JVZibFrameLayer>(new JVZibFrameLayer(std::move(layer)));
}

void JVZibFrameLayer::show(const QRect& frame, const QRegion& shape) { p_->show(frame, shape); }

void JVZibFrameLayer::hide() { p_->hide(); }

bool JVZibFrameLayer::visible() const { return p_->visible(); }
