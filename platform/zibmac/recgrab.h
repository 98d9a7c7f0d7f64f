// The X11 frame source of a recording: a thread on its own X connection that grabs the
// recorded rectangle by shared memory at the frame rate and hands each frame on.
#pragma once

#include "capture.h"
#include "rec.h"
#include "recframe.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zibmac {

class GrabSource {
 public:
  using PutFn = std::function<void(FramePtr)>;
  using IdleFn = std::function<void(int64_t atUs)>;  // when the tick looked (RecNowUs)
  using FailFn = std::function<void(const std::string&)>;

  GrabSource();
  ~GrabSource();
  GrabSource(const GrabSource&) = delete;
  GrabSource& operator=(const GrabSource&) = delete;

  // Connects and finds the display (a monitor of the shared screen lookup, by id) or the
  // shown window; fills the source size in points, the scale (the devicePixelRatio of the
  // screen in `snaps` that shows it, else 1) and the label. Texts on failure as the
  // recorder reports them. Waits at most 5 seconds for the X server.
  bool Open(const RecSpec& spec, const std::vector<ScreenSnap>& snaps, double& wPts, double& hPts, double& scale, std::string& how,
            std::string& err);
  // Makes the frames of w x h pixels and the grab's shared memory before the clock starts.
  // Prepare and Start wait for the X server until `untilMs` (RecNowMs) at most, together.
  bool Prepare(int w, int h, int64_t untilMs, std::string& err);
  // Grabs a first frame, then starts the thread with a tick every 1/fps from `startMs`,
  // grabbing at each tick and stamping the frame with the moment it was taken. `put`
  // receives every frame; `idle` every tick without one: nothing was drawn into the
  // recorded part and the pointer stayed as it was, or the recorded window is not shown;
  // the picture of that tick is then the one before.
  // `fail` gets the reason the recording must end ("SCStream stopped" once the window is
  // gone).
  bool Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle, FailFn fail,
             std::string& err);
  // Ends the thread, waiting at most `waitMs` for a grab in progress.
  void Stop(int waitMs = 3000);

  // Frames made before the clock starts, so that no allocation falls into the recording.
  static constexpr int kPoolFrames = 7;

  struct Impl;

 private:
  std::shared_ptr<Impl> p_;  // shared with a grab thread that a hung server keeps busy
};

}  // namespace zibmac
