/*
 * Does the rectangle arithmetic for captures and works on the captured pixels. Rect holds 32-bit
 * values, so edge sums and differences are formed in 64 bits and narrowed by Sat at the end.
 * FixedBox fits the two axes separately with FitAxis, and CountNearColorIn clips its area with
 * ClampTo before handing over one row at a time to CountNearColor. The functions share no state
 * and need no order of calls.
 */
#include "capture.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace zibcore {
namespace {

int32_t Sat(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One axis of FixedBox: the side is at least 8 and at most the screen's, the start
// centred and then pushed back onto the screen.
void FitAxis(int64_t c, int64_t want, int64_t lo, int64_t len, int64_t& start, int64_t& side) {
  side = want < 9 ? 8 : want;
  // Applied after the minimum of 8, so a screen side shorter than 8 still wins.
  side = std::min(side, len);
  // The half is rounded down: centre 1079 and side 101 start at 1029, which the last check pulls
  // back to 979 on a 1080-pixel screen.
  start = c - side / 2;
  if (start < lo) start = lo;
  if (start + side > lo + len) start = lo + len - side;
}

bool Near(const uint8_t* p, uint8_t r, uint8_t g, uint8_t b, int32_t tol) {
  return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

}  // namespace

Rect ClampTo(const Rect& r, const Rect& b) {
  const int64_t left = std::max<int64_t>(r.x, b.x);
  const int64_t right = std::min<int64_t>(int64_t{r.x} + r.w, int64_t{b.x} + b.w);
  const int64_t top = std::max<int64_t>(r.y, b.y);
  const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.h, int64_t{b.y} + b.h);
  // Strict comparisons also turn a zero or negative side into the zero Rect.
  if (left < right && top < bottom) {
    return {Sat(left), Sat(top), Sat(right - left), Sat(bottom - top)};
  }
  return {};
}

Rect Intersect(const Rect& a, const Rect& b) { return ClampTo(a, b); }

Rect FromPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {std::min(x0, x1), std::min(y0, y1), Sat(std::abs(int64_t{x1} - x0)),
          Sat(std::abs(int64_t{y1} - y0))};
}

bool BigEnough(const Rect& r) { return r.w > 2 && r.h > 2; }

Rect FixedBox(int32_t cx, int32_t cy, int32_t w, int32_t h, const Rect& screen) {
  int64_t x = 0, y = 0, bw = 0, bh = 0;
  FitAxis(cy, h, screen.y, screen.h, y, bh);
  FitAxis(cx, w, screen.x, screen.w, x, bw);
  return {Sat(x), Sat(y), Sat(bw), Sat(bh)};
}

void BgraToRgb(const uint8_t* src, int32_t w, int32_t h, size_t stride, std::vector<uint8_t>& out) {
  // The sign tests come first because a negative w would become a huge size_t in the stride test.
  if (!src || w <= 0 || h <= 0 || stride < size_t{4} * static_cast<size_t>(w)) {
    out.clear();
    return;
  }
  const size_t cols = static_cast<size_t>(w);
  try {
    out.resize(cols * static_cast<size_t>(h) * 3);
  } catch (const std::exception&) {
    out.clear();  // no room for the frame
    return;
  }
  uint8_t* d = out.data();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * stride;
    for (size_t x = 0; x < cols; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
}

int64_t DibStride24(int32_t w) {
  if (w <= 0) return 0;
  // For w = 5, 15 + 3 = 18 is rounded down to 16.
  return (int64_t{3} * w + 3) & ~int64_t{3};
}

size_t CountNearColor(const uint8_t* rgb, size_t bytes, uint8_t r, uint8_t g, uint8_t b,
                      int32_t tol) {
  if (!rgb) return 0;
  tol = std::max(tol, 0);
  size_t n = 0;
  // With 11 bytes, i takes 0, 3 and 6; the last two bytes are never read.
  for (size_t i = 0; i + 3 <= bytes; i += 3) n += Near(rgb + i, r, g, b, tol) ? 1 : 0;
  return n;
}

size_t CountNearColorIn(const uint8_t* rgb, int32_t w, int32_t h, const Rect& area, uint8_t r,
                        uint8_t g, uint8_t b, int32_t tol) {
  if (!rgb || w <= 0 || h <= 0 || area.w <= 0 || area.h <= 0) return 0;
  // After clipping, a.x and a.y are not negative and the rows below stay inside the image.
  const Rect a = ClampTo(area, {0, 0, w, h});
  if (a.w <= 0 || a.h <= 0) return 0;
  size_t n = 0;
  for (int32_t y = a.y; y < a.y + a.h; ++y) {
    const uint8_t* row = rgb + (static_cast<size_t>(y) * static_cast<size_t>(w) + a.x) * 3;
    n += CountNearColor(row, static_cast<size_t>(a.w) * 3, r, g, b, tol);
  }
  return n;
}

}  // namespace zibcore
