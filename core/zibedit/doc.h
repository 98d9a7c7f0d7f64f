// The annotation document of one capture: the base image, the live marks in drawing
// order, an undo history of at most 200 steps with its redo list, and the edits of
// existing marks. The working image belongs to the caller and is passed into every
// call; after every public call it equals the base rendered with every live mark.
#pragma once

#include <zibedit/op.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zibedit {

class Doc {
 public:
  // One undoable step. Ops inside are in base coordinates.
  struct Hist {
    enum Kind : int32_t { kAdd = 0, kChange = 1, kRemove = 2 };
    Kind kind = kAdd;
    uint32_t id = 0;
    Op before;
    Op after;
    int32_t index = 0;   // position in the live list (add, remove); unused for a change
    bool nudge = false;  // a move made by an arrow-key nudge
  };

  static constexpr std::size_t kMaxHist = 200;

  // Draws the op (current coordinates) into the working image, records it and answers
  // its new id. 0 when the working image is invalid: nothing is changed then.
  uint32_t Push(Image& image, Op op, const TextRaster& raster);
  bool Undo(Image& image, const TextRaster& raster);
  bool Redo(Image& image, const TextRaster& raster);
  // Back to the base (baked marks included); false when there was nothing to reset.
  bool Reset(Image& image);
  // Forgets everything but the id counter, for a working image that was replaced.
  void Clear();
  // Where the capture itself lies in the working image of the given size.
  Box Keep(int32_t w, int32_t h, const TextRaster& raster) const;
  // Origin and canvas size after the first n live ops.
  void OriginAt(std::size_t n, const TextRaster& raster, int32_t& dx, int32_t& dy, int32_t& w,
                int32_t& h) const;
  void EnsureClean();
  void PushHist(Hist entry);
  void TrimHist(const TextRaster& raster);
  bool ApplyHist(const Hist& entry, bool forward);
  void ShiftAll(int32_t dx, int32_t dy);

  // Base with every live op; false (out untouched) without a base.
  bool Render(Image& out, const TextRaster& raster) const;
  // The same, with one op's drawing left out but its canvas change kept.
  bool RenderWithout(uint32_t id, Image& out, const TextRaster& raster) const;

  // Edits of existing marks; points in and out are in current coordinates.
  uint32_t HitTest(Pt p, double zoom, const TextRaster& raster) const;
  bool OpNow(uint32_t id, Op& out) const;
  Box BoundsOf(uint32_t id, const TextRaster& raster) const;
  bool Translate(Image& image, uint32_t id, int32_t dx, int32_t dy, const TextRaster& raster,
                 bool nudge, bool merge);
  bool Scale(Image& image, uint32_t id, Box from, Box to, const TextRaster& raster);
  bool SetColor(Image& image, uint32_t id, Color color, const TextRaster& raster);
  bool SetText(Image& image, uint32_t id, const std::wstring& text, const TextRaster& raster);
  bool Remove(Image& image, uint32_t id, const TextRaster& raster);
  static bool Colorable(Tool tool);

  int32_t IndexOf(uint32_t id) const;
  bool FramesSameIf(uint32_t id, const Op& opNow, const TextRaster& raster) const;
  bool LaterOverlaps(uint32_t id, Box box, const TextRaster& raster) const;

  // Read access for the document object and for checks.
  const Image& Base() const { return base_; }
  Box BaseKeep() const { return baseKeep_; }
  const Image& Clean() const { return clean_; }
  const std::deque<Op>& Ops() const { return ops_; }
  const std::deque<Hist>& History() const { return hist_; }
  const std::vector<Hist>& RedoList() const { return redo_; }
  uint32_t NextId() const { return nextId_; }
  bool Baked() const { return baked_; }
  std::size_t OpCount() const { return ops_.size(); }
  std::size_t HistCount() const { return hist_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  bool CanUndo() const { return !hist_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  bool Edited() const { return !ops_.empty() || !hist_.empty() || !redo_.empty() || baked_; }

 private:
  static Op Shifted(const Op& op, int32_t dx, int32_t dy);
  // Whether every point moved by (dx, dy) stays inside the int32 range.
  static bool ShiftFits(const Op& op, int32_t dx, int32_t dy);
  bool RenderSkip(uint32_t skip, Image& out, const TextRaster& raster) const;
  const Op* Live(uint32_t id) const;
  Op* Live(uint32_t id);
  // Records a change entry and re-renders: the tail of every edit of a mark.
  bool Commit(Image& image, const Op& before, const Op& after, bool nudge,
              const TextRaster& raster);

  Image base_;
  Box baseKeep_{};
  Image clean_;
  std::deque<Op> ops_;
  std::deque<Hist> hist_;
  std::vector<Hist> redo_;
  uint32_t nextId_ = 1;
  bool baked_ = false;
};

// Normalised box with sides of at least 4.
Box FixBox(Box b);
// Copy of the op mapped from one box onto another; a text keeps its proportions.
Op ScaledOp(const Op& op, Box from, Box to, const TextRaster& raster);
// Squared distance from p to the segment a-b.
double SegDist2(Pt p, Pt a, Pt b);

// Documents parked under 64-bit keys; only edited documents are kept.
class DocStore {
 public:
  void Park(uint64_t key, Doc&& doc);
  void Drop(uint64_t key);
  bool Take(uint64_t key, Doc& out);
  bool Has(uint64_t key) const;
  const Doc* Peek(uint64_t key) const;
  // Forgets every entry whose key `keep` rejects.
  void Prune(const std::function<bool(uint64_t)>& keep);
  // Bytes of the base and clean pixel buffers of all parked documents.
  std::size_t Bytes() const;

 private:
  std::vector<std::pair<uint64_t, Doc>> docs_;
};

}  // namespace zibedit
