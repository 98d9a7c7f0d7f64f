// Push, history, undo, redo, reset and rendering of the annotation document.
#include <zibedit/doc.h>

#include <zibedit/draw.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zibedit {

namespace {

// Keeps marks as a list of ops over a base image and rebuilds the working image by replaying them.
// Stored points are in base coordinates; since an op can change the canvas frame, a replay walks
// ops_ in order, sums the frame offsets and shifts each op by the sum so far. Push draws just the
// new mark, while Undo and Redo edit ops_ through ApplyHist and re-render in full. When the
// history outgrows kMaxHist, TrimHist draws the oldest marks into base_ for good. Erasers take
// their pixels from clean_, copied from base_ before the first such bake.
int32_t AddSat(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// Saturating, so that a far-off point can never wrap around onto the canvas.
Op Doc::Shifted(const Op& op, int32_t dx, int32_t dy) {
  Op out = op;
  if (dx != 0 || dy != 0) {
    for (Pt& p : out.pts) {
      p.x = AddSat(p.x, dx);
      p.y = AddSat(p.y, dy);
    }
  }
  return out;
}

// Tests in 64 bits what Shifted would saturate: x = INT32_MIN + 5 moved by -10 does not fit. An op
// without points fits.
bool Doc::ShiftFits(const Op& op, int32_t dx, int32_t dy) {
  return std::all_of(op.pts.begin(), op.pts.end(), [&](const Pt& p) {
    const int64_t x = int64_t{p.x} + dx, y = int64_t{p.y} + dy;
    return x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
  });
}

// Id 0 stands for no mark; nextId_ starts at 1. The pointer leads into ops_, so do not hold it
// across an insert or erase.
const Op* Doc::Live(uint32_t id) const {
  if (id == 0) return nullptr;
  for (const Op& op : ops_)
    if (op.id == id) return &op;
  return nullptr;
}

Op* Doc::Live(uint32_t id) {
  return const_cast<Op*>(static_cast<const Doc*>(this)->Live(id));
}

void Doc::OriginAt(std::size_t n, const TextRaster& raster, int32_t& dx, int32_t& dy, int32_t& w,
                   int32_t& h) const {
  dx = 0;
  dy = 0;
  w = base_.w;
  h = base_.h;
  n = std::min(n, ops_.size());
  // If the first op's frame gives dx = 10, a second op stored at x = 5 is measured at x = 15.
  for (std::size_t i = 0; i < n; ++i) {
    const Frame f = FrameOf(w, h, Shifted(ops_[i], dx, dy), raster);
    if (!f.changed) continue;
    dx += f.dx;
    dy += f.dy;
    w = f.w;
    h = f.h;
  }
}

bool Doc::RenderSkip(uint32_t skip, Image& out, const TextRaster& raster) const {
  if (!base_.Valid()) return false;
  Image& img = out;
  if (!ops_.empty() && img.w == base_.w && img.h == base_.h && img.px.size() == base_.px.size() &&
      !img.px.shared()) {
    // Marks to draw: the base is copied over the caller's own buffer, which costs less than
    // the fresh memory a full-screen capture would need when every undo re-renders it.
    std::memcpy(img.px.data(), base_.px.data(), base_.px.size());
  } else {
    // No mark: the working image is the base itself until something draws on it.
    img = base_;
  }
  // A local copy, because it is reframed along with the image while clean_ must stay lined up with
  // base_.
  Image clean;
  const bool anyEraser =
      std::any_of(ops_.begin(), ops_.end(), [](const Op& op) { return op.tool == Tool::eraser; });
  if (anyEraser && clean_.Valid()) clean = clean_;
  const Image* src = clean.Valid() ? &clean : nullptr;
  int32_t ox = 0, oy = 0;
  for (const Op& stored : ops_) {
    const Op op = Shifted(stored, ox, oy);
    Frame f;
    // The skipped op still changes the frame, so that later marks land where they do in the full
    // render.
    if (skip != 0 && op.id == skip) {
      f = FrameOf(img.w, img.h, op, raster);
      Reframe(img, f);
    } else {
      f = Apply(img, op, raster, src);
    }
    if (!f.changed) continue;
    // EraseStroke draws nothing unless the clean image has the same size as the canvas.
    if (src) Reframe(clean, f);
    ox += f.dx;
    oy += f.dy;
  }
  return true;
}

bool Doc::Render(Image& out, const TextRaster& raster) const { return RenderSkip(0, out, raster); }

bool Doc::RenderWithout(uint32_t id, Image& out, const TextRaster& raster) const {
  return RenderSkip(id, out, raster);
}

void Doc::EnsureClean() {
  if (!clean_.Valid() && base_.Valid()) clean_ = base_;
}

// Takes the op in working-image coordinates and stores it shifted back by the current origin. The
// first mark makes the image its base.
uint32_t Doc::Push(Image& image, Op op, const TextRaster& raster) {
  // A mark on nothing could never be drawn nor rendered back; refuse it whole.
  if (!image.Valid()) return 0;
  int32_t ox = 0, oy = 0, cw = image.w, ch = image.h;
  if (base_.Valid()) {
    OriginAt(ops_.size(), raster, ox, oy, cw, ch);
    // A point that base coordinates cannot hold would be stored other than it is drawn,
    // and every later re-render would move it: refused whole, like such a move.
    if (!ShiftFits(op, -ox, -oy)) return 0;
  } else {
    base_ = image;
    baseKeep_ = Box{0, 0, image.w, image.h};
  }
  StampTextSize(op, raster);
  op.id = nextId_++;
  const bool eraser = op.tool == Tool::eraser;
  if (eraser) EnsureClean();

  // The eraser restores from the capture lined up with the working image.
  Image carried;
  const Image* src = nullptr;
  if (eraser && clean_.Valid()) {
    if (cw == base_.w && ch == base_.h && ox == 0 && oy == 0) {
      src = &clean_;
    } else {
      // Earlier marks changed the frame, so a copy of the clean capture goes through the same
      // changes, one op at a time.
      carried = clean_;
      int32_t cx = 0, cy = 0;
      for (const Op& stored : ops_) {
        const Frame f = FrameOf(carried.w, carried.h, Shifted(stored, cx, cy), raster);
        if (!f.changed) continue;
        Reframe(carried, f);
        cx += f.dx;
        cy += f.dy;
      }
      src = &carried;
    }
  }

  Apply(image, op, raster, src);

  Op stored = Shifted(op, -ox, -oy);
  Hist h;
  h.kind = Hist::kAdd;
  h.id = stored.id;
  h.after = stored;
  // Taken before the push_back below, so it is the position the op is about to get; a redo inserts
  // it there again.
  h.index = static_cast<int32_t>(ops_.size());
  PushHist(std::move(h));
  ops_.push_back(std::move(stored));
  TrimHist(raster);
  return op.id;
}

// A new step drops the redo list, whose entries describe a mark list that no longer follows from
// this one.
void Doc::PushHist(Hist entry) {
  hist_.push_back(std::move(entry));
  redo_.clear();
}

void Doc::TrimHist(const TextRaster& raster) {
  while (hist_.size() > kMaxHist) {
    const uint32_t id = hist_.front().id;
    const int32_t k = IndexOf(id);
    // The mark is no longer live, so there is nothing to bake and the entry just goes.
    if (k < 0) {
      hist_.pop_front();
      continue;
    }
    // The base lies beneath all live marks, so everything drawn before mark k must be baked first
    // to keep the drawing order. With k = 2, three marks are baked and all their history entries
    // go, which can shorten the history by more than one step.
    for (int32_t i = 0; i <= k; ++i) {
      // Must precede the Apply on base_, or the clean copy would contain the baked mark.
      EnsureClean();
      // A copy, since its id is still needed after pop_front.
      const Op op = ops_.front();
      const Frame f = Apply(base_, op, raster, clean_.Valid() ? &clean_ : nullptr);
      if (f.changed) {
        if (clean_.Valid()) Reframe(clean_, f);
        baseKeep_ = KeepAfter(baseKeep_, f);
      }
      ops_.pop_front();
      hist_.erase(std::remove_if(hist_.begin(), hist_.end(),
                                 [&](const Hist& e) { return e.id == op.id; }),
                  hist_.end());
      for (Hist& e : hist_)
        if (e.index > 0) --e.index;
      // The base now has a new origin, so the remaining stored points move with it: with dx = 10,
      // x = 5 becomes 15 and replays at the same place.
      if (f.changed) ShiftAll(f.dx, f.dy);
      baked_ = true;
    }
  }
}

void Doc::ShiftAll(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  for (Op& op : ops_) op = Shifted(op, dx, dy);
  auto shiftEntry = [&](Hist& e) {
    e.before = Shifted(e.before, dx, dy);
    e.after = Shifted(e.after, dx, dy);
  };
  for (Hist& e : hist_) shiftEntry(e);
  for (Hist& e : redo_) shiftEntry(e);
}

// Undoing an add erases and undoing a removal inserts; forward is the reverse. Answers false when
// the entry's mark is no longer live.
bool Doc::ApplyHist(const Hist& entry, bool forward) {
  const bool insert = (forward && entry.kind == Hist::kAdd) || (!forward && entry.kind == Hist::kRemove);
  if (insert) {
    const Op& op = entry.kind == Hist::kAdd ? entry.after : entry.before;
    // Clamped to the list, so an index past the end appends.
    const std::size_t at =
        std::min(static_cast<std::size_t>(std::max(entry.index, 0)), ops_.size());
    ops_.insert(ops_.begin() + static_cast<std::ptrdiff_t>(at), op);
    return true;
  }
  const int32_t i = IndexOf(entry.id);
  if (i < 0) return false;
  const bool erase = (!forward && entry.kind == Hist::kAdd) || (forward && entry.kind == Hist::kRemove);
  if (erase) {
    ops_.erase(ops_.begin() + i);
  } else if (entry.kind == Hist::kChange) {
    ops_[static_cast<std::size_t>(i)] = forward ? entry.after : entry.before;
  }
  return true;
}

bool Doc::Undo(Image& image, const TextRaster& raster) {
  if (hist_.empty() || !base_.Valid()) return false;
  Hist e = std::move(hist_.back());
  hist_.pop_back();
  ApplyHist(e, false);
  redo_.push_back(std::move(e));
  return RenderSkip(0, image, raster);
}

bool Doc::Redo(Image& image, const TextRaster& raster) {
  if (redo_.empty() || !base_.Valid()) return false;
  Hist e = std::move(redo_.back());
  redo_.pop_back();
  ApplyHist(e, true);
  // Read before the entry is moved into hist_.
  const bool eraser = e.after.tool == Tool::eraser;
  hist_.push_back(std::move(e));
  if (eraser) EnsureClean();
  return RenderSkip(0, image, raster);
}

// Leaves base_, clean_ and baked_ alone, and records no step, so it cannot be undone.
bool Doc::Reset(Image& image) {
  if (ops_.empty() && hist_.empty() && redo_.empty()) return false;
  if (base_.Valid()) image = base_;
  ops_.clear();
  hist_.clear();
  redo_.clear();
  return true;
}

void Doc::Clear() {
  base_ = Image{};
  clean_ = Image{};
  baseKeep_ = Box{};
  ops_.clear();
  hist_.clear();
  redo_.clear();
  baked_ = false;
}

// The given size counts only without a base; otherwise the box is carried from baseKeep_ through
// each live op's frame change.
Box Doc::Keep(int32_t w, int32_t h, const TextRaster& raster) const {
  if (!base_.Valid()) return Box{0, 0, w, h};
  Box keep = baseKeep_;
  int32_t cw = base_.w, ch = base_.h, ox = 0, oy = 0;
  for (const Op& stored : ops_) {
    const Frame f = FrameOf(cw, ch, Shifted(stored, ox, oy), raster);
    if (!f.changed) continue;
    keep = KeepAfter(keep, f);
    cw = f.w;
    ch = f.h;
    ox += f.dx;
    oy += f.dy;
  }
  return keep;
}

int32_t Doc::IndexOf(uint32_t id) const {
  if (id == 0) return -1;
  for (std::size_t i = 0; i < ops_.size(); ++i)
    if (ops_[i].id == id) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace zibedit
