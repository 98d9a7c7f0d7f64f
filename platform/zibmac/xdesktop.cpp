/*
 * Reaches the X server over two kinds of connection. Key grabs and window hints go through Qt's
 * own connection, looked up afresh by each function that needs it, while each Claim opens a
 * private one whose events Qt never sees. For keys, the list from RootKeyLockStates() is what
 * GrabRootKey() and UngrabRootKey() take, and the same call sets the bits the shared event filter
 * ignores, so grabs and filter agree. A Claim is usable once ready() holds; take() then decides
 * who owns the selection, and publish() puts up the address and starts answering requests from the
 * event loop.
 */
#include "zibmac/xdesktop.h"

#include "zibmac/xreply.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QSocketNotifier>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zibmac::x11 {

namespace {

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr uint32_t kNumLockSym = 0xff7f;

xcb_connection_t* QtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Only the first screen of the display is looked at, so grabs and stacking apply to that root
// window.
xcb_window_t RootOf(xcb_connection_t* c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  return it.rem ? it.data->root : XCB_NONE;
}

xcb_atom_t Intern(xcb_connection_t* c, const QByteArray& name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The server handles one client's requests in order, so once this small request is answered,
// everything sent earlier on the connection has been carried out. The answer itself is of no
// interest; on a broken connection it is null, which free() accepts.
void RoundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The modifier bit of Num Lock on the server, 0 when it has none.
uint16_t NumLockMask(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> km(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
  Reply<xcb_get_modifier_mapping_reply_t> mm(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!km || !mm) return 0;
  const int per = km->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km.get());
  const int nsyms = xcb_get_keyboard_mapping_keysyms_length(km.get());
  auto isNumLock = [&](xcb_keycode_t code) {
    if (code < first || per <= 0) return false;
    // The keysyms lie in one flat table, `per` entries for each key code from `first` up. With
    // first 8 and per 7, code 77 starts at (77 - 8) * 7 = 483 and owns entries 483 to 489.
    const int base = (code - first) * per;
    for (int i = 0; i < per && base + i < nsyms; ++i)
      if (syms[base + i] == kNumLockSym) return true;
    return false;
  };
  // Eight rows of perMod key codes each, where 0 marks an unused slot. The row number is the bit
  // number: Num Lock found in row 4 (Mod2) gives 1 << 4 = 16.
  const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(mm.get());
  const int perMod = mm->keycodes_per_modifier;
  // Rows 0..7 are Shift, Lock, Control, Mod1..Mod5.
  for (int row = 0; row < 8; ++row)
    for (int k = 0; k < perMod; ++k)
      if (mods[row * perMod + k] && isNumLock(mods[row * perMod + k])) return static_cast<uint16_t>(1u << row);
  return 0;
}

// The key events of Qt's connection, seen before Qt takes them.
class KeyFilter : public QAbstractNativeEventFilter {
 public:
  RootKey key;
  // Modifier bits left out when a press is compared with Ctrl+Shift. It has to cover the states
  // passed to the grabs, or a press made with Num Lock on would be grabbed and then dropped here.
  uint16_t lockBits = XCB_MOD_MASK_LOCK;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (!key || eventType != "xcb_generic_event_t" || !message) return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    const uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
    // Releases are passed on before any test of window or modifiers: the user may let go of Ctrl
    // or Shift before the key itself, and the release must still be reported.
    if (type == XCB_KEY_RELEASE) {
      key(k->detail, false, k->time);
      return false;
    }
    xcb_connection_t* c = QtConnection();
    // A grabbed press is reported on the root window. Presses that Qt receives for the program's
    // own windows carry another window id and stop here.
    if (!c || k->event != RootOf(c)) return false;
    // The 0xff drops the mouse button bits above the eight modifiers. With lock bits 18 (Caps 2,
    // Num 16), state 23 leaves 5, Ctrl+Shift, and passes; with Alt on Mod1 as well, 31 leaves 13
    // and does not.
    if ((k->state & ~lockBits & 0xff) != kCtrlShift) return false;
    key(k->detail, true, k->time);
    // Not consumed: Qt still takes the press's time stamp, which lets the window that the
    // action brings up take the focus.
    return false;
  }
};

KeyFilter* Filter() {
  static KeyFilter* one = nullptr;  // lives for the process, like the grabs it answers
  // Without an application object there is nothing to install on, so null is returned and a later
  // call tries again.
  if (!one && QCoreApplication::instance()) {
    one = new KeyFilter;
    QCoreApplication::instance()->installNativeEventFilter(one);
  }
  return one;
}

// The child of the root that holds `w`: the window manager's frame of a managed window,
// the window itself when it has none.
xcb_window_t TopOf(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
  // Climbs one parent per round trip. The root itself has no parent, so passing it ends in
  // XCB_NONE, as does a window that vanishes on the way or one nested deeper than 16 levels.
  for (int depth = 0; depth < 16 && w != XCB_NONE; ++depth) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!r) return XCB_NONE;
    const xcb_window_t parent = r->parent;
    if (parent == root) return w;
    w = parent;
  }
  return XCB_NONE;
}

}  // namespace

bool QtOnX() { return QtConnection() != nullptr; }

bool QtConnectionBroken() {
  xcb_connection_t* c = QtConnection();
  return c && xcb_connection_has_error(c);
}

void SyncQt() {
  if (xcb_connection_t* c = QtConnection()) RoundTrip(c);
}

std::vector<uint16_t> RootKeyLockStates() {
  xcb_connection_t* c = QtConnection();
  const uint16_t num = c ? NumLockMask(c) : 0;
  // Done even when no Num Lock was found, so that a bit from an earlier keyboard mapping does not
  // stay ignored.
  if (KeyFilter* f = Filter()) f->lockBits = static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num);
  std::vector<uint16_t> locks{0, XCB_MOD_MASK_LOCK};
  if (num) {
    locks.push_back(num);
    locks.push_back(static_cast<uint16_t>(num | XCB_MOD_MASK_LOCK));
  }
  return locks;
}

bool GrabRootKey(uint8_t code, const std::vector<uint16_t>& locks) {
  xcb_connection_t* c = QtConnection();
  if (!c) return false;
  const xcb_window_t root = RootOf(c);
  // All grabs are sent first and checked afterwards, so the first check waits for the server and
  // the others mostly find their answer there. For locks 0, 2, 16 and 18 the modifiers grabbed are
  // 5, 7, 21 and 23.
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t lock : locks)
    // Not owner events: while the key is held, its events come to the root, also when one
    // of our own windows has the focus.
    cookies.push_back(xcb_grab_key_checked(c, 0, root, static_cast<uint16_t>(kCtrlShift | lock), code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool ok = true;
  // No early exit on a failure: each cookie has to be checked, or its error would turn up later as
  // an event on Qt's connection.
  for (xcb_void_cookie_t ck : cookies)
    if (Reply<xcb_generic_error_t> e{xcb_request_check(c, ck)}) ok = false;
  // Ungrabbing the whole list is fine, since the server ignores a combination this client does not
  // hold.
  if (!ok) UngrabRootKey(code, locks);
  return ok;
}

void UngrabRootKey(uint8_t code, const std::vector<uint16_t>& locks) {
  xcb_connection_t* c = QtConnection();
  if (!c) return;
  const xcb_window_t root = RootOf(c);
  for (uint16_t lock : locks) xcb_ungrab_key(c, code, root, static_cast<uint16_t>(kCtrlShift | lock));
  RoundTrip(c);
}

void WatchRootKeys(RootKey key) {
  if (KeyFilter* f = Filter()) f->key = std::move(key);
}

// ---- Claim

struct Claim::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t win = XCB_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t address = XCB_ATOM_NONE;
  xcb_atom_t utf8 = XCB_ATOM_NONE;
  // XCB_CURRENT_TIME stands for "not fetched yet". Once set, the same time serves both take() and
  // release().
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  QSocketNotifier* notifier = nullptr;

  // The notifier goes first because it watches the socket that xcb_disconnect closes. Closing the
  // connection also destroys the window, and with it the ownership of the selection.
  ~Impl() {
    delete notifier;
    if (c) xcb_disconnect(c);
  }

  // A server time of our own for taking the selection: the time of a change to our window.
  bool stamp() {
    if (time != XCB_CURRENT_TIME) return true;
    // Appending zero bytes leaves the value as it was but still raises a PropertyNotify, which
    // carries the server's time. It arrives only because the constructor selected property changes
    // on the window.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, win, address, utf8, 8, 0, nullptr);
    xcb_flush(c);
    // Blocks until the notification comes; other events read meanwhile are dropped. A broken
    // connection yields null and ends the loop with false.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
      const bool mine = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                        reinterpret_cast<xcb_property_notify_event_t*>(e)->window == win;
      if (mine) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
      std::free(e);
      if (mine) return true;
    }
    return false;
  }

  // Empties the queue without blocking. Events other than selection requests, such as the
  // notification of our own address change, are just freed.
  void read() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        // Our selection holds no data: every conversion is refused, as the convention asks.
        const auto* req = reinterpret_cast<xcb_selection_request_event_t*>(e);
        xcb_selection_notify_event_t no = {};
        no.response_type = XCB_SELECTION_NOTIFY;
        no.time = req->time;
        no.requestor = req->requestor;
        no.selection = req->selection;
        no.target = req->target;
        // No property in the answer is how a refusal is told; without an answer the requestor
        // would wait until its own timeout.
        no.property = XCB_NONE;
        xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&no));
        xcb_flush(c);
      }
      std::free(e);
    }
    // The display is gone: the toolkit ends the program; nothing more to read here.
    if (xcb_connection_has_error(c) && notifier) notifier->setEnabled(false);
  }
};

Claim::Claim(const QString& display, const QByteArray& selection, const QByteArray& addressProperty)
    : p_(std::make_unique<Impl>()) {
  // With an empty name `c` stays null, while a failed xcb_connect still returns an object with its
  // error set. That is why reached() and broken() test both.
  if (!display.isEmpty()) p_->c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (!reached()) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(p_->c)).data;
  if (!screen) return;
  // A window that is never shown, only a name on the display.
  const xcb_window_t win = xcb_generate_id(p_->c);
  const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(p_->c, XCB_COPY_FROM_PARENT, win, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  p_->selection = Intern(p_->c, selection);
  p_->address = Intern(p_->c, addressProperty);
  p_->utf8 = Intern(p_->c, QByteArrayLiteral("UTF8_STRING"));
  // `win` is stored last, after the names are known, because ready() goes by it alone: a failure
  // half way leaves it XCB_NONE.
  if (p_->selection == XCB_ATOM_NONE || p_->address == XCB_ATOM_NONE || p_->utf8 == XCB_ATOM_NONE) return;
  p_->win = win;
}

Claim::~Claim() = default;

bool Claim::reached() const { return p_->c && !xcb_connection_has_error(p_->c); }

bool Claim::ready() const { return reached() && p_->win != XCB_NONE; }

bool Claim::broken() const { return !p_->c || xcb_connection_has_error(p_->c); }

uint32_t Claim::owner() const {
  // Uses the connection unchecked, so the claim must be ready. A failed request reads as 0 too,
  // the same as no owner.
  Reply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(p_->c, xcb_get_selection_owner(p_->c, p_->selection), nullptr));
  return r ? r->owner : uint32_t(XCB_NONE);
}

uint32_t Claim::self() const { return p_->win; }

bool Claim::take() {
  // The time is fetched before the server is grabbed, so other clients are not held up during that
  // wait.
  if (!p_->stamp()) return false;
  // Of two starts at the same moment, one owns it.
  xcb_grab_server(p_->c);
  if (owner() == XCB_NONE) xcb_set_selection_owner(p_->c, p_->win, p_->selection, p_->time);
  // Asking again waits for the set request and reports what the server really holds, including the
  // case where it was ours already.
  const bool owned = owner() == p_->win;
  xcb_ungrab_server(p_->c);
  // The ungrab must leave the output buffer at once, since all other clients stand still until the
  // server gets it.
  xcb_flush(p_->c);
  return owned;
}

void Claim::release() {
  // Giving the time of the taking protects a later owner: the server ignores the request when the
  // selection has since changed hands at a later time.
  xcb_set_selection_owner(p_->c, XCB_NONE, p_->selection, p_->time);
  xcb_flush(p_->c);
}

QByteArray Claim::addressOf(uint32_t owner, uint32_t maxBytes) const {
  // The length is counted in units of four bytes, so a maxBytes of 1023 asks for 255 units, 1020
  // bytes, and a longer address comes back cut off.
  Reply<xcb_get_property_reply_t> prop(xcb_get_property_reply(
      p_->c, xcb_get_property(p_->c, 0, owner, p_->address, p_->utf8, 0, maxBytes / 4), nullptr));
  // Covers a window that is gone, a missing property and one of another type. The empty property
  // that stamp() leaves behind also reads as no address yet.
  if (!prop || prop->format != 8 || xcb_get_property_value_length(prop.get()) <= 0) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(prop.get())),
                    xcb_get_property_value_length(prop.get()));
}

void Claim::publish(const QByteArray& address) {
  xcb_change_property(p_->c, XCB_PROP_MODE_REPLACE, p_->win, p_->address, p_->utf8, 8, uint32_t(address.size()),
                      address.constData());
  xcb_flush(p_->c);
  delete p_->notifier;
  p_->notifier = new QSocketNotifier(xcb_get_file_descriptor(p_->c), QSocketNotifier::Read);
  // The raw pointer is good as long as the notifier lives, and Impl deletes the notifier in its
  // destructor.
  QObject::connect(p_->notifier, &QSocketNotifier::activated, p_->notifier, [impl = p_.get()] { impl->read(); });
  // Waiting for replies may already have moved events from the socket into xcb's queue, where the
  // notifier cannot see them, so they are read once by hand.
  p_->read();
}

bool Reachable(const QString& display) {
  if (display.isEmpty()) return false;
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  const bool ok = c && !xcb_connection_has_error(c);
  // Needed after a failed attempt as well, since xcb_connect hands out an object to free either
  // way.
  if (c) xcb_disconnect(c);
  return ok;
}

QString SessionKey(const QString& display) {
  char* host = nullptr;
  int number = 0;
  // The screen number is not asked for, so "box:2.1" and "box:2" both give "box:2".
  if (display.isEmpty() || !xcb_parse_display(display.toLocal8Bit().constData(), &host, &number, nullptr)) return {};
  QString h = QString::fromLocal8Bit(host ? host : "");
  std::free(host);
  // The local socket has several spellings.
  if (h == QLatin1String("unix")) h.clear();
  return h + QLatin1Char(':') + QString::number(number);
}

// ---- Windows

void MarkFloating(QWindow* window) {
  xcb_connection_t* c = QtConnection();
  if (!c || !window) return;
  // winId() creates the native window if there is none yet, so the properties can be in place
  // before the window manager reads them at the first map.
  const xcb_window_t id = xcb_window_t(window->winId());
  const xcb_atom_t state = Intern(c, "_NET_WM_STATE");
  const xcb_atom_t states[] = {Intern(c, "_NET_WM_STATE_SKIP_TASKBAR"), Intern(c, "_NET_WM_STATE_SKIP_PAGER"),
                               Intern(c, "_NET_WM_STATE_STICKY")};
  // Qt adds its own states (above) to these when it maps the window.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 3, states);
  const uint32_t everyDesktop = 0xFFFFFFFFu;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, Intern(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                      &everyDesktop);
  xcb_flush(c);
}

bool StackFrame(QWindow* frame, const QWindow* started) {
  xcb_connection_t* c = QtConnection();
  if (!c || !frame) return false;
  const xcb_window_t root = RootOf(c);
  const xcb_window_t self = xcb_window_t(frame->winId());
  std::vector<xcb_window_t> own;
  xcb_window_t ownerTop = XCB_NONE;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    // The handle is tested first because winId() would otherwise create a native window for a
    // QWindow that has none.
    if (!w->handle() || !w->isVisible() || xcb_window_t(w->winId()) == self) continue;
    // Stacking compares children of the root, so a managed window is represented by its frame; its
    // own id would not be found in the list below.
    const xcb_window_t top = TopOf(c, xcb_window_t(w->winId()), root);
    if (top == XCB_NONE) continue;
    if (w == started)
      ownerTop = top;
    else
      own.push_back(top);
  }
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return true;
  // The children of the root come from the bottom up. Only those on screen over the frame
  // count: window managers keep windows of their own mapped off the screen, on top.
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  // Both requests go out for every child before the first reply is read, which costs about one
  // round trip in place of two per window.
  std::vector<xcb_get_window_attributes_cookie_t> attrs(size_t(std::max(n, 0)));
  std::vector<xcb_get_geometry_cookie_t> places(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    attrs[size_t(i)] = xcb_get_window_attributes(c, kids[i]);
    places[size_t(i)] = xcb_get_geometry(c, kids[i]);
  }
  struct Shown {
    xcb_window_t id;
    QRect place;
  };
  std::vector<Shown> shown;
  QRect mine;
  for (int i = 0; i < n; ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[size_t(i)], nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, places[size_t(i)], nullptr));
    // The frame is kept even while unmapped, because its rectangle decides which other windows
    // count.
    if (a && g && (a->map_state == XCB_MAP_STATE_VIEWABLE || kids[i] == self)) {
      // X gives the size without the border but the position with it: 100 wide with a border of 2
      // covers 104.
      const int b = 2 * g->border_width;
      shown.push_back({kids[i], QRect(g->x, g->y, g->width + b, g->height + b)});
      if (kids[i] == self) mine = shown.back().place;
    }
  }
  auto isOwn = [&](xcb_window_t w) { return std::find(own.begin(), own.end(), w) != own.end(); };
  // Above the topmost window to stay over, below the lowest of ours above that one; as
  // high as that allows, so that a window the window manager raises does not pass it.
  int under = -1, at = -1, cap = -1;
  for (int i = 0; i < int(shown.size()); ++i) {
    const Shown& w = shown[size_t(i)];
    if (w.id == self)
      at = i;
    else if ((w.id == ownerTop || !isOwn(w.id)) && w.place.intersects(mine))
      under = i;
  }
  // Going down from the top and overwriting `cap` leaves the lowest of our windows that is still
  // above `under`.
  for (int i = int(shown.size()) - 1; i > under; --i) {
    const Shown& w = shown[size_t(i)];
    if (w.id != self && w.id != ownerTop && isOwn(w.id) && w.place.intersects(mine)) cap = i;
  }
  // Already right means no request, so repeated calls do not restack. From the bottom: another
  // program 0, `started` 1, our toolbar 2, frame 3, all overlapping, give under 1, cap 2, at 3, so
  // the frame moves below the toolbar. Next time it is at 2 with cap 3, and nothing is sent.
  if (at > under && (cap >= 0 ? at < cap : at + 1 == int(shown.size()))) return true;  // in its place
  if (cap >= 0) {
    const uint32_t values[2] = {shown[size_t(cap)].id, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  } else {
    const uint32_t top = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_STACK_MODE, &top);
  }
  xcb_flush(c);
  return true;
}

}  // namespace zibmac::x11
