/*
 * Turns clock readings, frame sizes, sound samples and pixels into the numbers and texts a
 * recording needs. The free functions keep no state; only FrameClock does, and its start, pause
 * total and last committed index change through Start, Pause, Resume and ClockCommit. A frame
 * passes through ClockPeek, which computes its index and time, and then ClockCommit, which marks
 * it as used; Due does both at once. Start has to come first, since it fixes the origin that later
 * readings are measured from.
 */
#include "arith.h"

#include <localisation/jvi18n.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zibrec_core {

void FrameClock::Start(int64_t nowMs, int32_t rate) {
  // A rate below 1 becomes 30, so the divisions by fps in ClockPeek have a positive divisor.
  fps = rate < 1 ? 30 : rate;
  startMs = nowMs;
  pausedMs = 0;
  pauseStartMs = -1;
  lastIndex = -1;
}

void FrameClock::Pause(int64_t nowMs) {
  // A repeated pause keeps the first start, otherwise the time between the two calls would count
  // as recorded.
  if (pauseStartMs < 0) pauseStartMs = nowMs;
}

void FrameClock::Resume(int64_t nowMs) {
  if (pauseStartMs < 0) return;
  pausedMs += nowMs - pauseStartMs;
  pauseStartMs = -1;
}

int64_t FrameClock::ElapsedMs(int64_t nowMs) const {
  // While paused, time stands still at the pause start: started at 0 and paused at 1000, a reading
  // at 2500 still gives 1000.
  const int64_t upTo = pauseStartMs >= 0 ? pauseStartMs : nowMs;
  return std::max<int64_t>(0, upTo - pausedMs - startMs);
}

bool FrameClock::Due(int64_t nowMs, int64_t& index, int64_t& time100ns) {
  if (!ClockPeek(*this, nowMs, index, time100ns)) return false;
  ClockCommit(*this, index);
  return true;
}

bool ClockPeek(const FrameClock& clock, int64_t nowMs, int64_t& index, int64_t& time100ns) {
  if (clock.pauseStartMs >= 0 || clock.fps < 1) return false;
  const int64_t e = std::max<int64_t>(0, nowMs - clock.startMs - clock.pausedMs);
  // Rounds down, so a frame falls due once its full interval has passed: at 15 fps, 66 ms gives
  // 990 / 1000 = 0 and 67 ms gives 1005 / 1000 = 1.
  const int64_t i = e * clock.fps / 1000;
  if (i <= clock.lastIndex) return false;
  index = i;
  // The step is cut to whole units before multiplying, which keeps frames evenly spaced: at 30 fps
  // it is 333333, so frame 30 gets 9999990, not 10000000.
  time100ns = i * (10000000 / clock.fps);
  return true;
}

void ClockCommit(FrameClock& clock, int64_t index) { clock.lastIndex = std::max(clock.lastIndex, index); }

uint32_t Bitrate(int32_t w, int32_t h, int32_t fps) {
  const double v = double(w) * double(h) * double(fps) * 0.1;
  // Clamping comes before the cast because a negative or too large double has no defined uint32_t
  // value.
  return static_cast<uint32_t>(std::clamp(v, 1000000.0, 20000000.0));
}

int32_t Even(int32_t v) { return v < 3 ? 2 : (v & ~int32_t{1}); }

void GifPolicy(GifSpec& spec, int32_t w, int32_t h) {
  spec.fps = std::min(spec.fps, 15);
  spec.sysAudio = false;
  spec.mic = false;
  // Cleared first, so it ends up true only when this call picks half size. 1920x1094 is 2100480
  // pixels and gets halved; 1920x1092 is 2096640 and stays.
  spec.autoHalf = false;
  if (!spec.half && int64_t(w) * int64_t(h) > 2100000) {
    spec.half = true;
    spec.autoHalf = true;
  }
}

void MixToPcm16(const float* a, const float* b, size_t frames, int32_t channels, int16_t* out) {
  if (!out || channels < 1) return;
  const size_t n = frames * static_cast<size_t>(channels);
  for (size_t i = 0; i < n; ++i) {
    // A NaN from the sound server is silence: it would pass the clamp into the cast.
    const auto sample = [i](const float* p) { return p && !std::isnan(p[i]) ? p[i] : 0.0f; };
    const float s = std::clamp(sample(a) + sample(b), -1.0f, 1.0f);
    // The cast truncates toward zero, so -0.25 gives -8191; the lowest result is -32767.
    out[i] = static_cast<int16_t>(s * 32767.0f);
  }
}

std::vector<float> ResampleLinear(std::span<const float> in, int32_t c, int32_t src, int32_t dst) {
  // Requiring one whole frame keeps f at 1 or more, so f - 1 below can't wrap around.
  if (c < 1 || src < 1 || dst < 1 || in.size() < static_cast<size_t>(c)) return {};
  if (src == dst) return std::vector<float>(in.begin(), in.end());
  const size_t f = in.size() / static_cast<size_t>(c);
  const size_t n = static_cast<size_t>(std::floor(double(dst) * double(f) / double(src)));
  std::vector<float> out(n * static_cast<size_t>(c));
  for (size_t i = 0; i < n; ++i) {
    const double p = double(src) * double(i) / double(dst);
    const size_t i0 = std::min(f - 1, static_cast<size_t>(std::floor(p)));
    // Past the last frame both neighbours are that frame, so its value repeats instead of reading
    // beyond the input.
    const size_t i1 = i0 + 1 < f ? i0 + 1 : i0;
    const float t = static_cast<float>(p - double(i0));
    for (int32_t k = 0; k < c; ++k) {
      out[i * c + k] = in[i0 * c + k] * (1.0f - t) + in[i1 * c + k] * t;
    }
  }
  return out;
}

std::vector<float> ToStereo(std::span<const float> in, int32_t c) {
  if (c == 2) return std::vector<float>(in.begin(), in.end());
  if (c < 1 || in.size() < static_cast<size_t>(c)) return {};
  const size_t frames = in.size() / static_cast<size_t>(c);
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    out[i * 2] = in[i * c];
    out[i * 2 + 1] = in[i * c + (c == 1 ? 0 : 1)];
  }
  return out;
}

void ScaleBgra(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh) {
  if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  if (sw == dw && sh == dh) {
    std::memcpy(dst, src, size_t(sw) * size_t(sh) * 4);
    return;
  }
  for (int32_t y = 0; y < dh; ++y) {
    // Multiplying before dividing, in 64 bits, keeps the row below sh: with sh 2 and dh 3, rows 0,
    // 1, 2 read 0, 0, 1.
    const uint8_t* row = src + size_t(int64_t(y) * sh / dh) * size_t(sw) * 4;
    uint8_t* o = dst + size_t(y) * size_t(dw) * 4;
    for (int32_t x = 0; x < dw; ++x) std::memcpy(o + size_t(x) * 4, row + size_t(int64_t(x) * sw / dw) * 4, 4);
  }
}

namespace {

double MeanLumaOf(const uint8_t* px, int32_t w, int32_t h, size_t bytesPerPixel) {
  if (!px || w < 1 || h < 1) return 0;
  const size_t n = size_t(w) * size_t(h);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = px + i * bytesPerPixel;
    sum += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
  }
  return sum / double(n);
}

}  // namespace

double MeanLuma(const uint8_t* px, int32_t w, int32_t h) { return MeanLumaOf(px, w, h, 4); }

double MeanLuma24(const uint8_t* px, int32_t w, int32_t h) { return MeanLumaOf(px, w, h, 3); }

size_t DriftTrim(size_t have, size_t want, size_t keep) {
  // Both tests guard the unsigned subtractions, and want + keep is never formed, as that sum could
  // wrap. 100 queued, 60 wanted and 20 kept drops 20.
  if (have < want || have - want < keep) return 0;
  return have - want - keep;
}

std::string RecName(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                    int32_t n) {
  char buf[64];
  if (n > 1) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d%02d%02d_%d.mp4", year, month, day, hour, minute, second, n);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d%02d%02d.mp4", year, month, day, hour, minute, second);
  }
  return buf;
}

std::string ClockText(int64_t ms) {
  ms = std::max<int64_t>(0, ms);
  const int sec = static_cast<int>(ms / 1000 % 60);
  char buf[48];
  if (ms < 3600000) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(ms / 60000), sec);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), sec);
  }
  return buf;
}

std::string LeftText(int64_t seconds) {
  const long long s = std::max<int64_t>(0, seconds);
  // The largest unit is tested first and the rest is cut off: 90061 s is 1 day and 3661 / 3600 = 1
  // hour.
  if (s >= 86400) return TRAF("%lld일 %lld시간", s / 86400, s % 86400 / 3600);
  if (s >= 3600) return TRAF("%lld시간 %lld분", s / 3600, s % 3600 / 60);
  if (s >= 60) return TRAF("%lld분 %lld초", s / 60, s % 60);
  return TRAF("%lld초", s);
}

}  // namespace zibrec_core
