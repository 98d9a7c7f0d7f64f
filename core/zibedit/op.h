// One annotation ("mark") and the geometric questions asked about it: the box it covers,
// the canvas change it causes, whether it changes the image and what a preview redraws.
#pragma once

#include <zibedit/image.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zibedit {

static_assert(sizeof(wchar_t) == 4, "texts are strings of 32-bit code points");

// Tool numbers, shared with the window code. Numbers above 15 draw nothing.
enum class Tool : uint32_t {
  none = 0,
  pen = 1,
  rect = 2,
  arrow = 3,
  text = 4,
  mosaic = 5,
  crop = 6,
  ellipse = 7,
  balloon = 8,
  line = 9,
  marker = 10,
  eraser = 11,
  triangle = 12,
  cloud = 13,
  polygon = 14,
  redact = 15,
};

struct Op {
  Tool tool = Tool::none;
  Color color{229, 57, 53};
  int32_t width = 4;    // stroke width in pixels; the cell size of a mosaic
  std::vector<Pt> pts;  // corners, tail and tip, stroke samples or the text anchor
  std::wstring text;
  int32_t textPx = 24;  // text size handed to the rasteriser
  bool fill = false;
  int32_t textW = 0;  // measured text size; 0 until measured
  int32_t textH = 0;
  uint32_t id = 0;  // identity within its document; 0 means none
};

// Lays out a text at a pixel size: false, or true with w x h > 0 and a coverage mask of
// exactly w * h bytes, top row first (0 no ink, 255 full ink). The same text and size
// must always give the same answer. An empty callback measures and draws no text.
using TextRaster = std::function<bool(const std::wstring& text, int32_t px, int32_t& w,
                                      int32_t& h, std::vector<uint8_t>& mask)>;

// Canvas growth beyond these is not done; the mark is drawn clipped instead.
inline constexpr int32_t kMaxCanvasSide = 16384;
inline constexpr int64_t kMaxCanvasArea = 40000000;

// Tools that take a colour and may grow the canvas.
bool Grows(Tool t);
// Tools whose marks can be picked and edited afterwards (all but none, crop, eraser).
bool Selectable(Tool t);

// The measured size of a text op (stored size when known), without storing it.
bool TextSize(const Op& op, const TextRaster& raster, int32_t& w, int32_t& h);
// Measures a text op once and stores textW and textH.
void StampTextSize(Op& op, const TextRaster& raster);

// The box the op covers in its own coordinates, far edges exclusive; zero box for none.
Box Extent(const Op& op, const TextRaster& raster);
// The canvas change the op causes on a canvas of w x h.
Frame FrameOf(int32_t w, int32_t h, const Op& op, const TextRaster& raster);
// Whether pushing the op would change the image.
bool Affects(const Image& img, const Op& op, const TextRaster& raster);
// The box, clamped to the image, that a live preview of the op must redraw.
Box Bounds(const Image& img, const Op& op, const TextRaster& raster);
// A box carried through one canvas change, clamped into the new canvas.
Box KeepAfter(const Box& box, const Frame& frame);

}  // namespace zibedit
