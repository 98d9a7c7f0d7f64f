#include "zibmac/xleave.h"

#include <poll.h>

#include <xcb/damage.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QRegion>

#include "zibmac/xreply.h"

namespace zibmac {

namespace {

using Clock = std::chrono::steady_clock;

// Slices of the wait: the main thread may read this connection's events into xcb's queue
// while the worker sleeps on the socket.
constexpr int kSliceMs = 2;

// The connection that follows the screen: made on the main thread at the first hiding,
// replaced there when it broke; read by the capture worker during its waits.
struct Conn {
  xcb_connection_t* c = nullptr;
  uint32_t root = 0;
  uint8_t damageEvent = 0;
  bool shape = false;
  uint8_t shapeEvent = 0;
};
std::atomic<Conn*> g_conn{nullptr};

Conn* Open() {
  Conn* cur = g_conn.load();
  if (cur && !xcb_connection_has_error(cur->c)) return cur;
  auto* n = new Conn;  // never freed: a worker may still hold the one it replaces
  n->c = xcb_connect(nullptr, nullptr);
  bool ok = n->c && !xcb_connection_has_error(n->c);
  if (ok) {
    n->root = xcb_setup_roots_iterator(xcb_get_setup(n->c)).data->root;
    // Asking a server without the extension would close the connection.
    const xcb_query_extension_reply_t* d = xcb_get_extension_data(n->c, &xcb_damage_id);
    Reply<xcb_damage_query_version_reply_t> v(
        d && d->present ? xcb_damage_query_version_reply(n->c, xcb_damage_query_version(n->c, 1, 1), nullptr)
                        : nullptr);
    ok = v != nullptr;
    if (ok) n->damageEvent = uint8_t(d->first_event + XCB_DAMAGE_NOTIFY);
    const xcb_query_extension_reply_t* s = xcb_get_extension_data(n->c, &xcb_shape_id);
    n->shape = s && s->present;
    if (n->shape) n->shapeEvent = uint8_t(s->first_event + XCB_SHAPE_NOTIFY);
  }
  if (!ok) {
    if (n->c) xcb_disconnect(n->c);
    delete n;
    return nullptr;
  }
  g_conn.store(n);
  return n;
}

// The top-level windows (children of the root) holding these windows, once each, with ours
// inside each when it is not one of them.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> TopLevels(xcb_connection_t* c, uint32_t root,
                                                                  const std::vector<uint32_t>& xids) {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
  std::vector<std::pair<uint32_t, uint32_t>> walk;  // (window reached, ours it holds)
  for (uint32_t x : xids) walk.push_back({x, x});
  for (int depth = 0; depth < 16 && !walk.empty(); ++depth) {
    std::vector<xcb_query_tree_cookie_t> ck;
    for (const auto& w : walk) ck.push_back(xcb_query_tree(c, w.first));
    std::vector<std::pair<uint32_t, uint32_t>> next;
    for (size_t i = 0; i < ck.size(); ++i) {
      Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, ck[i], nullptr));
      if (!t) continue;  // gone already
      if (t->parent != root && t->parent != XCB_WINDOW_NONE) {
        next.push_back({t->parent, walk[i].second});
        continue;
      }
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& o) { return o.first == walk[i].first; });
      if (it == out.end()) it = out.insert(out.end(), {walk[i].first, {}});
      if (walk[i].second != walk[i].first) it->second.push_back(walk[i].second);
    }
    walk = std::move(next);
  }
  return out;
}

// Where the shown ones among `tops` are and what of the screen they cover.
std::vector<LeavingWindow> Covering(const Conn& k, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& tops) {
  xcb_connection_t* c = k.c;
  struct Ask {
    xcb_get_window_attributes_cookie_t attr;
    xcb_get_geometry_cookie_t geo;
    xcb_shape_get_rectangles_cookie_t shape;
  };
  std::vector<Ask> ask;
  for (const auto& [w, ours] : tops) {
    Ask a{xcb_get_window_attributes(c, w), xcb_get_geometry(c, w), {}};
    if (k.shape) a.shape = xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_BOUNDING);
    ask.push_back(a);
  }
  std::vector<LeavingWindow> out;
  for (size_t i = 0; i < tops.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, ask[i].attr, nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, ask[i].geo, nullptr));
    Reply<xcb_shape_get_rectangles_reply_t> s(
        k.shape ? xcb_shape_get_rectangles_reply(c, ask[i].shape, nullptr) : nullptr);
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;  // not on the screen
    LeavingWindow l;
    l.window = tops[i].first;
    l.ours = tops[i].second;
    const int bw = g->border_width;
    if (s) {
      // Bounding rectangles are relative to the inside corner, the border around it.
      const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(s.get());
      const int n = xcb_shape_get_rectangles_rectangles_length(s.get());
      for (int j = 0; j < n; ++j) l.covered.push_back({g->x + bw + r[j].x, g->y + bw + r[j].y, r[j].width, r[j].height});
    } else {
      l.covered.push_back({g->x, g->y, g->width + 2 * bw, g->height + 2 * bw});
    }
    out.push_back(std::move(l));
  }
  return out;
}

QRect ToQ(const XRect& r) { return {r.x, r.y, r.w, r.h}; }

// What the worker has read of the hiding it waits for, in the server's order: top-level
// windows unmapped or destroyed, windows put back on the root (a window manager letting go of
// ours) and drawings on the screen. Kept whole, as a later capture of the same hiding may wait
// for windows an earlier one did not know of.
struct Event {
  enum Kind { Unmapped, Destroyed, BackOnRoot, Drawn, Reshaped } kind = Drawn;
  uint32_t window = 0;
  QRect drawn;
  QRegion shape;  // Reshaped: what the window covers now (root pixels)
  Clock::time_point at;
};
struct Seen {
  uint32_t damage = 0;
  std::vector<Event> events;
  Clock::time_point since{};
};
Seen g_seen;  // the waiting thread only
std::mutex g_waitMu;  // one wait at a time

// What the window covers now (root pixels), by its bounding shape.
QRegion ShapeNow(const Conn& k, uint32_t window) {
  xcb_connection_t* c = k.c;
  auto gc = xcb_get_geometry(c, window);
  auto sc = xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, gc, nullptr));
  Reply<xcb_shape_get_rectangles_reply_t> sh(xcb_shape_get_rectangles_reply(c, sc, nullptr));
  QRegion out;
  if (!g || !sh) return out;
  const int bw = g->border_width;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(sh.get());
  const int n = xcb_shape_get_rectangles_rectangles_length(sh.get());
  for (int j = 0; j < n; ++j) out += QRect(g->x + bw + r[j].x, g->y + bw + r[j].y, r[j].width, r[j].height);
  return out;
}

// Takes in every event that has come.
void Pull(const Conn& k, const Leaving& l) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(k.c)) {
    const uint8_t type = e->response_type & 0x7f;
    // Sent events are claims, not what the server did; events made before the following
    // began belong to an earlier hiding.
    const bool real = (e->response_type & 0x80) == 0 && int16_t(uint16_t(e->sequence - l.fromSequence)) >= 0;
    Event ev;
    ev.at = Clock::now();
    if (real && type == XCB_UNMAP_NOTIFY) {
      ev = {Event::Unmapped, reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window, {}, {}, ev.at};
    } else if (real && type == XCB_DESTROY_NOTIFY) {
      ev = {Event::Destroyed, reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window, {}, {}, ev.at};
    } else if (real && type == XCB_REPARENT_NOTIFY) {
      auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
      if (r->parent == k.root) ev = {Event::BackOnRoot, r->window, {}, {}, ev.at};
    } else if (real && k.shapeEvent != 0 && type == k.shapeEvent) {
      auto* n = reinterpret_cast<xcb_shape_notify_event_t*>(e);
      if (n->shape_kind == XCB_SHAPE_SK_BOUNDING) ev = {Event::Reshaped, n->affected_window, {}, ShapeNow(k, n->affected_window), ev.at};
    } else if (type == k.damageEvent && k.damageEvent != 0) {
      auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
      if (d->damage == l.damage) ev.drawn = QRect(d->area.x, d->area.y, d->area.width, d->area.height);
    }
    if (ev.window != 0 || !ev.drawn.isEmpty()) g_seen.events.push_back(ev);
    std::free(e);
  }
}

struct Judged {
  bool drawn = false;  // every window of `here` went and all it uncovered was drawn after
  Clock::time_point last;  // the last leaving or drawing within what the windows covered
};

// `area`: the part of the screen waited for.
Judged Judge(const Leaving& l, const std::vector<uint32_t>& here, const QRect& area, const QRegion& all) {
  std::set<uint32_t> unmapped, destroyed, onRoot;
  std::map<uint32_t, QRegion> reshaped;  // what each reshaped window covers now
  QRegion drawn;
  Clock::time_point last = g_seen.since;
  auto coveredBy = [&](const LeavingWindow& w) {
    QRegion r;
    for (const XRect& x : w.covered) r += ToQ(x);
    return r;
  };
  for (const Event& ev : g_seen.events) {
    if (ev.kind == Event::Drawn) {
      if (!all.intersects(ev.drawn)) continue;
      drawn += all.intersected(ev.drawn);
      last = ev.at;
      continue;
    }
    if (ev.kind == Event::Destroyed) destroyed.insert(ev.window);
    if (ev.kind == Event::BackOnRoot) onRoot.insert(ev.window);
    if (ev.kind == Event::Reshaped) {
      for (const LeavingWindow& w : l.windows) {
        if (w.window != ev.window || !w.reshaped) continue;
        // What it no longer covers is still to be drawn, whatever was drawn there before.
        reshaped[w.window] = ev.shape;
        drawn -= coveredBy(w).subtracted(ev.shape);
        last = ev.at;
      }
      continue;
    }
    if (ev.kind != Event::Unmapped || unmapped.count(ev.window)) continue;
    for (const LeavingWindow& w : l.windows) {
      if (w.window != ev.window) continue;
      unmapped.insert(w.window);
      // What it covered is still to be drawn, whatever was drawn there while it was up.
      for (const XRect& r : w.covered) drawn -= ToQ(r);
      last = ev.at;
    }
  }
  auto gone = [&](uint32_t id) {
    if (reshaped.count(id)) return true;
    if (!unmapped.count(id)) return false;
    for (const LeavingWindow& w : l.windows) {
      if (w.window != id || w.ours.empty() || destroyed.count(id)) continue;
      for (uint32_t o : w.ours)
        if (!onRoot.count(o)) return false;
    }
    return true;
  };
  // What must be drawn again: all a window covered, or what a reshaped one gave up.
  QRegion need;
  for (const LeavingWindow& w : l.windows) {
    if (std::find(here.begin(), here.end(), w.window) == here.end()) continue;
    QRegion r = coveredBy(w);
    const auto it = reshaped.find(w.window);
    if (it != reshaped.end() && !unmapped.count(w.window)) r -= it->second;
    need += r & area;
  }
  Judged j;
  j.last = last;
  j.drawn = std::all_of(here.begin(), here.end(), gone) && need.subtracted(drawn).isEmpty();
  return j;
}

// Adds `xids` to `l` as leaving (or, with `reshape`, as reshaped) windows.
void FollowAs(Leaving& l, const std::vector<uint32_t>& xids, int waitMs, bool reshape) {
  l.hid = true;
  l.deadline = std::max(l.deadline, Clock::now() + std::chrono::milliseconds(waitMs));
  Conn* k = Open();
  if (!k) return;
  xcb_connection_t* c = k->c;
  if (l.damage == 0) {
    // Top-level windows that are unmapped or destroyed, and every drawing on the screen.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    auto ck = xcb_change_window_attributes(c, k->root, XCB_CW_EVENT_MASK, &mask);
    l.fromSequence = uint16_t(ck.sequence);
    l.damage = xcb_generate_id(c);
    xcb_damage_create(c, l.damage, k->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  }
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> tops = TopLevels(c, k->root, xids);
  if (reshape && k->shape) {
    for (const auto& t : tops) xcb_shape_select_input(c, t.first, 1);
  }
  // These replies come after the server has taken the requests above: it follows the screen
  // before the windows are hidden or reshaped on the program's own connection.
  for (LeavingWindow& w : Covering(*k, tops)) {
    w.reshaped = reshape;
    l.windows.push_back(std::move(w));
  }
}

}  // namespace

void Follow(Leaving& l, const std::vector<uint32_t>& xids, int waitMs) { FollowAs(l, xids, waitMs, false); }

void FollowReshape(Leaving& l, const std::vector<uint32_t>& xids, int waitMs) { FollowAs(l, xids, waitMs, true); }

void Prepare() { Open(); }

void End(const Leaving& l) {
  Conn* k = g_conn.load();
  if (l.damage == 0 || !k) return;
  const uint32_t none = 0;
  xcb_change_window_attributes(k->c, k->root, XCB_CW_EVENT_MASK, &none);
  xcb_damage_destroy(k->c, l.damage);
  xcb_flush(k->c);
}

bool WaitDrawn(const Leaving& l, const XRect& monitor) {
  if (!l.hid) return true;
  std::lock_guard<std::mutex> one(g_waitMu);
  const QRect mon = ToQ(monitor);
  QRegion covered, all;
  std::vector<uint32_t> here;
  for (const LeavingWindow& w : l.windows) {
    QRegion r;
    for (const XRect& x : w.covered) r += ToQ(x);
    all += r;
    r &= mon;
    if (r.isEmpty()) continue;
    covered += r;
    here.push_back(w.window);
  }
  Conn* k = g_conn.load();
  if (l.damage == 0 || !k || xcb_connection_has_error(k->c)) {
    // Nothing tells when the screen is ready: the whole wait.
    std::this_thread::sleep_until(l.deadline);
    return false;
  }
  if (covered.isEmpty()) return true;
  if (g_seen.damage != l.damage) g_seen = {l.damage, {}, Clock::now()};
  for (;;) {
    Pull(*k, l);
    const Judged j = Judge(l, here, mon, all);
    const Clock::time_point now = Clock::now();
    const Clock::time_point quietAt = j.last + std::chrono::milliseconds(kQuietMs);
    if (j.drawn && now >= quietAt) return true;
    if (now >= l.deadline) return false;
    Clock::time_point until = std::min(l.deadline, now + std::chrono::milliseconds(kSliceMs));
    if (j.drawn) until = std::min(until, quietAt);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd p{xcb_get_file_descriptor(k->c), POLLIN, 0};
    poll(&p, 1, int(std::max<long long>(ms, 1)));
    if (xcb_connection_has_error(k->c)) {
      std::this_thread::sleep_until(l.deadline);
      return false;
    }
  }
}

}  // namespace zibmac
