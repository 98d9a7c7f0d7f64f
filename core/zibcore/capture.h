// Capture rectangles and the conversion of captured 32-bit pixels to packed RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zibcore {

// A rectangle by its top-left corner and size. The zero Rect means nothing.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The part of r inside b; the zero Rect when they share no pixel (touching edges
// share none).
Rect ClampTo(const Rect& r, const Rect& b);

// Same as ClampTo.
Rect Intersect(const Rect& a, const Rect& b);

// Two corners to a normalised Rect: the smaller coordinates and the absolute differences.
Rect FromPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Both sides larger than 2.
bool BigEnough(const Rect& r);

// A box of the wanted size centred on (cx, cy) and kept on the screen: sides below 9
// become 8, sides larger than the screen's are cut to it.
Rect FixedBox(int32_t cx, int32_t cy, int32_t w, int32_t h, const Rect& screen);

// B, G, R, A pixels read at `stride` bytes per row become packed R, G, B in `out`.
// A null source, a non-positive side or a stride below 4 * w empties `out`.
void BgraToRgb(const uint8_t* src, int32_t w, int32_t h, size_t stride, std::vector<uint8_t>& out);

// Bytes per row of a 24-bit bottom-up bitmap: 3 * w + 3 rounded down to a multiple of 4;
// 0 for w <= 0.
int64_t DibStride24(int32_t w);

// Number of whole RGB triples in `bytes` bytes whose channels each lie within `tol`
// of (r, g, b); a negative tolerance counts as 0.
size_t CountNearColor(const uint8_t* rgb, size_t bytes, uint8_t r, uint8_t g, uint8_t b,
                      int32_t tol);

// The same count inside `area` (clipped) of a packed RGB image of w x h pixels.
size_t CountNearColorIn(const uint8_t* rgb, int32_t w, int32_t h, const Rect& area, uint8_t r,
                        uint8_t g, uint8_t b, int32_t tol);

}  // namespace zibcore
