// The program's capture entry points: each asks the backend of this process.
#include "zibmac/capture.h"

#include <exception>
#include <limits>

#include <libyuv/convert_from_argb.h>

namespace zibmac {

void List(ListCallback cb) { Backend()->List(std::move(cb)); }

void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) {
  Backend()->CaptureDisplay(displayId, cursor, std::move(cb));
}

void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) {
  Backend()->CaptureWindow(windowId, cursor, std::move(cb));
}

void PrepareCapture() { Backend()->Prepare(); }

std::shared_ptr<void> HoldHidden() { return Backend()->HoldHidden(); }

int ScreenAccess() { return Backend()->ScreenAccess(); }

void RequestScreenAccess(AccessCallback done) { Backend()->RequestScreenAccess(std::move(done)); }

CaptureCaps Caps() { return Backend()->Caps(); }

uint32_t DisplayIdOf(const QScreen* screen) { return Backend()->DisplayIdOf(screen); }

QScreen* ScreenOf(uint32_t displayId) { return Backend()->ScreenOf(displayId); }

void Finish(CaptureCallback cb, bool ok, zibedit::Image image, double scale, std::string err) {
  auto img = std::make_shared<zibedit::Image>(std::move(image));
  PostToMain([cb = std::move(cb), ok, img, scale, err = std::move(err)]() mutable {
    if (cb) cb(ok, std::move(*img), scale, std::move(err));
  });
}

bool FromCG(const uint8_t* bgra, int w, int h, size_t stride, zibedit::Image& out) {
  out = {};
  // libyuv takes row lengths as int.
  constexpr size_t kMaxRow = size_t(std::numeric_limits<int>::max());
  if (!bgra || w <= 0 || h <= 0 || stride < size_t(w) * 4 || stride > kMaxRow) return false;
  try {
    out.px.resize(size_t(w) * size_t(h) * 3);
  } catch (const std::exception&) {
    out = {};  // no room for the image
    return false;
  }
  out.w = w;
  out.h = h;
  // libyuv's ARGB is B, G, R, A in memory and its RAW is R, G, B: the core's layout.
  libyuv::ARGBToRAW(bgra, int(stride), out.px.data(), w * 3, w, h);
  return true;
}

}  // namespace zibmac
