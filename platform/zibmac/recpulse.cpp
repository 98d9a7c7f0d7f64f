/*
 * Records system sound and the microphone as two PulseAudio streams that share one context and one
 * threaded main loop. An open connects if needed, asks the server for the default device's name,
 * then starts a stream whose callbacks run on the loop's thread and hand on buffers stamped with
 * their capture time. State shared with that thread is touched under the loop's lock, apart from
 * the atomic latency. The opens block by polling what the callbacks set, up to one common
 * deadline. Close tears down in reverse: streams, context, loop.
 */
#include "recpulse.h"

#include "recframe.h"
#include "synth.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace zibmac {

namespace {

constexpr uint32_t kFragmentBytes = 480 * 2 * sizeof(float);  // 10 ms: the default is ~2 s

// State of one stream, passed to the callbacks by address, so it has to stay in place while the
// stream lives; Impl holds both.
struct Rec {
  pa_stream* s = nullptr;
  PulseCapture::SoundFn sound;
  PulseCapture::LostFn fail;
  bool ready = false;
  bool broken = false;
  bool closing = false;
  bool timed = false;  // timing information has come
  int64_t readFrames = 0;
  int64_t lastReadUs = -1;  // when sound last came (RecNowUs)  // frames taken from the stream so far, holes included
  // Read without the loop's lock by the recorder's audio thread.
  std::atomic<int64_t> latencyUs{0};     // the largest latency the server reported for it
};

// Keeps the maximum, so a later smaller report never shortens the wait. The load and the store are
// separate steps; both callers hold the loop's lock, so no update is lost between them.
void NoteLatency(pa_stream* s, Rec& r) {
  pa_usec_t lat = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &lat, &negative) == 0 && negative == 0) {
    r.latencyUs = std::max<int64_t>(r.latencyUs.load(), static_cast<int64_t>(lat));
  }
}

// Runs on the loop's thread with its lock held, and so does the sound callback: that one must be
// quick and must not call Close.
void ReadCb(pa_stream* s, size_t, void* ud) {
  auto* r = static_cast<Rec*>(ud);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    const auto frames = static_cast<int64_t>(bytes / (2 * sizeof(float)));
    // When this buffer was captured: now less the stream time being captured now, counted
    // past what has been read. The server may deliver a monitor's sound before it is heard.
    pa_usec_t capturing = 0;
    // Stays -1 when the server has sent no usable stream time yet.
    int64_t atUs = -1;
    if (pa_stream_get_time(s, &capturing) == 0 && capturing > 0) {
      // Uses readFrames before this buffer is added, which gives the time of its first frame. With
      // a stream time of 2000000 us and 48000 frames read, the buffer began 2 s - 1 s = 1 s ago.
      atUs = RecNowUs() - static_cast<int64_t>(capturing) + r->readFrames * 1000000 / 48000;
    }
    // Holes count too, otherwise every stamp after one would be too early.
    r->readFrames += frames;
    NoteLatency(s, *r);
    // The time between deliveries is how long sound may wait at the server: a source that
    // hands over seconds at once may report less.
    const int64_t now = RecNowUs();
    // The first delivery has no predecessor and is left out. If the server reports 50 ms but
    // deliveries come 2 s apart, the latency becomes about 2000000 us.
    if (r->lastReadUs >= 0 && now - r->lastReadUs > r->latencyUs.load()) r->latencyUs = now - r->lastReadUs;
    r->lastReadUs = now;
    if (data != nullptr && r->sound && !r->closing) {
      AudioBuf b;
      b.kind = SampleKind::Float;
      b.bits = 32;
      b.channels = 2;
      b.rate = 48000;
      b.interleaved = true;
      b.frames = frames;
      b.atUs = atUs;
      b.planes.push_back({data, bytes});
      r->sound(b);
    }
    pa_stream_drop(s);  // a hole (null data) is skipped
  }
}

void StateCb(pa_stream* s, void* ud) {
  auto* r = static_cast<Rec*>(ud);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
      r->ready = true;
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      // Reports a loss once, and only for a stream that had been ready; a failure while opening is
      // returned by Open instead.
      if (!r->broken && !r->closing && r->ready && r->fail) {
        r->fail(pa_strerror(pa_context_errno(pa_stream_get_context(s))));
      }
      r->broken = true;
      break;
    default:
      break;
  }
}

struct ServerNames {
  bool done = false;
  std::string sink;
  std::string source;
};

struct SourceFacts {
  bool done = false;
  bool found = false;
  bool monitor = false;
};

}  // namespace

struct PulseCapture::Impl {
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;
  Rec sys;
  Rec mic;
  // An absolute time, so the successive waits of one open share it rather than adding up.
  int64_t untilMs = 0;  // end of the waits of the start (RecNowMs)

  // Polls `pred` under the loop's lock until it holds or the start's time is up.
  template <class Pred>
  bool WaitFor(Pred pred) {
    // Tests before looking at the clock, so a condition already met succeeds even past the
    // deadline. The sleep is outside the lock because the loop's thread needs it to run the
    // callbacks being waited for; callers must not hold it either.
    for (;;) {
      pa_threaded_mainloop_lock(ml);
      const bool ok = pred();
      pa_threaded_mainloop_unlock(ml);
      if (ok) return true;
      if (RecNowMs() >= untilMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  bool Names(ServerNames& n, std::string& err) {
    pa_threaded_mainloop_lock(ml);
    pa_operation* op = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* ud) {
          auto* n = static_cast<ServerNames*>(ud);
          if (i != nullptr) {
            n->sink = i->default_sink_name ? i->default_sink_name : "";
            n->source = i->default_source_name ? i->default_source_name : "";
          }
          // Set even when no info came; the names then stay empty and the callers report a missing
          // device.
          n->done = true;
        },
        &n);
    pa_threaded_mainloop_unlock(ml);
    if (op == nullptr) {
      err = "PulseAudio server info";
      return false;
    }
    const bool ok = WaitFor([&] { return n.done; });
    pa_operation_unref(op);
    if (!ok) err = "PulseAudio server info timeout";
    return ok;
  }

  bool Source(const std::string& name, SourceFacts& f) {
    pa_threaded_mainloop_lock(ml);
    pa_operation* op = pa_context_get_source_info_by_name(
        ctx, name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          auto* f = static_cast<SourceFacts*>(ud);
          // The end of the list, or a negative value on an error such as an unknown name; found
          // then stays false.
          if (eol != 0) {
            f->done = true;
            return;
          }
          if (i != nullptr) {
            f->found = true;
            f->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          }
        },
        &f);
    pa_threaded_mainloop_unlock(ml);
    if (op == nullptr) return false;
    const bool ok = WaitFor([&] { return f.done; });
    pa_operation_unref(op);
    return ok && f.found;
  }

  bool Open(Rec& r, const std::string& device, const char* name, SoundFn sound, LostFn fail,
            std::string& err) {
    r.sound = std::move(sound);
    r.fail = std::move(fail);
    r.ready = r.broken = r.closing = false;
    r.readFrames = 0;
    r.latencyUs = 0;
    r.lastReadUs = -1;
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_FLOAT32NE;
    ss.rate = 48000;
    ss.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    pa_threaded_mainloop_lock(ml);
    r.s = pa_stream_new(ctx, name, &ss, nullptr);
    int rc = -1;
    if (r.s != nullptr) {
      pa_stream_set_read_callback(r.s, ReadCb, &r);
      pa_stream_set_state_callback(r.s, StateCb, &r);
      // Adjusting the latency lets the server fit the device to fragsize. The two timing flags
      // keep the stream time current between server reports, which the stamps in ReadCb rely on.
      const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_AUTO_TIMING_UPDATE);
      rc = pa_stream_connect_record(r.s, device.c_str(), &attr, flags);
    }
    if (rc < 0) err = pa_strerror(pa_context_errno(ctx));
    pa_threaded_mainloop_unlock(ml);
    if (rc < 0) return false;
    if (!WaitFor([&] { return r.ready || r.broken; }) || !r.ready) {
      err = r.broken ? std::string(pa_strerror(pa_context_errno(ctx))) : "PulseAudio stream timeout";
      return false;
    }
    // The latency is known once the server has sent timing information; a source that
    // delivers in large blocks says so here, before its first sound.
    pa_threaded_mainloop_lock(ml);
    r.timed = false;
    pa_operation* op = pa_stream_update_timing_info(
        r.s, [](pa_stream*, int, void* ud) { static_cast<Rec*>(ud)->timed = true; }, &r);
    pa_threaded_mainloop_unlock(ml);
    if (op != nullptr) {
      // The result is ignored on purpose: without timing the open still succeeds, and ReadCb
      // raises the latency later.
      WaitFor([&] { return r.timed || r.broken; });
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_lock(ml);
    NoteLatency(r.s, r);
    pa_threaded_mainloop_unlock(ml);
    return true;
  }

  // Needs the loop's lock. The callbacks are removed before the disconnect, so an intended end is
  // not taken for a loss.
  void CloseRec(Rec& r) {
    if (r.s == nullptr) return;
    r.closing = true;
    pa_stream_set_read_callback(r.s, nullptr, nullptr);
    pa_stream_set_state_callback(r.s, nullptr, nullptr);
    pa_stream_disconnect(r.s);
    pa_stream_unref(r.s);
    r.s = nullptr;
  }
};

PulseCapture::PulseCapture() : p_(std::make_unique<Impl>()) {}

PulseCapture::~PulseCapture() { Close(); }

std::string PulseCapture::Label(bool mic) const {
  if (!mic) return "sck-sys";
  return Env("JV_ZIB_MIC", "synth") ? "synth-mic" : "mic";
}

bool PulseCapture::Connect(int64_t untilMs, std::string& err) {
  // Renewed even when already connected, since the waits of the next stream use it too.
  p_->untilMs = untilMs;
  if (p_->ctx != nullptr) return true;
  Close();
  p_->ml = pa_threaded_mainloop_new();
  if (p_->ml == nullptr) {
    err = "PulseAudio main loop";
    return false;
  }
  p_->ctx = pa_context_new(pa_threaded_mainloop_get_api(p_->ml), "Jorvane Zib recorder");
  if (p_->ctx == nullptr || pa_context_connect(p_->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(p_->ml) < 0) {
    // The text is fetched before Close releases the context it comes from.
    err = p_->ctx ? pa_strerror(pa_context_errno(p_->ctx)) : "PulseAudio context";
    Close();
    return false;
  }
  pa_context_state_t st = PA_CONTEXT_UNCONNECTED;
  const bool ok = p_->WaitFor([&] {
    st = pa_context_get_state(p_->ctx);
    // A failed or terminated context ends the wait at once; the check below tells that from a
    // timeout.
    return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
  });
  if (!ok || st != PA_CONTEXT_READY) {
    err = ok ? std::string(pa_strerror(pa_context_errno(p_->ctx))) : "PulseAudio connect timeout";
    Close();
    return false;
  }
  return true;
}

bool PulseCapture::OpenSystem(int64_t untilMs, SoundFn sound, LostFn fail, std::string& err) {
  if (!Connect(untilMs, err)) return false;
  ServerNames n;
  if (!p_->Names(n, err)) return false;
  if (n.sink.empty()) {
    err = "no default sound output";
    return false;
  }
  // PulseAudio names a sink's monitor after the sink: "out" gives "out.monitor".
  return p_->Open(p_->sys, n.sink + ".monitor", "system sound", std::move(sound), std::move(fail), err);
}

bool PulseCapture::OpenMic(int64_t untilMs, SoundFn sound, LostFn fail, std::string& err) {
  if (Env("JV_ZIB_MIC", "synth")) return true;
  if (!Connect(untilMs, err)) return false;
  ServerNames n;
  if (!p_->Names(n, err)) return false;
  SourceFacts f;
  // A lookup that times out is also reported as no microphone.
  if (n.source.empty() || !p_->Source(n.source, f) || f.monitor) {
    err = "no microphone";
    return false;
  }
  return p_->Open(p_->mic, n.source, "microphone", std::move(sound), std::move(fail), err);
}

int64_t PulseCapture::LatencyMs() const {
  // Rounded down to whole milliseconds; a stream that was never opened counts as 0.
  return std::max(p_->sys.latencyUs.load(), p_->mic.latencyUs.load()) / 1000;
}

void PulseCapture::Close() {
  if (p_->ml != nullptr) {
    pa_threaded_mainloop_lock(p_->ml);
    p_->CloseRec(p_->sys);
    p_->CloseRec(p_->mic);
    if (p_->ctx != nullptr) {
      pa_context_disconnect(p_->ctx);
      pa_context_unref(p_->ctx);
      p_->ctx = nullptr;
    }
    pa_threaded_mainloop_unlock(p_->ml);
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock is released
    // first. For the same reason Close cannot be called from a callback.
    pa_threaded_mainloop_stop(p_->ml);
    pa_threaded_mainloop_free(p_->ml);
    p_->ml = nullptr;
  }
}

}  // namespace zibmac
