// Shared arithmetic of the op geometry and the drawing code; not part of the interface.
#pragma once

#include <zibedit/op.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

namespace zibedit::detail {

// Halves away from zero.
inline double Nearest(double v) { return std::round(v); }

inline int32_t Sat(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
inline int32_t Sat(double v) {
  if (!(v > static_cast<double>(INT32_MIN))) return INT32_MIN;  // also NaN
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

inline Box SatBox(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {Sat(x0), Sat(y0), Sat(x1), Sat(y1)};
}

// The rasteriser's answer, accepted only when it is a well-formed mask.
inline bool RasterText(const TextRaster& raster, const std::wstring& text, int32_t px, int32_t& w,
                       int32_t& h, std::vector<uint8_t>& mask) {
  if (!raster) return false;
  int32_t tw = 0, th = 0;
  mask.clear();
  try {
    if (!raster(text, px, tw, th, mask)) return false;
  } catch (const std::exception&) {
    return false;  // a rasteriser that throws counts as one that cannot lay the text out
  }
  if (tw <= 0 || th <= 0) return false;
  if (mask.size() != static_cast<size_t>(tw) * static_cast<size_t>(th)) return false;
  w = tw;
  h = th;
  return true;
}

struct DPt {
  double x = 0;
  double y = 0;
};

// The arrow head: base centre b and the two base corners; `ok` false for an arrow shorter
// than one pixel, which is drawn as a line.
struct ArrowHead {
  bool ok = false;
  DPt b, c1, c2;
};

inline ArrowHead HeadOf(Pt tail, Pt tip, int32_t width) {
  ArrowHead a;
  const double dx = static_cast<double>(tip.x) - tail.x;
  const double dy = static_cast<double>(tip.y) - tail.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len < 1) return a;
  const double head = std::min(static_cast<double>(4 * std::max<int64_t>(width, 2) + 8), len);
  const double ux = dx / len;
  const double uy = dy / len;
  a.ok = true;
  a.b = {Nearest(tip.x - ux * head), Nearest(tip.y - uy * head)};
  a.c1 = {Nearest(a.b.x - uy * head / 2), Nearest(a.b.y + ux * head / 2)};
  a.c2 = {Nearest(a.b.x + uy * head / 2), Nearest(a.b.y - ux * head / 2)};
  return a;
}

// Integer bounding box of a point list (which must not be empty).
struct PtBounds {
  int64_t minX, minY, maxX, maxY;
};

inline PtBounds BoundsOfPts(const std::vector<Pt>& pts) {
  PtBounds b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const Pt& p : pts) {
    b.minX = std::min<int64_t>(b.minX, p.x);
    b.minY = std::min<int64_t>(b.minY, p.y);
    b.maxX = std::max<int64_t>(b.maxX, p.x);
    b.maxY = std::max<int64_t>(b.maxY, p.y);
  }
  return b;
}

// The balloon's tail length below its body.
inline int64_t BalloonTail(Pt a, Pt b) {
  return std::max<int64_t>(std::abs(int64_t{b.y} - a.y) / 4, 8);
}

}  // namespace zibedit::detail
