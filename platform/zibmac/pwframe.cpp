#include "zibmac/pwframe.h"

#include <unistd.h>

#include <string>
#include <thread>

#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>

namespace zibmac {

namespace {

struct Reader {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_info_raw fmt{};
  bool haveFormat = false;
  zibedit::Image image;
  bool got = false;
  std::string err;
};

// The pixels of one buffer into the core's RGB image.
bool Convert(const spa_video_info_raw& fmt, const uint8_t* p, size_t stride, size_t size, zibedit::Image& out) {
  const int w = int(fmt.size.width), h = int(fmt.size.height);
  if (w <= 0 || h <= 0 || stride < size_t(w) * 4 || size < stride * size_t(h - 1) + size_t(w) * 4) return false;
  if (fmt.format == SPA_VIDEO_FORMAT_BGRx || fmt.format == SPA_VIDEO_FORMAT_BGRA) return FromCG(p, w, h, stride, out);
  // Byte positions of red, green and blue in the other layouts.
  int r, g, b;
  switch (fmt.format) {
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2; break;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: r = 3, g = 2, b = 1; break;
    default: return false;
  }
  out = {};
  out.w = w;
  out.h = h;
  out.px.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = p + size_t(y) * stride;
    uint8_t* o = &out.px[size_t(y) * size_t(w) * 3];
    for (int x = 0; x < w; ++x, row += 4, o += 3) {
      o[0] = row[r];
      o[1] = row[g];
      o[2] = row[b];
    }
  }
  return true;
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* r = static_cast<Reader*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  if (spa_format_video_raw_parse(param, &r->fmt) < 0) return;
  r->haveFormat = true;
  // Shared memory only: mapped for us by the stream.
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  pw_stream_update_params(r->stream, params, 1);
}

void OnProcess(void* data) {
  auto* r = static_cast<Reader*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  if (!r->got && r->haveFormat && d.data && d.chunk && d.chunk->size > 0 &&
      !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    const size_t stride = d.chunk->stride > 0 ? size_t(d.chunk->stride) : size_t(r->fmt.size.width) * 4;
    const auto* px = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
    if (Convert(r->fmt, px, stride, d.chunk->size, r->image)) {
      r->got = true;
      pw_main_loop_quit(r->loop);
    } else {
      r->err = "capture: a screen-cast frame of an unusable format";
      pw_main_loop_quit(r->loop);
    }
  }
  pw_stream_queue_buffer(r->stream, b);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* r = static_cast<Reader*>(data);
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    if (r->err.empty()) r->err = std::string("capture: the screen cast ended") + (error ? std::string(": ") + error : "");
    pw_main_loop_quit(r->loop);
  }
}

void OnTimeout(void* data, uint64_t) {
  auto* r = static_cast<Reader*>(data);
  if (r->err.empty()) r->err = "capture: no frame from the screen cast";
  pw_main_loop_quit(r->loop);
}

void Read(int fd, uint32_t node, int timeoutMs, CaptureCallback done) {
  pw_init(nullptr, nullptr);
  Reader r;
  r.loop = pw_main_loop_new(nullptr);
  pw_context* ctx = r.loop ? pw_context_new(pw_main_loop_get_loop(r.loop), nullptr, 0) : nullptr;
  // The context owns the descriptor from here on, also when connecting fails.
  pw_core* core = ctx ? pw_context_connect_fd(ctx, fd, nullptr, 0) : nullptr;
  if (!ctx) ::close(fd);
  if (core) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", nullptr);
    r.stream = pw_stream_new(core, "Jorvane Zib", props);
  }
  if (r.stream) {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = OnStateChanged;
      e.param_changed = OnParamChanged;
      e.process = OnProcess;
      return e;
    }();
    pw_stream_add_listener(r.stream, &r.listener, &events, &r);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction defRate{0, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (pw_stream_connect(r.stream, PW_DIRECTION_INPUT, node, flags, params, 1) == 0) {
      spa_source* timer = pw_loop_add_timer(pw_main_loop_get_loop(r.loop), OnTimeout, &r);
      timespec t{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
      pw_loop_update_timer(pw_main_loop_get_loop(r.loop), timer, &t, nullptr, false);
      pw_main_loop_run(r.loop);
    } else {
      r.err = "capture: the screen cast could not be joined";
    }
  } else if (r.err.empty()) {
    r.err = "capture: no PipeWire connection for the screen cast";
  }
  if (r.stream) pw_stream_destroy(r.stream);
  if (core) pw_core_disconnect(core);
  if (ctx) pw_context_destroy(ctx);
  if (r.loop) pw_main_loop_destroy(r.loop);
  if (r.got)
    Finish(std::move(done), true, std::move(r.image), 1, {});
  else
    Finish(std::move(done), false, {}, 1, r.err.empty() ? "capture" : r.err);
}

}  // namespace

void ReadOneFrame(int fd, uint32_t node, int timeoutMs, CaptureCallback done) {
  if (fd < 0) return Finish(std::move(done), false, {}, 1, "capture: no PipeWire descriptor");
  std::thread([fd, node, timeoutMs, done = std::move(done)]() mutable { Read(fd, node, timeoutMs, std::move(done)); })
      .detach();
}

}  // namespace zibmac
