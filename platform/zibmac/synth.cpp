/*
 * Stands in for the desktop with fixed test content: SynthActive decides once whether it is used,
 * SynthBackend answers the capture calls, and the pattern and shot functions paint the pixels. A
 * display shot is painted as BGRA by SynthPattern, given its pointer square and then converted to
 * RGB; a window shot is filled as RGB directly. The pixels depend on the arguments and the kSyn
 * constants alone, so equal times give equal pictures.
 */
#include "synth.h"

#include "capture.h"
#include "backend.h"
#include "recframe.h"

#include <localisation/jvi18n.h>
#include <zib/config.h>
#include <zibcore/capture.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

namespace zibmac {

namespace {

// Answers listing, still capture and screen access in place of the desktop. The Qt screens
// are still the desktop's, so they map to display ids as the desktop's backend maps them.
class SynthBackend : public CaptureBackend {
 public:
  explicit SynthBackend(std::shared_ptr<CaptureBackend> screens) : screens_(std::move(screens)) {}

  const char* Name() const override { return "synth"; }
  CaptureCaps Caps() const override { return {}; }
  void List(ListCallback cb) override {
    std::vector<DisplayInfo> displays{{kSynDisplayId, 0, 0, kSynDisplayW, kSynDisplayH, kSynScale,
                                       static_cast<int>(kSynDisplayW * kSynScale),
                                       static_cast<int>(kSynDisplayH * kSynScale)}};
    std::vector<WindowInfo> windows;
    for (const SynthWin& w : kSynWins) windows.push_back({w.id, w.x, w.y, w.w, w.h, w.title, kSynApp});
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // no main loop to deliver on
    // Queued, so the callback runs from the application's event loop after List has returned, even
    // when List is called on the main thread. The lists are moved into the lambda because the
    // locals are gone by then.
    QMetaObject::invokeMethod(
        app,
        [cb = std::move(cb), displays = std::move(displays), windows = std::move(windows)]() mutable {
          if (cb) cb(std::move(displays), std::move(windows), std::string());
        },
        Qt::QueuedConnection);
  }
  void CaptureDisplay(uint32_t, bool cursor, CaptureCallback cb) override {
    // The display id is ignored; the time is read here, so the bar stands where the clock puts it
    // at the moment of the call.
    Finish(std::move(cb), true, SynthDisplayShot(cursor, SynthNowMs()), kSynScale, std::string());
  }
  void CaptureWindow(uint32_t windowId, bool, CaptureCallback cb) override {
    zibedit::Image img;
    std::string err;
    const bool ok = SynthWindowShot(windowId, img, err);
    // On failure the image is empty and the scale is a neutral 1.0.
    Finish(std::move(cb), ok, std::move(img), ok ? kSynScale : 1.0, std::move(err));
  }
  // Nothing is hidden for a synthetic shot, but a hold taken around one must still keep
  // what the desktop's backend hid for a capture before.
  std::shared_ptr<void> HoldHidden() override { return screens_ ? screens_->HoldHidden() : nullptr; }
  int ScreenAccess() override { return 0; }
  void RequestScreenAccess(AccessCallback done) override {
    // Access is always granted, but the answer is posted instead of being given inside this call.
    if (done) PostToMain([done = std::move(done)] { done(true); });
  }
  uint32_t DisplayIdOf(const QScreen* screen) override { return screens_ ? screens_->DisplayIdOf(screen) : 0; }
  QScreen* ScreenOf(uint32_t displayId) override { return screens_ ? screens_->ScreenOf(displayId) : nullptr; }

 private:
  std::shared_ptr<CaptureBackend> screens_;
};

// Decided before main, so that a variable changed later in the process changes nothing.
const bool g_synthDecided = SynthActive();

}  // namespace

bool Env(const char* name, const char* value) {
  // Without test hooks the environment is not even read, so every switch built on Env is off. The
  // match is exact: "01" does not count as "1".
  if (!zib::TestHooksEnabled()) return false;
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

bool SynthActive() {
  static std::once_flag once;
  static bool active = false;
  std::call_once(once, [] { active = Env("JV_ZIB_SOURCE", "synth"); });
  return active;
}

std::shared_ptr<CaptureBackend> MakeSynthBackend(std::shared_ptr<CaptureBackend> screens) {
  return std::make_shared<SynthBackend>(std::move(screens));
}

// The stride is in bytes and must be at least w * 4. tMs must not be negative, since the bar's
// first column comes straight from its remainder.
void SynthPattern(uint8_t* bgra, int32_t w, int32_t h, size_t stride, int64_t tMs) {
  if (bgra == nullptr || w <= 0 || h <= 0) return;
  // Halves round down, so with an odd size the right and bottom quadrants get the extra column or
  // row.
  const int32_t hw = w / 2, hh = h / 2;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      uint8_t r, g, b;
      if (y < hh) {
        r = x < hw ? 255 : 0;
        g = x < hw ? 0 : 255;
        b = 0;
      } else {
        r = x < hw ? 0 : 255;
        g = x < hw ? 0 : 255;
        b = 255;
      }
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
  int32_t bw = w / 30;
  if (bw < 9) bw = 8;
  int32_t m = w - bw;
  // Keeps the divisor below positive for pictures no wider than the bar. With w = 6, bw is 8 and m
  // becomes 1, so x0 stays 0 and the bar fills all six columns.
  if (m < 2) m = 1;
  // One pixel per 10 ms. At w = 1920 the bar is 64 wide and m is 1856, so it jumps back to the
  // left edge every 18.56 seconds.
  const int32_t x0 = static_cast<int32_t>((tMs / 10) % m);
  const int32_t x1 = std::max(x0 + 1, std::min(x0 + bw, w));
  const int32_t rows = std::min(h, 32);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * stride;
    for (int32_t x = x0; x < x1 && x < w; ++x) {
      // Alpha is left alone, as the quadrant pass has already set it to 255.
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      p[0] = 255;
      p[1] = 0;
      p[2] = 255;
    }
  }
}

zibedit::Image SynthDisplayShot(bool cursor, int64_t tMs) {
  const int32_t w = 1920, h = 1200;
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  SynthPattern(bgra.data(), w, h, static_cast<size_t>(w) * 4, tMs);
  if (cursor) {
    int32_t o = w / 96;
    if (o < 5) o = 4;
    // The centre of the red quadrant: at this size o is 20, so the square covers columns 460 to
    // 499 and rows 280 to 319.
    const int32_t cx = w / 4, cy = h / 4;
    for (int32_t y = std::max(0, cy - o); y < std::min(h, cy + o); ++y) {
      for (int32_t x = std::max(0, cx - o); x < std::min(w, cx + o); ++x) {
        uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  }
  std::vector<uint8_t> rgb;
  zibcore::BgraToRgb(bgra.data(), w, h, static_cast<size_t>(w) * 4, rgb);
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px = std::move(rgb);
  return img;
}

bool SynthWindowShot(uint32_t id, zibedit::Image& out, std::string& err) {
  for (const SynthWin& sw : kSynWins) {
    if (sw.id != id) continue;
    // Window 101 is 300 x 200 points, so it becomes 600 x 400 pixels and 720000 bytes at three per
    // pixel.
    out.w = static_cast<int32_t>(sw.w * kSynScale);
    out.h = static_cast<int32_t>(sw.h * kSynScale);
    out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
    for (size_t i = 0; i < out.px.size(); i += 3) {
      out.px[i] = sw.r;
      out.px[i + 1] = sw.g;
      out.px[i + 2] = sw.b;
    }
    err.clear();
    return true;
  }
  // Clears whatever the caller passed in, so a failed shot can't be taken for an earlier picture.
  out = zibedit::Image{};
  err = TRA("창을 찾지 못했습니다.");
  return false;
}

int64_t SynthNowMs() { return RecNowMs(); }

}  // namespace zibmac
