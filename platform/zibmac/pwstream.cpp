/*
 * Negotiates a raw 32-bit video format with a PipeWire node and hands the newest picture of each
 * wakeup to a callback. Start builds loop, context, core, registry and stream in that order; from
 * then on PipeWire calls the static handlers on the loop thread: the format arrives first, the
 * reply asks for buffers and metadata, then buffers flow. The handlers share one Impl, guarded by
 * the thread loop's lock. Stop takes everything down in reverse, and ToBgra turns a delivered
 * frame into one fixed byte order.
 */
#include "zibmac/pwstream.h"

#include "zibmac/recframe.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/buffers.h>
#include <spa/buffer/meta.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <libyuv/convert_argb.h>

#include <unistd.h>

#include <cstring>
#include <mutex>

namespace zibmac {

// PipeWire holds this object's raw address as listener data, so it must not move or be freed until
// Stop has joined the loop thread. Its destructor releases none of the PipeWire objects; Stop
// does.
struct PwStream::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  uint32_t node = 0;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};
  spa_video_info_raw format{};
  bool haveFormat = false;
  bool streamed = false;  // the stream has reached the streaming state once
  bool ended = false;
  bool stopping = false;
  FrameFn onFrame;
  EndFn onEnd;

  // Runs on the loop thread with the loop's lock held.
  void End(const std::string& why) {
    // Several handlers can report the same ending, so the first reason wins and onEnd runs at most
    // once per Start. An ending caused by Stop itself is not reported.
    if (ended || stopping) return;
    ended = true;
    if (onEnd) onEnd(why);
  }
};

namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

void OnCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
  auto* p = static_cast<PwStream::Impl*>(data);
  // Errors on other objects do not mean the connection is lost; the stream's own come through
  // OnStateChanged.
  if (id != PW_ID_CORE) return;
  p->End(std::string("the screen cast's connection failed: ") + (message ? message : spa_strerror(res)));
}

// The listener keeps a pointer to this table, so it has static lifetime. Entries left null are
// skipped.
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = OnCoreError;
  return e;
}();

// The producer going away (the portal's service ends, the compositor stops the cast) removes
// its node; the stream itself only pauses then.
void OnGlobalRemove(void* data, uint32_t id) {
  auto* p = static_cast<PwStream::Impl*>(data);
  if (id == p->node) p->End(PwStream::kStopped);
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = OnGlobalRemove;
  return e;
}();

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
  auto* p = static_cast<PwStream::Impl*>(data);
  // Remembered because unconnected is also the state of a stream that never got going; after
  // streaming it means the cast has ended.
  if (state == PW_STREAM_STATE_STREAMING) p->streamed = true;
  if (state == PW_STREAM_STATE_ERROR) p->End(std::string("the screen cast failed: ") + (error ? error : "?"));
  // The compositor ending the cast (the user stopped sharing) takes the node away.
  if (state == PW_STREAM_STATE_UNCONNECTED && p->streamed) p->End(PwStream::kStopped);
}

// Completes the negotiation begun in Start: stores the agreed format, which OnProcess needs to
// read pixels, and answers with the buffers and metadata wanted. A null param is ignored, so the
// last format stays in force.
void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* p = static_cast<PwStream::Impl*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  if (spa_format_video_raw_parse(param, &p->format) < 0) return;
  p->haveFormat = true;

  // The finished pods lie in this array, so it has to outlive the update call below.
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[3];
  // Eight buffers are preferred, 2 to 16 accepted. The data types are a bit mask, (1 << 1) | (1 <<
  // 2) = 6; DMA-BUF is left out because the pixels are read through a plain pointer.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(spa_meta_header))));
  // Without this request buffers carry no crop, and OnProcess would take the whole frame as the
  // picture.
  params[2] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(spa_meta_region))));
  pw_stream_update_params(p->stream, params, 3);
}

void OnProcess(void* data) {
  auto* p = static_cast<PwStream::Impl*>(data);
  // Only the newest picture matters: older ones waiting in the queue go back unread.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(p->stream)) {
    // With A, B and C waiting, taking B returns A and taking C returns B, so C alone is read.
    if (newest) pw_stream_queue_buffer(p->stream, newest);
    newest = b;
  }
  if (!newest) return;
  spa_buffer* buf = newest->buffer;
  const spa_data& d = buf->datas[0];
  const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
  const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                         (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
  // A buffer without mapped data or with an empty chunk holds no picture; it skips the callback
  // but is still returned below.
  if (p->haveFormat && d.data && d.chunk->size > 0 && !corrupted && !p->stopping) {
    PwFrame f;
    f.w = static_cast<int>(p->format.size.width);
    f.h = static_cast<int>(p->format.size.height);
    // A chunk that gives no positive stride is read as packed rows: 1920 pixels make 7680 bytes.
    f.stride = d.chunk->stride > 0 ? d.chunk->stride : f.w * 4;
    f.px = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    f.format = p->format.format;
    f.cropW = f.w;
    f.cropH = f.h;
    const auto* crop = static_cast<const spa_meta_region*>(spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
    // A region of zero width or height counts as unset and leaves the whole-frame crop from above.
    if (crop && spa_meta_region_is_valid(crop)) {
      f.cropX = crop->region.position.x;
      f.cropY = crop->region.position.y;
      f.cropW = static_cast<int>(crop->region.size.width);
      f.cropH = static_cast<int>(crop->region.size.height);
    }
    f.atUs = RecNowUs();
    // A crop reaching outside the frame drops the picture rather than being clamped: cropX 1900
    // with cropW 100 ends at 2000, past a width of 1920.
    const bool inside = f.cropX >= 0 && f.cropY >= 0 && f.cropW > 0 && f.cropH > 0 && f.cropX + f.cropW <= f.w &&
                        f.cropY + f.cropH <= f.h && size_t(f.stride) * size_t(f.h) <= d.chunk->size + d.chunk->offset &&
                        f.stride >= f.w * 4;
    if (inside && p->onFrame) p->onFrame(f);
  }
  // Returned only after onFrame, since the producer may then overwrite the pixels. Skipping this
  // on some path would drain the pool until no more frames come.
  pw_stream_queue_buffer(p->stream, newest);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.param_changed = OnParamChanged;
  e.process = OnProcess;
  return e;
}();

}  // namespace

PwStream::PwStream() : p_(std::make_unique<Impl>()) {}
PwStream::~PwStream() { Stop(); }

// True means that connecting has begun, not that frames will come: later failures arrive through
// onEnd.
bool PwStream::Start(int fd, uint32_t node, int fps, FrameFn onFrame, EndFn onEnd, std::string& err) {
  // The old loop thread must be gone before its Impl is replaced below; the new one also resets
  // flags such as `ended` and `stopping`.
  Stop();
  InitOnce();
  p_ = std::make_unique<Impl>();
  p_->onFrame = std::move(onFrame);
  p_->onEnd = std::move(onEnd);
  p_->loop = pw_thread_loop_new("zib-cast", nullptr);
  if (!p_->loop) {
    ::close(fd);
    err = "no PipeWire loop";
    return false;
  }
  p_->context = pw_context_new(pw_thread_loop_get_loop(p_->loop), nullptr, 0);
  // No core has taken the descriptor yet, so this path closes it by hand, as the one above does.
  if (!p_->context || pw_thread_loop_start(p_->loop) < 0) {
    ::close(fd);
    err = "no PipeWire context";
    Stop();
    return false;
  }
  // The loop thread is already running; holding its lock keeps the handlers out until the
  // listeners and the stream are set up.
  pw_thread_loop_lock(p_->loop);
  // The core owns the descriptor from here: it is closed with the connection.
  p_->core = pw_context_connect_fd(p_->context, fd, nullptr, 0);
  if (!p_->core) {
    // Released before Stop, which joins the loop thread: that thread needs the lock to finish.
    pw_thread_loop_unlock(p_->loop);
    err = "cannot connect to the screen cast's PipeWire connection";
    Stop();
    return false;
  }
  pw_core_add_listener(p_->core, &p_->coreListener, &kCoreEvents, p_.get());
  p_->node = node;
  p_->registry = pw_core_get_registry(p_->core, PW_VERSION_REGISTRY, 0);
  // The registry is optional. Without it, an ending shows only through the stream's state or a
  // core error.
  if (p_->registry) pw_registry_add_listener(p_->registry, &p_->registryListener, &kRegistryEvents, p_.get());
  p_->stream = pw_stream_new(p_->core, "Jorvane Zib",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!p_->stream) {
    pw_thread_loop_unlock(p_->loop);
    err = "no PipeWire stream";
    Stop();
    return false;
  }
  pw_stream_add_listener(p_->stream, &p_->streamListener, &kStreamEvents, p_.get());

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle defSize = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384);
  // The rate is a preference within a range; a minimum of 0/1 also admits producers with a
  // variable rate. An `fps` of 0 or less asks for 30.
  spa_fraction defRate = SPA_FRACTION(uint32_t(fps > 0 ? fps : 30), 1), minRate = SPA_FRACTION(0, 1),
               maxRate = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  // The first of the 9 format values is the default and the other 8 are the choices, hence BGRx
  // twice. A format added here needs a higher count, a case in ToBgra and 4 bytes per pixel, which
  // OnProcess assumes.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
                             SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
  // MAP_BUFFERS is what fills the data pointer for memory passed as a descriptor. Without the
  // RT_PROCESS flag, OnProcess runs on the loop thread, where the lock covers it.
  const int rc = pw_stream_connect(p_->stream, PW_DIRECTION_INPUT, node,
                                   static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                   params, 1);
  pw_thread_loop_unlock(p_->loop);
  if (rc < 0) {
    err = std::string("cannot connect to the screen cast's stream: ") + spa_strerror(rc);
    Stop();
    return false;
  }
  return true;
}

// Must not be called from onFrame or onEnd, as it joins the thread they run on. A repeated call,
// or one before Start, finds no loop and returns.
void PwStream::Stop() {
  if (!p_ || !p_->loop) return;
  pw_thread_loop_lock(p_->loop);
  // Set before the disconnect, whose own state change would otherwise be reported as a stopped
  // cast.
  p_->stopping = true;
  if (p_->stream) {
    pw_stream_disconnect(p_->stream);
    pw_stream_destroy(p_->stream);
    p_->stream = nullptr;
  }
  if (p_->registry) {
    spa_hook_remove(&p_->registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(p_->registry));
    p_->registry = nullptr;
  }
  if (p_->core) {
    spa_hook_remove(&p_->coreListener);
    pw_core_disconnect(p_->core);
    p_->core = nullptr;
  }
  pw_thread_loop_unlock(p_->loop);
  // Joins the thread, so it comes after the unlock. The context goes next and the loop it uses
  // last.
  pw_thread_loop_stop(p_->loop);
  if (p_->context) pw_context_destroy(p_->context);
  pw_thread_loop_destroy(p_->loop);
  p_->context = nullptr;
  p_->loop = nullptr;
}

// The rectangle is in frame pixels, so a caller wanting just the picture passes the frame's crop.
// `out` must hold `h` rows of `outStride` bytes.
bool PwStream::ToBgra(const PwFrame& f, int x, int y, int w, int h, uint8_t* out, int outStride) {
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > f.w || y + h > f.h) return false;
  // With a stride of 7680, x = 10 and y = 2 start at byte 2 * 7680 + 10 * 4 = 15400.
  const uint8_t* src = f.px + size_t(y) * size_t(f.stride) + size_t(x) * 4;
  switch (f.format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      // Copied row by row because the strides may differ. The fourth byte goes over unchanged, so
      // for BGRx it is not a meaningful alpha.
      for (int r = 0; r < h; ++r) std::memcpy(out + size_t(r) * outStride, src + size_t(r) * f.stride, size_t(w) * 4);
      return true;
    // libyuv names formats by their bytes read as one little-endian word: its ARGB is
    // B, G, R, A in memory, its ABGR is R, G, B, A, its BGRA is A, R, G, B, its RGBA A, B, G, R.
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return libyuv::ABGRToARGB(src, f.stride, out, outStride, w, h) == 0;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return libyuv::BGRAToARGB(src, f.stride, out, outStride, w, h) == 0;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return libyuv::RGBAToARGB(src, f.stride, out, outStride, w, h) == 0;
    default:
      return false;
  }
}

}  // namespace zibmac
