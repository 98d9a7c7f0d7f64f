#include "zibmac/x11capture.h"

#include <unistd.h>

#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xcb_aux.h>

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <localisation/jvi18n.h>

#include "zibmac/capture.h"
#include "zibmac/xgrab.h"
#include "zibmac/xleave.h"
#include "zibmac/xreply.h"
#include "zibmac/xscreen.h"

namespace zibmac {

namespace {

// The longest wait for the screen to show what lay beneath our windows once they are
// hidden, and the time a newly redirected window has to repaint its covered parts.
constexpr int kSettleMs = 150;
constexpr int kRepaintMs = 200;

// The most shared memory a still capture grabs through at once: a screen larger than that
// (8 MiB, a 1920 x 1080 screen whole) comes in bands, so the memory that stays with the
// worker between captures does not grow with the screen.
constexpr size_t kBandBytes = size_t(8) << 20;

constexpr const char* kScreenNotFound = "화면을 찾지 못했습니다.";
constexpr const char* kWindowNotFound = "창을 찾지 못했습니다.";

// The "not found" sentences in the user's language.
std::string Tr(const char* key) {
  const char* t = TRA(key);
  return t ? t : key;
}

x11::Self SnapSelf() {
  x11::Self self;
  self.pid = uint32_t(getpid());
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) self.host = host;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    for (QWindow* w : QGuiApplication::allWindows())
      if (w->handle()) self.xids.insert(uint32_t(w->winId()));
  }
  return self;
}

// A monitor as the program shows it: frame in points and scale.
struct View {
  x11::Monitor m;
  double x, y, w, h, scale;
};

const ScreenSnap* SnapOf(const std::string& name, const std::vector<ScreenSnap>& snaps) {
  if (name.empty()) return nullptr;
  for (const ScreenSnap& s : snaps)
    if (s.name == name) return &s;
  return nullptr;
}

View ViewOf(const x11::Monitor& m, const std::vector<ScreenSnap>& snaps) {
  if (const ScreenSnap* s = SnapOf(m.name, snaps))
    return {m, double(s->geo.x()), double(s->geo.y()), double(s->geo.width()), double(s->geo.height()), s->dpr};
  return {m, double(m.rect.x), double(m.rect.y), double(m.rect.w), double(m.rect.h), 1.0};
}

// The view of the monitor that shows the rectangle (views are in the monitors' order).
const View* ViewFor(const XRect& r, const std::vector<View>& views) {
  std::vector<x11::Monitor> monitors;
  for (const View& v : views) monitors.push_back(v.m);
  const x11::Monitor* m = x11::MonitorFor(r, monitors);
  return m ? &views[size_t(m - monitors.data())] : nullptr;
}

// State of the worker thread: its connection and what it learned about the server.
struct Worker {
  std::unique_ptr<XGrab> grab;
  bool compositeChecked = false;
  bool composite = false;

  XGrab& Grab() {
    if (!grab || !grab->Ok()) {
      grab = std::make_unique<XGrab>();
      compositeChecked = false;
    }
    return *grab;
  }
  bool Composite() {
    if (!compositeChecked && grab && grab->Ok()) {
      compositeChecked = true;
      xcb_connection_t* c = grab->Connection();
      // Asking a server without the extension would close the connection.
      const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
      Reply<xcb_composite_query_version_reply_t> v(
          ext && ext->present ? xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr)
                              : nullptr);
      composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    return composite;
  }
};

// One worker thread runs the jobs in order; it lives as long as the process.
class Service {
 public:
  static Service& Get() {
    static Service* s = new Service;  // never destroyed: a job may still run at exit
    return *s;
  }
  void Post(std::function<void(Worker&)> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(job));
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void Run() {
    Worker w;
    for (;;) {
      std::function<void(Worker&)> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // The screen may have been resized (a monitor added) since the connection was made.
      if (w.Grab().Ok()) w.grab->RefreshScreenSize();
      job(w);
      // Errors of requests without replies queue up as events; nobody reads them here.
      if (w.grab && w.grab->Connection())
        while (xcb_generic_event_t* e = xcb_poll_for_event(w.grab->Connection())) std::free(e);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void(Worker&)>> queue_;
  bool started_ = false;
};

// Our windows that are on the screen and meet `area` (points; a null rectangle meets every
// screen).
std::vector<QPointer<QWindow>> ShownOwnWindows(const QRect& area) {
  std::vector<QPointer<QWindow>> out;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible() || w->visibility() == QWindow::Minimized) continue;
    if (!area.isNull() && !w->frameGeometry().intersects(area)) continue;
    out.emplace_back(w);
  }
  return out;
}

// Display captures that overlap share one hiding (capturing every display is one capture
// per display): our windows stay off the screen until the last of them has its result, and
// each grab waits until the screen shows what lay beneath the windows on its display.
struct HideSession {
  std::vector<QPointer<QWindow>> hidden;
  int pending = 0;
  Leaving leaving;
};
std::shared_ptr<HideSession> g_hiding;  // main thread only

// Windows whose showing again waits for the holds to go; shown by the last one.
struct Held {
  std::vector<QPointer<QWindow>> windows;
};
std::weak_ptr<Held> g_held;  // main thread only

void ShowAgain(const std::vector<QPointer<QWindow>>& windows) {
  for (const QPointer<QWindow>& w : windows)
    if (w) w->setVisible(true);  // not show(): that would reset a maximised state
}

// Hides our windows that meet `area`; answers the callback that ends the hiding before it
// runs, and what the grab waits for.
CaptureCallback HideFor(const QRect& area, CaptureCallback cb, Leaving& leaving) {
  leaving = {};
  std::vector<QPointer<QWindow>> going = ShownOwnWindows(area);
  if (going.empty() && !g_hiding) return cb;
  if (!g_hiding) g_hiding = std::make_shared<HideSession>();
  std::shared_ptr<HideSession> session = g_hiding;
  if (!going.empty()) {
    std::vector<uint32_t> xids;
    for (const QPointer<QWindow>& w : going) xids.push_back(uint32_t(w->winId()));
    Follow(session->leaving, xids, kSettleMs);  // before they go
    for (const QPointer<QWindow>& w : going) {
      w->setVisible(false);
      session->hidden.push_back(w);
    }
  }
  ++session->pending;
  leaving = session->leaving;
  return [cb = std::move(cb), session](bool ok, zibedit::Image img, double s, std::string e) {
    if (--session->pending == 0) {
      if (g_hiding == session) g_hiding.reset();
      End(session->leaving);
      if (std::shared_ptr<Held> held = g_held.lock())
        held->windows.insert(held->windows.end(), session->hidden.begin(), session->hidden.end());
      else
        ShowAgain(session->hidden);
    }
    if (cb) cb(ok, std::move(img), s, std::move(e));
  };
}

XRect ClipToScreen(const XRect& r, const XGrab& g) {
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = std::min(r.x + r.w, g.ScreenWidth()), y1 = std::min(r.y + r.h, g.ScreenHeight());
  return x1 > x0 && y1 > y0 ? XRect{x0, y0, x1 - x0, y1 - y0} : XRect{};
}

// The X server waits for everything else while held: the bands of one grab show one moment.
class ServerHeld {
 public:
  explicit ServerHeld(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~ServerHeld() {
    xcb_ungrab_server(c_);
    xcb_flush(c_);
  }
  ServerHeld(const ServerHeld&) = delete;
  ServerHeld& operator=(const ServerHeld&) = delete;

 private:
  xcb_connection_t* c_;
};

// Rows of the given width that fit in one band.
int BandRows(int w) { return int(std::max<size_t>(kBandBytes / (size_t(std::max(w, 1)) * 4), 1)); }

// `area` of `drawable` (0: the root) as the core's RGB image, with the pointer when asked
// (`origin` is where the area's top-left corner lies on the root, for the pointer). Grabbed
// band by band through shared memory of at most kBandBytes, whatever the size of the area.
bool GrabRgb(XGrab& g, const XRect& area, uint32_t drawable, bool cursor, int originX, int originY,
             zibedit::Image& out, std::string& err) {
  out = {};
  if (area.w <= 0 || area.h <= 0) {
    err = "capture: empty or oversized rectangle";
    return false;
  }
  XGrab::Cursor pointer;
  const bool withPointer = cursor && g.CursorNow(pointer);
  zibedit::Image img;
  try {
    img.px.resize(size_t(area.w) * size_t(area.h) * 3);
  } catch (const std::exception&) {
    err = "capture";  // no room for the image
    return false;
  }
  img.w = area.w;
  img.h = area.h;
  uint8_t* rgb = img.px.data();
  const int rows = BandRows(area.w);
  const size_t stride = size_t(area.w) * 4;
  ServerHeld held(g.Connection());
  for (int y = 0; y < area.h; y += rows) {
    const int h = std::min(rows, area.h - y);
    uint8_t* px = g.Grab({area.x, area.y + y, area.w, h}, err, drawable);
    if (!px) return false;
    if (withPointer)
      BlendPremultiplied(pointer.argb.data(), pointer.w, pointer.h, pointer.x - originX, pointer.y - originY - y, px,
                         area.w, h, stride);
    // libyuv's ARGB is B, G, R, A in memory and its RAW is R, G, B: the core's layout.
    libyuv::ARGBToRAW(px, int(stride), rgb + size_t(y) * size_t(area.w) * 3, area.w * 3, area.w, h);
  }
  out = std::move(img);
  return true;
}

// A root area, with the pointer when asked, to the callback.
void Deliver(CaptureCallback cb, XGrab& g, const XRect& area, bool cursor, double scale) {
  zibedit::Image img;
  std::string err;
  if (!GrabRgb(g, area, 0, cursor, area.x, area.y, img, err)) {
    Finish(std::move(cb), false, {}, scale, err.empty() ? "capture" : err);
    return;
  }
  Finish(std::move(cb), true, std::move(img), scale, {});
}

// The window's own pixels through Composite, whole even where other windows cover it;
// `part` is in the frame's own coordinates, and lies at (originX, originY) on the root.
bool GrabWindowPixmap(Worker& w, uint32_t frame, const XRect& part, bool cursor, int originX, int originY,
                      zibedit::Image& out, std::string& err) {
  XGrab& g = *w.grab;
  xcb_connection_t* c = g.Connection();
  Reply<xcb_generic_error_t> redirectErr(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  bool redirected = !redirectErr;
  if (redirected && !x11::CompositeManagerRunning(c)) {
    // Newly redirected: the covered parts arrive once the client has repainted them.
    xcb_aux_sync(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(kRepaintMs));
  }
  uint32_t pixmap = xcb_generate_id(c);
  Reply<xcb_generic_error_t> nameErr(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
  bool ok = false;
  if (!nameErr) {
    ok = GrabRgb(g, part, pixmap, cursor, originX, originY, out, err);
    xcb_free_pixmap(c, pixmap);
  } else {
    err = "capture: no pixmap for the window";
  }
  if (redirected) xcb_composite_unredirect_window(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  return ok;
}

bool XDisplayAnswers() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ok = !xcb_connection_has_error(c);
  xcb_disconnect(c);
  return ok;
}

class X11Backend : public CaptureBackend {
 public:
  const char* Name() const override { return "x11"; }
  CaptureCaps Caps() const override { return {}; }
  void List(ListCallback cb) override;
  void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) override;
  void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) override;
  void Prepare() override;
  std::shared_ptr<void> HoldHidden() override;
  // X11 has no permission: access is there when an X display answers, except in a Wayland
  // session, where X11 grabs come out black.
  int ScreenAccess() override {
    if (ScreenDeniedByHook() || WaylandSession()) return 1;
    return XDisplayAnswers() ? 0 : 1;
  }
  void RequestScreenAccess(AccessCallback done) override {
    if (done) PostToMain([done = std::move(done), granted = ScreenAccess() == 0] { done(granted); });
  }
  uint32_t DisplayIdOf(const QScreen* screen) override { return X11DisplayIdOf(screen); }
  QScreen* ScreenOf(uint32_t displayId) override { return X11ScreenOf(displayId); }
};

}  // namespace

std::vector<ScreenSnap> SnapScreens() {
  std::vector<ScreenSnap> out;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return out;
  for (QScreen* s : QGuiApplication::screens())
    out.push_back({s->name().toStdString(), s->geometry(), s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1.0});
  return out;
}

double MonitorScale(const std::string& name, const std::vector<ScreenSnap>& snaps) {
  const ScreenSnap* s = SnapOf(name, snaps);
  return s ? s->dpr : 1.0;
}

void X11Backend::List(ListCallback cb) {
  auto snaps = SnapScreens();
  auto self = SnapSelf();
  Service::Get().Post([cb = std::move(cb), snaps, self](Worker& w) {
    XGrab& g = w.Grab();
    auto post = [&cb](std::vector<DisplayInfo> d, std::vector<WindowInfo> win, std::string e) {
      PostToMain([cb, d = std::move(d), win = std::move(win), e = std::move(e)]() mutable {
        if (cb) cb(std::move(d), std::move(win), std::move(e));
      });
    };
    if (!g.Ok()) return post({}, {}, g.Error());
    std::string err;
    auto monitors = x11::Monitors(g.Connection(), g.Root(), err);
    if (monitors.empty()) return post({}, {}, err.empty() ? "xcb: no display" : err);

    std::vector<View> views;
    std::vector<DisplayInfo> displays;
    for (const auto& m : monitors) {
      views.push_back(ViewOf(m, snaps));
      const View& v = views.back();
      displays.push_back({m.atom, v.x, v.y, v.w, v.h, v.scale, int(m.rect.w), int(m.rect.h)});
    }
    std::vector<WindowInfo> windows;
    for (auto& cl : x11::Clients(g.Connection(), g.Root(), monitors, self)) {
      const View* v = ViewFor(cl.rect, views);
      if (!v) continue;
      WindowInfo wi;
      wi.id = cl.id;
      wi.x = v->x + (cl.rect.x - v->m.rect.x) / v->scale;
      wi.y = v->y + (cl.rect.y - v->m.rect.y) / v->scale;
      wi.w = cl.rect.w / v->scale;
      wi.h = cl.rect.h / v->scale;
      if (wi.w < 40 || wi.h < 40) continue;
      wi.title = std::move(cl.title);
      wi.app = std::move(cl.app);
      windows.push_back(std::move(wi));
    }
    post(std::move(displays), std::move(windows), {});
  });
}

void X11Backend::CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) {
  auto snaps = SnapScreens();
  Leaving leaving;
  if (QScreen* screen = X11ScreenOf(displayId)) cb = HideFor(screen->geometry(), std::move(cb), leaving);
  Service::Get().Post([displayId, cursor, snaps, leaving = std::move(leaving), cb = std::move(cb)](Worker& w) {
    XGrab& g = w.Grab();
    if (!g.Ok()) return Finish(cb, false, {}, 1, g.Error());
    std::string err;
    auto monitors = x11::Monitors(g.Connection(), g.Root(), err);
    const x11::Monitor* m = x11::FindMonitor(monitors, displayId);
    if (!m) return Finish(cb, false, {}, 1, err.empty() ? Tr(kScreenNotFound) : err);
    double scale = ViewOf(*m, snaps).scale;
    WaitDrawn(leaving, m->rect);
    xcb_aux_sync(g.Connection());
    XRect area = ClipToScreen(m->rect, g);
    if (area.w <= 0) return Finish(cb, false, {}, scale, err.empty() ? "capture" : err);
    Deliver(cb, g, area, cursor, scale);
  });
}

void X11Backend::Prepare() {
  zibmac::Prepare();
  Service::Get().Post([](Worker& w) {
    XGrab& g = w.Grab();
    if (!g.Ok()) return;
    // One band of the screen, its pixels dropped: the shared memory is made and touched now.
    std::string err;
    g.Grab({0, 0, g.ScreenWidth(), std::min(g.ScreenHeight(), BandRows(g.ScreenWidth()))}, err);
  });
}

std::shared_ptr<void> X11Backend::HoldHidden() {
  std::shared_ptr<Held> held = g_held.lock();
  if (!held) {
    held = std::shared_ptr<Held>(new Held, [](Held* h) {
      std::vector<QPointer<QWindow>> windows = std::move(h->windows);
      delete h;
      // The last holder may let go on the capture worker; windows are shown on the main thread.
      QCoreApplication* app = QCoreApplication::instance();
      if (app && QThread::currentThread() == app->thread())
        ShowAgain(windows);
      else
        PostToMain([windows] { ShowAgain(windows); });
    });
    g_held = held;
  }
  return held;
}

void X11Backend::CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) {
  auto snaps = SnapScreens();
  Service::Get().Post([windowId, cursor, snaps, cb = std::move(cb)](Worker& w) {
    XGrab& g = w.Grab();
    // A window that can't be looked up is not found; the server's own error stays out.
    if (!g.Ok()) return Finish(cb, false, {}, 1, Tr(kWindowNotFound));
    xcb_connection_t* c = g.Connection();
    uint32_t frame = 0;
    XRect outer, r;
    if (!x11::ShownWindow(c, g.Root(), windowId, frame, outer, r)) return Finish(cb, false, {}, 1, Tr(kWindowNotFound));

    std::string err;
    std::vector<View> views;
    for (const auto& m : x11::Monitors(c, g.Root(), err)) views.push_back(ViewOf(m, snaps));
    const View* v = ViewFor(r, views);
    double scale = v ? v->scale : 1.0;

    if (w.Composite()) {
      zibedit::Image img;
      if (GrabWindowPixmap(w, frame, {r.x - outer.x, r.y - outer.y, r.w, r.h}, cursor, r.x, r.y, img, err))
        return Finish(cb, true, std::move(img), scale, {});
      // A window that went while we waited for it has no pixmap, and the screen there
      // shows something else by now.
      if (!(x11::Viewable(c, windowId) && x11::Viewable(c, frame))) return Finish(cb, false, {}, 1, Tr(kWindowNotFound));
    }
    // Without Composite the screen shows what lies on top of the window.
    const XRect area = ClipToScreen(r, g);
    if (area.w <= 0) return Finish(cb, false, {}, scale, "capture");
    Deliver(cb, g, area, cursor, scale);
  });
}

std::shared_ptr<CaptureBackend> MakeX11Backend() { return std::make_shared<X11Backend>(); }

}  // namespace zibmac
