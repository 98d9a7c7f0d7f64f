/*
 * Produces test pictures and test tones, each from a polling thread that sleeps a millisecond at a
 * time, compares RecNowMs with the next due time and hands a buffer to the caller's callback. Open
 * fixes the frame size, which the picture loop reads once as it begins. An atomic flag ends each
 * loop and the ending call joins the thread, so no callback runs after Stop or Close has returned.
 */
#include "recsynth.h"

#include "synth.h"

#include <zibrec_core/arith.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace zibmac {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

SynthSource::~SynthSource() { Stop(0); }

bool SynthSource::Open(const RecSource& src, SourceSize& size, std::string& /*err*/) {
  size.scale = 2.0;
  size.wPts = src.rect.w > 0 ? src.rect.w : 960;
  size.hPts = src.rect.h > 0 ? src.rect.h : 600;
  size.how = "synth";
  // Width and height fall back separately. A region 100.3 points wide gives 200.6, cut to 200
  // pixels, while size.wPts keeps 100.3.
  w_ = src.rect.w > 0 ? zibrec_core::Even(static_cast<int32_t>(src.rect.w * 2)) : 1920;
  h_ = src.rect.h > 0 ? zibrec_core::Even(static_cast<int32_t>(src.rect.h * 2)) : 1200;
  return true;
}

bool SynthSource::Prepare(int, int, int64_t, std::string&) { return true; }

bool SynthSource::Start(int fps, bool, int64_t, int64_t, PutFn put, IdleFn, FailFn, std::string&) {
  // Cleared before the thread exists, or a restarted loop would see the old stop and end at once.
  // A second Start needs a Stop first: assigning to a joinable std::thread terminates the process.
  quit_ = false;
  thread_ = std::thread([this, fps, put = std::move(put)] { Loop(fps, put); });
  return true;
}

void SynthSource::Stop(int) {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

void SynthSource::Loop(int fps, PutFn put) {
  const bool idle = Env("JV_ZIB_SYNTH_IDLE", "1");
  const int32_t w = w_, h = h_;
  const bool noise = Env("JV_ZIB_SYNTH_NOISE", "1") && h >= 1;
  int64_t nextFrame = RecNowMs();
  int64_t count = 0;
  uint32_t s = 12345;
  while (!quit_.load()) {
    const int64_t now = RecNowMs();
    if (now >= nextFrame && !(idle && count > 0)) {
      auto f = std::make_shared<Frame>();
      f->w = w;
      f->h = h;
      f->stride = static_cast<size_t>(w) * 4;
      f->px.resize(f->stride * static_cast<size_t>(h));
      SynthPattern(f->px.data(), w, h, f->stride, now);
      if (noise) {
        for (int32_t y = h / 2; y < h; ++y) {
          for (int32_t x = w / 2; x < w; ++x) {
            // Unsigned arithmetic wraps, and the top byte is used because the low bits of such a
            // generator repeat quickly. The seed is fixed, so each run yields the same noise
            // sequence.
            s = s * 1664525u + 1013904223u;
            const auto v = static_cast<uint8_t>(s >> 24);
            uint8_t* p = &f->px[static_cast<size_t>(y) * f->stride + static_cast<size_t>(x) * 4];
            p[0] = p[1] = p[2] = v;
          }
        }
      }
      put(std::move(f));
      // Whole milliseconds: 60 fps gives steps of 16 ms. The due time advances from the last due
      // time, not from now, so a late loop catches up with one frame per pass.
      nextFrame += 1000 / std::max(1, fps);
      ++count;
    }
    SleepMs(1);
  }
}

SynthTones::~SynthTones() { Close(); }

bool SynthTones::OpenSystem(int64_t, SoundFn sound, LostFn, std::string&) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    sys_ = std::move(sound);
  }
  Run();
  return true;
}

bool SynthTones::OpenMic(int64_t, SoundFn sound, LostFn, std::string&) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    mic_ = std::move(sound);
  }
  Run();
  return true;
}

void SynthTones::Run() {
  // The second open finds the thread running and merely adds its callback, which the next tick
  // picks up.
  if (thread_.joinable()) return;
  quit_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void SynthTones::Close() {
  quit_ = true;
  // Join before locking: the loop takes mu_ on each tick, so joining with it held could deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(mu_);
  sys_ = nullptr;
  mic_ = nullptr;
}

void SynthTones::Loop() {
  int64_t nextSound = RecNowMs();
  double pa = 0, pb = 0, pc = 0;
  const double twoPi = 2.0 * M_PI;
  std::vector<float> left(480), right(480);
  std::vector<int16_t> mono(441);
  while (!quit_.load()) {
    if (RecNowMs() >= nextSound) {
      // Held while the callbacks run, so a callback must not open or close this source.
      std::lock_guard<std::mutex> lk(mu_);
      if (sys_) {
        for (size_t i = 0; i < 480; ++i) {
          left[i] = static_cast<float>(0.3 * std::sin(pa));
          right[i] = static_cast<float>(0.3 * std::sin(pb));
          // The phases live outside the loop, so each buffer continues the wave where the last one
          // ended, without a click. 480 samples at 48000 Hz and 441 at 44100 Hz both last 10 ms.
          pa += twoPi * 440.0 / 48000.0;
          pb += twoPi * 220.0 / 48000.0;
        }
        sys_(AudioBuf{true, SampleKind::Float, 32, 2, 48000, false, 480,
                      {{left.data(), left.size() * sizeof(float)}, {right.data(), right.size() * sizeof(float)}}});
      }
      if (mic_) {
        for (size_t i = 0; i < 441; ++i) {
          mono[i] = static_cast<int16_t>(std::trunc(6553.4 * std::sin(pc)));
          pc += twoPi * 660.0 / 44100.0;
        }
        mic_(AudioBuf{true, SampleKind::SignedInt, 16, 1, 44100, true, 441, {{mono.data(), mono.size() * sizeof(int16_t)}}});
      }
      nextSound += 10;
    }
    SleepMs(1);
  }
}

}  // namespace zibmac
