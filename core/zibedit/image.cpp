/*
 * Cuts, re-canvases and measures packed RGB images. Cropping returns a new image, reframing
 * replaces the pixels in place, and the export box is found by reading alone. Reframing fills new
 * canvas with the same white that the export scan skips, so added margins that stay blank do not
 * widen the export. Source pixels are read through const access, because non-const access would
 * make a shared buffer copy itself.
 */
#include "image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace zibedit {
namespace {

constexpr uint8_t kWhite = 255;

}  // namespace

bool Pixels::equal(const uint8_t* b, size_t n) const {
  // Copies sharing one buffer match by pointer without reading the bytes; the zero test keeps null
  // pointers out of memcmp.
  return n == n_ && (n == 0 || p_ == b || std::memcmp(p_, b, n) == 0);
}

Image CropTo(const Image& img, const Box& box) {
  if (!img.Valid() || box.Empty()) return {};
  const int32_t x0 = std::clamp(box.x0, 0, img.w);
  const int32_t x1 = std::clamp(box.x1, 0, img.w);
  const int32_t y0 = std::clamp(box.y0, 0, img.h);
  const int32_t y1 = std::clamp(box.y1, 0, img.h);
  if (x0 >= x1 || y0 >= y1) return {};
  Image out;
  out.w = x1 - x0;
  out.h = y1 - y0;
  const size_t row = static_cast<size_t>(out.w) * 3;
  out.px.resize(row * static_cast<size_t>(out.h));
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = img.px.data() + (static_cast<size_t>(y) * img.w + x0) * 3;
    std::memcpy(out.px.data() + static_cast<size_t>(y - y0) * row, s, row);
  }
  return out;
}

void Reframe(Image& img, const Frame& frame) {
  if (!frame.changed) return;
  const int32_t nw = std::max(frame.w, 0);
  const int32_t nh = std::max(frame.h, 0);
  std::vector<uint8_t> buf;
  try {
    // Built before the image is touched, so a failed allocation leaves it whole.
    buf.assign(static_cast<size_t>(nw) * static_cast<size_t>(nh) * 3, kWhite);
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  }
  if (img.Valid() && nw > 0 && nh > 0) {
    const int64_t dx = frame.dx;
    const int64_t dy = frame.dy;
    // Source columns that land on the new canvas: dx = -10, nw = 50 and a width of 100 give 10 to
    // 59. In 64 bits, negating dx cannot overflow.
    const int64_t cx0 = std::max<int64_t>(-dx, 0);
    const int64_t cx1 = std::min<int64_t>(nw - dx, img.w);
    const int64_t ry0 = std::max<int64_t>(-dy, 0);
    const int64_t ry1 = std::min<int64_t>(nh - dy, img.h);
    // A negative span would turn into a huge byte count; the row loop needs no such guard.
    if (cx0 < cx1) {
      const size_t bytes = static_cast<size_t>(cx1 - cx0) * 3;
      for (int64_t y = ry0; y < ry1; ++y) {
        const uint8_t* s = std::as_const(img.px).data() + (static_cast<size_t>(y) * img.w + cx0) * 3;
        uint8_t* d = buf.data() + (static_cast<size_t>(y + dy) * nw + (cx0 + dx)) * 3;
        std::memcpy(d, s, bytes);
      }
    }
  }
  img.w = nw;
  img.h = nh;
  img.px = std::move(buf);
}

Box ExportBox(const Image& img, const Box& keep) {
  const Box whole{0, 0, img.w, img.h};
  if (!img.Valid()) return whole;
  const Box k{std::clamp(keep.x0, 0, img.w), std::clamp(keep.y0, 0, img.h),
              std::clamp(keep.x1, 0, img.w), std::clamp(keep.y1, 0, img.h)};
  const bool keepOn = !k.Empty();
  if (keepOn && k == whole) return whole;

  int32_t minX = img.w, minY = img.h, maxX = -1, maxY = -1;
  auto scan = [&](int32_t y, int32_t from, int32_t to) {
    const uint8_t* p = img.px.data() + (static_cast<size_t>(y) * img.w + from) * 3;
    for (int32_t x = from; x < to; ++x, p += 3) {
      if (p[0] != kWhite || p[1] != kWhite || p[2] != kWhite) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  };
  for (int32_t y = 0; y < img.h; ++y) {
    // Pixels inside the keep box cannot widen the union, so only the columns beside it are
    // scanned.
    if (keepOn && y >= k.y0 && y < k.y1) {
      scan(y, 0, k.x0);
      scan(y, k.x1, img.w);
    } else {
      scan(y, 0, img.w);
    }
  }
  if (maxX < 0) return keepOn ? k : whole;
  // The +1 makes the bounds half-open: keep (10, 10, 100, 50) and one mark at (120, 5) give (10,
  // 5, 121, 50).
  Box r{minX, minY, maxX + 1, maxY + 1};
  if (keepOn) {
    r = {std::min(r.x0, k.x0), std::min(r.y0, k.y0), std::max(r.x1, k.x1), std::max(r.y1, k.y1)};
  }
  return r;
}

int32_t MosaicCell(int32_t w, int32_t h) {
  const int32_t m = std::max(w, h);
  // 480 / 80 is also 6, so the size does not jump here; the cap holds from 1920 up.
  if (m < 480) return 6;
  return std::min(m / 80, 24);
}

}  // namespace zibedit
