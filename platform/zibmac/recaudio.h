// Sound intake of a recording: buffers from any source become interleaved stereo at
// 48 kHz in a bounded ring, from which the audio thread takes fixed chunks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zibmac {

inline constexpr size_t kRingMaxFloats = 960000;  // 10 s of stereo at 48 kHz
inline constexpr size_t kDriftKeepFloats = 9600;  // 100 ms
inline constexpr int kChunkFrames = 960;          // 20 ms
// Silence before the first chunk taken from a live sound server (after a start or a
// resume): sound arrives in fragments some time after it was heard, so without it the
// first chunks run dry and the gaps they leave shift the sound late by a random amount;
// with it the sound keeps one steady place against the pictures.
inline constexpr size_t kLivePrefillFrames = 1680;  // 35 ms

// Interleaved stereo floats at 48 kHz. Every member is used only under `mu`.
struct Ring {
  std::mutex mu;
  std::vector<float> samples;
  int64_t trimmed = 0;  // stereo frames dropped to limit drift

  void Push(const std::vector<float>& in);
  // Exactly 2 * n floats: the oldest n frames after the drift trim, zeros where missing.
  void Take(size_t n, std::vector<float>& out);
  void Clear(bool resetTrimmed);
  // Puts `frames` stereo frames of silence before what the ring holds.
  void PrependSilence(size_t frames);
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
};

// Converts `buf` and pushes it into `ring`; an unreadable buffer adds 1 to `unknown`,
// stores nothing and answers false.
bool Ingest(const AudioBuf& buf, Ring& ring, std::atomic<int64_t>& unknown);

}  // namespace zibmac
