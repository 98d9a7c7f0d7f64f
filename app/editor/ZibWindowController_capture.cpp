// Every still capture: countdown, access check, freezing the displays, the selection on the
// frozen images and the new record.
#include "ZibWindowController.h"

#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/Permission.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace {

// The sentence of a refused capture while a recording runs.
const char* const kRecordingRefusal = "녹화 중입니다 — 편집은 녹화를 멈춘 뒤에";

}  // namespace

// Returns true when the caller must stop, having already told the user why. It is asked again
// after each wait, since a recording can start during a countdown or a selection.
bool ZibWindowController::refusedWhileRecording() {
  if (!recorder->running()) return false;
  setNote(T(kRecordingRefusal));
  return true;
}

void ZibWindowController::capture(ZibKind kind, bool viaHotkey) {
  if (refusedWhileRecording()) return;
  // A new capture replaces a countdown still under way, so two never run side by side.
  dropTimer(countdown);
  // Kept until stageAccepted() consumes it. A cancelled capture leaves it set, which does no harm
  // because each capture() call writes it afresh.
  copyOnShot = viaHotkey;
  const int n = JVZibBridge::clampDelay(delay);
  if (n < 1) {
    performCapture(kind);
    return;
  }
  // The count is shared because the timer's handler outlives this call. With a delay of 3 the note
  // reads 3, 2, 1 at zero, one and two seconds, and the capture starts on the third tick.
  auto remaining = std::make_shared<int>(n);
  setNote(TF("%d초 뒤에 찍습니다…", *remaining));
  QTimer* timer = new QTimer(this);
  timer->setInterval(1000);
  countdown = timer;
  connect(timer, &QTimer::timeout, this, [this, timer, remaining, kind] {
    // A tick from a timer that has since been replaced or dropped must not count for the new one.
    if (countdown != timer) return;
    --*remaining;
    if (*remaining > 0) {
      setNote(TF("%d초 뒤에 찍습니다…", *remaining));
      return;
    }
    dropTimer(countdown);
    // A recording started during the count: the capture is refused as it would be now.
    if (refusedWhileRecording()) return;
    performCapture(kind);
  });
  timer->start();
}

void ZibWindowController::performCapture(ZibKind kind) {
  if (!ensureScreenAccess()) return;
  QPointer<ZibWindowController> self(this);
  switch (kind.which) {
    case ZibKind::Case::monitor:
      freeze(displayUnderMouse(), [self](QList<FrozenDisplay> frozen, std::shared_ptr<void> keepHidden) {
        keepHidden.reset();
        if (!self || frozen.isEmpty()) return;
        self->accept(frozen.first().second, T("모니터"), T("모니터를 캡쳐했습니다"), true);
      });
      break;
    case ZibKind::Case::full:
      freeze(std::nullopt, [self](QList<FrozenDisplay> frozen, std::shared_ptr<void> keepHidden) {
        keepHidden.reset();
        if (!self || frozen.isEmpty()) return;
        ShotPtr last;
        for (const FrozenDisplay& f : frozen) {
          last = std::make_shared<Shot>(f.second, T("전체 화면"));
          self->add(last);
        }
        self->stageAccepted(last, T("전체 화면을 캡쳐했습니다"));
      });
      break;
    case ZibKind::Case::window:
      // Where no window can be named (Wayland), the kind is not offered and the line says why.
      if (const QString why = JVZibBridge::windowsUnavailable(); !why.isEmpty()) {
        setNote(why);
        break;
      }
      // The windows first, then the displays: the overlay offers the windows of that moment.
      JVZibBridge::listWithDone([self](QList<JVZibDisplay>, QList<JVZibWindowInfo> windows, QString) {
        if (!self) return;
        self->freeze(std::nullopt, [self, windows](QList<FrozenDisplay> frozen, std::shared_ptr<void> keepHidden) {
          if (!self) return;
          // No display to choose on: nothing could ever end the selection.
          if (frozen.isEmpty()) return;
          self->selectWindow(std::move(frozen), windows, std::move(keepHidden));
        });
      });
      break;
    case ZibKind::Case::region:
    case ZibKind::Case::fixed:
    case ZibKind::Case::custom:
      freeze(std::nullopt, [self, kind](QList<FrozenDisplay> frozen, std::shared_ptr<void> keepHidden) {
        if (!self || frozen.isEmpty()) return;
        self->selectRegion(std::move(frozen), kind, std::move(keepHidden));
      });
      break;
  }
}

void ZibWindowController::freeze(std::optional<uint32_t> only, FreezeDone done) {
  QPointer<ZibWindowController> self(this);
  // A selection still up would be hidden for the grab like any window of ours: it gives way
  // first. Our windows then stay off the screen until the capture's own selection is done.
  if (Overlay::current) Overlay::current->finish(std::nullopt);
  std::shared_ptr<void> keepHidden = JVZibBridge::holdHidden();
  JVZibBridge::listWithDone([self, only, keepHidden, done = std::move(done)](
                                QList<JVZibDisplay> displays, QList<JVZibWindowInfo>, QString err) {
    if (!self) return;
    QList<JVZibDisplay> list = displays;
    if (only && !displays.isEmpty()) {
      auto it = std::find_if(displays.begin(), displays.end(),
                             [&](const JVZibDisplay& d) { return d.displayId() == *only; });
      list = {it != displays.end() ? *it : displays.first()};
    }
    if (list.isEmpty()) {
      self->setNote(!err.isEmpty() ? err : T("화면을 찾지 못했습니다."));
      return;
    }
    struct Gather {
      int outstanding = 0;
      QList<std::pair<int, FrozenDisplay>> got;
      std::shared_ptr<void> keepHidden;
    };
    auto gather = std::make_shared<Gather>();
    gather->outstanding = int(list.size());
    gather->keepHidden = keepHidden;
    const bool cursor = self->cursorOn;
    for (int i = 0; i < int(list.size()); ++i) {
      const JVZibDisplay display = list[i];
      JVZibBridge::captureDisplay(display.displayId(), cursor,
                                  [self, gather, i, display, done](std::shared_ptr<JVZibImage> image, QString capErr) {
                                    if (image)
                                      gather->got.push_back({i, {display, std::move(image)}});
                                    else if (!capErr.isEmpty() && self)
                                      self->setNote(capErr);
                                    if (--gather->outstanding > 0) return;
                                    // The desktop refused (its own consent dialog) or has no
                                    // portal: the guide says what to do.
                                    if (self && gather->got.isEmpty() && !JVZibBridge::screenAccess()) {
                                      self->ensureScreenAccess();
                                      return;
                                    }
                                    std::sort(gather->got.begin(), gather->got.end(),
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
                                    QList<FrozenDisplay> frozen;
                                    for (auto& g : gather->got) frozen.push_back(std::move(g.second));
                                    if (self) done(std::move(frozen), std::move(gather->keepHidden));
                                  });
    }
  });
}

// Without a match, or with an id of 0, the result is empty, and freeze() takes that as a request
// for all displays.
std::optional<uint32_t> ZibWindowController::displayUnderMouse() {
  const QPoint p = QCursor::pos();
  for (QScreen* s : QGuiApplication::screens()) {
    if (!s->geometry().contains(p)) continue;
    const uint32_t id = JVZibBridge::displayIdOf(s);
    if (id == 0) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

void ZibWindowController::accept(std::shared_ptr<JVZibImage> img, const QString& kind, const QString& what,
                                 bool stageIt) {
  auto shot = std::make_shared<Shot>(std::move(img), kind);
  add(shot);
  if (!stageIt) return;
  stageAccepted(shot, what);
}

// Shared last step of the captures that go on stage: select the current shape tool, show the
// image, report it, then copy and save if asked to.
void ZibWindowController::stageAccepted(const ShotPtr& shot, const QString& what) {
  tool = shapeTool;
  showStage(shot);
  setNote(what);
  // The longer sentence replaces the plain one only if the copy succeeded.
  if (copyOnShot && copyImage(*shot->img)) setNote(TF("%ls · 클립보드에 복사됨(Ctrl+V)", what));
  copyOnShot = false;
  bringUp();
  if (autosave) save();
}

void ZibWindowController::selectWindow(QList<FrozenDisplay> frozen, const QList<JVZibWindowInfo>& windows,
                                       std::shared_ptr<void> keepHidden) {
  QPointer<ZibWindowController> self(this);
  // The frozen images serve as a backdrop for choosing and can be moved away; the picture itself
  // is grabbed afterwards by window id.
  auto overlay = std::make_shared<Overlay>(std::move(frozen), Overlay::Mode::window(windows),
                                           [self](std::optional<Overlay::Result> r) {
    if (!self || !r || r->kind != Overlay::Result::Kind::Window) return;
    // A recording that started while the overlay was up refuses the capture, as it would
    // have refused the command.
    if (self->refusedWhileRecording()) return;
    // Window captures never show the pointer.
    JVZibBridge::captureWindow(r->windowId, false, [self](std::shared_ptr<JVZibImage> img, QString err) {
      if (!self) return;
      if (img)
        self->accept(std::move(img), T("창"), T("창을 캡쳐했습니다"), true);
      else
        self->setNote(err);
    });
  });
  overlay->holdUntilDone(std::move(keepHidden));
  overlay->show();
  SelfTest::overlayShown(overlay);
}

void ZibWindowController::selectRegion(QList<FrozenDisplay> frozen, ZibKind kind,
                                       std::shared_ptr<void> keepHidden) {
  const bool region = kind.which == ZibKind::Case::region;
  const Overlay::Mode mode = region ? Overlay::Mode::region() : Overlay::Mode::fixed(kind.w, kind.h);
  QPointer<ZibWindowController> self(this);
  auto overlay = std::make_shared<Overlay>(frozen, mode, [self, frozen, region](std::optional<Overlay::Result> r) {
    if (!self) return;
    if (!r || r->kind != Overlay::Result::Kind::Rect || r->index < 0 || r->index >= frozen.size()) {
      self->setNote(QString());
      return;
    }
    if (self->refusedWhileRecording()) return;
    const QRectF& rect = r->rect;
    // Cut off the main thread: the window stays responsive while a whole screen is copied.
    JVZibBridge::cropLater(frozen[r->index].second, int(rect.x()), int(rect.y()), int(rect.width()),
                           int(rect.height()), self, [self, region](std::shared_ptr<JVZibImage> cut) {
      // A rectangle wholly outside the image cuts nothing: that is no capture.
      if (!cut || cut->width() <= 0 || cut->height() <= 0) {
        self->setNote(QString());
        return;
      }
      const QString what =
          region ? T("영역을 캡쳐했습니다") : TF("%d × %d 로 캡쳐했습니다", cut->width(), cut->height());
      self->accept(std::move(cut), T("영역"), what, true);
    });
  });
  overlay->holdUntilDone(std::move(keepHidden));
  overlay->show();
  SelfTest::overlayShown(overlay);
}

// Asking for access does not resume the capture: this returns false even if the user then agrees,
// and the command has to be given again.
bool ZibWindowController::ensureScreenAccess() {
  if (JVZibBridge::screenAccess()) return true;
  JVZibBridge::requestScreenAccess();
  Permission::show();
  return false;
}
