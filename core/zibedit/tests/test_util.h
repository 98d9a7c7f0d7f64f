// Small image fixtures for the editing-core tests.
#pragma once

#include <zibedit/image.h>

#include <cstdint>

namespace zibtest {

// w and h must not be negative: the product is taken in size_t and could wrap to a huge size. With
// a zero side the buffer is empty.
inline zibedit::Image Solid(int32_t w, int32_t h, zibedit::Color c) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < img.px.size(); i += 3) {
    img.px[i] = c.r;
    img.px[i + 1] = c.g;
    img.px[i + 2] = c.b;
  }
  return img;
}

// Pixel (x, y) = (10x, 10y, 5(x + y)), each mod 256.
inline zibedit::Image Gradient(int32_t w, int32_t h) {
  zibedit::Image img = Solid(w, h, {});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(static_cast<size_t>(y) * w + x) * 3];
      // 10x mod 256 repeats after 128 columns, so images up to 128 x 128 have a distinct colour at
      // each pixel and a shifted copy shows up.
      p[0] = static_cast<uint8_t>(10 * x % 256);
      p[1] = static_cast<uint8_t>(10 * y % 256);
      p[2] = static_cast<uint8_t>(5 * (x + y) % 256);
    }
  }
  return img;
}

inline zibedit::Color At(const zibedit::Image& img, int32_t x, int32_t y) {
  // No bounds check: x = img.w reads the first pixel of the next row, so callers stay inside the
  // image.
  const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
  return {p[0], p[1], p[2]};
}

inline void Put(zibedit::Image& img, int32_t x, int32_t y, zibedit::Color c) {
  uint8_t* p = &img.px[(static_cast<size_t>(y) * img.w + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

}  // namespace zibtest

#include <zibedit/op.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace zibtest {

inline zibedit::Op MakeOp(zibedit::Tool tool, std::initializer_list<zibedit::Pt> pts,
                          int32_t width = 4, bool fill = false,
                          zibedit::Color color = {0, 0, 0}) {
  zibedit::Op op;
  op.tool = tool;
  op.pts = pts;
  op.width = width;
  op.fill = fill;
  op.color = color;
  return op;
}

inline zibedit::Op TextOp(zibedit::Pt anchor, const std::wstring& text, int32_t px = 24) {
  // textW and textH keep their defaults, so the size still has to be measured.
  zibedit::Op op;
  op.tool = zibedit::Tool::text;
  op.pts = {anchor};
  op.text = text;
  op.textPx = px;
  op.color = {0, 0, 0};
  return op;
}

// A rasteriser whose mask is (2 * characters) x px cells of one coverage value; counts calls.
struct FakeRaster {
  uint8_t coverage = 255;
  bool answer = true;
  int32_t extraBytes = 0;  // a wrong mask length when not 0
  int calls = 0;

  zibedit::TextRaster Fn() {
    // The callable holds a pointer to this fixture, which must outlive it; changing answer or
    // extraBytes later alters what the callable returns.
    return [this](const std::wstring& text, int32_t px, int32_t& w, int32_t& h,
                  std::vector<uint8_t>& mask) {
      // Counted before the refusal, so a failed request shows in calls as well; w, h and mask are
      // then left untouched.
      ++calls;
      if (!answer || text.empty()) return false;
      w = static_cast<int32_t>(text.size()) * 2;
      h = px;
      // A negative extraBytes wraps in size_t and so subtracts: 4 x 10 cells with -1 give 39
      // bytes.
      mask.assign(static_cast<size_t>(w) * h + extraBytes, coverage);
      return true;
    };
  }
};

}  // namespace zibtest

namespace zibtest {

// Pixels that differ from `c`.
inline int CountNot(const zibedit::Image& img, zibedit::Color c) {
  int n = 0;
  for (int32_t y = 0; y < img.h; ++y) {
    for (int32_t x = 0; x < img.w; ++x) n += At(img, x, y) == c ? 0 : 1;
  }
  return n;
}

inline bool Ink(const zibedit::Image& img, int32_t x, int32_t y) {
  // Exact comparison: {255, 255, 254} already counts as ink.
  return !(At(img, x, y) == zibedit::Color{255, 255, 255});
}

}  // namespace zibtest
