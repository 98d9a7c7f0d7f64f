// A captured frame of a recording, shared by reference between the source, the latest
// slot and the writer: whoever holds a reference may read it while the source moves on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zibmac {

struct Frame {
  int32_t w = 0;
  int32_t h = 0;
  size_t stride = 0;        // bytes per row
  std::vector<uint8_t> px;  // B, G, R, A (or X) bytes, unless `shared` holds them
  // The pixels in memory shared with the X server, which grabs straight into it; the
  // server's segment id.
  std::shared_ptr<uint8_t> shared;
  uint32_t segment = 0;
  int64_t atUs = -1;        // when the pixels were taken (RecNowUs); -1: when it was handed over

  uint8_t* Data() { return shared ? shared.get() : px.data(); }
  const uint8_t* Data() const { return shared ? shared.get() : px.data(); }
};
using FramePtr = std::shared_ptr<Frame>;

// The recording clock's time base: monotonic milliseconds.
inline int64_t RecNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The same clock in microseconds.
inline int64_t RecNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zibmac
