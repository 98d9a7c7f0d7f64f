// Where a recording's pictures come from: a frame source delivers the recorded display,
// region or window as frames at the frame rate. The X11 grab and the synthetic test
// pattern are sources; MakeFrameSource chooses one for the process.
//
// Threads: the source is made on the thread that starts the recording (the main thread of
// the window code), which may be the only one allowed to look at the toolkit's screens.
// Open, Prepare and Start then run, in that order, on the recorder's start thread, never
// on the main thread, so each may wait (for a server, for the user's choice in a chooser)
// without freezing the windows. The callbacks given to Start run on the source's own
// thread(s) until Stop returns. Cancel and Waiting may be called from any thread.
#pragma once

#include "recframe.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zibmac {

// A rectangle in points, measured from the display's top-left corner.
struct RecRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// What to record, in the capture backend's own terms: the ids are those its listing gives
// and mean nothing to the recorder.
struct RecSource {
  uint32_t display = 0;  // the display, by the listing's id
  RecRect rect;          // a region of it, used only when w > 0 and h > 0
  uint64_t window = 0;   // non-zero: this window of the listing instead of the display
  bool cursor = true;    // the recording's cursor choice, for a source that must ask for it early
  // Native windows of ours that stop covering part of the recorded area as the recording
  // starts (the recording frame dropping its handles). A source that sees them waits for
  // what lies beneath to show there before its first frame.
  std::vector<uint64_t> uncovering;
};

// What an opened source records.
struct SourceSize {
  double wPts = 0;   // size in points
  double hPts = 0;
  double scale = 1;  // pixels per point
  std::string how;   // label of the statistics: "synth", "sck-display", "sck-window"
};

// What a starting source waits for, for the status line.
enum class SourceWait {
  Nothing,     // it is making itself ready, which takes a moment
  UserChoice,  // the user has to choose what to share
  FirstFrame,  // the first picture of the recorded area
};

class FrameSource {
 public:
  using PutFn = std::function<void(FramePtr)>;
  // A tick that found nothing new (nothing drawn into the recorded part, the pointer as it
  // was, or the recorded window not shown): its picture is the one before. `atUs`: when
  // the tick looked (RecNowUs).
  using IdleFn = std::function<void(int64_t atUs)>;
  // The recording must end: the source is gone ("SCStream stopped" when it can't say why).
  using FailFn = std::function<void(const std::string&)>;

  virtual ~FrameSource() = default;

  // Finds what `src` names and its size. Texts on failure as the statistics report them.
  virtual bool Open(const RecSource& src, SourceSize& size, std::string& err) = 0;
  // Makes everything the frames need at w x h pixels (the recording's size) before the
  // clock starts, waiting for a server until `untilMs` (RecNowMs) at most.
  virtual bool Prepare(int w, int h, int64_t untilMs, std::string& err) = 0;
  // Takes a first frame, then one per tick of 1/fps from `startMs` (RecNowMs), each
  // stamped with the moment its pixels were taken; waits until `untilMs` at most for the
  // first. After a successful Start the callbacks run until Stop.
  virtual bool Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle,
                     FailFn fail, std::string& err) = 0;
  // Ends the ticks, waiting at most `waitMs` for one in progress; no callback runs after.
  virtual void Stop(int waitMs) = 0;
  // Ends a wait of Open, Prepare or Start at once, which then fails; for a stop asked for
  // while the source is still starting.
  virtual void Cancel() {}

  SourceWait Waiting() const { return wait_.load(); }

 protected:
  void SetWaiting(SourceWait w) { wait_.store(w); }

 private:
  std::atomic<SourceWait> wait_{SourceWait::Nothing};
};

// The source for this process: the synthetic pattern when the test hooks ask for it,
// else the X11 grab. Called on the thread that starts the recording (see above).
std::unique_ptr<FrameSource> MakeFrameSource(const RecSource& src);

}  // namespace zibmac
