// Recording arithmetic: the frame clock, bit rate and frame sizes, the GIF
// recording policy, sound mixing and resampling, frame scaling and brightness,
// and the recording's file name and clock texts.
//
// Units: clock times in milliseconds from the caller's clock; presentation
// times in 100-ns units; sound as 32-bit floats in -1..1, interleaved; pixels
// as 32-bit B, G, R, A, rows packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zibrec_core {

// Decides which frame index is due and its presentation time, excluding
// pauses. Not locked by itself: the recorder keeps it under its own lock.
struct FrameClock {
  int32_t fps = 30;
  int64_t startMs = 0;
  int64_t pausedMs = 0;       // finished pauses
  int64_t pauseStartMs = -1;  // -1 while running
  int64_t lastIndex = -1;     // last committed index, -1 before the first

  void Start(int64_t nowMs, int32_t fps);
  void Pause(int64_t nowMs);
  void Resume(int64_t nowMs);
  int64_t ElapsedMs(int64_t nowMs) const;
  // ClockPeek and ClockCommit in one call.
  bool Due(int64_t nowMs, int64_t& index, int64_t& time100ns);
};

// Whether a new frame is due at `nowMs`; the clock is left unchanged, the
// caller commits once the frame has really been emitted. Indices may jump.
bool ClockPeek(const FrameClock& clock, int64_t nowMs, int64_t& index, int64_t& time100ns);
void ClockCommit(FrameClock& clock, int64_t index);

// Video bit rate: w*h*fps/10 bits per second within 1,000,000..20,000,000.
uint32_t Bitrate(int32_t w, int32_t h, int32_t fps);

// A frame side made even, at least 2.
int32_t Even(int32_t v);

struct GifSpec {
  int32_t fps = 15;
  bool sysAudio = false;
  bool mic = false;
  bool half = false;
  bool autoHalf = false;  // half size was chosen here, not asked for
};

// No sound, at most 15 fps, and half size for frames above 2,100,000 pixels.
void GifPolicy(GifSpec& spec, int32_t w, int32_t h);

// out[i] = clamp(a[i] + b[i], -1, 1) * 32767 for frames*channels samples; a
// null stream counts as silence.
void MixToPcm16(const float* a, const float* b, size_t frames, int32_t channels, int16_t* out);

// Linear resampling of interleaved samples from `srcRate` to `dstRate`.
std::vector<float> ResampleLinear(std::span<const float> samples, int32_t channels, int32_t srcRate,
                                  int32_t dstRate);

// Two channels: mono doubled, further channels dropped.
std::vector<float> ToStereo(std::span<const float> samples, int32_t channels);

// Nearest-neighbour scaling; the destination must hold dw*dh pixels.
void ScaleBgra(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh);

// Mean BT.601 brightness 0..255 of 4-byte (B, G, R, A) or 3-byte (B, G, R) pixels.
double MeanLuma(const uint8_t* px, int32_t w, int32_t h);
double MeanLuma24(const uint8_t* px, int32_t w, int32_t h);

// How many of `have` queued samples to drop so that `want` plus a reserve of
// `keep` remain.
size_t DriftTrim(size_t have, size_t want, size_t keep);

// "YYYY-MM-DD_hhmmss.mp4", with "_n" before the extension when n > 1.
std::string RecName(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                    int32_t n);

// "mm:ss" below an hour (minutes not wrapped), then "h:mm:ss".
std::string ClockText(int64_t ms);

// A translated countdown: days and hours, hours and minutes, minutes and
// seconds, or seconds.
std::string LeftText(int64_t seconds);

}  // namespace zibrec_core
