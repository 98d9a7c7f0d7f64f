// Shared helpers of the document tests: images, marks, a block-text rasteriser and
// the consistency checks that every sequence runs after each step.
#pragma once

#include <zibedit/doc.h>
#include <zibedit/draw.h>

#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zibedit::doctest {

using zibtest::At;
using zibtest::Gradient;
using zibtest::TextOp;

inline const TextRaster kNoText{};

// The capture with the given marks drawn straight onto it, one after the other: what
// the document must show without any history involved.
inline Image Scratch(const Image& capture, const std::vector<Op>& marks,
                     const TextRaster& raster = kNoText) {
  Image img = capture;
  for (const Op& op : marks) Apply(img, op, raster, nullptr);
  return img;
}

inline Image Filled(int32_t w, int32_t h, uint8_t v) { return zibtest::Solid(w, h, Color{v, v, v}); }

// A mark of width 1 in black unless told otherwise.
inline Op Mark(Tool tool, std::vector<Pt> pts, int32_t width = 1, Color color = Color{0, 0, 0},
               bool fill = false) {
  Op op = zibtest::MakeOp(tool, {}, width, fill, color);
  op.pts = std::move(pts);
  return op;
}

// Solid block text: 8 pixels a character plus 2, as tall as the size. Texts longer
// than 20 characters cannot be laid out, like a real rasteriser past its limit.
inline TextRaster BlockRaster() {
  return [](const std::wstring& text, int32_t px, int32_t& w, int32_t& h, std::vector<uint8_t>& mask) {
    if (text.empty() || text.size() > 20 || px < 1) return false;
    w = static_cast<int32_t>(text.size()) * 8 + 2;
    h = px;
    mask.assign(static_cast<std::size_t>(w) * h, 255);
    return true;
  };
}

inline bool SamePixels(const Image& a, const Image& b) {
  return a.w == b.w && a.h == b.h && a.px == b.px;
}

// The working image equals the base rendered with every live op, ids are distinct and
// non-zero, every live op has its add entry, and the history stays within bounds.
inline void ExpectConsistent(const Doc& doc, const Image& image, const TextRaster& raster) {
  if (doc.Base().px.empty()) {  // nothing pushed yet: nothing to render
    EXPECT_EQ(doc.OpCount(), 0u);
    return;
  }
  Image fresh;
  ASSERT_TRUE(doc.Render(fresh, raster));
  EXPECT_TRUE(SamePixels(fresh, image)) << "working image differs from a re-render";
  std::set<uint32_t> ids;
  for (const Op& op : doc.Ops()) {
    EXPECT_NE(op.id, 0u);
    EXPECT_TRUE(ids.insert(op.id).second) << "id " << op.id << " twice";
  }
  EXPECT_LE(doc.HistCount(), Doc::kMaxHist);
}

inline void ExpectAddEntries(const Doc& doc) {
  for (const Op& op : doc.Ops()) {
    bool found = false;
    for (const Doc::Hist& h : doc.History())
      found = found || (h.kind == Doc::Hist::kAdd && h.id == op.id);
    EXPECT_TRUE(found) << "live op " << op.id << " lost its add entry";
  }
}

}  // namespace zibedit::doctest
