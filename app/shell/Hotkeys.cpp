#include "Hotkeys.h"

#include <localisation/text.h>

#include <JVZibBridge.h>
#include <JVZibDesktop.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>


namespace {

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

void Hotkeys::registerKeys(QObject* main, Act act, Note note) {
  main_ = main;
  act_ = std::move(act);
  if (!JVZibDesktop::onX() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    registerWayland(std::move(note));
    return;
  }
  if (!handler_ && QCoreApplication::instance()) {
    JVZibDesktop::watchRootKeys([](uint8_t code, bool press, uint32_t time) { Hotkeys::shared().key(code, press, time); });
    handler_ = true;
  }
  const std::vector<uint16_t> variants = JVZibDesktop::rootKeyLockStates();
  refs_.clear();
  down_.fill(false);
  releasedAt_.fill(0);
  for (const Key& k : keys) {
    if (JVZibDesktop::grabRootKey(k.code, variants)) {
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
    if (refs_[i]) JVZibDesktop::ungrabRootKey(keys[i].code, *refs_[i]);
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

void Hotkeys::key(uint8_t code, bool press, uint32_t time) {
  const int id = idOf(code);
  if (id < 0) return;
  const auto i = static_cast<size_t>(id);
  // A release ends the hold wherever it is reported.
  if (!press) {
    down_[i] = false;
    releasedAt_[i] = time;
    return;
  }
  // A held key comes back as more presses, or as release-press pairs sharing one time stamp.
  const bool repeat = down_[i] || (releasedAt_[i] != 0 && releasedAt_[i] == time);
  down_[i] = true;
  if (repeat) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [id] { Hotkeys::shared().fire(id); }, Qt::QueuedConnection);
}
