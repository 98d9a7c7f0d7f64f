// The editor's raster: packed 8-bit RGB images, pixel points, colours, boxes and the
// canvas change one annotation causes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zibedit {

// w x h pixels, R G B bytes each, rows top to bottom with no gap: pixel (x, y) starts at
// byte (y * w + x) * 3. Anything but w > 0, h > 0 and exactly w * h * 3 bytes is empty.
struct Image {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> px;

  bool Valid() const {
    return w > 0 && h > 0 &&
           px.size() == static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  }
};

// A pixel column and row, y growing downwards.
struct Pt {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const Pt&, const Pt&) = default;
};

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// Half-open: columns x0 .. x1 - 1 and rows y0 .. y1 - 1. The zero box means no box.
struct Box {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Box&, const Box&) = default;
};

// A change of the canvas: the old content moves by (dx, dy) into a new canvas of w x h.
// No change is (0, 0, current size, false).
struct Frame {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t w = 0;
  int32_t h = 0;
  bool changed = false;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The part of the image inside the box (clipped); the empty image when nothing is left.
Image CropTo(const Image& img, const Box& box);

// Moves the content by (dx, dy) into a white canvas of the frame's size. An unchanged
// frame does nothing; a canvas that cannot be allocated leaves the image as it was.
void Reframe(Image& img, const Frame& frame);

// The box that is exported: the keep box (clamped) united with every pixel outside it
// that is not pure white. An invalid image gives (0, 0, w, h).
Box ExportBox(const Image& img, const Box& keep);

// Default mosaic cell for an image of w x h pixels: 6 below 480, else max / 80, at most 24.
int32_t MosaicCell(int32_t w, int32_t h);

}  // namespace zibedit
