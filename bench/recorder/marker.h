// The on-screen marker shared by the pattern drawers (X11 and Wayland) and the file reader: a
// strip near the top-left corner with the frame counter as black/white blocks (one row of
// bits, one row of their complements, so a damaged reading is recognised) and a flash box
// beside it; and the textured tile that moves around it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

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

// The moving picture's tile (kTile x kTile pixels of 0x00RRGGBB): smooth colour ramps with
// sharp diagonal stripes and rings, enough detail that the encoder works for every frame,
// nothing that looks like the marker's flat blocks. Slot k shows it shifted by TileOrigin(k).
constexpr int kTile = 192;

inline std::vector<uint32_t> TilePixels() {
  std::vector<uint32_t> px(kTile * kTile);
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      const double cx = x - kTile / 2.0, cy = y - kTile / 2.0;
      const double r = std::sqrt(cx * cx + cy * cy);
      int R = 60 + (x * 150) / kTile;
      int G = 60 + (y * 150) / kTile;
      int B = 90 + int(60 * std::sin(r / 6.0));
      if (((x + y) / 12) % 4 == 0) {
        R = 200 - R / 3;
        G = 40 + G / 4;
      }
      if (std::fmod(r, 32.0) < 3.0) B = 230;
      px[y * kTile + x] = uint32_t(R) << 16 | uint32_t(G) << 8 | uint32_t(B);
    }
  }
  return px;
}

inline int TileOriginX(int64_t slot) { return int(slot * 7 % kTile); }
inline int TileOriginY(int64_t slot) { return int(slot * 3 % kTile); }

}  // namespace zibbench
