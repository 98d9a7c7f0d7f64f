#include "recgrab.h"

#include "xgrab.h"
#include "xleave.h"
#include "xreply.h"
#include "xscreen.h"

#include <localisation/jvi18n.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_aux.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace zibmac {

namespace {

int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepUntilUs(int64_t us) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>((us % 1000000) * 1000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Runs `fn` on a thread of its own and waits at most `ms` for it: xcb has no time-outs, and
// a server that stopped answering must not hang the recorder. On time-out the thread is
// left to end by itself; `fn` must own everything it touches.
bool RunWithin(int64_t ms, std::function<void()> fn) {
  if (ms <= 0) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> fut = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return fut.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

}  // namespace

struct GrabSource::Impl {
  std::unique_ptr<XGrab> grab;
  uint32_t client = 0;  // the recorded window, 0 for a display
  uint32_t window = 0;  // its frame, whose part `rect` each tick grabs
  int insetL = 0, insetT = 0, insetR = 0, insetB = 0;  // frame border left out (a client's shadow)
  bool redirected = false;  // the frame's own pixels come from its Composite pixmap
  XRect area;  // available pixels: root coordinates for a display, frame coordinates for a window
  XRect rect;  // what each tick grabs
  bool cursor = false;
  int fps = 30;
  int64_t startMs = 0;
  PutFn put;
  IdleFn idle;
  FailFn fail;
  std::thread thread;
  std::atomic<bool> quit{false};
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool loopDone = false;
  std::vector<FramePtr> pool;
  // What the server says was drawn into the recorded drawable since the last grab: a tick
  // that finds nothing there, and the pointer where it was, is idle, as the screen shows
  // nothing new. No Damage extension: every tick grabs.
  uint32_t damage = 0;
  uint32_t parts = 0;         // region the damage is moved into at each tick
  int cursorEvent = -1;       // XFixes' cursor-change event, when the pointer is recorded
  bool fresh = true;          // the next tick grabs whatever the damage says
  int failedGrabs = 0;        // window grabs failed in a row (a resize racing the grab)
  int pointerX = INT_MIN, pointerY = INT_MIN;

  bool direct = false;  // display frames in shared memory the server grabs into
  // Windows of ours giving up part of the recorded area as the recording starts.
  Leaving uncovering;
  std::atomic<bool> followed{false};  // `uncovering` is followed until the first grab

  // Waits, before the first grab of a display, until the screen shows what the windows of
  // `uncovering` gave up there, and stops following them.
  void WaitUncovered() {
    if (!followed.exchange(false)) return;
    if (client == 0) WaitDrawn(uncovering, rect);
    End(uncovering);
  }

  // A frame of the grab's size, its memory touched now rather than during the recording.
  FramePtr MakeFrame() {
    auto f = std::make_shared<Frame>();
    f->w = rect.w;
    f->h = rect.h;
    f->stride = static_cast<size_t>(rect.w) * 4;
    const size_t bytes = f->stride * static_cast<size_t>(rect.h);
    if (direct && !ShareFrame(*f, bytes)) direct = false;  // plain memory and a copy from now on
    if (f->shared) {
      std::fill_n(f->shared.get(), bytes, uint8_t{0});
    } else {
      f->px.assign(bytes, 0);
    }
    return f;
  }

  // Gives `f` a segment of shared memory known to the server.
  bool ShareFrame(Frame& f, size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    xcb_connection_t* c = grab->Connection();
    const uint32_t seg = xcb_generate_id(c);
    Reply<xcb_generic_error_t> e(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0)));
    // Gone once both sides let go: the server when the connection closes, we when the
    // last holder of the frame drops it.
    shmctl(id, IPC_RMID, nullptr);
    if (e) {
      shmdt(addr);
      return false;
    }
    f.shared = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(addr), [](uint8_t* p) { shmdt(p); });
    f.segment = seg;
    return true;
  }

  FramePtr FreeFrame() {
    for (auto& f : pool) {
      if (f.use_count() == 1) return f;  // only the pool holds it: nobody reads it any more
    }
    pool.push_back(MakeFrame());
    return pool.back();
  }

  // The display's rectangle into `f`: by the server straight into its shared memory, else
  // through the grab's own.
  bool GrabDisplayInto(Frame& f, std::string& err) {
    if (f.segment != 0) {
      xcb_connection_t* c = grab->Connection();
      auto ck = xcb_shm_get_image(c, grab->Root(), static_cast<int16_t>(rect.x), static_cast<int16_t>(rect.y),
                                  static_cast<uint16_t>(rect.w), static_cast<uint16_t>(rect.h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, f.segment, 0);
      Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(c, ck, nullptr));
      if (r && (r->depth == 24 || r->depth == 32) && r->size >= f.stride * static_cast<size_t>(f.h)) return true;
      // The plain grab says what is wrong, or does it after all.
    }
    return grab->GrabInto(rect, f.Data(), f.stride, err);
  }

  enum class Tick { Grabbed, Idle, Gone };

  // Where the recorded window stands now. A window that changed size is grabbed at its new
  // size from then on (the writer scales the frames to the recording's size); one that is
  // not shown (minimised, on another desktop) gives idle ticks; one that was destroyed ends
  // the recording.
  Tick FollowWindow() {
    xcb_connection_t* c = grab->Connection();
    auto ca = xcb_get_window_attributes(c, client);
    auto fa = xcb_get_window_attributes(c, window);
    auto fg = xcb_get_geometry(c, window);
    Reply<xcb_get_window_attributes_reply_t> clientAttr(xcb_get_window_attributes_reply(c, ca, nullptr));
    Reply<xcb_get_window_attributes_reply_t> frameAttr(xcb_get_window_attributes_reply(c, fa, nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, fg, nullptr));
    if (!clientAttr || !frameAttr || !g) return Tick::Gone;
    if (clientAttr->map_state != XCB_MAP_STATE_VIEWABLE || frameAttr->map_state != XCB_MAP_STATE_VIEWABLE)
      return Tick::Idle;
    const XRect now{insetL, insetT, g->width - insetL - insetR, g->height - insetT - insetB};
    if (now.w < 1 || now.h < 1) return Tick::Idle;
    if (now.w != rect.w || now.h != rect.h) {
      pool.clear();  // frames still in use stay alive with their users
      fresh = true;
    }
    rect = now;
    return Tick::Grabbed;
  }

  // Follows drawing into the recorded drawable (the root window, or the recorded window's
  // frame) from now on; false when the server can't.
  bool WatchDamage() {
    xcb_connection_t* c = grab->Connection();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* fx = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present || !fx || !fx->present) return false;  // asking would close the connection
    Reply<xcb_damage_query_version_reply_t> v(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    Reply<xcb_xfixes_query_version_reply_t> fv(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    if (!v || !fv || fv->major_version < 2) return false;  // regions came with XFixes 2
    const uint32_t region = xcb_generate_id(c);
    const uint32_t d = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    Reply<xcb_generic_error_t> e(xcb_request_check(
        c, xcb_damage_create_checked(c, d, window != 0 ? window : grab->Root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (e) {
      xcb_xfixes_destroy_region(c, region);
      return false;
    }
    damage = d;
    parts = region;
    return true;
  }

  // Pointer shape changes from now on, when the pointer is recorded.
  void WatchCursor() {
    if (!cursor || damage == 0) return;
    xcb_connection_t* c = grab->Connection();
    const xcb_query_extension_reply_t* fx = xcb_get_extension_data(c, &xcb_xfixes_id);
    xcb_xfixes_select_cursor_input(c, grab->Root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    cursorEvent = fx->first_event + XCB_XFIXES_CURSOR_NOTIFY;
  }

  // Whether the recorded part may show something new since the last grab: drawn into,
  // the pointer moved or changed its shape, the first tick, or no way to tell. The damage
  // is taken before the grab, so whatever is drawn during it shows at the next tick.
  bool Changed() {
    if (damage == 0) return true;
    xcb_connection_t* c = grab->Connection();
    xcb_damage_subtract(c, damage, XCB_NONE, parts);
    const auto regionCookie = xcb_xfixes_fetch_region(c, parts);
    xcb_query_pointer_cookie_t pointerCookie{};
    if (cursor) pointerCookie = xcb_query_pointer(c, grab->Root());
    Reply<xcb_xfixes_fetch_region_reply_t> region(xcb_xfixes_fetch_region_reply(c, regionCookie, nullptr));
    bool changed = fresh || !region;
    fresh = false;
    if (region) {
      const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(region.get());
      const int n = xcb_xfixes_fetch_region_rectangles_length(region.get());
      for (int i = 0; i < n && !changed; ++i) {
        changed = r[i].x < rect.x + rect.w && rect.x < r[i].x + r[i].width && r[i].y < rect.y + rect.h &&
                  rect.y < r[i].y + r[i].height;
      }
    }
    if (cursor) {
      Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, pointerCookie, nullptr));
      if (!p || p->root_x != pointerX || p->root_y != pointerY) changed = true;
      if (p) {
        pointerX = p->root_x;
        pointerY = p->root_y;
      }
    }
    // Damage notices only say what the region says; a new pointer shape must be drawn.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if ((ev->response_type & 0x7f) == cursorEvent) changed = true;
      free(ev);
    }
    return changed;
  }

  // The frame's part `rect` into `f`: from its Composite pixmap, whole even where other
  // windows cover it, else as the screen shows it.
  bool GrabWindowInto(Frame& f, std::string& err) {
    if (!redirected) return grab->GrabInto(rect, f.Data(), f.stride, err, window);
    xcb_connection_t* c = grab->Connection();
    const uint32_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> nameErr(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
    if (nameErr) {
      err = "capture: no pixmap for the window";
      return false;
    }
    const bool ok = grab->GrabInto(rect, f.Data(), f.stride, err, pixmap);
    xcb_free_pixmap(c, pixmap);
    return ok;
  }

  // Whether a tick of a window that is not shown may pass as idle; false with `err` when
  // the window is gone.
  bool PassIdle(Tick t, int64_t atUs, std::string& err) {
    if (t == Tick::Gone) {
      err = "SCStream stopped";
      return false;
    }
    fresh = true;  // shown again, it may look different
    if (idle && !quit.load()) idle(atUs);
    return true;
  }

  // One frame to `put`; an idle tick to `idle`. False with `err` when the recording must end.
  bool GrabOne(std::string& err) {
    const int64_t lookUs = RecNowUs();
    if (client != 0) {
      const Tick t = FollowWindow();
      if (t != Tick::Grabbed) return PassIdle(t, lookUs, err);
    }
    if (!Changed()) {
      if (idle && !quit.load()) idle(lookUs);
      return true;
    }
    FramePtr f = FreeFrame();
    // The server copies the pixels when it reads the request; converting them takes longer.
    f->atUs = RecNowUs();
    const bool ok = client != 0 ? GrabWindowInto(*f, err) : GrabDisplayInto(*f, err);
    if (!ok) {
      if (client == 0) return false;
      // Gone, hidden or resized between the look and the grab: look again. A window still
      // shown costs this tick only, unless its grabs keep failing for a second.
      const Tick t = FollowWindow();
      if (t != Tick::Grabbed) return PassIdle(t, lookUs, err);
      if (++failedGrabs > std::max(1, fps)) return false;
      err.clear();
      return PassIdle(Tick::Idle, lookUs, err);
    }
    failedGrabs = 0;
    if (cursor) {
      int ox = rect.x, oy = rect.y;
      if (window != 0) {
        // The pointer image is placed in root coordinates: find the frame's origin.
        xcb_connection_t* c = grab->Connection();
        auto ck = xcb_translate_coordinates(c, window, grab->Root(), 0, 0);
        if (auto* r = xcb_translate_coordinates_reply(c, ck, nullptr)) {
          ox += r->dst_x;
          oy += r->dst_y;
          free(r);
        }
      }
      grab->BlendCursor(f->Data(), f->w, f->h, f->stride, ox, oy);
    }
    if (!quit.load()) put(f);  // after a stop the recorder may be gone
    return true;
  }

  void Loop() {
    // Tick i is due at i / fps seconds exactly: a period rounded to whole microseconds
    // (16666 at 60 fps) would grab ever earlier against the recording's clock, 0.7 us a frame,
    // 24 ms in ten minutes, and the pictures would fall behind their sound.
    const int64_t rate = std::max(1, fps);
    const int64_t baseUs = startMs * 1000;
    int64_t i = 1;
    while (!quit.load()) {
      const int64_t due = baseUs + i * 1000000 / rate;
      SleepUntilUs(due);
      if (quit.load()) break;
      std::string err;
      if (!GrabOne(err)) {
        if (fail && !quit.load()) fail(err);
        break;
      }
      // Late: grab at once for the tick whose time has just passed, but skip ticks that lie
      // further back.
      const int64_t now = NowUs();
      i = std::max(i + 1, (now - baseUs) * rate / 1000000);
    }
    std::lock_guard<std::mutex> lk(doneMu);
    loopDone = true;
    doneCv.notify_all();
  }
};

namespace {

// How long the first frame waits at most for the screen beneath the windows that uncover it.
constexpr int kUncoverMs = 500;

}  // namespace

GrabSource::GrabSource(std::vector<ScreenSnap> snaps, const std::vector<uint64_t>& uncovering)
    : snaps_(std::move(snaps)), p_(std::make_shared<Impl>()) {
  std::vector<uint32_t> xids;
  for (uint64_t w : uncovering) {
    if (w != 0 && w <= UINT32_MAX) xids.push_back(uint32_t(w));
  }
  if (xids.empty()) return;
  FollowReshape(p_->uncovering, xids, kUncoverMs);
  p_->followed = true;
}

GrabSource::~GrabSource() {
  Stop();
  if (p_->followed.exchange(false)) End(p_->uncovering);
}

namespace {

bool OpenNow(GrabSource::Impl& m, const RecSource& spec, const std::vector<ScreenSnap>& snaps, double& wPts,
             double& hPts, double& scale, std::string& how, std::string& err) {
  m.grab = std::make_unique<XGrab>();
  if (!m.grab->Ok()) {
    err = m.grab->Error().empty() ? std::string("SCShareableContent") : m.grab->Error();
    return false;
  }
  xcb_connection_t* c = m.grab->Connection();
  m.grab->RefreshScreenSize();
  std::string merr;
  const std::vector<x11::Monitor> monitors = x11::Monitors(c, m.grab->Root(), merr);
  if (monitors.empty()) {
    err = merr.empty() ? std::string("SCShareableContent") : merr;
    return false;
  }
  if (spec.window != 0) {
    // Only a window that is listed can be recorded: managed and shown.
    uint32_t frame = 0;
    XRect outer, r;
    if (spec.window > UINT32_MAX || !x11::ShownWindow(c, m.grab->Root(), uint32_t(spec.window), frame, outer, r)) {
      err = TRA("창을 찾지 못했습니다.");
      return false;
    }
    const x11::Monitor* mon = x11::MonitorFor(r, monitors);
    scale = mon ? MonitorScale(mon->name, snaps) : 1.0;
    m.client = uint32_t(spec.window);
    m.window = frame;
    m.insetL = r.x - outer.x;
    m.insetT = r.y - outer.y;
    m.insetR = outer.x + outer.w - (r.x + r.w);
    m.insetB = outer.y + outer.h - (r.y + r.h);
    m.area = XRect{m.insetL, m.insetT, r.w, r.h};
    wPts = r.w / scale;
    hPts = r.h / scale;
    how = "sck-window";
    return true;
  }
  const x11::Monitor* found = x11::FindMonitor(monitors, spec.display);
  if (found == nullptr) {
    err = TRA("화면을 찾지 못했습니다.");
    return false;
  }
  const XRect mon = found->rect;
  scale = MonitorScale(found->name, snaps);
  m.client = 0;
  m.window = 0;
  if (spec.rect.w > 0 && spec.rect.h > 0) {
    // The region, in pixels from the monitor's corner, kept on the monitor.
    const int x0 = std::clamp(static_cast<int>(std::lround(spec.rect.x * scale)), 0, mon.w);
    const int y0 = std::clamp(static_cast<int>(std::lround(spec.rect.y * scale)), 0, mon.h);
    const int x1 = std::clamp(static_cast<int>(std::lround((spec.rect.x + spec.rect.w) * scale)), 0, mon.w);
    const int y1 = std::clamp(static_cast<int>(std::lround((spec.rect.y + spec.rect.h) * scale)), 0, mon.h);
    if (x1 - x0 < 2 || y1 - y0 < 2) {
      err = TRA("화면을 찾지 못했습니다.");
      return false;
    }
    m.area = XRect{mon.x + x0, mon.y + y0, x1 - x0, y1 - y0};
    wPts = (x1 - x0) / scale;
    hPts = (y1 - y0) / scale;
  } else {
    m.area = mon;
    wPts = mon.w / scale;
    hPts = mon.h / scale;
  }
  how = "sck-display";
  return true;
}

// Keeps the recorded window's own pixels in a pixmap for the recording (released with the
// connection), so covered parts come out whole; false when the server can't.
bool Redirect(GrabSource::Impl& m) {
  xcb_connection_t* c = m.grab->Connection();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  if (!ext || !ext->present) return false;  // asking would close the connection
  Reply<xcb_composite_query_version_reply_t> v(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!v || (v->major_version == 0 && v->minor_version < 2)) return false;
  Reply<xcb_generic_error_t> e(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, m.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  if (e) return false;
  if (!x11::CompositeManagerRunning(c)) {
    // Newly redirected: the covered parts arrive once the client has repainted them.
    xcb_aux_sync(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

bool PrepareNow(GrabSource::Impl& m, int w, int h, std::string& err) {
  if (!m.grab || !m.grab->Ok()) {
    err = "startCapture";
    return false;
  }
  m.rect = m.client != 0 ? m.area : XRect{m.area.x, m.area.y, std::min(w, m.area.w), std::min(h, m.area.h)};
  m.redirected = m.client != 0 && Redirect(m);
  m.WatchDamage();
  m.pool.clear();
  m.direct = m.client == 0 && m.grab->UsesShm() && m.grab->ScreenIsBgrx();
  for (int i = 0; i < GrabSource::kPoolFrames; ++i) m.pool.push_back(m.MakeFrame());
  // One grab sets up the shared memory at its full size.
  const bool grabbed = m.client != 0 ? m.GrabWindowInto(*m.pool[0], err) : m.GrabDisplayInto(*m.pool[0], err);
  if (!grabbed) {
    if (err.empty()) err = "startCapture";
    return false;
  }
  return true;
}

}  // namespace

bool GrabSource::Open(const RecSource& spec, SourceSize& size, std::string& err) {
  struct Out {
    bool ok = false;
    double w = 0, h = 0, scale = 1;
    std::string how, err;
  };
  auto out = std::make_shared<Out>();
  auto keep = p_;
  if (!RunWithin(5000, [keep, out, spec, snaps = snaps_] {
        out->ok = OpenNow(*keep, spec, snaps, out->w, out->h, out->scale, out->how, out->err);
      })) {
    err = "SCShareableContent timeout";
    return false;
  }
  size.wPts = out->w;
  size.hPts = out->h;
  size.scale = out->scale;
  size.how = out->how;
  err = out->err;
  return out->ok;
}

bool GrabSource::Prepare(int w, int h, int64_t untilMs, std::string& err) {
  auto out = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  auto keep = p_;
  if (!RunWithin(untilMs - RecNowMs(), [keep, out, w, h] {
        out->first = PrepareNow(*keep, w, h, out->second);
        if (out->first) keep->WaitUncovered();
      })) {
    err = "startCapture timeout";
    return false;
  }
  err = out->second;
  return out->first;
}

bool GrabSource::Start(int fps, bool cursor, int64_t startMs, int64_t untilMs, PutFn put, IdleFn idle, FailFn fail,
                       std::string& err) {
  Impl& m = *p_;
  if (!m.grab || !m.grab->Ok() || m.pool.empty()) {
    err = "startCapture";
    return false;
  }
  m.fps = std::max(1, fps);
  m.cursor = cursor;
  m.startMs = startMs;
  m.put = std::move(put);
  m.idle = std::move(idle);
  m.fail = std::move(fail);
  m.quit = false;
  m.loopDone = false;
  auto out = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  auto keep = p_;
  m.fresh = true;
  if (!RunWithin(untilMs - RecNowMs(), [keep, out] {
        keep->WatchCursor();
        out->first = keep->GrabOne(out->second);
      })) {
    m.quit = true;
    err = "startCapture timeout";
    return false;
  }
  if (!out->first) {
    err = out->second.empty() ? "startCapture" : out->second;
    return false;
  }
  m.thread = std::thread([keep] { keep->Loop(); });
  return true;
}

void GrabSource::Stop(int waitMs) {
  Impl& m = *p_;
  m.quit = true;
  if (!m.thread.joinable()) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lk(m.doneMu);
    ended = m.doneCv.wait_for(lk, std::chrono::milliseconds(waitMs), [&m] { return m.loopDone; });
  }
  if (ended) {
    m.thread.join();
    m.pool.clear();
  } else {
    m.thread.detach();  // stuck in the X server; it ends by itself and keeps its state alive
  }
}

}  // namespace zibmac
