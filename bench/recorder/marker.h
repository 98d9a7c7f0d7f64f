// The on-screen marker shared by the pattern drawer and the file reader: a strip near the
// top-left corner with the frame counter as black/white blocks (one row of bits, one row of
// their complements, so a damaged reading is recognised) and a flash box beside it.
#pragma once

#include <cstdint>

namespace zibbench {

// Counter bits, least significant first: at 120 slots a second 24 bits last 38 hours.
constexpr int kMarkBits = 24;
constexpr int kMarkBlock = 48;  // block side in pixels: survives any H.264 bit rate
constexpr int kMarkX = 64;      // strip origin on the screen
constexpr int kMarkY = 64;
constexpr int kFlashX = kMarkBits * kMarkBlock + kMarkBlock;  // flash box, relative to the strip
constexpr int kFlashW = 4 * kMarkBlock;
constexpr int kStripW = kFlashX + kFlashW;
constexpr int kStripH = 2 * kMarkBlock;

// The flash of second n starts half a second in and lasts a tenth of a second; the click
// into the sound server starts at the same moment.
constexpr int64_t kFlashPeriodNs = 1'000'000'000;
constexpr int64_t kFlashPhaseNs = 500'000'000;
constexpr int64_t kFlashLenNs = 100'000'000;
constexpr int64_t kClickLenNs = 20'000'000;

inline bool FlashAt(int64_t sinceT0Ns) {
  if (sinceT0Ns < 0) return false;
  const int64_t p = sinceT0Ns % kFlashPeriodNs;
  return p >= kFlashPhaseNs && p < kFlashPhaseNs + kFlashLenNs;
}

// Draws the strip (kStripW x kStripH pixels of 0x00RRGGBB, rows `stride` pixels apart).
inline void DrawStrip(uint32_t* px, int stride, uint32_t counter, bool flash) {
  for (int y = 0; y < kStripH; ++y) {
    uint32_t* row = px + y * stride;
    const bool complement = y >= kMarkBlock;
    for (int x = 0; x < kStripW; ++x) {
      uint32_t v;
      if (x < kMarkBits * kMarkBlock) {
        const bool bit = ((counter >> (x / kMarkBlock)) & 1u) != 0;
        v = (bit != complement) ? 0xffffffu : 0;
      } else if (x < kFlashX) {
        v = 0x808080u;
      } else {
        v = flash ? 0xffffffu : 0;
      }
      row[x] = v;
    }
  }
}

}  // namespace zibbench
