/*
 * Reads monitors and application windows from an X server over xcb and turns them into pixel
 * rectangles and text in UTF-8. Clients() drives most of it: StackedClients() gives the ids,
 * Frames() climbs from each to its top-level ancestor, then properties, attributes and geometry
 * are asked for in one batch and filtered. Requests go out before their replies are awaited
 * wherever they don't depend on each other, since a round trip costs far more than a request.
 * Nothing is cached between calls, so a window may vanish between two steps, and a missing reply
 * counts as "gone" or "not set".
 */
#include "zibmac/xscreen.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "zibmac/xreply.h"

namespace zibmac::x11 {

namespace {

// These values index Atoms::a, so the entries before kTypeFirst must keep the order and number of
// kAtomNames. kTypeFirst must equal kNamed, because the constructor stores the window types from
// kNamed on while TypeIndex() reads them from kTypeFirst.
enum AtomId {
  kClientListStacking,
  kClientList,
  kWmName,
  kUtf8String,
  kCompoundText,
  kWmPid,
  kWmType,
  kWmState,
  kWmStateHidden,
  kWmStateShaded,
  kWmDesktop,
  kCurrentDesktop,
  kGtkFrameExtents,
  kTypeFirst,  // the window types, in the order of kTypeNames
};

const char* const kAtomNames[] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING",
    "COMPOUND_TEXT", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SHADED", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP",
    "_GTK_FRAME_EXTENTS",
};

// EWMH window types; only the first two are capturable application windows.
const char* const kTypeNames[] = {
    "_NET_WM_WINDOW_TYPE_NORMAL",  "_NET_WM_WINDOW_TYPE_DIALOG",       "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_TOOLBAR",      "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",       "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",   "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",   "_NET_WM_WINDOW_TYPE_DND",
};
constexpr int kNamed = int(std::size(kAtomNames));
constexpr int kTypes = int(std::size(kTypeNames));

// The atoms for both name tables, fetched again for each object. Named atoms fill the first kNamed
// slots and window types the rest; a slot whose request failed holds XCB_ATOM_NONE.
struct Atoms {
  xcb_atom_t a[kNamed + kTypes] = {};
  xcb_atom_t operator[](int i) const { return a[i]; }

  explicit Atoms(xcb_connection_t* c) {
    xcb_intern_atom_cookie_t ck[kNamed + kTypes];
    // Sending the whole batch before the loop below waits for the first reply makes this about one
    // round trip instead of one per name.
    for (int i = 0; i < kNamed + kTypes; ++i) {
      const char* n = i < kNamed ? kAtomNames[i] : kTypeNames[i - kNamed];
      ck[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(n)), n);
    }
    for (int i = 0; i < kNamed + kTypes; ++i) {
      Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ck[i], nullptr));
      a[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
  }
  // Index of a window type atom among kTypeNames, -1 when unknown.
  int TypeIndex(xcb_atom_t t) const {
    // A failed intern leaves XCB_ATOM_NONE in the table, so without the test for it a NONE value
    // would match that slot and pass for a known type.
    for (int i = 0; i < kTypes; ++i)
      if (t != XCB_ATOM_NONE && a[kTypeFirst + i] == t) return i;
    return -1;
  }
};

// A property value, at most kMaxPropertyBytes of it.
struct Prop {
  // Tells a property that is set but empty from one that is not set, which `bytes` alone cannot
  // do.
  bool present = false;
  bool truncated = false;
  xcb_atom_t type = XCB_ATOM_NONE;
  int format = 0;
  std::string bytes;

  // The value as 32-bit items, such as cardinals, atoms or window ids. Any other format gives an
  // empty list, so callers test the size before indexing; copying with memcpy avoids relying on
  // the alignment of the string's buffer.
  std::vector<uint32_t> Cards() const {
    std::vector<uint32_t> v;
    if (format != 32) return v;
    v.resize(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  }
};

// Only sends the request; the cookie must go to TakeProp() on the same connection. The protocol
// counts the length in units of four bytes, so a maxBytes of 16 asks for 4 units, enough for the
// four shadow extents.
xcb_get_property_cookie_t AskProp(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                  xcb_atom_t type = XCB_ATOM_ANY,
                                  uint32_t maxBytes = kMaxPropertyBytes) {
  return xcb_get_property(c, 0, w, prop, type, 0, maxBytes / 4);
}

// Waits for the reply to AskProp(). A failed request and an unset property both give a Prop that
// is not present. If the property exists with another type than the one asked for, the server
// sends its real type but no value, so `present` is then true with empty `bytes`.
Prop TakeProp(xcb_connection_t* c, xcb_get_property_cookie_t ck) {
  Prop p;
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, ck, nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return p;
  p.present = true;
  p.type = r->type;
  p.format = r->format;
  p.truncated = r->bytes_after > 0;
  int len = xcb_get_property_value_length(r.get());
  if (len > 0) {
    size_t n = std::min<size_t>(size_t(len), kMaxPropertyBytes);
    p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), n);
  }
  return p;
}

// Text of a STRING / UTF8_STRING / COMPOUND_TEXT property up to its first NUL, as UTF-8;
// empty when it is not text we can trust.
std::string PropText(const Prop& p, const Atoms& atoms) {
  if (!p.present || p.format != 8) return {};
  std::string_view s(p.bytes);
  s = s.substr(0, s.find('\0'));
  // The stored type picks the decoding, not the type that was asked for. A cut UTF-8 value first
  // loses its partial last character, as otherwise the check would reject the whole text for it.
  if (p.type == atoms[kUtf8String]) {
    if (p.truncated) s = TrimPartialUtf8(s);
    return ValidUtf8(s) ? std::string(s) : std::string();
  }
  if (p.type == XCB_ATOM_STRING) return Latin1ToUtf8(s);
  if (p.type == atoms[kCompoundText]) {
    // Plain ASCII is the same in compound text; anything with escapes is not decoded.
    bool ascii = std::all_of(s.begin(), s.end(), [](char ch) { return ch > 0 && ch < 0x7f && ch != 0x1b; });
    return ascii ? std::string(s) : std::string();
  }
  return {};
}

// The class part of WM_CLASS, else its instance part.
std::string AppFromClass(const Prop& p) {
  // WM_CLASS holds two strings, each ended by a NUL: "xterm\0XTerm\0" gives the instance "xterm"
  // and the class "XTerm", and the class is picked. With no NUL, the whole value counts as the
  // instance.
  if (!p.present || p.format != 8) return {};
  std::string_view s(p.bytes);
  size_t nul = s.find('\0');
  std::string_view inst = s.substr(0, nul);
  std::string_view cls;
  if (nul != std::string_view::npos) {
    cls = s.substr(nul + 1);
    cls = cls.substr(0, cls.find('\0'));
  }
  std::string_view pick = cls.empty() ? inst : cls;
  // Only a part that runs to the end of the bytes read can have been cut in the middle of a
  // character; one that ends at a NUL is complete.
  if (p.truncated && pick.data() + pick.size() == s.data() + s.size()) pick = TrimPartialUtf8(pick);
  return ValidUtf8(pick) ? std::string(pick) : Latin1ToUtf8(pick);
}

// The name the kernel keeps for a process on this machine, empty for pid 0 or when the process has
// gone. A pid from another host would name an unrelated process here, so callers must check the
// host first.
std::string ProcessName(uint32_t pid) {
  if (pid == 0) return {};
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!f || !std::getline(f, name)) return {};
  if (name.size() > 64) name.resize(64);
  return ValidUtf8(name) ? name : Latin1ToUtf8(name);
}

// Right and bottom edges are exclusive: rectangles that only share an edge do not meet. For
// example, x 0 with width 100 and x 100 with width 50 fail at 100 < 100.
bool Meets(const XRect& a, const XRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The outer rectangle less a client-drawn shadow (left, right, top, bottom); unchanged when
// the extents are missing or would leave nothing.
XRect LessShadow(const XRect& outer, const Prop& extents) {
  std::vector<uint32_t> e = extents.Cards();
  if (e.size() < 4) return outer;
  // The extents come from another client and may be any 32-bit values; adding them in 64 bits
  // keeps a huge pair from wrapping round to a small sum and passing the test below. A 1052x752
  // frame with extents 26, 26, 20, 32 becomes 1000x700, moved by 26 and 20.
  uint64_t l = e[0], r = e[1], t = e[2], b = e[3];
  if (l + r >= uint64_t(outer.w) || t + b >= uint64_t(outer.h)) return outer;
  return {outer.x + int(l), outer.y + int(t), outer.w - int(l + r), outer.h - int(t + b)};
}

// X reports the position of the border's outer corner but a size without the border, so only the
// size grows: 100x50 with a border of 2 gives 104x54 at the same x and y.
XRect Outer(const xcb_get_geometry_reply_t& g) {
  int bw = g.border_width;
  return {g.x, g.y, g.width + 2 * bw, g.height + 2 * bw};
}

std::vector<xcb_window_t> Windows(const Prop& p) {
  std::vector<uint32_t> v = p.Cards();
  return {v.begin(), v.end()};
}

// The top-level ancestors of many windows at once: one round trip per level of nesting.
std::map<xcb_window_t, xcb_window_t> Frames(xcb_connection_t* c, xcb_window_t root,
                                            const std::vector<xcb_window_t>& ids) {
  // A client moves from `cursor` to `frame` once its top-level ancestor is known. For client C
  // inside F inside the root, level 0 learns that C's parent is F, and level 1 that F's parent is
  // the root, so frame[C] = F. Windows that vanish on the way, or are still unresolved after eight
  // levels, are absent from the result, so callers must look up with find().
  std::map<xcb_window_t, xcb_window_t> frame;   // client -> top-level ancestor
  std::map<xcb_window_t, xcb_window_t> cursor;  // client -> window to ask about next
  for (xcb_window_t w : ids) cursor[w] = w;
  for (int level = 0; level < 8 && !cursor.empty(); ++level) {
    // The questions are kept in a list of their own because the reply loop erases from `cursor`,
    // which would invalidate an iteration over it.
    std::vector<std::pair<xcb_window_t, xcb_query_tree_cookie_t>> asks;
    for (auto& [client, w] : cursor) asks.emplace_back(client, xcb_query_tree(c, w));
    for (auto& [client, ck] : asks) {
      Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, ck, nullptr));
      if (!r) {
        cursor.erase(client);  // gone meanwhile
        continue;
      }
      if (r->parent == root || r->parent == XCB_WINDOW_NONE) {
        frame[client] = cursor[client];
        cursor.erase(client);
      } else {
        cursor[client] = r->parent;
      }
    }
  }
  return frame;
}

}  // namespace

// A strict check: besides malformed sequences it refuses overlong forms, surrogates and values
// above U+10FFFF. Empty text and embedded NULs pass, so callers cut at the NUL themselves.
bool ValidUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII; the last
    // range stops at 0xf4 because higher lead bytes exceed U+10FFFF.
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2;
      cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3;
      cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + size_t(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(s[i + size_t(k)]);
      if ((cb & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cb & 0x3f);
    }
    // The bytes e0 80 80 decode to 0, which is below 0x800 and so overlong; ed a0 80 decode to
    // 0xd800, a surrogate. Both have well-formed continuation bytes and are caught only here.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += size_t(len);
  }
  return true;
}

std::string_view TrimPartialUtf8(std::string_view s) {
  // Look back over at most three continuation bytes for the lead byte of the last sequence.
  size_t n = s.size();
  // `back` counts the bytes from the candidate lead byte to the end. For 'a' e2 82, the lead e2 is
  // found at back = 2 but needs 3 bytes, so only 'a' is kept; with ac added, back is 3 and nothing
  // is cut.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    unsigned char b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xc0) == 0x80) continue;  // continuation byte
    int need = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
    if (need == 0) return s;  // not UTF-8 at all: the caller's check refuses it
    return size_t(need) > back ? s.substr(0, n - back) : s;
  }
  return s;
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes exactly
// two: e9 turns into c3 a9. It cannot fail, which makes it the last resort for names that are not
// valid UTF-8.
std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += char(0xc0 | (b >> 6));
      out += char(0x80 | (b & 0x3f));
    }
  }
  return out;
}

// Asks only for an existing atom (the 1 in the request), so looking up an unknown name does not
// create it on the server, where atoms last until it resets.
uint32_t NameAtom(xcb_connection_t* c, std::string_view name) {
  if (!c || name.empty() || name.size() > 255) return 0;
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.data()), nullptr));
  return r ? r->atom : 0;
}

std::vector<Monitor> Monitors(xcb_connection_t* c, uint32_t root, std::string& err) {
  std::vector<Monitor> out;
  // A request of an extension the server lacks would close the connection.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  Reply<xcb_randr_query_version_reply_t> v(
      ext && ext->present ? xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr) : nullptr);
  if (v && (v->major_version > 1 || v->minor_version >= 5)) {
    Reply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (r) {
      // Names are asked for while the monitors are walked and collected afterwards. names[i]
      // belongs to out[i], so both must be filled together, and a monitor skipped for its empty
      // size must be skipped in both. A monitor whose name request fails stays listed with an
      // empty name.
      std::vector<xcb_get_atom_name_cookie_t> names;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        if (m->width == 0 || m->height == 0) continue;
        out.push_back({m->name, {}, {m->x, m->y, m->width, m->height}});
        names.push_back(xcb_get_atom_name(c, m->name));
      }
      for (size_t i = 0; i < names.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, names[i], nullptr));
        if (n) out[i].name.assign(xcb_get_atom_name_name(n.get()), size_t(xcb_get_atom_name_name_length(n.get())));
      }
      if (!out.empty()) return out;
    }
  }
  // Reached without RandR 1.5, and also when its request failed or listed no usable monitor; the
  // root window's size then stands for the whole screen.
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
  if (!g) {
    err = xcb_connection_has_error(c) ? "xcb: connection lost" : "xcb: no display";
    return out;
  }
  uint32_t atom = 0;
  Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 6, "screen"), nullptr));
  if (a) atom = a->atom;
  out.push_back({atom, "screen", {0, 0, g->width, g->height}});
  return out;
}

bool FrameOf(xcb_connection_t* c, uint32_t root, uint32_t client, uint32_t& frame, XRect& outer,
             XRect& visible) {
  auto f = Frames(c, root, {client});
  auto it = f.find(client);
  if (it == f.end()) return false;
  // When no client has ever used this name the atom is 0; the property request then fails on the
  // server, TakeProp() returns an absent value and LessShadow() leaves the rectangle as it is.
  xcb_atom_t extentsAtom = NameAtom(c, "_GTK_FRAME_EXTENTS");
  auto extents = AskProp(c, client, extentsAtom ? extentsAtom : xcb_atom_t(XCB_ATOM_NONE), XCB_ATOM_CARDINAL, 16);
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, it->second), nullptr));
  // Taken before the check of `g`, so that an early return does not leave this reply queued on the
  // connection. The outputs are written only after that check and stay untouched on failure.
  Prop e = TakeProp(c, extents);
  if (!g) return false;
  frame = it->second;
  outer = Outer(*g);
  visible = LessShadow(outer, e);
  return true;
}

namespace {

// The window manager's clients bottom to top; without an EWMH window manager the root's
// children, which are then the windows themselves.
std::vector<xcb_window_t> StackedClients(xcb_connection_t* c, uint32_t root, const Atoms& atoms) {
  // The stacking list is preferred because Clients() relies on the order. A list that is present
  // but empty is also an answer: it means no managed windows, and the root's children are not
  // used.
  for (int which : {kClientListStacking, kClientList}) {
    Prop p = TakeProp(c, AskProp(c, root, atoms[which], XCB_ATOM_WINDOW, 1u << 20));
    if (p.present) return Windows(p);
  }
  std::vector<xcb_window_t> ids;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (tree) {
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    ids.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
  }
  return ids;
}

}  // namespace

bool IsManaged(xcb_connection_t* c, uint32_t root, uint32_t id) {
  auto ids = StackedClients(c, root, Atoms(c));
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool Viewable(xcb_connection_t* c, uint32_t window) {
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool ShownWindow(xcb_connection_t* c, uint32_t root, uint32_t client, uint32_t& frame, XRect& outer,
                 XRect& visible) {
  // The order matters: FrameOf() must succeed before `frame` and `visible` can be read, and each
  // failed test saves the round trips of those after it. The outputs may already be filled when
  // the result is false.
  return client != 0 && IsManaged(c, root, client) && FrameOf(c, root, client, frame, outer, visible) &&
         Viewable(c, frame) && visible.w > 0 && visible.h > 0;
}

bool CompositeManagerRunning(xcb_connection_t* c) {
  Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "_NET_WM_CM_S0"), nullptr));
  if (!a || a->atom == XCB_ATOM_NONE) return false;
  Reply<xcb_get_selection_owner_reply_t> o(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr));
  return o && o->owner != XCB_WINDOW_NONE;
}

const Monitor* FindMonitor(const std::vector<Monitor>& monitors, uint32_t id) {
  const Monitor* m = nullptr;
  for (const Monitor& x : monitors)
    if (x.atom == id) m = &x;
  return m;
}

const Monitor* MonitorFor(const XRect& r, const std::vector<Monitor>& monitors) {
  // The first pass picks the monitor holding the centre, with exclusive right and bottom edges, so
  // a centre on the line between two adjacent monitors belongs to just one.
  const int cx = r.x + r.w / 2, cy = r.y + r.h / 2;
  for (const Monitor& m : monitors)
    if (cx >= m.rect.x && cx < m.rect.x + m.rect.w && cy >= m.rect.y && cy < m.rect.y + m.rect.h) return &m;
  const Monitor* best = nullptr;
  // Starting at -1 lets an overlap of 0 win once, so a rectangle outside all monitors still gets
  // the first one rather than nullptr. The strict comparison keeps the earlier monitor on a tie.
  long long most = -1;
  for (const Monitor& m : monitors) {
    const long long w = std::min(r.x + r.w, m.rect.x + m.rect.w) - std::max(r.x, m.rect.x);
    const long long h = std::min(r.y + r.h, m.rect.y + m.rect.h) - std::max(r.y, m.rect.y);
    const long long o = w > 0 && h > 0 ? w * h : 0;
    if (o > most) {
      most = o;
      best = &m;
    }
  }
  return best;
}

std::vector<Client> Clients(xcb_connection_t* c, uint32_t root, const std::vector<Monitor>& monitors,
                            const Self& self) {
  std::vector<Client> out;
  Atoms atoms(c);
  std::vector<xcb_window_t> ids = StackedClients(c, root, atoms);  // up to 262,144 of them
  // The list runs bottom to top and the result is wanted topmost first; the later steps keep this
  // order.
  std::reverse(ids.begin(), ids.end());
  Prop curDesk = TakeProp(c, AskProp(c, root, atoms[kCurrentDesktop], XCB_ATOM_CARDINAL, 4));
  std::vector<uint32_t> cur = curDesk.Cards();

  auto frames = Frames(c, root, ids);

  // The pending questions about one window: nine properties, two attribute requests and one
  // geometry. They are sent for all windows before any reply is read, so the wait does not grow by
  // a round trip per question.
  struct Ask {
    xcb_window_t id, frame;
    xcb_get_property_cookie_t netName, name, cls, pid, type, state, desk, machine, extents;
    xcb_get_window_attributes_cookie_t attrClient, attrFrame;
    xcb_get_geometry_cookie_t geom;
  };
  std::vector<Ask> asks;
  for (xcb_window_t id : ids) {
    auto f = frames.find(id);
    // Without a known top-level ancestor there is no frame to measure or capture.
    if (f == frames.end()) continue;
    Ask a;
    a.id = id;
    a.frame = f->second;
    a.netName = AskProp(c, id, atoms[kWmName], atoms[kUtf8String]);
    a.name = AskProp(c, id, XCB_ATOM_WM_NAME);
    a.cls = AskProp(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    a.pid = AskProp(c, id, atoms[kWmPid], XCB_ATOM_CARDINAL, 4);
    a.type = AskProp(c, id, atoms[kWmType], XCB_ATOM_ATOM, 64);
    a.state = AskProp(c, id, atoms[kWmState], XCB_ATOM_ATOM, 128);
    a.desk = AskProp(c, id, atoms[kWmDesktop], XCB_ATOM_CARDINAL, 4);
    a.machine = AskProp(c, id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_ANY, 256);
    a.extents = AskProp(c, id, atoms[kGtkFrameExtents], XCB_ATOM_CARDINAL, 16);
    a.attrClient = xcb_get_window_attributes(c, id);
    a.attrFrame = xcb_get_window_attributes(c, a.frame);
    a.geom = xcb_get_geometry(c, a.frame);
    asks.push_back(a);
  }

  for (const Ask& a : asks) {
    // Each cookie is redeemed before the first `continue`, because replies that are never
    // collected would pile up on the connection.
    Prop netName = TakeProp(c, a.netName), name = TakeProp(c, a.name), cls = TakeProp(c, a.cls),
         pid = TakeProp(c, a.pid), type = TakeProp(c, a.type), state = TakeProp(c, a.state),
         desk = TakeProp(c, a.desk), machine = TakeProp(c, a.machine), extents = TakeProp(c, a.extents);
    Reply<xcb_get_window_attributes_reply_t> ac(xcb_get_window_attributes_reply(c, a.attrClient, nullptr));
    Reply<xcb_get_window_attributes_reply_t> af(xcb_get_window_attributes_reply(c, a.attrFrame, nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, a.geom, nullptr));
    if (!ac || !af || !g) continue;  // vanished between the list and the questions
    if (ac->map_state != XCB_MAP_STATE_VIEWABLE || af->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // Menus, tooltips and the like bypass the window manager this way; they can turn up here when
    // the ids are the root's children.
    if (ac->override_redirect) continue;

    bool hidden = false;
    for (uint32_t s : state.Cards()) hidden |= s == atoms[kWmStateHidden] || s == atoms[kWmStateShaded];
    if (hidden) continue;
    std::vector<uint32_t> d = desk.Cards();
    // 0xffffffff marks a window shown on all desktops. When either the window's desktop or the
    // current one is unknown, the window is kept: desktop 2 while 0 is current drops it, no
    // desktop at all does not.
    if (!d.empty() && !cur.empty() && d[0] != 0xffffffffu && d[0] != cur[0]) continue;

    // The first type we know decides; no type at all means a normal window.
    int kind = 0;
    for (uint32_t t : type.Cards()) {
      int k = atoms.TypeIndex(t);
      if (k >= 0) {
        kind = k;
        break;
      }
    }
    // Indexes 0 and 1 of kTypeNames are the normal and dialog types, so this test depends on that
    // table's order. A window listing only unknown types keeps kind 0 and passes.
    if (kind > 1) continue;

    std::vector<uint32_t> pids = pid.Cards();
    uint32_t owner = pids.empty() ? 0 : pids[0];
    std::string host = PropText(machine, atoms);
    // A pid identifies a process only together with its host: a remote client may by chance have
    // our pid and must stay listed. A window that names no host is taken as local here.
    bool local = host.empty() || host == self.host;
    if (self.xids.count(a.id) || self.xids.count(a.frame)) continue;
    if (owner != 0 && owner == self.pid && local) continue;

    // The frame is a child of the root, so its geometry is already in root coordinates. The shadow
    // goes first, so a window reaching a monitor with nothing but its shadow is dropped below.
    XRect r = LessShadow(Outer(*g), extents);
    if (std::none_of(monitors.begin(), monitors.end(), [&](const Monitor& m) { return Meets(r, m.rect); }))
      continue;

    Client cl;
    cl.id = a.id;
    cl.frame = a.frame;
    cl.rect = r;
    cl.title = PropText(netName, atoms);
    if (cl.title.empty()) cl.title = PropText(name, atoms);
    cl.app = AppFromClass(cls);
    // Stricter than `local` above: the host must be named and be ours, since a pid of unknown
    // origin could yield the name of an unrelated process.
    if (cl.app.empty() && !host.empty() && host == self.host) cl.app = ProcessName(owner);
    out.push_back(std::move(cl));
  }
  return out;
}

}  // namespace zibmac::x11
