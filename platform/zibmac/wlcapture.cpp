/*
 * Captures a display by asking the desktop portal for one picture of the whole desktop and cutting
 * the display's part out of it. The first CaptureDisplay() hides the program's own windows and
 * opens a Shot in g_collecting; further calls join it as waiters until a timer hands it to Take().
 * The portal's answer updates the access state, passes the windows to Release() and serves the
 * waiters through Deliver(). Windows reappear at once, or are parked in Held while a HoldHidden()
 * answer is alive. The shared state is plain globals without locks.
 */
#include "zibmac/wlcapture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <localisation/jvi18n.h>

#include "zibmac/portal.h"

namespace zibmac::wayland {

namespace {

constexpr const char* kScreenNotFound = "화면을 찾지 못했습니다.";
constexpr const char* kRefusedText = "화면 캡쳐를 허용하지 않았습니다.";
constexpr const char* kFailedText = "데스크톱 포털이 화면을 캡쳐하지 못했습니다.";
constexpr const char* kNoPortalText = "데스크톱 포털(xdg-desktop-portal)이 없어 화면을 캡쳐할 수 없습니다.";
constexpr const char* kNoWindowText = "Wayland 에서는 창을 골라 캡쳐할 수 없습니다 — 영역이나 모니터로 캡쳐해 주십시오.";

// Time for the compositor to take our hidden windows off the screen before the portal
// copies it: a few frames at 60 Hz.
constexpr int kSettleMs = 60;

std::string Tr(const char* key) {
  const char* t = TRA(key);
  return t ? t : key;
}

// Queued, so fn runs after the caller has returned, on the application's thread. Without an
// application object it is dropped.
void Post(std::function<void()> fn) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

Access g_access = Access::kGranted;
// Unlike g_access, not reset by RequestScreenAccess().
Access g_lastProblem = Access::kGranted;

// What a capture took off the screen: windows, and surfaces of AddOwnSurface() by their key.
struct Hidden {
  // QPointer, because a window may be destroyed while it is hidden.
  std::vector<QPointer<QWindow>> windows;
  std::vector<int> surfaces;
  bool empty() const { return windows.empty() && surfaces.empty(); }
  void append(Hidden&& o) {
    windows.insert(windows.end(), o.windows.begin(), o.windows.end());
    surfaces.insert(surfaces.end(), o.surfaces.begin(), o.surfaces.end());
  }
};

std::map<int, std::function<bool(bool)>>& OwnSurfaces() {
  static std::map<int, std::function<bool(bool)>> m;
  return m;
}

// What waits for the holds to go before it shows again; shown by the last one.
struct Held {
  Hidden hidden;
};
std::weak_ptr<Held> g_held;

void ShowAgain(const Hidden& hidden) {
  for (const QPointer<QWindow>& w : hidden.windows)
    if (w) w->setVisible(true);
  for (int key : hidden.surfaces) {
    // The surface may have been removed while it was hidden; its key then finds nothing.
    auto it = OwnSurfaces().find(key);
    if (it != OwnSurfaces().end()) it->second(true);
  }
}

void Release(Hidden hidden) {
  if (std::shared_ptr<Held> held = g_held.lock())
    held->hidden.append(std::move(hidden));
  else
    ShowAgain(hidden);
}

// One screenshot for every display capture asked for before it goes out.
struct Shot {
  struct Waiter {
    uint32_t id;
    CaptureCallback cb;
  };
  std::vector<Waiter> waiters;
  Hidden hidden;
};
std::shared_ptr<Shot> g_collecting;

Hidden HideOwnWindows() {
  Hidden out;
  if (!HaveGui()) return out;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible() || w->visibility() == QWindow::Minimized) continue;
    out.windows.emplace_back(w);
  }
  // Hidden only after the list is complete: a window that vanished along with another would fail
  // the visibility test above and never be shown again.
  for (const QPointer<QWindow>& w : out.windows) w->setVisible(false);
  // Only surfaces that were on the screen are noted, so one that was already hidden stays hidden
  // afterwards.
  for (auto& [key, setShown] : OwnSurfaces())
    if (setShown(false)) out.surfaces.push_back(key);
  return out;
}

// The display's part of a desktop screenshot: the image spans the screens' joint layout,
// at whatever resolution the portal chose.
void Deliver(const QImage& desktop, const Shot::Waiter& w) {
  QScreen* screen = ScreenOf(w.id);
  if (!screen) return Finish(w.cb, false, {}, 1, Tr(kScreenNotFound));
  QRect layout;
  for (QScreen* s : QGuiApplication::screens()) layout |= s->geometry();
  // Picture pixels per logical point. Two 1920-wide screens side by side in a 7680-wide picture
  // give 7680 / 3840 = 2, so the right one is cut from x = 3840. Subtracting the layout's corner
  // keeps this right when a screen lies at negative coordinates.
  const double f = layout.width() > 0 ? double(desktop.width()) / layout.width() : 1.0;
  const QRect g = screen->geometry();
  const QRect part = QRect(int(std::lround((g.x() - layout.x()) * f)), int(std::lround((g.y() - layout.y()) * f)),
                           int(std::lround(g.width() * f)), int(std::lround(g.height() * f)))
                         .intersected(desktop.rect());
  if (part.isEmpty()) return Finish(w.cb, false, {}, f, Tr(kFailedText));
  const QImage px = desktop.copy(part).convertToFormat(QImage::Format_RGB32);
  zibedit::Image img;
  if (!FromCG(px.constBits(), px.width(), px.height(), size_t(px.bytesPerLine()), img))
    return Finish(w.cb, false, {}, f, "capture");
  Finish(w.cb, true, std::move(img), f, {});
}

void Take(std::shared_ptr<Shot> shot) {
  // Closes the shot to newcomers: a capture asked for while the portal is at work opens a shot of
  // its own.
  if (g_collecting == shot) g_collecting.reset();
  portal::Request(
      QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"), {QString()},
      {{QStringLiteral("interactive"), false}}, [shot](const portal::Answer& a) {
        QImage desktop;
        uint32_t code = a.code;
        if (code == portal::kOk) {
          const QString path = QUrl(a.results.value(QStringLiteral("uri")).toString()).toLocalFile();
          desktop.load(path);
          // The portal's file was made for this request alone.
          if (!path.isEmpty()) QFile::remove(path);
          // An answer without a readable picture counts as a failure for every waiter, but leaves
          // the access state alone.
          if (desktop.isNull()) code = portal::kFailed;
        } else {
          qWarning("zibmac: the screenshot portal answered %u (%s)", a.code, a.detail.c_str());
        }
        NoteAnswer(code);
        Release(std::move(shot->hidden));
        for (const Shot::Waiter& w : shot->waiters) {
          if (code != portal::kOk)
            Finish(w.cb, false, {}, 1, FailureText(code));
          else
            Deliver(desktop, w);
        }
      });
}

uint32_t Fnv1a(const QByteArray& bytes) {
  uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= uint8_t(c);
    h *= 16777619u;
  }
  // 0 means "no display" in DisplayIdOf() and ScreenOf(), so a hash of 0 becomes 1.
  return h ? h : 1;
}

}  // namespace

std::string FailureText(uint32_t code) {
  switch (code) {
    case portal::kRefused: return Tr(kRefusedText);
    case portal::kNoPortal: return Tr(kNoPortalText);
    default: return Tr(kFailedText);
  }
}

bool Active() {
  // A prefix test, since Qt has several Wayland platform names, such as wayland-egl.
  return HaveGui() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

uint32_t DisplayIdOf(const QScreen* screen) { return screen ? Fnv1a(screen->name().toUtf8()) : 0; }

QScreen* ScreenOf(uint32_t displayId) {
  if (displayId == 0 || !HaveGui()) return nullptr;
  // Ids are hashed afresh from the current screens, so the id of an unplugged screen gives null.
  for (QScreen* s : QGuiApplication::screens())
    if (DisplayIdOf(s) == displayId) return s;
  return nullptr;
}

void List(ListCallback cb) {
  std::vector<DisplayInfo> displays;
  if (HaveGui()) {
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect g = s->geometry();
      displays.push_back({DisplayIdOf(s), double(g.x()), double(g.y()), double(g.width()), double(g.height()),
                          s->devicePixelRatio() > 0 ? s->devicePixelRatio() : 1.0});
    }
  }
  std::string err = displays.empty() ? Tr(kScreenNotFound) : std::string();
  Post([cb = std::move(cb), displays = std::move(displays), err = std::move(err)]() mutable {
    if (cb) cb(std::move(displays), {}, std::move(err));
  });
}

void CaptureDisplay(uint32_t displayId, bool, CaptureCallback cb) {
  if (!ScreenOf(displayId)) return Finish(std::move(cb), false, {}, 1, Tr(kScreenNotFound));
  if (!g_collecting) {
    auto shot = std::make_shared<Shot>();
    shot->hidden = HideOwnWindows();
    g_collecting = shot;
    // With nothing to hide the shot goes out on the next turn of the event loop; otherwise
    // captures can still join during the 60 ms wait. Windows are hidden once per shot, not for
    // each waiter.
    QTimer::singleShot(shot->hidden.empty() ? 0 : kSettleMs, QCoreApplication::instance(), [shot] { Take(shot); });
  }
  g_collecting->waiters.push_back({displayId, std::move(cb)});
}

std::string WindowsUnavailableText() { return Tr(kNoWindowText); }

void CaptureWindow(uint32_t, bool, CaptureCallback cb) { Finish(std::move(cb), false, {}, 1, Tr(kNoWindowText)); }

std::shared_ptr<void> HoldHidden() {
  std::shared_ptr<Held> held = g_held.lock();
  if (!held) {
    // The deleter runs when the last holder lets go. By then g_held has expired, so a later
    // Release() shows its windows directly. Showing is posted, which brings it to the main thread
    // wherever the last holder was dropped.
    held = std::shared_ptr<Held>(new Held, [](Held* h) {
      Hidden hidden = std::move(h->hidden);
      delete h;
      Post([hidden] { ShowAgain(hidden); });
    });
    g_held = held;
  }
  return held;
}

int AddOwnSurface(std::function<bool(bool)> setShown) {
  static int next = 0;
  // Keys start at 1 and are not reused, so an old key cannot reach a newer surface.
  OwnSurfaces()[++next] = std::move(setShown);
  return next;
}

void RemoveOwnSurface(int key) { OwnSurfaces().erase(key); }

void NoteAnswer(uint32_t code) {
  // Codes other than these two, success included, change neither variable.
  if (code == portal::kRefused) g_access = g_lastProblem = Access::kRefused;
  if (code == portal::kNoPortal) g_access = g_lastProblem = Access::kNoPortal;
}

Access ScreenAccess() { return g_access; }

void RequestScreenAccess() { g_access = Access::kGranted; }

Access LastProblem() { return g_lastProblem; }

}  // namespace zibmac::wayland
