// Reads one video stream of a PipeWire connection (the one a screen cast portal opened) in
// shared memory: BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR or ABGR, as the compositor offers.
//
// Threads: Start and Stop are called from one thread of the caller's; the PipeWire loop runs
// on a thread of its own, where the frame and end callbacks run, one at a time, until Stop
// returns. A compositor sends a frame only when the screen changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zibmac {

// One picture of the stream, valid only during the callback.
struct PwFrame {
  const uint8_t* px = nullptr;  // first byte of the frame's top-left pixel
  int w = 0, h = 0;             // the whole frame, in pixels
  int stride = 0;               // bytes per row
  uint32_t format = 0;          // SPA_VIDEO_FORMAT_* of the pixels
  // The part of the frame that holds the picture (the stream's crop), in frame pixels.
  int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  int64_t atUs = 0;             // when it arrived (RecNowUs)
};

class PwStream {
 public:
  using FrameFn = std::function<void(const PwFrame&)>;
  // The stream has ended for good: the compositor stopped it, the user stopped sharing, or
  // the connection broke.
  using EndFn = std::function<void(const std::string& why)>;
  // The `why` of a cast the compositor or the user ended (as opposed to a broken one).
  static constexpr const char* kStopped = "the screen cast was stopped";

  PwStream();
  ~PwStream();
  PwStream(const PwStream&) = delete;
  PwStream& operator=(const PwStream&) = delete;

  // Connects to node `node` on the connection `fd` (taken over: closed by Stop or on
  // failure) asking for about `fps` frames a second. False with `err` when it cannot start.
  bool Start(int fd, uint32_t node, int fps, FrameFn onFrame, EndFn onEnd, std::string& err);
  // Disconnects; no callback runs after it returns.
  void Stop();

  // Converts a frame's pixels of any of the stream's formats into B, G, R, A rows; false for
  // a format it does not know.
  static bool ToBgra(const PwFrame& f, int x, int y, int w, int h, uint8_t* out, int outStride);

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

}  // namespace zibmac
