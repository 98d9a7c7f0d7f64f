/*
 * Plays a short 2 kHz click at each flash time and records the default monitor to measure how far
 * from the flash it is heard. Start connects to PulseAudio and opens a playback and a record
 * stream; from then on the loop's thread calls Fill to write sound and Hear to read it back. Both
 * turn a frame position into nanoseconds after t0_, using the stream's clock and MonoNs, so t0Ns
 * must come from that same clock. The lag lists are shared with the loop's thread and are read
 * under its lock. Stop ends the thread but keeps the results until the next Start.
 */
#include "click.h"

#include "marker.h"
#include "pattern.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <vector>

namespace zibbench {

namespace {

// Both streams carry two float channels, so a frame is 8 bytes; the divisions and products by 8
// below rest on that.
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// Call with the loop locked: the wait gives up the lock while it sleeps and takes it again on
// waking. The state callback's signal wakes it, and the loop then looks at the state afresh.
bool WaitContext(pa_threaded_mainloop* loop, pa_context* ctx) {
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(ctx);
    if (st == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(st)) return false;
    pa_threaded_mainloop_wait(loop);
  }
}

bool WaitStream(pa_threaded_mainloop* loop, pa_stream* s) {
  for (;;) {
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(st)) return false;
    pa_threaded_mainloop_wait(loop);
  }
}

void Signal(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

ClickPlayer::~ClickPlayer() { Stop(); }

bool ClickPlayer::Start(int64_t t0Ns, std::string& err) {
  // A second Start drops the running streams first. The fields can then be reset without a lock,
  // as no loop thread exists yet.
  Stop();
  t0_ = t0Ns;
  written_ = 0;
  clicks_ = 0;
  underruns_ = 0;
  inClick_ = false;
  heardFrames_ = 0;
  // 1000 seconds before t0, so that the first loud sample is taken as a new click.
  lastLoud_ = -1'000'000'000'000;
  heard_.clear();
  heardByFlash_.clear();
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    err = "pulse: no main loop";
    return false;
  }
  ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "zib-rec-bench-click");
  pa_context_set_state_callback(ctx_, [](pa_context*, void* l) { Signal(l); }, loop_);
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop_) < 0) {
    err = "pulse: cannot connect";
    Stop();
    return false;
  }
  pa_threaded_mainloop_lock(loop_);
  bool ok = WaitContext(loop_, ctx_);
  if (ok) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    stream_ = pa_stream_new(ctx_, "click", &spec, nullptr);
    ok = stream_ != nullptr;
  }
  if (ok) {
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* l) { Signal(l); }, loop_);
    pa_stream_set_write_callback(stream_, &ClickPlayer::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &ClickPlayer::OnUnderflow, this);
    // 250 ms ahead, refilled every 25 ms: each click is placed by the stream's clock, so a
    // long buffer costs no precision, and a loaded machine does not run it dry.
    pa_buffer_attr attr{};
    // uint32_t(-1) leaves a value to the server.
    attr.maxlength = uint32_t(-1);
    // 12000 frames of 8 bytes, 96000 bytes in all; minreq below is 1200 frames, 9600 bytes.
    attr.tlength = uint32_t(kRate / 4 * 8);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(kRate / 40 * 8);
    attr.fragsize = uint32_t(-1);
    // The timing flags keep pa_stream_get_time supplied and interpolated between the server's
    // updates; Fill and Hear place samples by it.
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0 &&
         WaitStream(loop_, stream_);
  }
  if (ok) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    monitor_ = pa_stream_new(ctx_, "click check", &spec, nullptr);
    ok = monitor_ != nullptr;
  }
  if (ok) {
    pa_stream_set_state_callback(monitor_, [](pa_stream*, void* l) { Signal(l); }, loop_);
    pa_stream_set_read_callback(monitor_, &ClickPlayer::OnRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(kRate / 200 * 8);  // 5 ms
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    // The monitor carries all that the default output plays, so other loud sounds are heard as
    // clicks too.
    ok = pa_stream_connect_record(monitor_, "@DEFAULT_MONITOR@", &attr, flags) == 0 && WaitStream(loop_, monitor_);
  }
  // Unlock before Stop, which waits for the loop's thread to end; holding the lock there would
  // deadlock.
  pa_threaded_mainloop_unlock(loop_);
  if (!ok) {
    // The error is read before Stop, which releases the context.
    err = std::string("pulse: click stream failed: ") + pa_strerror(pa_context_errno(ctx_));
    Stop();
    return false;
  }
  return true;
}

void ClickPlayer::Stop() {
  if (loop_ == nullptr) return;
  // The thread ends first, so no callback can run while the streams are released without the lock.
  // Streams go before their context, and the context before the loop it uses.
  pa_threaded_mainloop_stop(loop_);
  if (monitor_ != nullptr) {
    pa_stream_disconnect(monitor_);
    pa_stream_unref(monitor_);
    monitor_ = nullptr;
  }
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (ctx_ != nullptr) {
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void ClickPlayer::OnWrite(pa_stream*, size_t bytes, void* self) { static_cast<ClickPlayer*>(self)->Fill(bytes); }

void ClickPlayer::OnUnderflow(pa_stream*, void* self) { static_cast<ClickPlayer*>(self)->underruns_++; }

void ClickPlayer::OnRead(pa_stream*, size_t, void* self) { static_cast<ClickPlayer*>(self)->Hear(); }

// Hear may be growing the list on the loop's thread, so it is copied under the lock. Without a
// loop there is no such thread and no lock to take.
std::vector<int64_t> ClickPlayer::HeardLagNs() const {
  if (loop_ == nullptr) return heard_;
  pa_threaded_mainloop_lock(loop_);
  std::vector<int64_t> out = heard_;
  pa_threaded_mainloop_unlock(loop_);
  return out;
}

// The index is the flash number. A flash passed over without a click holds kNotHeard; the list
// ends at the last one heard.
std::vector<int64_t> ClickPlayer::HeardLagByFlash() const {
  if (loop_ == nullptr) return heardByFlash_;
  pa_threaded_mainloop_lock(loop_);
  std::vector<int64_t> out = heardByFlash_;
  pa_threaded_mainloop_unlock(loop_);
  return out;
}

void ClickPlayer::Hear() {
  const void* data = nullptr;
  size_t bytes = 0;
  // A peek that yields 0 bytes means nothing is left. Null data with a size is a hole in the
  // recording: it is not searched, but still counted and dropped.
  while (pa_stream_readable_size(monitor_) > 0 && pa_stream_peek(monitor_, &data, &bytes) == 0 && bytes > 0) {
    const size_t frames = bytes / 8;
    // Where sample 0 of the monitor stream was captured: now minus the recording time now
    // being captured, counted past what is still unread.
    pa_usec_t at = 0;
    const bool timed = pa_stream_get_time(monitor_, &at) == 0 && at > 0;
    const int64_t zeroNs = MonoNs() - int64_t(at) * 1000;
    if (data != nullptr && timed) {
      const float* px = static_cast<const float*>(data);
      for (size_t i = 0; i < frames; ++i) {
        // Only the left channel is tested, as Fill writes the same value to both. At full volume a
        // click's first samples are 0, 0.21 and 0.4, so the third one passes, about 42 µs after
        // the start.
        if (std::fabs(px[2 * i]) <= 0.25f) continue;
        // The product fits in 64 bits for about 9.2e9 frames, some 53 hours.
        const int64_t t = zeroNs + (heardFrames_ + int64_t(i)) * 1'000'000'000 / kRate - t0_;
        // Only the first loud sample after half a period of quiet marks a click; the later ones of
        // the same click just move lastLoud_ on.
        if (t - lastLoud_ > kFlashPeriodNs / 2) {
          // Rounds to the nearest flash, so a click may be early or late. With a period of 1000
          // and a phase of 200, t = 3230 gives n = 3 and a lag of 30, and t = 3170 gives n = 3 and
          // -30.
          const int64_t n = (t - kFlashPhaseNs + kFlashPeriodNs / 2) / kFlashPeriodNs;
          heard_.push_back(t - (n * kFlashPeriodNs + kFlashPhaseNs));
          if (n >= 0) {
            if (heardByFlash_.size() <= size_t(n)) heardByFlash_.resize(size_t(n) + 1, kNotHeard);
            heardByFlash_[size_t(n)] = heard_.back();
          }
        }
        lastLoud_ = t;
      }
    }
    // Counted for holes and untimed data as well, or every later sample would be placed too early.
    heardFrames_ += int64_t(frames);
    pa_stream_drop(monitor_);
  }
}

void ClickPlayer::Fill(size_t bytes) {
  const size_t frames = bytes / 8;
  if (frames == 0) return;
  // Starts as silence, which is what gets written while the stream has no time yet.
  std::vector<float> buf(frames * 2, 0.0f);
  // Where sample 0 of the stream is played, on the monotonic clock: now minus the stream
  // time now being played. Before playback starts there is no such time and the stream
  // plays silence.
  pa_usec_t playing = 0;
  const bool timed = pa_stream_get_time(stream_, &playing) == 0 && playing > 0;
  const int64_t zeroNs = MonoNs() - int64_t(playing) * 1000;
  for (size_t i = 0; i < frames && timed; ++i) {
    const int64_t at = zeroNs + (written_ + int64_t(i)) * 1'000'000'000 / kRate - t0_;
    float v = 0.0f;
    if (at >= 0) {
      // Time since the click's start in this period, negative before it. With a period of 1000 and
      // a phase of 200, at = 3230 gives 30. The sine is computed from p, so each click begins at
      // zero.
      const int64_t p = at % kFlashPeriodNs - kFlashPhaseNs;
      if (p >= 0 && p < kClickLenNs) {
        v = float(0.8 * std::sin(2.0 * kPi * 2000.0 * double(p) * 1e-9));
        // inClick_ outlives the call, so a click split over two writes counts once.
        if (!inClick_) clicks_++;
        inClick_ = true;
      } else {
        inClick_ = false;
      }
    }
    buf[2 * i] = v;
    buf[2 * i + 1] = v;
  }
  pa_stream_write(stream_, buf.data(), frames * 8, nullptr, 0, PA_SEEK_RELATIVE);
  // Silent frames count too, since written_ is the stream position of the next write's first
  // sample.
  written_ += int64_t(frames);
}

}  // namespace zibbench
