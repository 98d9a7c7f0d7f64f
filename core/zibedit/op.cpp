/*
 * Works out where an annotation lands without drawing it. Extent gives the box an op covers;
 * FrameOf turns the part of that box beyond the image into canvas growth, or a crop's two points
 * into a smaller canvas; Affects combines both to tell whether an op matters at all. Text has no
 * size of its own, so it comes from the op's stored textW and textH or else from the rasteriser.
 * Sums are mostly done in 64 bits and saturated at the end, so extreme coordinates do not wrap.
 */
#include "op.h"

#include <algorithm>
#include <cmath>

#include "geom_detail.h"

namespace zibedit {
namespace {

using namespace detail;

// Bit n stands for the tool with enum value n, so renumbering the tools means redoing both masks.
constexpr uint32_t kGrowMask = 0x779E;
// Growing tools without text: shapes that cover or grow the image.
constexpr uint32_t kShapeMask = 0x778E;

// The range test comes before the shift, because shifting a 32-bit value by 32 or more is
// undefined.
bool InMask(Tool t, uint32_t mask) {
  const auto n = static_cast<uint32_t>(t);
  return n <= 15 && ((mask >> n) & 1u) != 0;
}

// floor(max(w / 2, 0.5)): how far a thick segment reaches past its points.
int64_t HalfWidth(int64_t w) { return static_cast<int64_t>(std::floor(std::max(w / 2.0, 0.5))); }

// Stroke tools are drawn from a single point too.
bool Stroke(Tool t) { return t == Tool::pen || t == Tool::marker || t == Tool::eraser; }

bool Meets(const Box& e, int32_t w, int32_t h) {
  return e.x1 > 0 && e.y1 > 0 && e.x0 < w && e.y0 < h;
}

}  // namespace

bool Grows(Tool t) { return InMask(t, kGrowMask); }

bool Selectable(Tool t) {
  return static_cast<uint32_t>(t) <= 15 && t != Tool::none && t != Tool::crop &&
         t != Tool::eraser;
}

// A stored size wins and the rasteriser is not called. On failure w and h keep the caller's
// values.
bool TextSize(const Op& op, const TextRaster& raster, int32_t& w, int32_t& h) {
  if (op.textW >= 1 && op.textH >= 1) {
    w = op.textW;
    h = op.textH;
    return true;
  }
  if (op.text.empty()) return false;
  std::vector<uint8_t> mask;
  return RasterText(raster, op.text, op.textPx, w, h, mask);
}

// Once stamped, the op is measured without the rasteriser. An existing size is never refreshed
// here, so code that changes the text or textPx has to reset textW or textH first.
void StampTextSize(Op& op, const TextRaster& raster) {
  if (op.tool != Tool::text || op.text.empty()) return;
  if (op.textW >= 1 && op.textH >= 1) return;
  int32_t w = 0, h = 0;
  std::vector<uint8_t> mask;
  if (!RasterText(raster, op.text, op.textPx, w, h, mask)) return;
  op.textW = w;
  op.textH = h;
}

// An empty box means nothing to place: no points, text that cannot be measured, or a two-point
// shape with only one point.
Box Extent(const Op& op, const TextRaster& raster) {
  if (op.pts.empty()) return {};
  if (op.tool == Tool::text) {
    int32_t w = 0, h = 0;
    if (op.text.empty() || !TextSize(op, raster, w, h)) return {};
    const Pt a = op.pts[0];
    return SatBox(a.x, a.y, int64_t{a.x} + w, int64_t{a.y} + h);
  }
  if (!Stroke(op.tool) && op.pts.size() < 2) return {};

  const PtBounds b = BoundsOfPts(op.pts);
  const int64_t w = op.width;
  const int64_t w1 = std::max<int64_t>(w, 1);
  const int64_t spanX = b.maxX - b.minX;
  const int64_t spanY = b.maxY - b.minY;
  int64_t m = 0;
  int64_t tail = 0;
  switch (op.tool) {
    case Tool::pen:
    case Tool::line:
      // Width 5 reaches 2 pixels to each side, so a level line on row 10 covers rows 8 to 12.
      m = HalfWidth(w);
      break;
    case Tool::marker:
      m = 2 * w1;
      break;
    case Tool::eraser:
      m = static_cast<int64_t>(std::ceil(w1 / 2.0 + 0.5));
      break;
    case Tool::ellipse:
      // With a real area the shape stays inside the box of its points; a flat one needs the margin
      // of a thick segment. The cases below differ only in the span that counts as flat.
      m = spanX > 0 && spanY > 0 ? 0 : HalfWidth(w1);
      break;
    case Tool::triangle:
    case Tool::polygon:
      m = spanX > 1 && spanY > 1 ? 0 : HalfWidth(w1);
      break;
    case Tool::cloud:
      m = spanX > 3 && spanY > 3 ? 0 : HalfWidth(w1);
      break;
    case Tool::balloon:
      tail = BalloonTail(op.pts[0], op.pts[1]);
      break;
    case Tool::arrow: {
      const ArrowHead a = HeadOf(op.pts[0], op.pts[1], op.width);
      if (!a.ok) {
        m = HalfWidth(w);
        break;
      }
      const Pt p0 = op.pts[0], p1 = op.pts[1];
      // Only the shaft, from the tail to the base centre, has thickness; the tip and base corners
      // count as bare points. Tail (0, 0), tip (100, 0) and width 4 give a head of 24, base
      // corners at (76, 12) and (76, -12), and the box (-2, -12, 101, 13).
      const double s = static_cast<double>(HalfWidth(w));
      const double x0 = std::min({std::min(a.b.x, double(p0.x)) - s, double(p1.x), a.c1.x, a.c2.x});
      const double x1 = std::max({std::max(a.b.x, double(p0.x)) + s, double(p1.x), a.c1.x, a.c2.x});
      const double y0 = std::min({std::min(a.b.y, double(p0.y)) - s, double(p1.y), a.c1.y, a.c2.y});
      const double y1 = std::max({std::max(a.b.y, double(p0.y)) + s, double(p1.y), a.c1.y, a.c2.y});
      return {Sat(x0), Sat(y0), Sat(x1 + 1), Sat(y1 + 1)};
    }
    default:
      break;
  }
  // The extra 1 turns the last covered pixel into a half-open edge.
  return SatBox(b.minX - m, b.minY - m, b.maxX + m + 1, b.maxY + tail + m + 1);
}

Frame FrameOf(int32_t w, int32_t h, const Op& op, const TextRaster& raster) {
  const Frame none{0, 0, w, h, false};
  if (static_cast<uint32_t>(op.tool) > 14) return none;
  if (Grows(op.tool)) {
    const Box e = Extent(op, raster);
    if (e.Empty()) return none;
    if (e.x0 >= 0 && e.y0 >= 0 && e.x1 <= w && e.y1 <= h) return none;
    // Overhang to the left or above makes these negative, and the content then shifts by the
    // opposite amount: a box from x = -5 on an image 100 wide gives dx = 5 and a width of 105.
    const int64_t left = std::min<int64_t>(e.x0, 0);
    const int64_t top = std::min<int64_t>(e.y0, 0);
    const int64_t nw = std::max<int64_t>(w, e.x1) - left;
    const int64_t nh = std::max<int64_t>(h, e.y1) - top;
    // The sides are tested before the area, so the product is formed only from sides within the
    // limit. A canvas too large leaves the frame unchanged.
    if (nw > kMaxCanvasSide || nh > kMaxCanvasSide || nw * nh > kMaxCanvasArea) return none;
    return {static_cast<int32_t>(-left), static_cast<int32_t>(-top), static_cast<int32_t>(nw),
            static_cast<int32_t>(nh), true};
  }
  if (op.tool == Tool::crop) {
    if (op.pts.size() < 2) return none;
    const Pt a = op.pts[0], b = op.pts[1];
    const int64_t cw = std::max(w, 0);
    const int64_t ch = std::max(h, 0);
    const int64_t left = std::clamp<int64_t>(std::min(a.x, b.x), 0, cw);
    // Both crop points are inside the result, hence the 1: columns 10 to 17 make 8, the smallest
    // size accepted below.
    const int64_t right = std::clamp<int64_t>(int64_t{std::max(a.x, b.x)} + 1, 0, cw);
    const int64_t top = std::clamp<int64_t>(std::min(a.y, b.y), 0, ch);
    const int64_t bottom = std::clamp<int64_t>(int64_t{std::max(a.y, b.y)} + 1, 0, ch);
    if (right - left < 8 || bottom - top < 8) return none;
    if (left == 0 && top == 0 && right == cw && bottom == ch) return none;
    return {static_cast<int32_t>(-left), static_cast<int32_t>(-top),
            static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top), true};
  }
  return none;
}

bool Affects(const Image& img, const Op& op, const TextRaster& raster) {
  if (op.pts.empty() || !img.Valid()) return false;
  if (InMask(op.tool, kShapeMask)) {
    const Box e = Extent(op, raster);
    if (e.Empty()) return false;
    if (Meets(e, img.w, img.h)) return true;
    // A shape wholly off the image still counts if the canvas grows to reach it, but not when the
    // size limits refuse that.
    return FrameOf(img.w, img.h, op, raster).changed;
  }
  if (op.tool == Tool::text) {
    int32_t w = 0, h = 0;
    return !op.text.empty() && TextSize(op, raster, w, h);
  }
  if (op.tool == Tool::crop) return FrameOf(img.w, img.h, op, raster).changed;
  // The tools left here cannot grow the canvas, so they must overlap the image.
  const Box e = Extent(op, raster);
  return !e.Empty() && Meets(e, img.w, img.h);
}

Box Bounds(const Image& img, const Op& op, const TextRaster& raster) {
  if (op.pts.empty() || !img.Valid()) return {};
  const int64_t W = img.w, H = img.h;
  if (op.tool == Tool::crop) return SatBox(0, 0, W, H);
  PtBounds b = BoundsOfPts(op.pts);
  const int64_t w = op.width;
  int64_t v = w + 2;
  if (op.tool == Tool::marker) {
    v = 4 * w + 2;
  } else if (op.tool == Tool::arrow) {
    // The head's full length, 4 * max(w, 2) + 8, plus the width and 2 spare pixels: 30 for width
    // 4.
    v = w + 4 * std::max<int64_t>(w, 2) + 10;
  } else if (op.tool == Tool::text) {
    v = 1;
    int32_t tw = 0, th = 0;
    std::vector<uint8_t> mask;
    // Measured afresh, not taken from textW and textH; if that fails, the box stays around the
    // points.
    if (RasterText(raster, op.text, op.textPx, tw, th, mask)) {
      b.maxX = b.minX + tw;
      b.maxY = b.minY + th;
    }
  }
  if (op.tool == Tool::balloon && op.pts.size() >= 2) b.maxY += BalloonTail(op.pts[0], op.pts[1]);
  return SatBox(std::clamp<int64_t>(b.minX - v, 0, W), std::clamp<int64_t>(b.minY - v, 0, H),
                std::clamp<int64_t>(b.maxX + v + 1, 0, W), std::clamp<int64_t>(b.maxY + v + 1, 0, H));
}

// Carries the keep box along with the content: columns 20 to 60 under dx = -30 become 0 to 30. A
// box pushed off the canvas becomes the zero box, meaning no box.
Box KeepAfter(const Box& box, const Frame& frame) {
  if (!frame.changed) return box;
  const int64_t w = std::max(frame.w, 0), h = std::max(frame.h, 0);
  const Box r = SatBox(std::clamp<int64_t>(int64_t{box.x0} + frame.dx, 0, w),
                       std::clamp<int64_t>(int64_t{box.y0} + frame.dy, 0, h),
                       std::clamp<int64_t>(int64_t{box.x1} + frame.dx, 0, w),
                       std::clamp<int64_t>(int64_t{box.y1} + frame.dy, 0, h));
  return r.Empty() ? Box{} : r;
}

}  // namespace zibedit
