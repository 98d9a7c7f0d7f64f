#include "draw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "geom_detail.h"

namespace zibedit {
namespace {

using namespace detail;

constexpr double kPi = 3.14159265358979;
// Far above any real outline distance, yet low enough that adding 3 or 4 cannot overflow int32.
constexpr int32_t kFar = 1 << 24;  // chamfer distance of a cell not yet reached

// Rows follow each other without padding. There is no bounds check here, so callers must clip
// first.
inline uint8_t* PxAt(Image& img, int64_t x, int64_t y) {
  return img.px.data() + (static_cast<size_t>(y) * static_cast<size_t>(img.w) +
                          static_cast<size_t>(x)) * 3;
}

inline void Set(Image& img, int64_t x, int64_t y, Color c) {
  uint8_t* p = PxAt(img, x, y);
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// Pixels [x0, x1) x [y0, y1) of the image, clipped.
struct Span {
  // 64-bit, so that sums such as a coordinate plus a stroke width cannot overflow.
  int64_t x0, y0, x1, y1;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Turns inclusive bounds into a half-open span inside the image: x 0..9 on an image 5 wide gives
// [0, 5). A shape wholly outside gives an empty span.
Span ClipSpan(const Image& img, double x0, double y0, double x1, double y1) {
  auto lo = [](double v, int64_t n) {
    // Negative values and NaN become 0. Comparing as double before the cast keeps huge coordinates
    // from an undefined conversion.
    if (!(v > 0)) return int64_t{0};
    return v >= static_cast<double>(n) ? n : static_cast<int64_t>(v);
  };
  // x1, y1 are inclusive on entry.
  return {lo(std::floor(x0), img.w), lo(std::floor(y0), img.h), lo(std::floor(x1) + 1, img.w),
          lo(std::floor(y1) + 1, img.h)};
}

DPt D(Pt p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

// The run [first, last] of pixels on one row where `in` holds, for a shape whose pixels on a
// row are contiguous. [lo, hi] estimates the run (it may be off by a little); [x0, x1) is the
// row's clipped range. The ends are found with `in` itself, so the run is exact.
template <class In>
bool RowRun(In&& in, double lo, double hi, int64_t x0, int64_t x1, int64_t& first,
            int64_t& last) {
  if (x0 >= x1 || !(lo <= hi)) return false;
  auto clampX = [&](double v) {
    if (!(v > static_cast<double>(x0))) return x0;
    if (v >= static_cast<double>(x1 - 1)) return x1 - 1;
    return static_cast<int64_t>(v);
  };
  // Starts one pixel outside the estimate on both sides; the loops below then walk to the true
  // ends, so a rounding error in the estimate costs a few steps and not a wrong pixel.
  int64_t a = clampX(std::floor(lo) - 1);
  int64_t b = clampX(std::ceil(hi) + 1);
  if (in(a)) {
    while (a > x0 && in(a - 1)) --a;
  } else {
    while (a < b && !in(a + 1)) ++a;
    // No pixel of the row passed the test between the two starting points, so the run is empty.
    if (a == b) return false;
    ++a;
  }
  if (in(b)) {
    while (b + 1 < x1 && in(b + 1)) ++b;
  } else {
    while (b > a && !in(b - 1)) --b;
    // The loop stopped with b just right of the last pixel inside.
    --b;
  }
  first = a;
  last = b;
  return first <= last;
}

// An interval [lo, hi] that may be empty (lo > hi).
struct Range {
  double lo = 1;
  double hi = 0;
  bool Empty() const { return !(lo <= hi); }
  // Grows to the hull of both intervals, gap included; that suits an estimate of a run known to be
  // contiguous.
  void Join(double l, double h) {
    if (!(l <= h)) return;
    if (Empty()) {
      lo = l;
      hi = h;
    } else {
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    }
  }
};

// Calls f(y, first, last) for each row's run of image pixels whose integer coordinates lie
// within r of the closed segment p0-p1. Each row is one run, found from the segment's geometry and then checked at
// its ends with the exact distance rule.
template <class F>
void ForSegment(const Image& img, DPt p0, DPt p1, double r, F&& f) {
  // The margin of r + 1 covers rounding; rows in it that hold no pixel are dropped by RowRun.
  const Span s = ClipSpan(img, std::min(p0.x, p1.x) - r - 1, std::min(p0.y, p1.y) - r - 1,
                          std::max(p0.x, p1.x) + r + 1, std::max(p0.y, p1.y) + r + 1);
  if (s.Empty()) return;
  const double dx = p1.x - p0.x;
  const double dy = p1.y - p0.y;
  const double len2 = dx * dx + dy * dy;
  const double len = std::sqrt(len2);
  const double r2 = r * r;
  // The estimate must not miss a row that the exact test would accept, so it errs on the wide
  // side.
  const double re = r * (1 + 1e-9) + 1e-9;  // a little wider for the estimate only
  for (int64_t y = s.y0; y < s.y1; ++y) {
    const double fy = static_cast<double>(y);
    // The exact rule: squared distance to the nearest point of the segment. A segment of length 0
    // is a disc around p0.
    auto in = [&](int64_t x) {
      const double fx = static_cast<double>(x);
      double t = len2 == 0 ? 0 : ((fx - p0.x) * dx + (fy - p0.y) * dy) / len2;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = fx - (p0.x + t * dx);
      const double ey = fy - (p0.y + t * dy);
      return ex * ex + ey * ey <= r2;
    };
    Range est;
    // The round caps: the chord that each end's disc cuts from this row.
    for (const DPt& p : {p0, p1}) {
      const double oy = fy - p.y;
      if (std::abs(oy) <= re) {
        const double h = std::sqrt(std::max(re * re - oy * oy, 0.0));
        est.Join(p.x - h, p.x + h);
      }
    }
    if (len2 > 0) {
      const double oy = fy - p0.y;
      // On a horizontal segment the band covers the full length for rows within r, and the slanted
      // formula below would divide by zero.
      if (dy == 0) {
        if (std::abs(oy) <= re) est.Join(std::min(p0.x, p1.x), std::max(p0.x, p1.x));
      } else {
        // The band around a slanted line: centred where the line crosses the row, with the
        // half-width stretched by len / |dy|. At 45 degrees and r 2 that is about 2.83.
        const double xc = p0.x + oy * dx / dy;
        const double half = re * len / std::abs(dy);
        double lo = xc - half, hi = xc + half;
        if (dx == 0) {
          // A vertical segment has no end lines that cross the row, so the row is either beside
          // the segment or dropped with an empty range.
          const double t = oy * dy / len2;
          if (t < -1e-9 || t > 1 + 1e-9) lo = 1, hi = 0;
        } else {
          // The perpendiculars through both ends cut the band to the part beside the segment;
          // beyond them the caps apply.
          const double ta = p0.x - oy * dy / dx;
          const double tb = p0.x + (len2 - oy * dy) / dx;
          lo = std::max(lo, std::min(ta, tb));
          hi = std::min(hi, std::max(ta, tb));
        }
        est.Join(lo, hi);
      }
    }
    int64_t first = 0, last = 0;
    if (!RowRun(in, est.lo, est.hi, s.x0, s.x1, first, last)) continue;
    f(y, first, last);
  }
}

void FillSpan(Image& img, const Span& s, Color c) {
  if (s.Empty()) return;
  // The first row by doubling copies of its first pixel, the other rows as copies of it.
  uint8_t* first = PxAt(img, s.x0, s.y0);
  const size_t bytes = static_cast<size_t>(s.x1 - s.x0) * 3;
  first[0] = c.r;
  first[1] = c.g;
  first[2] = c.b;
  // The part copied doubles and never overlaps its source, as memcpy demands: for 5 pixels the
  // counts are 3, 6 and 3 bytes after the first 3.
  for (size_t done = 3; done < bytes;) {
    const size_t n = std::min(done, bytes - done);
    std::memcpy(first + done, first, n);
    done += n;
  }
  for (int64_t y = s.y0 + 1; y < s.y1; ++y) std::memcpy(PxAt(img, s.x0, y), first, bytes);
}

// The floor of 0.5 keeps a line of width 0 or less visible. A horizontal line on whole coordinates
// covers 1 row at width 1 and 3 rows at width 3.
double SegmentRadius(int64_t width) { return std::max(width / 2.0, 0.5); }

void Segment(Image& img, DPt p0, DPt p1, int64_t width, Color c) {
  ForSegment(img, p0, p1, SegmentRadius(width), [&](int64_t y, int64_t first, int64_t last) {
    FillSpan(img, {first, y, last + 1, y + 1}, c);
  });
}

// Every point, or the one point, as segments.
template <class F>
void ForStroke(const std::vector<Pt>& pts, F&& f) {
  // A click without a drag becomes a segment of length 0, drawn as a dot. An empty list calls f
  // not at all.
  if (pts.size() == 1) {
    f(D(pts[0]), D(pts[0]));
    return;
  }
  for (size_t i = 1; i < pts.size(); ++i) f(D(pts[i - 1]), D(pts[i]));
}


// Both corners are inclusive, so equal corners paint one pixel.
void RectFill(Image& img, Pt a, Pt b, Color c) {
  FillSpan(img, ClipSpan(img, std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                         std::max(a.y, b.y)), c);
}

// The border grows inwards from the inclusive corners: x 10..20 with width 2 paints columns 10,
// 11, 19 and 20. A border wider than half the box simply fills it.
void RectOutline(Image& img, Pt a, Pt b, int64_t width, Color c) {
  const int64_t e = std::max<int64_t>(width, 1);
  const int64_t minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const int64_t minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const Span s = ClipSpan(img, double(minX), double(minY), double(maxX), double(maxY));
  for (int64_t y = s.y0; y < s.y1; ++y) {
    // Compared with the unclipped corners, so a side beyond the image edge does not reappear as a
    // line along that edge.
    if (y < minY + e || y > maxY - e) {
      FillSpan(img, {s.x0, y, s.x1, y + 1}, c);
      continue;
    }
    const int64_t leftEnd = std::min(s.x1, minX + e);       // columns < minX + e
    const int64_t rightBegin = std::max(s.x0, maxX - e + 1);  // columns > maxX - e
    // When clipping removed the left border, leftEnd lies at or before s.x0 and the span is empty;
    // the same holds on the right.
    FillSpan(img, {s.x0, y, leftEnd, y + 1}, c);
    FillSpan(img, {rightBegin, y, s.x1, y + 1}, c);
  }
}

// The sign tells on which side of the line a-b the point lies, and 0 means on it.
double Cross(DPt a, DPt b, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

void Triangle(Image& img, DPt a, DPt b, DPt c, Color col) {
  const Span s = ClipSpan(img, std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                          std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
  for (int64_t y = s.y0; y < s.y1; ++y) {
    const double py = static_cast<double>(y) + 0.5;
    for (int64_t x = s.x0; x < s.x1; ++x) {
      // Sampled at the pixel centre.
      const double px = static_cast<double>(x) + 0.5;
      const double e1 = Cross(a, b, px, py);
      const double e2 = Cross(b, c, px, py);
      const double e3 = Cross(c, a, px, py);
      // Accepting all signs positive or all negative makes the order of the corners irrelevant.
      if ((e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0)) Set(img, x, y, col);
    }
  }
}

void Arrow(Image& img, Pt tail, Pt tip, int32_t width, Color c) {
  const ArrowHead h = HeadOf(tail, tip, width);
  // Without a usable head the arrow is drawn as a plain line.
  if (!h.ok) {
    Segment(img, D(tail), D(tip), width, c);
    return;
  }
  // The shaft ends at h.b and not at the tip, so that a wide shaft does not stick out around the
  // point.
  Segment(img, D(tail), h.b, width, c);
  Triangle(img, D(tip), h.c1, h.c2, c);
}

void Ellipse(Image& img, Pt a, Pt b, int64_t width, Color col, bool fill) {
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const double rx = (maxX - minX) / 2;
  const double ry = (maxY - minY) / 2;
  const int64_t c = std::max<int64_t>(width, 1);
  // A box with no width or height would divide by a zero radius, so it is drawn as a line.
  if (rx < 0.5 || ry < 0.5) {
    Segment(img, D(a), D(b), c, col);
    return;
  }
  const double cx = minX + rx, cy = minY + ry;
  const double irx = rx - static_cast<double>(c), iry = ry - static_cast<double>(c);
  // The outline is the ellipse minus a smaller one, inset by the width. When the inset leaves no
  // real hole, the shape is painted solid.
  const bool ring = !fill && irx > 0.5 && iry > 0.5;
  const Span s = ClipSpan(img, minX, minY, maxX, maxY);
  for (int64_t y = s.y0; y < s.y1; ++y) {
    const double py = static_cast<double>(y) + 0.5;
    const double oy = (py - cy) / ry;
    const double oy2 = oy * oy;
    if (oy2 > 1) continue;
    auto outer = [&](int64_t x) {
      const double ox = (static_cast<double>(x) + 0.5 - cx) / rx;
      return ox * ox + oy2 <= 1;
    };
    const double half = rx * std::sqrt(1 - oy2);
    int64_t first = 0, last = 0;
    // Pixel x is sampled at x + 0.5, hence the -0.5 in the estimated ends.
    if (!RowRun(outer, cx - half - 0.5, cx + half - 0.5, s.x0, s.x1, first, last)) continue;
    int64_t holeFirst = 1, holeLast = 0;
    if (ring) {
      const double iy = (py - cy) / iry;
      const double iy2 = iy * iy;
      if (iy2 < 1) {
        auto inner = [&](int64_t x) {
          const double ix = (static_cast<double>(x) + 0.5 - cx) / irx;
          // Strictly less, so a pixel exactly on the inner edge belongs to the ring.
          return ix * ix + iy2 < 1;
        };
        const double ih = irx * std::sqrt(1 - iy2);
        // Searched only within the outer run, so the two spans painted below cannot reach outside
        // the ellipse.
        if (!RowRun(inner, cx - ih - 0.5, cx + ih - 0.5, first, last + 1, holeFirst, holeLast)) {
          holeFirst = 1;
          holeLast = 0;
        }
      }
    }
    if (holeFirst > holeLast) {
      FillSpan(img, {first, y, last + 1, y + 1}, col);
    } else {
      FillSpan(img, {first, y, holeFirst, y + 1}, col);
      FillSpan(img, {holeLast + 1, y, last + 1, y + 1}, col);
    }
  }
}

void Balloon(Image& img, Pt a, Pt b, int64_t width, Color c, bool fill) {
  const int64_t minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const int64_t minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const Pt lo{static_cast<int32_t>(minX), static_cast<int32_t>(minY)};
  const Pt hi{static_cast<int32_t>(maxX), static_cast<int32_t>(maxY)};
  if (fill) {
    RectFill(img, lo, hi, c);
  } else {
    RectOutline(img, lo, hi, width, c);
  }
  const int64_t bw = maxX - minX;
  // Offset and width of the tail follow the box width: 80 gives 13 and 10. A box of 8 starts from
  // 6 and 6, and the offset is then cut to 2 so that the tail ends at the right side.
  int64_t o = bw < 42 ? 6 : bw / 6;
  int64_t t = bw < 56 ? 6 : bw / 8;
  t = std::max<int64_t>(std::min<int64_t>(t, std::max<int64_t>(bw, 1)), 1);
  o = std::min(o, bw - t);
  // At width 0 the offset comes out as -1, because the tail is at least 1 wide; the floor of 0
  // keeps it from starting left of the box.
  const double tx = static_cast<double>(minX + std::max<int64_t>(o, 0));
  const double len = static_cast<double>(BalloonTail(a, b));
  const double y = static_cast<double>(maxY);
  // The tail hangs below the box with its point straight under its left end.
  Triangle(img, {tx, y}, {tx + static_cast<double>(t), y}, {tx, y + len}, c);
}

// Collects the stroke in a bitmap first and blends afterwards, so that pixels shared by
// neighbouring segments are tinted once and joints do not show darker.
void MarkerStroke(Image& img, const std::vector<Pt>& pts, int64_t width, Color c) {
  const double r = 2.0 * static_cast<double>(std::max<int64_t>(width, 1));
  const PtBounds b = BoundsOfPts(pts);
  // Uses the same r + 1 margin as ForSegment, over the bounds of all points, so the runs reported
  // below fall inside the bitmap.
  const Span s = ClipSpan(img, b.minX - r - 1, b.minY - r - 1, b.maxX + r + 1, b.maxY + r + 1);
  if (s.Empty()) return;
  const int64_t mw = s.x1 - s.x0;
  std::vector<uint64_t> bits((static_cast<size_t>(mw * (s.y1 - s.y0)) + 63) / 64, 0);
  ForStroke(pts, [&](DPt p0, DPt p1) {
    ForSegment(img, p0, p1, r, [&](int64_t y, int64_t first, int64_t last) {
      for (int64_t x = first; x <= last; ++x) {
        const size_t i = static_cast<size_t>((y - s.y0) * mw + (x - s.x0));
        bits[i / 64] |= uint64_t{1} << (i % 64);
      }
    });
  });
  for (size_t word = 0; word < bits.size(); ++word) {
    // Clearing the lowest set bit on each round visits just the marked pixels; the bit number is
    // then turned back into column and row.
    for (uint64_t set = bits[word]; set != 0; set &= set - 1) {
      const auto i = static_cast<int64_t>(word * 64 + static_cast<size_t>(std::countr_zero(set)));
      uint8_t* p = PxAt(img, s.x0 + i % mw, s.y0 + i / mw);
      // A fixed mix of 145 parts image and 110 parts colour: black over white gives 145, white
      // over black gives 110.
      p[0] = static_cast<uint8_t>((p[0] * 145 + c.r * 110) / 255);
      p[1] = static_cast<uint8_t>((p[1] * 145 + c.g * 110) / 255);
      p[2] = static_cast<uint8_t>((p[2] * 145 + c.b * 110) / 255);
    }
  }
}

// A shape sampled at pixel centres over its defining points' bounds plus a margin of one
// column and row before and two after, clipped to the image; `cut*` tell which sides the
// image edge cut off.
struct ShapeMask {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool cutL = false, cutT = false, cutR = false, cutB = false;
  std::vector<uint8_t> in;
  int64_t W() const { return x1 - x0; }
  int64_t H() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// The mask's rectangle and cut-off sides; `fillRow(py, row, x0, x1)` then marks the cells of
// one mask row (pixel-centre row py, image columns x0 .. x1 - 1) that lie inside the shape.
template <class FillRow>
ShapeMask MakeMask(const Image& img, double minX, double minY, double maxX, double maxY,
                   FillRow&& fillRow) {
  ShapeMask m;
  const Span s = ClipSpan(img, minX - 1, minY - 1, maxX + 1, maxY + 1);
  m.x0 = s.x0;
  m.y0 = s.y0;
  m.x1 = s.x1;
  m.y1 = s.y1;
  if (m.Empty()) return m;
  // Sampled at pixel centres, the shape covers columns minX .. maxX - 1 at most. A side is cut
  // off only when the image edge drops one of those, not when it merely drops the margin: a
  // shape at the first column (where growth on the left puts it) keeps its outline there.
  m.cutL = static_cast<double>(m.x0) > minX;
  m.cutT = static_cast<double>(m.y0) > minY;
  m.cutR = static_cast<double>(m.x1) < maxX;
  m.cutB = static_cast<double>(m.y1) < maxY;
  // Starts as all outside, so fillRow needs to write only the cells that are inside.
  m.in.assign(static_cast<size_t>(m.W() * m.H()), 0);
  for (int64_t y = m.y0; y < m.y1; ++y) {
    fillRow(static_cast<double>(y) + 0.5, m.in.data() + static_cast<size_t>((y - m.y0) * m.W()),
            m.x0, m.x1);
  }
  return m;
}

void PaintMask(Image& img, const ShapeMask& m, int64_t width, Color c, bool fill) {
  if (m.Empty()) return;
  const int64_t mw = m.W(), mh = m.H();
  if (fill) {
    for (int64_t y = 0; y < mh; ++y) {
      const uint8_t* in = m.in.data() + y * mw;
      for (int64_t x = 0; x < mw;) {
        if (!in[x]) {
          ++x;
          continue;
        }
        int64_t end = x + 1;
        while (end < mw && in[end]) ++end;
        FillSpan(img, {m.x0 + x, m.y0 + y, m.x0 + end, m.y0 + y + 1}, c);
        x = end;
      }
    }
    return;
  }
  // Chamfer distance from the outside of the shape (3 a side step, 4 a diagonal one), in a
  // buffer with a border of one cell that stands for what lies beyond the mask: inside where
  // the image edge cut the shape off, outside elsewhere.
  const int64_t pw = mw + 2, ph = mh + 2;
  std::vector<int32_t> d(static_cast<size_t>(pw * ph), 0);
  // A cut side counts as far inside, so no outline is drawn along the image edge where the shape
  // really goes on.
  const int32_t top = m.cutT ? kFar : 0, bottom = m.cutB ? kFar : 0;
  const int32_t left = m.cutL ? kFar : 0, right = m.cutR ? kFar : 0;
  std::fill(d.begin(), d.begin() + pw, top);
  std::fill(d.end() - pw, d.end(), bottom);
  // Corners lie beyond two sides: inside when either was cut off.
  d[0] = std::max(top, left);
  d[static_cast<size_t>(pw - 1)] = std::max(top, right);
  d[static_cast<size_t>((ph - 1) * pw)] = std::max(bottom, left);
  d[static_cast<size_t>(ph * pw - 1)] = std::max(bottom, right);
  for (int64_t y = 0; y < mh; ++y) {
    int32_t* row = d.data() + (y + 1) * pw;
    const uint8_t* in = m.in.data() + y * mw;
    row[0] = left;
    row[mw + 1] = right;
    for (int64_t x = 0; x < mw; ++x) row[x + 1] = in[x] ? kFar : 0;
  }
  // Cells outside the shape hold 0 and stay 0 under the minimum, so no test is needed.
  for (int64_t y = 1; y <= mh; ++y) {
    int32_t* row = d.data() + y * pw;
    const int32_t* up = row - pw;
    for (int64_t x = 1; x <= mw; ++x) {
      int32_t v = row[x];
      v = std::min(v, row[x - 1] + 3);
      v = std::min(v, up[x] + 3);
      v = std::min(v, up[x - 1] + 4);
      v = std::min(v, up[x + 1] + 4);
      row[x] = v;
    }
  }
  for (int64_t y = mh; y >= 1; --y) {
    int32_t* row = d.data() + y * pw;
    const int32_t* down = row + pw;
    for (int64_t x = mw; x >= 1; --x) {
      int32_t v = row[x];
      v = std::min(v, row[x + 1] + 3);
      v = std::min(v, down[x] + 3);
      v = std::min(v, down[x + 1] + 4);
      v = std::min(v, down[x - 1] + 4);
      row[x] = v;
    }
  }
  // One pixel of width is 3 distance units. Width 1 paints cells with an outside cell beside them
  // (3) but not those touching the outside only at a corner (4); width 2 paints 3, 4 and 6.
  const int64_t band = 3 * std::max<int64_t>(width, 1);
  for (int64_t y = 0; y < mh; ++y) {
    const int32_t* row = d.data() + (y + 1) * pw + 1;
    for (int64_t x = 0; x < mw; ++x) {
      // A distance of 0 is outside the shape, so the outline grows inwards only.
      if (row[x] > 0 && row[x] <= band) Set(img, m.x0 + x, m.y0 + y, c);
    }
  }
}

void PolyShape(Image& img, const std::vector<DPt>& v, int64_t width, Color c, bool fill) {
  // Fewer than three corners enclose no area.
  if (v.size() < 3) return;
  double minX = v[0].x, minY = v[0].y, maxX = v[0].x, maxY = v[0].y;
  for (const DPt& p : v) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  std::vector<double> cross;
  const ShapeMask m = MakeMask(img, minX, minY, maxX, maxY, [&](double py, uint8_t* row,
                                                                int64_t x0, int64_t x1) {
    // Where each edge that spans this row crosses it; a cell is inside when an odd number of
    // crossings lie to its right (even-odd rule).
    cross.clear();
    // j trails k by one and starts at the last corner, which closes the outline.
    for (size_t k = 0, j = v.size() - 1; k < v.size(); j = k++) {
      // The half-open test counts a corner lying exactly on the row once for the two edges passing
      // through it. It also skips horizontal edges, whose division below would be by zero.
      if ((py < v[k].y) != (py < v[j].y)) {
        cross.push_back((py - v[k].y) * (v[j].x - v[k].x) / (v[j].y - v[k].y) + v[k].x);
      }
    }
    if (cross.empty()) return;
    std::sort(cross.begin(), cross.end());
    // Walking right, a cell passes the crossings at or left of its centre; it is inside while
    // the number still to its right is odd.
    const size_t n = cross.size();
    size_t passed = 0;
    int64_t x = x0;
    while (x < x1) {
      while (passed < n && cross[passed] <= static_cast<double>(x) + 0.5) ++passed;
      // The first cell whose centre reaches the next crossing ends this run.
      int64_t end = x1;
      if (passed < n) {
        const double c = cross[passed];
        // With crossings at 2.5 and 6.2, the first run ends at cell 2, whose centre is 2.5, and
        // the inside run covers cells 2 to 5. The two loops after this correct a rounding slip.
        int64_t e = static_cast<int64_t>(std::clamp(std::ceil(c - 0.5), double(x), double(x1)));
        while (e > x && static_cast<double>(e - 1) + 0.5 >= c) --e;
        while (e < x1 && static_cast<double>(e) + 0.5 < c) ++e;
        // Moves on by at least one cell, so the loop is sure to end.
        end = std::max(e, x + 1);
      }
      if ((n - passed) % 2 == 1) std::fill(row + (x - x0), row + (end - x0), uint8_t{1});
      x = end;
    }
  });
  PaintMask(img, m, width, c, fill);
}

void TriangleShape(Image& img, Pt a, Pt b, int64_t width, Color c, bool fill) {
  // Too flat to enclose anything worth outlining, so the drag is drawn as a line. The differences
  // are taken in 64 bits, as two int32 values can lie further apart than int32 holds.
  if (std::abs(int64_t{b.x} - a.x) < 2 || std::abs(int64_t{b.y} - a.y) < 2) {
    Segment(img, D(a), D(b), std::max<int64_t>(width, 1), c);
    return;
  }
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const double apexX = static_cast<double>((int64_t{a.x} + b.x) / 2);
  // The apex is at the top whichever way the box was dragged.
  PolyShape(img, {{apexX, minY}, {maxX, maxY}, {minX, maxY}}, width, c, fill);
}

void PolygonShape(Image& img, Pt a, Pt b, int64_t width, Color c, bool fill) {
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  if (maxX - minX < 2 || maxY - minY < 2) {
    Segment(img, D(a), D(b), std::max<int64_t>(width, 1), c);
    return;
  }
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const double rx = (maxX - minX) / 2, ry = (maxY - minY) / 2;
  std::vector<DPt> v;
  // Steps of 2 up to 10 give six corners, 60 degrees apart. i = 0 gives -90 degrees, which is the
  // top because y grows downwards.
  for (int i = 0; i <= 10; i += 2) {
    const double th = (i / 6.0 - 0.5) * kPi;
    v.push_back({Nearest(cx + rx * std::cos(th)), Nearest(cy + ry * std::sin(th))});
  }
  PolyShape(img, v, width, c, fill);
}

void CloudShape(Image& img, Pt a, Pt b, int64_t width, Color c, bool fill) {
  const double minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
  const double minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
  const double bw = maxX - minX, bh = maxY - minY;
  if (bw < 4 || bh < 4) {
    Segment(img, D(a), D(b), std::max<int64_t>(width, 1), c);
    return;
  }
  struct Lobe {
    double cx, cy, rx, ry;
  };
  // Centres and radii as fractions of the box: in a box of 100 by 100 at the origin the first lobe
  // has its centre at (50, 70) and radii 50 and 29. The lobes stay within the box, as the mask's
  // bounds require.
  static constexpr Lobe kUnits[] = {
      {0.5, 0.7, 0.5, 0.29}, {0.27, 0.56, 0.23, 0.28}, {0.5, 0.36, 0.28, 0.33},
      {0.76, 0.55, 0.24, 0.3}};
  Lobe lobes[4];
  for (int i = 0; i < 4; ++i) {
    lobes[i] = {minX + kUnits[i].cx * bw, minY + kUnits[i].cy * bh, kUnits[i].rx * bw,
                kUnits[i].ry * bh};
  }
  const ShapeMask m = MakeMask(img, minX, minY, maxX, maxY, [&](double py, uint8_t* row,
                                                                int64_t x0, int64_t x1) {
    for (const Lobe& l : lobes) {
      const double oy = (py - l.cy) / l.ry;
      const double oy2 = oy * oy;
      if (oy2 > 1) continue;
      auto in = [&](int64_t x) {
        const double ox = (static_cast<double>(x) + 0.5 - l.cx) / l.rx;
        return ox * ox + oy2 <= 1;
      };
      const double half = l.rx * std::sqrt(1 - oy2);
      int64_t first = 0, last = 0;
      if (!RowRun(in, l.cx - half - 0.5, l.cx + half - 0.5, x0, x1, first, last)) continue;
      // Lobes are joined by writing 1 over 1, so their overlaps leave no lines inside the outline.
      std::fill(row + (first - x0), row + (last - x0) + 1, uint8_t{1});
    }
  });
  PaintMask(img, m, width, c, fill);
}

void Mosaic(Image& img, Pt a, Pt b, int64_t width) {
  // A width below 1 leaves the cell size to MosaicCell, which works from the image size.
  int64_t cell = width < 1 ? MosaicCell(img.w, img.h) : width;
  if (cell < 3) cell = 2;
  const int64_t x0 = std::clamp<int64_t>(std::min(a.x, b.x), 0, img.w);
  // The corner is inclusive, hence the + 1, done in 64 bits so that it cannot overflow.
  const int64_t x1 = std::clamp<int64_t>(int64_t{std::max(a.x, b.x)} + 1, 0, img.w);
  const int64_t y0 = std::clamp<int64_t>(std::min(a.y, b.y), 0, img.h);
  const int64_t y1 = std::clamp<int64_t>(int64_t{std::max(a.y, b.y)} + 1, 0, img.h);
  for (int64_t ty = y0; ty < y1; ty += cell) {
    // Cells start at the clipped corner and the last ones may be smaller: columns 0..9 with a cell
    // of 4 split into 0..3, 4..7 and 8..9.
    const int64_t ty1 = std::min(ty + cell, y1);
    for (int64_t tx = x0; tx < x1; tx += cell) {
      const int64_t tx1 = std::min(tx + cell, x1);
      uint64_t sum[3] = {0, 0, 0};
      for (int64_t y = ty; y < ty1; ++y) {
        const uint8_t* p = PxAt(img, tx, y);
        for (int64_t x = tx; x < tx1; ++x, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      // At least 1, since both loops run only while the cell has a pixel left.
      const uint64_t n = static_cast<uint64_t>((ty1 - ty) * (tx1 - tx));
      const Color mean{static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n),
                       static_cast<uint8_t>(sum[2] / n)};
      FillSpan(img, {tx, ty, tx1, ty1}, mean);
    }
  }
}

void EraseStroke(Image& img, const std::vector<Pt>& pts, int64_t width, const Image* clean) {
  // Pixels are copied from the same offset in both images, so a clean image of another size cannot
  // be used and the stroke does nothing.
  if (!clean || !clean->Valid() || clean->w != img.w || clean->h != img.h || pts.empty()) return;
  const double r = static_cast<double>(std::max<int64_t>(width, 1)) / 2 + 0.5;
  ForStroke(pts, [&](DPt p0, DPt p1) {
    ForSegment(img, p0, p1, r, [&](int64_t y, int64_t first, int64_t last) {
      const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.w) +
                        static_cast<size_t>(first)) * 3;
      // Copies whole runs from the unmarked image. Overlapping segments copy the same bytes again,
      // which changes nothing.
      std::memcpy(img.px.data() + i, clean->px.data() + i, static_cast<size_t>(last - first + 1) * 3);
    });
  });
}

void Text(Image& img, const Op& op, const TextRaster& raster) {
  if (op.pts.empty() || op.text.empty() || !raster) return;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> mask;
  if (!RasterText(raster, op.text, op.textPx, w, h, mask)) return;
  const int64_t ax = op.pts[0].x, ay = op.pts[0].y;
  // Clips the mask to the image: a text starting at x -5 begins with mask column 5.
  const int64_t j0 = std::max<int64_t>(0, -ax), j1 = std::min<int64_t>(w, img.w - ax);
  const int64_t i0 = std::max<int64_t>(0, -ay), i1 = std::min<int64_t>(h, img.h - ay);
  const Color c = op.color;
  for (int64_t i = i0; i < i1; ++i) {
    for (int64_t j = j0; j < j1; ++j) {
      const unsigned a = mask[static_cast<size_t>(i * w + j)];
      if (a == 0) continue;
      uint8_t* p = PxAt(img, ax + j, ay + i);
      // The formula below gives the same result for 0 and 255; the two shortcuts only save work.
      if (a == 255) {
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        continue;
      }
      p[0] = static_cast<uint8_t>(((255 - a) * p[0] + a * c.r) / 255);
      p[1] = static_cast<uint8_t>(((255 - a) * p[1] + a * c.g) / 255);
      p[2] = static_cast<uint8_t>(((255 - a) * p[2] + a * c.b) / 255);
    }
  }
}

// Draws the op as it stands, without any canvas change.
void Draw(Image& img, const Op& op, const TextRaster& raster, const Image* clean) {
  const auto& p = op.pts;
  // Tools defined by two corners draw nothing when a point is missing.
  const bool two = p.size() >= 2;
  const int64_t w = op.width;
  switch (op.tool) {
    case Tool::pen:
      ForStroke(p, [&](DPt a, DPt b) { Segment(img, a, b, w, op.color); });
      break;
    case Tool::rect:
      if (!two) break;
      if (op.fill) {
        RectFill(img, p[0], p[1], op.color);
      } else {
        RectOutline(img, p[0], p[1], w, op.color);
      }
      break;
    case Tool::arrow:
      if (two) Arrow(img, p[0], p[1], op.width, op.color);
      break;
    case Tool::text:
      Text(img, op, raster);
      break;
    case Tool::mosaic:
      if (two) Mosaic(img, p[0], p[1], w);
      break;
    case Tool::ellipse:
      if (two) Ellipse(img, p[0], p[1], w, op.color, op.fill);
      break;
    case Tool::balloon:
      if (two) Balloon(img, p[0], p[1], w, op.color, op.fill);
      break;
    case Tool::line:
      if (two) Segment(img, D(p[0]), D(p[1]), w, op.color);
      break;
    case Tool::marker:
      if (!p.empty()) MarkerStroke(img, p, w, op.color);
      break;
    case Tool::eraser:
      EraseStroke(img, p, w, clean);
      break;
    case Tool::triangle:
      if (two) TriangleShape(img, p[0], p[1], w, op.color, op.fill);
      break;
    case Tool::cloud:
      if (two) CloudShape(img, p[0], p[1], w, op.color, op.fill);
      break;
    case Tool::polygon:
      if (two) PolygonShape(img, p[0], p[1], w, op.color, op.fill);
      break;
    case Tool::redact:
      // Painted solid black, whatever the op's colour and fill say.
      if (two) RectFill(img, p[0], p[1], {0, 0, 0});
      break;
    default:
      break;
  }
}

// A mark whose working memory cannot be had is left out rather than failing the caller.
void DrawOrSkip(Image& img, const Op& op, const TextRaster& raster, const Image* clean) {
  try {
    // Pixels shared with another image (the document's base, a snapshot being encoded)
    // become this image's own once, here, and not at some pixel in the middle of a mark.
    img.px.data();
    Draw(img, op, raster, clean);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

// Answers the canvas change that really took place, so that a caller can move its own coordinates
// along with the image. An invalid image is left alone and reported as unchanged.
Frame Apply(Image& img, const Op& op, const TextRaster& raster, const Image* clean) {
  const Frame none{0, 0, img.w, img.h, false};
  if (!img.Valid()) return none;
  const Frame f = FrameOf(img.w, img.h, op, raster);
  if (f.changed) {
    Reframe(img, f);
    // Reframe's success is judged by the resulting size. On failure the points are drawn
    // unshifted, because the old origin still holds, and a crop has no effect.
    if (img.w != f.w || img.h != f.h) {
      // The larger canvas could not be had: draw clipped, as for a refused growth.
      if (op.tool != Tool::crop) DrawOrSkip(img, op, raster, clean);
      return none;
    }
  }
  // A crop changes the canvas and has nothing to draw.
  if (op.tool == Tool::crop) return f;
  if (f.dx != 0 || f.dy != 0) {
    // Works on a copy, as the caller's op keeps its coordinates. With dx 5, a point at x -5 lands
    // in column 0 of the grown canvas.
    Op moved = op;
    for (Pt& q : moved.pts) q = {Sat(int64_t{q.x} + f.dx), Sat(int64_t{q.y} + f.dy)};
    DrawOrSkip(img, moved, raster, clean);
  } else {
    DrawOrSkip(img, op, raster, clean);
  }
  return f;
}

}  // namespace zibedit
