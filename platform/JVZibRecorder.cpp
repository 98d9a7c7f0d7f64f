/*
 * Packs the window code's Qt arguments into a zibmac::RecSpec, drives one zibmac::Recorder with it
 * and turns its errors, states and frames back into Qt types. startDisplay() returns the outcome
 * of the start itself, while begin() returns at once and delivers it later through the
 * application's event loop. stop() ends the recording and copies its statistics for lastStats();
 * soundLost(), micDenied(), gifAutoHalf() and probeLine() read the recorder's current ones
 * instead.
 */
#include "JVZibRecorder.h"

#include "JVZibImage.h"

#include <zibmac/portal.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>
#include <zibmac/wlrecsource.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace {

QString FromUtf8(const std::string& s) {
  const QByteArray bytes = QByteArray::fromStdString(s);
  // A lone byte 0xFF, for example, decodes to U+FFFD, which encodes as EF BF BD; the comparison
  // below then fails and the result is empty.
  QString text = QString::fromUtf8(bytes);
  // Text that is not valid UTF-8 does not survive the round trip: hand back nothing.
  return text.toUtf8() == bytes ? text : QString();
}

// The screen cast's refusal and missing portal in the words still captures use for them.
QString StartError(const std::string& e) {
  // These two errors are recognised by their exact text; any other passes through unchanged.
  if (e == zibmac::PortalSource::kRefusedError)
    return QString::fromStdString(zibmac::wayland::FailureText(zibmac::portal::kRefused));
  if (e == zibmac::PortalSource::kNoPortalError)
    return QString::fromStdString(zibmac::wayland::FailureText(zibmac::portal::kNoPortal));
  return FromUtf8(e);
}

// The request of the recording arguments; `window` 0 records the display.
zibmac::RecSpec SpecOf(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality, bool cursor,
                       bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither, const QString& path) {
  zibmac::RecSpec spec;
  spec.source.display = display;
  spec.source.rect = zibmac::RecRect{rect.x(), rect.y(), rect.width(), rect.height()};
  spec.source.window = window;
  spec.fps = fps;
  spec.quality = quality;
  spec.cursor = cursor;
  spec.sysAudio = sysAudio;
  spec.mic = mic;
  spec.gif = gif;
  spec.gifHalf = gifHalf;
  spec.gifDither = gifDither;
  // The path travels as the bytes Qt uses for file names on this system, as playable() and
  // probeLine() also pass it, so all three name the same file.
  spec.path = QFile::encodeName(path).toStdString();
  return spec;
}

}  // namespace

struct JVZibRecorder::Impl {
  zibmac::Recorder r;
  zibmac::RecStats last;
  bool started = false;
  bool stopped = false;
};

JVZibRecorder::JVZibRecorder() : _d(std::make_unique<Impl>()) {}
// Impl is incomplete in the header, so its deletion has to be compiled here.
JVZibRecorder::~JVZibRecorder() = default;

const zibmac::RecStats& JVZibRecorder::lastStats() const { return _d->last; }

bool JVZibRecorder::startDisplay(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality,
                                 bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                                 const QString& path, QString* error) {
  const zibmac::RecSpec spec =
      SpecOf(display, rect, window, fps, quality, cursor, sysAudio, mic, gif, gifHalf, gifDither, path);
  std::string err;
  _d->started = _d->r.Start(spec, err);
  _d->stopped = false;
  if (!_d->started && error != nullptr) *error = StartError(err);
  return _d->started;
}

bool JVZibRecorder::begin(uint32_t display, const QRectF& rect, const std::vector<quintptr>& uncovering, int fps,
                          int quality, bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                          const QString& path, DoneFn done, QString* error) {
  // Window 0: a background start records the display or a region of it, not a single window.
  zibmac::RecSpec spec = SpecOf(display, rect, 0, fps, quality, cursor, sysAudio, mic, gif, gifHalf, gifDither, path);
  for (quintptr w : uncovering) spec.source.uncovering.push_back(uint64_t(w));
  std::string err;
  // The outcome is queued, so `done` runs from the event loop and not inside the recorder's call.
  // The text is converted to a QString held by value, since `e` is only a reference. Nothing of
  // this object is captured, so `done` may still run after it is destroyed; what `done` itself
  // uses must live that long. Without an application object the outcome is dropped.
  auto onStart = [done = std::move(done)](bool ok, const std::string& e) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!done || app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [done, ok, text = StartError(e)] { done(ok, text); }, Qt::QueuedConnection);
  };
  _d->stopped = false;
  // A refusal at this point is reported through `error`, in the recorder's own words.
  if (_d->r.Begin(spec, std::move(onStart), err)) return true;
  if (error != nullptr) *error = FromUtf8(err);
  return false;
}

bool JVZibRecorder::starting() const { return _d->r.Starting(); }
JVZibRecorder::Wait JVZibRecorder::waiting() const {
  switch (_d->r.Waiting()) {
    case zibmac::SourceWait::UserChoice:
      return Wait::userChoice;
    case zibmac::SourceWait::FirstFrame:
      return Wait::firstFrame;
    case zibmac::SourceWait::Nothing:
      break;
  }
  // Reached for Nothing and for a value the switch doesn't list.
  return Wait::nothing;
}
void JVZibRecorder::standby(bool on) { _d->r.Standby(on); }

bool JVZibRecorder::stop(QString* error) {
  std::string err;
  _d->stopped = _d->r.Stop(err);
  // Taken after Stop() has returned, because the next line falls back on its `err` when Stop()
  // failed without giving a reason.
  _d->last = _d->r.Stats();
  if (!_d->stopped && error != nullptr) *error = FromUtf8(err.empty() ? _d->last.err : err);
  return _d->stopped;
}

void JVZibRecorder::pause() { _d->r.Pause(); }
void JVZibRecorder::resume() { _d->r.Resume(); }
bool JVZibRecorder::running() const { return _d->r.Running(); }
bool JVZibRecorder::paused() const { return _d->r.Paused(); }
bool JVZibRecorder::failed() const { return _d->r.Failed(); }
bool JVZibRecorder::soundLost() const { return _d->r.Stats().soundLost; }

bool JVZibRecorder::playable(const QString& path) {
  const zibmac::ProbeValues v = zibmac::GatherProbe(QFile::encodeName(path).toStdString());
  // All three must hold: a file that was probed but has 0 frames or a duration of 0 doesn't count
  // as playable.
  return v.probed == 1 && v.frames > 0 && v.dur > 0;
}
bool JVZibRecorder::micDenied() const { return _d->r.Stats().micDenied; }
bool JVZibRecorder::gifAutoHalf() const { return _d->r.Stats().gifAutoHalf; }
int64_t JVZibRecorder::elapsedMs() const { return _d->r.ElapsedMs(); }

std::shared_ptr<JVZibImage> JVZibRecorder::latestShot() const {
  zibedit::Image img;
  if (!_d->r.LatestShot(img)) return nullptr;
  // The frame becomes a document of its own, with a new uid and no marks or history.
  return JVZibImage::fromImage(std::move(img), _d->r.Scale());
}

// `started` and `stopped` are the caller's word, not the flags kept in Impl; only the statistics
// come from the recorder.
QString JVZibRecorder::probeLine(const QString& path, bool started, bool stopped) const {
  const std::string p = QFile::encodeName(path).toStdString();
  return FromUtf8(zibmac::ProbeRecLine(p, _d->r.Stats(), started, stopped));
}
