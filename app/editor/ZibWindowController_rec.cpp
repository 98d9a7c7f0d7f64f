// Recording control: the one recorder of the run records the region inside the recording
// frame into a fresh file of the recording folder.
#include "ZibWindowController.h"

#include <editor/Canvas.h>

#include <localisation/text.h>
#include <shell/windows/RecFrame.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <thread>
#include <utility>

namespace {

const char* const kShowFrameFirst = "먼저 녹화 틀을 띄우십시오(«녹화 틀»)";
const char* const kStartFailed = "⚠ 녹화를 시작하지 못했습니다: %ls";
const char* const kRecording = "녹화 중";

}  // namespace

void ZibWindowController::recToggle() {
  if (quitting) return;
  if (recorder->running()) {
    recStop();
    return;
  }
  if (!ensureScreenAccess()) return;
  const std::optional<RecTarget> target = frameTarget();
  if (!target) {
    showRecFrame();
    setNote(T(kShowFrameFirst));
    return;
  }
  if (recMic && JVZibBridge::micAuthorization() == 0 && !recGif) {
    QPointer<ZibWindowController> self(this);
    const RecTarget t = *target;
    JVZibBridge::requestMic([self, t](bool) {
      if (self) self->recStart(t);
    });
    return;
  }
  recStart(*target);
}

void ZibWindowController::recStart(const RecTarget& target) {
  if (quitting) return;
  if (recorder->running()) {
    setNote(T("이미 녹화 중입니다"));
    return;
  }
  // Editing ends with the start: the text typed so far becomes its mark while it still can.
  canvas->commitText();
  const QString path =
      JVZibBridge::uniquePath(movieDir(), JVZibBridge::recName(recGif ? QStringLiteral("gif") : QStringLiteral("mp4")));
  // The frame drops its handles right after the start has begun following what they cover:
  // the first frame waits until the windows beneath show there again.
  std::vector<quintptr> uncovering;
  if (recFrame && recFrame->visible() && !recFrame->layered()) uncovering.push_back(recFrame->win()->winId());
  QPointer<ZibWindowController> self(this);
  const uint64_t gen = ++recGen;
  const std::optional<QString> previous = recPath;
  QString err;
  if (!recorder->begin(target.first, target.second, uncovering, int32_t(recFps), 1, recCursor, recSys, recMic, recGif,
                       recGifHalf, recGifDither, path,
                       [self, gen, previous](bool ok, const QString& e) {
                         if (self) self->recStarted(gen, ok, e, previous);
                       },
                       &err)) {
    setNote(TF(kStartFailed, err));
    return;
  }
  setFrameRecording(true);
  recPath = path;
  recAwaiting = true;
  // Where the source waits (the desktop's screen-sharing question), the line says for what.
  const QString waiting = recWaitNote(recorder->waiting());
  setNote(waiting.isEmpty() ? T(kRecording) : waiting);
  dropTimer(recTimer);
  QTimer* timer = new QTimer(this);
  timer->setInterval(250);
  connect(timer, &QTimer::timeout, this, &ZibWindowController::recTick);
  timer->start();
  recTimer = timer;
  soundLostTold = false;
  rebuildBar();
  refreshStatus();
}

void ZibWindowController::recStarted(uint64_t gen, bool ok, const QString& err, const std::optional<QString>& previous) {
  if (gen != recGen || quitting) return;  // stopped before it had started
  recAwaiting = false;
  if (!ok) {
    dropTimer(recTimer);
    setFrameRecording(false);
    recPath = previous;
    setNote(TF(kStartFailed, err));
    // The desktop refused to share the screen, or has no portal: the guide, as for captures.
    if (!JVZibBridge::screenAccess()) ensureScreenAccess();
    rebuildBar();
    refreshStatus();
    return;
  }
  if (recorder->micDenied())
    setNote(T("마이크를 쓸 수 없어 마이크 없이 녹화합니다."));
  else if (note() == recWaitNote(JVZibRecorder::Wait::userChoice) || note() == recWaitNote(JVZibRecorder::Wait::firstFrame))
    setNote(T(kRecording));
  refreshStatus();
}

QString ZibWindowController::recWaitNote(JVZibRecorder::Wait wait) {
  switch (wait) {
    case JVZibRecorder::Wait::userChoice: return T("데스크톱이 화면 공유를 묻고 있습니다 — 답하면 녹화를 시작합니다");
    case JVZibRecorder::Wait::firstFrame: return T("녹화할 화면의 첫 장면을 기다리는 중입니다…");
    case JVZibRecorder::Wait::nothing: break;
  }
  return QString();
}

void ZibWindowController::recTick() {
  if (recAwaiting && recorder->starting()) {
    const QString waiting = recWaitNote(recorder->waiting());
    if (!waiting.isEmpty() && waiting != note()) setNote(waiting);
  }
  if (recorder->running() && recorder->failed()) {
    recStop();
    return;
  }
  if (recorder->running() && !soundLostTold && recorder->soundLost()) {
    soundLostTold = true;
    setNote(T("소리 서버와의 연결이 끊겨 이제부터 소리 없이 녹화합니다."));
  }
  refreshStatus();
}

void ZibWindowController::recStop() {
  if (!recorder->running()) return;
  ++recGen;
  recAwaiting = false;
  const QString clock = JVZibBridge::clockText(recorder->elapsedMs());
  QString err;
  const bool ok = recorder->stop(&err);
  dropTimer(recTimer);
  setFrameRecording(false);
  if (recPath && (ok || JVZibRecorder::playable(*recPath))) {
    // A recording cut short by a failure keeps what it captured: it is listed, and the
    // sentence says what ended it.
    add(std::make_shared<Shot>(*recPath));
    setNote(TF("녹화를 저장했습니다: %ls (%ls%ls)", QFileInfo(*recPath).fileName(), clock,
               ok ? QString() : QStringLiteral(" · ⚠ ") + err));
  } else {
    setNote(TF(kStartFailed, err));
  }
  rebuildBar();
  refreshStatus();
}

void ZibWindowController::recPause() {
  if (quitting || !recorder->running()) return;
  if (recorder->paused())
    recorder->resume();
  else
    recorder->pause();
  rebuildBar();
  refreshStatus();
}

void ZibWindowController::recShot() {
  if (quitting) return;
  // Before the first picture there is nothing to take; the line keeps saying what is awaited.
  if (recorder->running() && recorder->starting()) return;
  std::shared_ptr<JVZibImage> img = recorder->running() ? recorder->latestShot() : nullptr;
  if (!img) {
    setNote(T(kShowFrameFirst));
    return;
  }
  const QString title = T("틀 안 찍기(녹화 중 스크린샷)\tF4");
  const int tab = title.indexOf(QChar('\t'));
  add(std::make_shared<Shot>(std::move(img), tab >= 0 ? title.left(tab) : title));
  setNote(T("틀 안을 찍었습니다"));
}

void ZibWindowController::stopRecordingForQuit(std::function<void()> done) {
  // A second quit request, or a command during the stop, must not stop the recorder again.
  if (quitting) return;
  if (!recorder->running()) {
    done();
    return;
  }
  quitting = true;
  ++recGen;
  recorder->standby(false);
  dropTimer(recTimer);
  std::thread([rec = recorder, done = std::move(done)]() mutable {
    rec->stop(nullptr);
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
  }).detach();
}

std::optional<ZibWindowController::RecTarget> ZibWindowController::frameTarget() const {
  if (!recFrame) return std::nullopt;
  const std::optional<RecFrame::Target> t = recFrame->target();
  if (!t) return std::nullopt;
  return RecTarget{t->displayId, t->rect};
}

void ZibWindowController::setFrameRecording(bool on) {
  if (recFrame) recFrame->setRecording(on);
}

void ZibWindowController::showRecFrame() {
  if (!recFrame) {
    recFrame = std::make_shared<RecFrame>();
    recFrame->owner = this;
  }
  recFrame->show();
  recStandby();
  rebuildBar();
}

void ZibWindowController::recStandby() {
  recorder->standby(!quitting && recFrame && recFrame->visible() && recSys && !recGif);
}
