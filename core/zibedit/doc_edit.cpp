// Hit test and edits of existing marks: move, nudge, resize, recolour, new text, removal.
#include <zibedit/doc.h>

#include <zibedit/draw.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zibedit {
namespace {

// Held as int64 so that sums of two coordinates are compared with the limits before they are
// narrowed.
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// Saturates instead of wrapping: 2147483647 + 4, summed in 64 bits by the caller, gives 2147483647
// and not a negative coordinate.
int32_t ClampInt(int64_t v) { return static_cast<int32_t>(std::clamp(v, kIntMin, kIntMax)); }

// Halves away from zero, kept inside int32.
int32_t NearestInt(double v) {
  // NaN is the one value unequal to itself; it must be caught here because it would pass both
  // range tests and reach the cast.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  // The limits are tested in double, since casting a double outside the int32 range is undefined.
  if (r <= static_cast<double>(kIntMin)) return static_cast<int32_t>(kIntMin);
  if (r >= static_cast<double>(kIntMax)) return static_cast<int32_t>(kIntMax);
  return static_cast<int32_t>(r);
}

// Tools picked by distance to their line in HitTest; the others are picked by their extent box.
bool StrokeTool(Tool t) {
  return t == Tool::pen || t == Tool::line || t == Tool::arrow || t == Tool::marker;
}

// An empty string counts as blank too, because all_of is true on an empty range.
bool Blank(const std::wstring& text) {
  return std::all_of(text.begin(), text.end(),
                     [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; });
}

// Stays squared to save the root, so callers compare it with a squared radius.
double Dist2(double ax, double ay, double bx, double by) {
  const double dx = ax - bx, dy = ay - by;
  return dx * dx + dy * dy;
}

// SetText and ScaledOp zero both sizes before StampTextSize, so a value below 1 afterwards means
// the text got no usable size.
bool Measured(const Op& op) { return op.textW >= 1 && op.textH >= 1; }

}  // namespace

// Projects p on the line and clamps the foot to the segment. For a (0,0), b (10,0): p (5,3) gives
// t 0.5 and 9; p (13,4) gives t 1.3, clamped to 1, and 9 + 16 = 25. With a equal to b, t stays 0
// and the distance is to a.
double SegDist2(Pt p, Pt a, Pt b) {
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = 0;
  if (len2 != 0) t = ((static_cast<double>(p.x) - a.x) * dx + (static_cast<double>(p.y) - a.y) * dy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  return Dist2(p.x, p.y, a.x + t * dx, a.y + t * dy);
}

// Sorts the corners, then widens a short side at its right or bottom end: (10,10)-(6,11) becomes x
// 6..10 and y 10..14.
Box FixBox(Box b) {
  Box out;
  out.x0 = std::min(b.x0, b.x1);
  out.x1 = std::max(b.x0, b.x1);
  out.y0 = std::min(b.y0, b.y1);
  out.y1 = std::max(b.y0, b.y1);
  if (static_cast<int64_t>(out.x1) - out.x0 < 4) out.x1 = ClampInt(static_cast<int64_t>(out.x0) + 4);
  if (static_cast<int64_t>(out.y1) - out.y0 < 4) out.y1 = ClampInt(static_cast<int64_t>(out.y0) + 4);
  return out;
}

Op ScaledOp(const Op& op, Box from, Box to, const TextRaster& raster) {
  Op out = op;
  // An empty source box would mean a division by zero below, so the copy goes back unscaled.
  if (from.Empty()) return out;
  const Box t = FixBox(to);
  // From x 10..110 to x 20..70 the factor is 0.5, and a point at 30 maps to 20 + 0.5 * 20 = 30.
  // The stroke width is not scaled.
  const double sx = (static_cast<double>(t.x1) - t.x0) / (static_cast<double>(from.x1) - from.x0);
  const double sy = (static_cast<double>(t.y1) - t.y0) / (static_cast<double>(from.y1) - from.y0);
  auto map = [&](Pt p) {
    return Pt{ClampInt(static_cast<int64_t>(t.x0) + NearestInt(sx * (static_cast<double>(p.x) - from.x0))),
              ClampInt(static_cast<int64_t>(t.y0) + NearestInt(sy * (static_cast<double>(p.y) - from.y0)))};
  };
  if (op.tool == Tool::text) {
    if (!out.pts.empty()) out.pts[0] = map(out.pts[0]);
    // A text has one size for both directions, so the larger factor wins: 16 px with factors 2 and
    // 1.5 becomes 32. The result is held to 8..400.
    int32_t px = NearestInt(std::max(sx, sy) * op.textPx);
    if (px < 9) px = 8;
    if (px > 400) px = 400;
    out.textPx = px;
    out.textW = 0;
    out.textH = 0;
    StampTextSize(out, raster);
  } else {
    for (Pt& p : out.pts) p = map(p);
  }
  return out;
}

// The tools refused here are those whose drawing ignores the op's colour, so a recolour would add
// an undo step with no visible effect.
bool Doc::Colorable(Tool tool) {
  return !(tool == Tool::none || tool == Tool::mosaic || tool == Tool::crop || tool == Tool::eraser ||
           tool == Tool::redact);
}

// Answers the id of the smallest mark under p, or 0 for none. Strokes are tested by distance,
// other marks by their whole extent box, so an outlined rectangle is also hit in its middle.
uint32_t Doc::HitTest(Pt p, double zoom, const TextRaster& raster) const {
  if (ops_.empty() || !base_.Valid()) return 0;
  // Written as a negation so that NaN falls back to 1 along with zero and negative values.
  if (!(zoom > 0)) zoom = 1;
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), raster, ox, oy, cw, ch);
  // Ops are stored in base coordinates; moving the one point back by the origin saves shifting the
  // ops.
  const Pt q{ClampInt(static_cast<int64_t>(p.x) - ox), ClampInt(static_cast<int64_t>(p.y) - oy)};
  // Beyond 2^32 a wider tolerance reaches no further point; it also keeps the
  // conversion defined however small the zoom.
  const double lt = std::ceil(6.0 / zoom);
  const int64_t l = lt < 4294967296.0 ? static_cast<int64_t>(lt) : int64_t{1} << 32;

  uint32_t best = 0;
  uint64_t bestArea = 0;
  for (const Op& op : ops_) {
    if (!Selectable(op.tool)) continue;
    const Box e = Extent(op, raster);
    if (e.Empty()) continue;
    const int64_t cx0 = static_cast<int64_t>(e.x0) + ox, cx1 = static_cast<int64_t>(e.x1) + ox;
    const int64_t cy0 = static_cast<int64_t>(e.y0) + oy, cy1 = static_cast<int64_t>(e.y1) + oy;
    // Skips marks that lie wholly outside the present canvas, for example after a crop; they have
    // nothing visible to pick.
    if (!(cx1 > 0 && cy1 > 0 && cx0 < cw && cy0 < ch)) continue;

    bool hit = false;
    if (StrokeTool(op.tool)) {
      // A marker is painted four times as wide as its nominal width, and the hit area has to
      // match.
      const double w = op.tool == Tool::marker ? 4.0 * std::max(op.width, 1) : std::max(op.width, 1);
      // Half the stroke plus 4 screen pixels, at least 6, turned back into image pixels. Width 4
      // at zoom 2 gives 8 / 2 = 4; width 1 at zoom 1 gives 6.
      const double v = std::max(zoom * w / 2 + 4, 6.0) / zoom;
      if (op.pts.size() == 1) {
        hit = Dist2(q.x, q.y, op.pts[0].x, op.pts[0].y) <= v * v;
      } else {
        for (std::size_t i = 1; i < op.pts.size() && !hit; ++i)
          hit = SegDist2(q, op.pts[i - 1], op.pts[i]) <= v * v;
      }
      if (!hit && op.tool == Tool::arrow && op.pts.size() >= 2) {
        // The tip gets a larger disc to cover the head: at least 16 image pixels for widths 1 and
        // 2.
        const double r = std::max(v, 4.0 * std::max(op.width, 2) + 8);
        hit = Dist2(q.x, q.y, op.pts[1].x, op.pts[1].y) <= r * r;
      }
    } else {
      // The extent is half-open, hence the -1: x 0..10 with a tolerance of 6 is hit from -6 to 15.
      hit = q.x >= e.x0 - l && q.x <= e.x1 + l - 1 && q.y >= e.y0 - l && q.y <= e.y1 + l - 1;
    }
    if (!hit) continue;
    // Sides reach 2^32 - 1, so their product needs all 64 bits unsigned.
    const uint64_t area = static_cast<uint64_t>(static_cast<int64_t>(e.x1) - e.x0) *
                          static_cast<uint64_t>(static_cast<int64_t>(e.y1) - e.y0);
    // The smaller mark wins so that one lying inside a larger one stays reachable; on equal areas
    // the later one, drawn on top, wins.
    if (best == 0 || area <= bestArea) {
      best = op.id;
      bestArea = area;
    }
  }
  return best;
}

bool Doc::OpNow(uint32_t id, Op& out) const {
  const Op* op = Live(id);
  if (!op || !base_.Valid()) return false;
  // Text sizes were stored when the marks were pushed, so no rasteriser is needed here.
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), TextRaster{}, ox, oy, cw, ch);
  // The caller gets a copy in current coordinates, so changing it does not touch the live mark.
  out = Shifted(*op, ox, oy);
  return true;
}

// An empty box stands for an unknown id, a missing base or a mark without extent.
Box Doc::BoundsOf(uint32_t id, const TextRaster& raster) const {
  const Op* op = Live(id);
  if (!op || !base_.Valid()) return Box{};
  const Box e = Extent(*op, raster);
  if (e.Empty()) return Box{};
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), raster, ox, oy, cw, ch);
  return Box{ClampInt(static_cast<int64_t>(e.x0) + ox), ClampInt(static_cast<int64_t>(e.y0) + oy),
             ClampInt(static_cast<int64_t>(e.x1) + ox), ClampInt(static_cast<int64_t>(e.y1) + oy)};
}

// The caller must already have put `after` into the live list, because the image is rendered from
// that list and not from the arguments.
bool Doc::Commit(Image& image, const Op& before, const Op& after, bool nudge,
                 const TextRaster& raster) {
  Hist h;
  h.kind = Hist::kChange;
  h.id = after.id;
  h.before = before;
  h.after = after;
  h.index = 0;
  h.nudge = nudge;
  PushHist(std::move(h));
  TrimHist(raster);
  // Ids start at 1, so skipping 0 leaves no mark out.
  return RenderSkip(0, image, raster);
}

bool Doc::Translate(Image& image, uint32_t id, int32_t dx, int32_t dy, const TextRaster& raster,
                    bool nudge, bool merge) {
  Op* op = Live(id);
  if (!op || (dx == 0 && dy == 0) || !Selectable(op->tool) || !base_.Valid()) return false;
  // A move that would carry a point out of the coordinate range is refused whole.
  if (!ShiftFits(*op, dx, dy)) return false;
  // Kept before the overwrite, as it becomes the undo state.
  const Op before = *op;
  *op = Shifted(before, dx, dy);
  // A run of merged nudges becomes one undo step: the last entry keeps its `before` and only its
  // `after` moves on. With redo steps pending a new entry is made instead, since those steps
  // follow from the old `after`.
  if (nudge && merge && !hist_.empty() && redo_.empty()) {
    Hist& last = hist_.back();
    if (last.kind == Hist::kChange && last.id == id && last.nudge) {
      last.after = *op;
      return RenderSkip(0, image, raster);
    }
  }
  const Op after = *op;
  return Commit(image, before, after, nudge, raster);
}

// `from` and `to` are in current coordinates, so the mark is shifted there, scaled, and shifted
// back to base coordinates.
bool Doc::Scale(Image& image, uint32_t id, Box from, Box to, const TextRaster& raster) {
  const Op* op = Live(id);
  if (!op || !Selectable(op->tool) || from.Empty() || !base_.Valid()) return false;
  const Box fixed = FixBox(to);
  if (fixed.x0 == from.x0 && fixed.y0 == from.y0 && fixed.x1 == from.x1 && fixed.y1 == from.y1)
    return false;
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), raster, ox, oy, cw, ch);
  const Op mapped = Shifted(ScaledOp(Shifted(*op, ox, oy), from, fixed, raster), -ox, -oy);
  // Rounding or the text size limits can cancel a small resize; no undo step is recorded for it.
  if (mapped.pts == op->pts && mapped.textPx == op->textPx) return false;
  // A text mark that could no longer be measured would vanish and be unselectable.
  if (mapped.tool == Tool::text && !Measured(mapped)) return false;
  // `op` points at the live element that the next statement overwrites, so the copy has to come
  // first.
  const Op before = *op;
  *Live(id) = mapped;
  return Commit(image, before, mapped, false, raster);
}

bool Doc::SetColor(Image& image, uint32_t id, Color color, const TextRaster& raster) {
  Op* op = Live(id);
  if (!op || !Colorable(op->tool) || !base_.Valid()) return false;
  // Picking the colour the mark already has must not add an undo step.
  if (op->color.r == color.r && op->color.g == color.g && op->color.b == color.b) return false;
  const Op before = *op;
  op->color = color;
  const Op after = *op;
  return Commit(image, before, after, false, raster);
}

bool Doc::SetText(Image& image, uint32_t id, const std::wstring& text, const TextRaster& raster) {
  Op* op = Live(id);
  if (!op || op->tool != Tool::text || !base_.Valid()) return false;
  // Clearing a text deletes its mark, recorded as a removal and so undoable.
  if (Blank(text)) return Remove(image, id, raster);
  if (text == op->text) return false;
  // The new text is measured on a copy, so a refusal leaves the live mark as it was.
  Op after = *op;
  after.text = text;
  after.textW = 0;
  after.textH = 0;
  StampTextSize(after, raster);
  // Refused rather than leave a mark that can be neither seen nor picked.
  if (!Measured(after)) return false;
  const Op before = *op;
  *op = after;
  return Commit(image, before, after, false, raster);
}

bool Doc::Remove(Image& image, uint32_t id, const TextRaster& raster) {
  const int32_t i = IndexOf(id);
  if (i < 0 || !Selectable(ops_[static_cast<std::size_t>(i)].tool) || !base_.Valid()) return false;
  Hist h;
  h.kind = Hist::kRemove;
  h.id = id;
  // Mark and list position are saved before the erase, so that the removal can be reversed at the
  // same place in the drawing order.
  h.before = ops_[static_cast<std::size_t>(i)];
  h.index = i;
  PushHist(std::move(h));
  ops_.erase(ops_.begin() + i);
  TrimHist(raster);
  return RenderSkip(0, image, raster);
}

// Tells whether replacing the mark by `opNow` (current coordinates) leaves the canvas changes of
// the whole list as they are. It walks the list twice in parallel, with the old and the new mark,
// and stops at the first differing frame.
bool Doc::FramesSameIf(uint32_t id, const Op& opNow, const TextRaster& raster) const {
  const int32_t at = IndexOf(id);
  if (at < 0 || !base_.Valid()) return false;
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), raster, ox, oy, cw, ch);
  Op repl = Shifted(opNow, -ox, -oy);
  StampTextSize(repl, raster);

  int32_t ax = 0, ay = 0, aw = base_.w, ah = base_.h;  // as it is
  int32_t bx = 0, by = 0, bw = base_.w, bh = base_.h;  // with the replacement
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    // A frame depends on the canvas its op meets, so the op is first shifted by the origin
    // gathered from the ops before it.
    const Frame fa = FrameOf(aw, ah, Shifted(ops_[i], ax, ay), raster);
    const Op& other = static_cast<int32_t>(i) == at ? repl : ops_[i];
    const Frame fb = FrameOf(bw, bh, Shifted(other, bx, by), raster);
    if (fa.changed != fb.changed) return false;
    if (fa.changed && (fa.dx != fb.dx || fa.dy != fb.dy || fa.w != fb.w || fa.h != fb.h)) return false;
    if (fa.changed) {
      ax += fa.dx, ay += fa.dy, aw = fa.w, ah = fa.h;
      bx += fb.dx, by += fb.dy, bw = fb.w, bh = fb.h;
    }
  }
  return true;
}

// Tells whether a mark drawn after this one touches `box`, which is in current coordinates. An
// unknown id or the topmost mark gives false.
bool Doc::LaterOverlaps(uint32_t id, Box box, const TextRaster& raster) const {
  const int32_t at = IndexOf(id);
  if (at < 0 || static_cast<std::size_t>(at) + 1 >= ops_.size()) return false;
  int32_t ox = 0, oy = 0, cw = 0, ch = 0;
  OriginAt(ops_.size(), raster, ox, oy, cw, ch);
  for (std::size_t i = static_cast<std::size_t>(at) + 1; i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    // A later crop counts as an overlap wherever it lies.
    if (op.tool == Tool::crop) return true;
    const Box e = Extent(op, raster);
    if (e.Empty()) continue;
    const int64_t x0 = std::max<int64_t>(static_cast<int64_t>(e.x0) + ox, box.x0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(e.x1) + ox, box.x1);
    const int64_t y0 = std::max<int64_t>(static_cast<int64_t>(e.y0) + oy, box.y0);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(e.y1) + oy, box.y1);
    // Strict comparisons: a mark starting at x 10 does not overlap a box whose x1 is 10.
    if (x0 < x1 && y0 < y1) return true;
  }
  return false;
}

}  // namespace zibedit
