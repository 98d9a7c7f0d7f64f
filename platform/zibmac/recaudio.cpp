/*
 * Turns PCM buffers of several layouts into 48 kHz stereo floats and queues them for a reader that
 * takes fixed-size chunks. Ingest checks and converts a buffer, then hands it to Push; Take later
 * removes the oldest frames. The ring's methods share one mutex, so both ends may run on different
 * threads. The capture time of the oldest frame moves along whenever frames are added or removed
 * at the front, which is what lets AlignTo place the sound in time.
 */
#include "recaudio.h"

#include <zibrec_core/arith.h>

#include <algorithm>
#include <cstring>

namespace zibmac {

namespace {

// Two floats make one frame, so 1920 floats are 960 frames or 20000 us. Multiplying before
// dividing keeps the fraction until the end.
int64_t FramesUs(size_t floats) { return static_cast<int64_t>(floats / 2) * 1000000 / 48000; }

}  // namespace

void Ring::Push(const std::vector<float>& in, int64_t atUs) {
  std::lock_guard<std::mutex> lk(mu);
  // Only a push into an empty ring sets the time; later buffers count as following on without a
  // gap, and their own times are ignored.
  if (samples.empty()) headUs = atUs;
  samples.insert(samples.end(), in.begin(), in.end());
  // Overflow drops the oldest sound: 1920 floats too many add 960 to `trimmed` and move the head
  // 20 ms later.
  if (samples.size() > kRingMaxFloats) {
    const size_t cut = samples.size() - kRingMaxFloats;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
    trimmed += static_cast<int64_t>(cut / 2);  // lost sound is counted, whatever cut it
    if (headUs >= 0) headUs += FramesUs(cut);
  }
}

size_t Ring::Frames() {
  std::lock_guard<std::mutex> lk(mu);
  return samples.size() / 2;
}

void Ring::Take(size_t n, std::vector<float>& out, size_t keepFloats) {
  out.assign(2 * n, 0.0f);
  std::lock_guard<std::mutex> lk(mu);
  const size_t excess = zibrec_core::DriftTrim(samples.size(), 2 * n, keepFloats);
  if (excess > 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(excess));
    trimmed += static_cast<int64_t>(excess / 2);
    if (headUs >= 0) headUs += FramesUs(excess);
  }
  // With 500 frames held and 960 wanted, the last 460 frames of `out` keep the zeros assigned
  // above.
  const size_t frames = std::min(n, samples.size() / 2);
  std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * frames), out.begin());
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  if (samples.empty()) {
    headUs = -1;
  } else if (headUs >= 0) {
    headUs += FramesUs(2 * frames);
  }
}

void Ring::Clear(bool resetTrimmed) {
  std::lock_guard<std::mutex> lk(mu);
  samples.clear();
  headUs = -1;
  if (resetTrimmed) trimmed = 0;
}

void Ring::PrependSilence(size_t frames) {
  std::lock_guard<std::mutex> lk(mu);
  samples.insert(samples.begin(), 2 * frames, 0.0f);
  if (headUs >= 0) headUs -= FramesUs(2 * frames);
}

bool Ring::AlignTo(int64_t us) {
  std::lock_guard<std::mutex> lk(mu);
  if (samples.empty()) return false;
  if (headUs < 0) return true;  // a source without capture times keeps its order only
  // A head 20000 us later than `us` gives 960 frames of silence to insert; an earlier head gives a
  // negative count, the frames to drop. These drops are not added to `trimmed`.
  const int64_t d = (headUs - us) * 48 / 1000;  // frames
  if (d > 0) {
    samples.insert(samples.begin(), 2 * static_cast<size_t>(d), 0.0f);
  } else if (d < 0) {
    const size_t cut = std::min(samples.size(), 2 * static_cast<size_t>(-d));
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  if (samples.empty()) {
    headUs = -1;
    return false;
  }
  headUs = us;
  return true;
}

int64_t Ring::Trimmed() {
  std::lock_guard<std::mutex> lk(mu);
  return trimmed;
}

namespace {

float ReadSample(const uint8_t* p, SampleKind kind, int bits) {
  if (kind == SampleKind::Float) {
    float f;
    // Copied bytewise because `p` need not be aligned for the sample type.
    std::memcpy(&f, p, sizeof f);
    return f;
  }
  if (bits == 16) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v) / 32768.0f;
  }
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}

}  // namespace

bool Ingest(const AudioBuf& buf, Ring& ring, std::atomic<int64_t>& unknown) {
  auto refuse = [&] {
    unknown.fetch_add(1);
    return false;
  };
  // Written as a negation so that a NaN rate is refused too.
  if (!buf.linearPcm || buf.channels < 1 || !(buf.rate > 0)) return refuse();
  const bool okFormat = (buf.kind == SampleKind::Float && buf.bits == 32) ||
                        (buf.kind == SampleKind::SignedInt && (buf.bits == 16 || buf.bits == 32));
  if (!okFormat || buf.frames < 0 || buf.planes.empty()) return refuse();
  const size_t bps = static_cast<size_t>(buf.bits / 8);
  const size_t ch = static_cast<size_t>(buf.channels);
  const size_t frames = static_cast<size_t>(buf.frames);
  const size_t n = frames * ch;
  std::vector<float> out(n);
  if (buf.interleaved) {
    const auto& p = buf.planes[0];
    if (p.data == nullptr || p.bytes < n * bps) return refuse();
    const auto* src = static_cast<const uint8_t*>(p.data);
    for (size_t i = 0; i < n; ++i) out[i] = ReadSample(src + i * bps, buf.kind, buf.bits);
  } else {
    if (buf.planes.size() < ch) return refuse();
    // Every plane is checked before any is read.
    for (size_t c = 0; c < ch; ++c) {
      const auto& p = buf.planes[c];
      if (p.data == nullptr || p.bytes < frames * bps) return refuse();
    }
    for (size_t c = 0; c < ch; ++c) {
      const auto* src = static_cast<const uint8_t*>(buf.planes[c].data);
      for (size_t j = 0; j < frames; ++j) out[j * ch + c] = ReadSample(src + j * bps, buf.kind, buf.bits);
    }
  }
  std::vector<float> st = zibrec_core::ToStereo(out, buf.channels);
  const int rate = static_cast<int>(buf.rate);
  if (rate != 48000) st = zibrec_core::ResampleLinear(st, 2, rate, 48000);
  // Conversion is finished by now, so the ring's lock is held only while the samples are appended.
  ring.Push(st, buf.atUs);
  return true;
}

}  // namespace zibmac
