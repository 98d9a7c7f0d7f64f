/*
 * Takes one picture from a PipeWire node and passes it to the capture callback. ReadOneFrame
 * starts a detached thread, where Read opens the stream and sleeps until the first frame, a stream
 * error or the timeout. The flag over, guarded by the mutex, lets only the first of these set the
 * result.
 */
#include "zibmac/pwframe.h"

#include "zibmac/pwstream.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zibmac {

namespace {

void Read(int fd, uint32_t node, int timeoutMs, CaptureCallback done) {
  // The stream's callbacks use these locals by reference; declared before stream, they are
  // destroyed after it.
  std::mutex m;
  std::condition_variable cv;
  bool over = false;
  zibedit::Image image;
  std::string err;
  PwStream stream;
  std::string startErr;
  const bool started = stream.Start(
      fd, node, 30,
      [&](const PwFrame& f) {
        std::lock_guard<std::mutex> l(m);
        if (over) return;
        // Rows are packed without padding: a crop of 100 by 50 takes 20000 bytes.
        std::vector<uint8_t> bgra(size_t(f.cropW) * size_t(f.cropH) * 4);
        if (!PwStream::ToBgra(f, f.cropX, f.cropY, f.cropW, f.cropH, bgra.data(), f.cropW * 4) ||
            !FromCG(bgra.data(), f.cropW, f.cropH, size_t(f.cropW) * 4, image))
          err = "capture: a screen-cast frame of an unusable format";
        // Set even when conversion failed, so no second frame is tried.
        over = true;
        cv.notify_all();
      },
      [&](const std::string& why) {
        std::lock_guard<std::mutex> l(m);
        if (over) return;
        err = "capture: " + why;
        over = true;
        cv.notify_all();
      },
      startErr);
  if (!started) return Finish(std::move(done), false, {}, 1, "capture: " + startErr);
  {
    std::unique_lock<std::mutex> l(m);
    // The predicate covers a frame that arrived before the wait began as well as spurious wakeups.
    if (!cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return over; })) {
      err = "capture: no frame from the screen cast";
      // Turns away a frame arriving after the timeout, which would otherwise still write image.
      over = true;
    }
  }
  stream.Stop();
  if (err.empty())
    Finish(std::move(done), true, std::move(image), 1, {});
  else
    Finish(std::move(done), false, {}, 1, err);
}

}  // namespace

void ReadOneFrame(int fd, uint32_t node, int timeoutMs, CaptureCallback done) {
  // Here done is finished on the caller's thread, before the function returns.
  if (fd < 0) return Finish(std::move(done), false, {}, 1, "capture: no PipeWire descriptor");
  std::thread([fd, node, timeoutMs, done = std::move(done)]() mutable { Read(fd, node, timeoutMs, std::move(done)); })
      .detach();
}

}  // namespace zibmac
