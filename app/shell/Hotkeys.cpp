#include "Hotkeys.h"

#include <localisation/text.h>

#include <JVZibBridge.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr uint32_t kNumLockSym = 0xff7f;

xcb_connection_t* qtConnection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootOf(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem ? it.data->root : XCB_NONE;
}

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// What each key does, for the desktop's list of keys (the menu item's words).
const char* const kDescriptions[] = {"영역 캡쳐\tCtrl+Shift+A", "창 캡쳐\tCtrl+W", "녹화 시작/정지\tF2",
                                     "일시정지/계속\tF3", "틀 안 찍기(녹화 중 스크린샷)\tF4"};

// The keys that the desktop does not hold, while a window of ours has the focus. The
// shortcut check comes first and is answered "ours", so that the menu's own shortcut for
// the same keys does not take the press; the press itself then runs the action.
class WindowKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const Qt::KeyboardModifiers mods =
        k->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != (Qt::ControlModifier | Qt::ShiftModifier)) return false;
    int id = -1;
    for (size_t i = 0; i < Hotkeys::keys.size(); ++i)
      if (Hotkeys::keys[i].code == k->nativeScanCode() && Hotkeys::shared().windowOnly(int(i))) id = int(i);
    if (id < 0) return false;
    k->accept();
    // A held key repeats: a recording must not toggle again.
    if (e->type() == QEvent::KeyPress && !k->isAutoRepeat())
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [id] { Hotkeys::shared().fire(id); }, Qt::QueuedConnection);
    return true;
  }
};

}  // namespace

QString Hotkeys::keyText(const Key& k) { return QStringLiteral("Ctrl+Shift+") + QLatin1Char(k.letter); }

bool Hotkeys::windowOnly(int id) const {
  return wayland_ && id >= 0 && id < int(keys.size()) && windowOnly_[size_t(id)];
}

void Hotkeys::setWindowKeys(bool on) {
  if (on && !windowKeys_ && QCoreApplication::instance()) {
    windowKeys_ = new WindowKeys(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(windowKeys_);
  } else if (!on && windowKeys_) {
    delete windowKeys_;
    windowKeys_ = nullptr;
  }
}

void Hotkeys::registerWayland(Note note) {
  wayland_ = true;
  refs_.assign(keys.size(), std::nullopt);
  // Every key works in our windows at once; the desktop's answer may take a while.
  windowOnly_.fill(true);
  setWindowKeys(true);
  QList<JVZibBridge::GlobalKey> wanted;
  for (size_t i = 0; i < keys.size(); ++i)
    wanted.append({QString::fromLatin1(keys[i].name), M(kDescriptions[i]),
                   QStringLiteral("CTRL+SHIFT+") + QLatin1Char(keys[i].letter)});
  const unsigned generation = ++generation_;
  JVZibBridge::bindGlobalKeys(
      QString::fromLatin1(kPortalToken), wanted,
      [this, generation, note](int, QStringList global) {
        if (generation != generation_) return;
        QStringList local;
        for (size_t i = 0; i < keys.size(); ++i) {
          const QString name = QString::fromLatin1(keys[i].name);
          if (global.contains(name)) {
            windowOnly_[i] = false;
            refs_[i] = std::vector<uint16_t>{};
          } else {
            failed_ << name;
            local << keyText(keys[i]);
          }
        }
        if (!local.isEmpty() && note)
          note(TF("⚠ %ls: 전역 단축키가 아닙니다 — 이 프로그램의 창에 초점이 있을 때만 됩니다.",
                  local.join(QStringLiteral(", "))));
      },
      [](const QString& id) {
        for (size_t i = 0; i < keys.size(); ++i)
          if (id == QLatin1String(keys[i].name)) Hotkeys::shared().fire(int(i));
      });
}

Hotkeys& Hotkeys::shared() {
  static Hotkeys* one = new Hotkeys;  // lives for the process, like the grabs it holds
  return *one;
}

uint16_t Hotkeys::numLockMask() const {
  xcb_connection_t* c = qtConnection();
  if (!c) return 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> km(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr), &std::free);
  Reply<xcb_get_modifier_mapping_reply_t> mm(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
  if (!km || !mm) return 0;
  const int per = km->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km.get());
  const int nsyms = xcb_get_keyboard_mapping_keysyms_length(km.get());
  auto isNumLock = [&](xcb_keycode_t code) {
    if (code < first || per <= 0) return false;
    const int base = (code - first) * per;
    for (int i = 0; i < per && base + i < nsyms; ++i)
      if (syms[base + i] == kNumLockSym) return true;
    return false;
  };
  const xcb_keycode_t* mods = xcb_get_modifier_mapping_keycodes(mm.get());
  const int perMod = mm->keycodes_per_modifier;
  // Rows 0..7 are Shift, Lock, Control, Mod1..Mod5.
  for (int row = 0; row < 8; ++row)
    for (int k = 0; k < perMod; ++k)
      if (mods[row * perMod + k] && isNumLock(mods[row * perMod + k])) return static_cast<uint16_t>(1u << row);
  return 0;
}

bool Hotkeys::grab(uint8_t code, const std::vector<uint16_t>& variants) {
  xcb_connection_t* c = qtConnection();
  if (!c) return false;
  const xcb_window_t root = rootOf(c);
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t lock : variants)
    // Not owner events: while the key is held, its events come to the root, also when one
    // of our own windows has the focus.
    cookies.push_back(xcb_grab_key_checked(c, 0, root, static_cast<uint16_t>(kCtrlShift | lock), code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool ok = true;
  for (xcb_void_cookie_t ck : cookies) {
    if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
      ok = false;
      std::free(e);
    }
  }
  // A key taken by another client in any lock state is unusable: give back our variants.
  if (!ok) ungrab(code, variants);
  return ok;
}

void Hotkeys::ungrab(uint8_t code, const std::vector<uint16_t>& variants) {
  xcb_connection_t* c = qtConnection();
  if (!c) return;
  const xcb_window_t root = rootOf(c);
  for (uint16_t lock : variants) xcb_ungrab_key(c, code, root, static_cast<uint16_t>(kCtrlShift | lock));
  // A round trip: the keys are free for other programs once this returns.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void Hotkeys::registerKeys(QObject* main, Act act, Note note) {
  main_ = main;
  act_ = std::move(act);
  if (!qtConnection() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    registerWayland(std::move(note));
    return;
  }
  if (!handler_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    handler_ = true;
  }
  const uint16_t num = numLockMask();
  lockBits_ = static_cast<uint16_t>(XCB_MOD_MASK_LOCK | num);
  std::vector<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
  if (num) {
    variants.push_back(num);
    variants.push_back(static_cast<uint16_t>(num | XCB_MOD_MASK_LOCK));
  }
  refs_.clear();
  down_.fill(false);
  releasedAt_.fill(0);
  for (const Key& k : keys) {
    if (grab(k.code, variants)) {
      refs_.emplace_back(variants);
    } else {
      failed_ << QString::fromLatin1(k.name);
      refs_.emplace_back(std::nullopt);
    }
  }
  if (!failed_.isEmpty() && note) note(T("⚠ 녹화 단축키를 얻지 못했습니다 — 틀의 단추를 눌러 주십시오."));
}

void Hotkeys::unregister() {
  if (wayland_) {
    ++generation_;
    JVZibBridge::unbindGlobalKeys();
    setWindowKeys(false);
    windowOnly_.fill(false);
    refs_.clear();
    return;
  }
  for (size_t i = 0; i < refs_.size() && i < keys.size(); ++i)
    if (refs_[i]) ungrab(keys[i].code, *refs_[i]);
  refs_.clear();
}

void Hotkeys::fire(int id) {
  if (!main_) return;
  if (id < 0 || id >= static_cast<int>(keys.size())) return;
  if (act_) act_(keys[static_cast<size_t>(id)].name);
}

int Hotkeys::idOf(uint8_t code) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].code == code && i < refs_.size() && refs_[i]) return static_cast<int>(i);
  return -1;
}

bool Hotkeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t" || !message) return false;
  auto* ev = static_cast<xcb_generic_event_t*>(message);
  const uint8_t type = ev->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
  const int id = idOf(key->detail);
  if (id < 0) return false;
  const auto i = static_cast<size_t>(id);
  // A release ends the hold wherever it is reported.
  if (type == XCB_KEY_RELEASE) {
    down_[i] = false;
    releasedAt_[i] = key->time;
    return false;
  }
  xcb_connection_t* c = qtConnection();
  if (!c || key->event != rootOf(c)) return false;
  if ((key->state & ~lockBits_ & 0xff) != kCtrlShift) return false;
  // A held key comes back as more presses, or as release-press pairs sharing one time stamp.
  const bool repeat = down_[i] || (releasedAt_[i] != 0 && releasedAt_[i] == key->time);
  down_[i] = true;
  if (repeat) return false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [id] { Hotkeys::shared().fire(id); }, Qt::QueuedConnection);
  // Not consumed: Qt still takes the press's time stamp, which lets the window that the
  // action brings up take the focus.
  return false;
}
