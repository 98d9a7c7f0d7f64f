// Sound intake of a recording: buffers from any source become interleaved stereo at
// 48 kHz in a bounded ring, from which the audio thread takes fixed chunks.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zibmac {

inline constexpr size_t kRingMaxFloats = 960000;  // 10 s of stereo at 48 kHz
inline constexpr size_t kDriftKeepFloats = 9600;  // 100 ms
inline constexpr int kChunkFrames = 960;          // 20 ms
// How far the live sound's chunks are taken behind the recording clock at least: sound
// arrives in fragments some time after it was captured, and a chunk taken before its sound
// is there would run dry. Streams that report a larger latency get more (LiveLagMs). Where
// the sound lies in the file follows its capture times, not this.
inline constexpr int64_t kLiveLagMs = 40;

// The lag for live sound whose stream reports `latencyMs`: the latency and a quarter more,
// for the jitter of its delivery.
inline int64_t LiveLagMs(int64_t latencyMs) {
  return latencyMs <= 0 ? kLiveLagMs : latencyMs + std::max(kLiveLagMs, latencyMs / 4);
}

// Floats a ring may hold beyond the chunk taken: all the sound of the lag, and the drift
// allowance of 100 ms.
inline size_t DriftKeepFloats(int64_t lagMs) {
  return kDriftKeepFloats + static_cast<size_t>(std::max<int64_t>(0, lagMs)) * 96;
}

// Interleaved stereo floats at 48 kHz. Every member is used only under `mu`.
struct Ring {
  std::mutex mu;
  std::vector<float> samples;
  int64_t trimmed = 0;  // stereo frames dropped: to limit drift, or beyond the 10 s held
  int64_t headUs = -1;  // when the oldest frame held was captured (RecNowUs); -1: unknown

  // `atUs`: when the first frame of `in` was captured, -1 when unknown.
  void Push(const std::vector<float>& in, int64_t atUs = -1);
  // Exactly 2 * n floats: the oldest n frames after the drift trim, which leaves at most
  // `keepFloats` beyond them; zeros where missing.
  void Take(size_t n, std::vector<float>& out, size_t keepFloats = kDriftKeepFloats);
  // Stereo frames held.
  size_t Frames();
  void Clear(bool resetTrimmed);
  // Puts `frames` stereo frames of silence before what the ring holds.
  void PrependSilence(size_t frames);
  // Silence before, or frames dropped from, what the ring holds so that its oldest frame
  // is the one captured at `us`; false while it holds nothing to place.
  bool AlignTo(int64_t us);
  int64_t Trimmed();
};

enum class SampleKind { Float, SignedInt, Other };

// One sound buffer as a source delivers it.
struct AudioBuf {
  bool linearPcm = true;
  SampleKind kind = SampleKind::Float;
  int bits = 32;              // bits per sample
  int channels = 0;
  double rate = 0;
  bool interleaved = true;
  int64_t frames = 0;
  struct Plane {
    const void* data = nullptr;
    size_t bytes = 0;
  };
  std::vector<Plane> planes;  // one per channel when not interleaved, else one
  int64_t atUs = -1;          // when its first frame was captured (RecNowUs), -1 when unknown
};

// Converts `buf` and pushes it into `ring`; an unreadable buffer adds 1 to `unknown`,
// stores nothing and answers false.
bool Ingest(const AudioBuf& buf, Ring& ring, std::atomic<int64_t>& unknown);

}  // namespace zibmac
