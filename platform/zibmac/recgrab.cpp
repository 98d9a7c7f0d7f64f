#include "recgrab.h"

#include "xgrab.h"

#include <localisation/jvi18n.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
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
bool RunWithin(int ms, std::function<void()> fn) {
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
  uint32_t window = 0;
  XRect area;  // available pixels: root coordinates for a display, window coordinates for a window
  XRect rect;  // what each tick grabs
  bool cursor = false;
  int fps = 30;
  int64_t startMs = 0;
  PutFn put;
  FailFn fail;
  std::thread thread;
  std::atomic<bool> quit{false};
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool loopDone = false;
  std::vector<FramePtr> pool;

  FramePtr FreeFrame() {
    for (auto& f : pool) {
      if (f.use_count() == 1) return f;  // only the pool holds it: nobody reads it any more
    }
    auto f = std::make_shared<Frame>();
    f->w = rect.w;
    f->h = rect.h;
    f->stride = static_cast<size_t>(rect.w) * 4;
    f->px.resize(f->stride * static_cast<size_t>(rect.h));
    pool.push_back(f);
    return f;
  }

  // A recorded window that changed size is grabbed at its new size from then on (the
  // writer scales the frames to the recording's size); false when nothing changed.
  bool FollowWindowSize() {
    xcb_connection_t* c = grab->Connection();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (g == nullptr) return false;
    const XRect now{0, 0, g->width, g->height};
    free(g);
    if (now.w < 1 || now.h < 1 || (now.w == rect.w && now.h == rect.h)) return false;
    rect = now;
    pool.clear();  // frames still in use stay alive with their users
    return true;
  }

  bool GrabOne(std::string& err) {
    if (window != 0) FollowWindowSize();
    FramePtr f = FreeFrame();
    if (!grab->GrabInto(rect, f->px.data(), f->stride, err, window)) return false;
    if (cursor) {
      int ox = rect.x, oy = rect.y;
      if (window != 0) {
        // The pointer image is placed in root coordinates: find the window's origin.
        xcb_connection_t* c = grab->Connection();
        auto ck = xcb_translate_coordinates(c, window, grab->Root(), 0, 0);
        if (auto* r = xcb_translate_coordinates_reply(c, ck, nullptr)) {
          ox += r->dst_x;
          oy += r->dst_y;
          free(r);
        }
      }
      grab->BlendCursor(f->px.data(), f->w, f->h, f->stride, ox, oy);
    }
    if (!quit.load()) put(f);  // after a stop the recorder may be gone
    return true;
  }

  void Loop() {
    const int64_t periodUs = 1000000 / std::max(1, fps);
    const int64_t baseUs = startMs * 1000 - LeadUs(fps);
    int64_t i = 1;
    while (!quit.load()) {
      const int64_t due = baseUs + i * periodUs;
      SleepUntilUs(due);
      if (quit.load()) break;
      std::string err;
      if (!GrabOne(err)) {
        if (fail && !quit.load()) fail(err);
        break;
      }
      // Late: grab at once for the tick whose time has just passed (the writer waits a
      // little for it), but skip ticks that lie further back.
      const int64_t now = NowUs();
      i = std::max(i + 1, (now - baseUs) / periodUs);
    }
    std::lock_guard<std::mutex> lk(doneMu);
    loopDone = true;
    doneCv.notify_all();
  }
};

GrabSource::GrabSource() : p_(std::make_shared<Impl>()) {}

GrabSource::~GrabSource() { Stop(); }

namespace {

bool OpenNow(GrabSource::Impl& m, const RecSpec& spec, double& wPts, double& hPts, double& scale,
             std::string& how, std::string& err) {
  m.grab = std::make_unique<XGrab>();
  if (!m.grab->Ok()) {
    err = m.grab->Error().empty() ? std::string("SCShareableContent") : m.grab->Error();
    return false;
  }
  xcb_connection_t* c = m.grab->Connection();
  scale = 1.0;  // X11 geometry is in device pixels
  if (spec.window != 0) {
    auto ck = xcb_get_geometry(c, spec.window);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, ck, nullptr);
    if (g == nullptr) {
      err = TRA("창을 찾지 못했습니다.");
      return false;
    }
    m.window = spec.window;
    m.area = XRect{0, 0, g->width, g->height};
    free(g);
    wPts = m.area.w;
    hPts = m.area.h;
    how = "sck-window";
    return true;
  }
  auto ck = xcb_randr_get_monitors(c, m.grab->Root(), 1);
  xcb_randr_get_monitors_reply_t* r = xcb_randr_get_monitors_reply(c, ck, nullptr);
  bool found = false;
  XRect mon;
  if (r != nullptr) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem; xcb_randr_monitor_info_next(&it)) {
      if (it.data->name == spec.display) {  // the last match wins
        mon = XRect{it.data->x, it.data->y, it.data->width, it.data->height};
        found = true;
      }
    }
    free(r);
  }
  if (!found) {
    err = TRA("화면을 찾지 못했습니다.");
    return false;
  }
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
    wPts = mon.w;
    hPts = mon.h;
  }
  how = "sck-display";
  return true;
}

bool PrepareNow(GrabSource::Impl& m, int w, int h, std::string& err) {
  if (!m.grab || !m.grab->Ok()) {
    err = "startCapture";
    return false;
  }
  m.rect = XRect{m.area.x, m.area.y, std::min(w, m.area.w), std::min(h, m.area.h)};
  m.pool.clear();
  for (int i = 0; i < GrabSource::kPoolFrames; ++i) {
    auto f = std::make_shared<Frame>();
    f->w = m.rect.w;
    f->h = m.rect.h;
    f->stride = static_cast<size_t>(m.rect.w) * 4;
    f->px.assign(f->stride * static_cast<size_t>(m.rect.h), 0);  // touched now, not during the recording
    m.pool.push_back(std::move(f));
  }
  // One grab sets up the shared memory at its full size.
  if (!m.grab->GrabInto(m.rect, m.pool[0]->px.data(), m.pool[0]->stride, err, m.window)) {
    if (err.empty()) err = "startCapture";
    return false;
  }
  return true;
}

}  // namespace

bool GrabSource::Open(const RecSpec& spec, double& wPts, double& hPts, double& scale, std::string& how,
                      std::string& err) {
  struct Out {
    bool ok = false;
    double w = 0, h = 0, scale = 1;
    std::string how, err;
  };
  auto out = std::make_shared<Out>();
  auto keep = p_;
  if (!RunWithin(5000, [keep, out, spec] { out->ok = OpenNow(*keep, spec, out->w, out->h, out->scale, out->how, out->err); })) {
    err = "SCShareableContent timeout";
    return false;
  }
  wPts = out->w;
  hPts = out->h;
  scale = out->scale;
  how = out->how;
  err = out->err;
  return out->ok;
}

bool GrabSource::Prepare(int w, int h, std::string& err) {
  auto out = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  auto keep = p_;
  if (!RunWithin(5000, [keep, out, w, h] { out->first = PrepareNow(*keep, w, h, out->second); })) {
    err = "startCapture timeout";
    return false;
  }
  err = out->second;
  return out->first;
}

bool GrabSource::Start(int fps, bool cursor, int64_t startMs, PutFn put, FailFn fail, std::string& err) {
  Impl& m = *p_;
  if (!m.grab || !m.grab->Ok() || m.pool.empty()) {
    err = "startCapture";
    return false;
  }
  m.fps = std::max(1, fps);
  m.cursor = cursor;
  m.startMs = startMs;
  m.put = std::move(put);
  m.fail = std::move(fail);
  m.quit = false;
  m.loopDone = false;
  auto out = std::make_shared<std::pair<bool, std::string>>(false, std::string());
  auto keep = p_;
  if (!RunWithin(5000, [keep, out] { out->first = keep->GrabOne(out->second); })) {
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

void GrabSource::Stop() {
  Impl& m = *p_;
  m.quit = true;
  if (!m.thread.joinable()) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lk(m.doneMu);
    ended = m.doneCv.wait_for(lk, std::chrono::seconds(3), [&m] { return m.loopDone; });
  }
  if (ended) {
    m.thread.join();
    m.pool.clear();
  } else {
    m.thread.detach();  // stuck in the X server; it ends by itself and keeps its state alive
  }
}

}  // namespace zibmac
