// The X11 frame source of a recording: a thread on its own X connection that grabs the
// recorded rectangle by shared memory at the frame rate and hands each frame on.
#pragma once

#include "capture.h"
#include "recsource.h"

#include <memory>
#include <string>
#include <vector>

namespace zibmac {

class GrabSource : public FrameSource {
 public:
  // On the main thread. `snaps`: the toolkit's screens. `uncovering`: windows of ours about
  // to give up part of the recorded area (see RecSource), followed from here on.
  GrabSource(std::vector<ScreenSnap> snaps, const std::vector<uint64_t>& uncovering);
  ~GrabSource() override;
  GrabSource(const GrabSource&) = delete;
  GrabSource& operator=(const GrabSource&) = delete;

  // Connects and finds the display (a monitor of the shared screen lookup, by id) or the
  // shown window; the scale is the devicePixelRatio of the screen that shows it, else 1.
  // Waits at most 5 seconds for the X server.
  bool Open(const RecSource& src, SourceSize& size, std::string& err) override;
  // Makes the frames and the grab's shared memory, then waits until what the windows of
  // `uncovering` gave up of the recorded area shows what lies beneath (at most half a second
  // from the source's making), so that the first frame, right after the clock starts, shows
  // it. Prepare and Start wait for the X server until `untilMs` at most, together.
  bool Prepare(int w, int h, int64_t untilMs, std::string& err) override;
  // Grabs a first frame, then starts the thread that grabs at each tick. A tick is idle
  // when nothing was drawn into the recorded part and the pointer stayed as it was, or the
  // recorded window is not shown. `fail` gets "SCStream stopped" once the window is gone.
  bool Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle, FailFn fail,
             std::string& err) override;
  void Stop(int waitMs = 3000) override;

  // Frames made before the clock starts, so that no allocation falls into the recording.
  static constexpr int kPoolFrames = 7;

  struct Impl;

 private:
  std::vector<ScreenSnap> snaps_;
  std::shared_ptr<Impl> p_;  // shared with a grab thread that a hung server keeps busy
};

}  // namespace zibmac
