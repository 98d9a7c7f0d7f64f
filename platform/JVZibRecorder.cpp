#include "JVZibRecorder.h"

#include "JVZibImage.h"

#include <zibmac/probe.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace {

QString FromUtf8(const std::string& s) {
  const QByteArray bytes = QByteArray::fromStdString(s);
  QString text = QString::fromUtf8(bytes);
  // Text that is not valid UTF-8 does not survive the round trip: hand back nothing.
  return text.toUtf8() == bytes ? text : QString();
}

}  // namespace

zibmac::RecSpec JVZibRecorder::specOf(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality,
                                      bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                                      const QString& path) {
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
  spec.path = QFile::encodeName(path).toStdString();
  return spec;
}

bool JVZibRecorder::startDisplay(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality,
                                 bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                                 const QString& path, QString* error) {
  const zibmac::RecSpec spec =
      specOf(display, rect, window, fps, quality, cursor, sysAudio, mic, gif, gifHalf, gifDither, path);
  std::string err;
  _started = _r.Start(spec, err);
  _stopped = false;
  if (!_started && error != nullptr) *error = FromUtf8(err);
  return _started;
}

bool JVZibRecorder::begin(uint32_t display, const QRectF& rect, const std::vector<quintptr>& uncovering, int fps,
                          int quality, bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                          const QString& path, DoneFn done, QString* error) {
  zibmac::RecSpec spec = specOf(display, rect, 0, fps, quality, cursor, sysAudio, mic, gif, gifHalf, gifDither, path);
  for (quintptr w : uncovering) spec.source.uncovering.push_back(uint64_t(w));
  std::string err;
  auto onStart = [done = std::move(done)](bool ok, const std::string& e) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!done || app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [done, ok, text = FromUtf8(e)] { done(ok, text); }, Qt::QueuedConnection);
  };
  _stopped = false;
  if (_r.Begin(spec, std::move(onStart), err)) return true;
  if (error != nullptr) *error = FromUtf8(err);
  return false;
}

bool JVZibRecorder::starting() const { return _r.Starting(); }
zibmac::SourceWait JVZibRecorder::waiting() const { return _r.Waiting(); }
void JVZibRecorder::standby(bool on) { _r.Standby(on); }

bool JVZibRecorder::stop(QString* error) {
  std::string err;
  _stopped = _r.Stop(err);
  _last = _r.Stats();
  if (!_stopped && error != nullptr) *error = FromUtf8(err.empty() ? _last.err : err);
  return _stopped;
}

void JVZibRecorder::pause() { _r.Pause(); }
void JVZibRecorder::resume() { _r.Resume(); }
bool JVZibRecorder::running() const { return _r.Running(); }
bool JVZibRecorder::paused() const { return _r.Paused(); }
bool JVZibRecorder::failed() const { return _r.Failed(); }
bool JVZibRecorder::soundLost() const { return _r.Stats().soundLost; }

bool JVZibRecorder::playable(const QString& path) {
  const zibmac::ProbeValues v = zibmac::GatherProbe(QFile::encodeName(path).toStdString());
  return v.probed == 1 && v.frames > 0 && v.dur > 0;
}
bool JVZibRecorder::micDenied() const { return _r.Stats().micDenied; }
bool JVZibRecorder::gifAutoHalf() const { return _r.Stats().gifAutoHalf; }
int64_t JVZibRecorder::elapsedMs() const { return _r.ElapsedMs(); }

std::shared_ptr<JVZibImage> JVZibRecorder::latestShot() const {
  zibedit::Image img;
  if (!_r.LatestShot(img)) return nullptr;
  return JVZibImage::fromImage(std::move(img), _r.Scale());
}

QString JVZibRecorder::probeLine(const QString& path, bool started, bool stopped) const {
  const std::string p = QFile::encodeName(path).toStdString();
  return FromUtf8(zibmac::ProbeRecLine(p, _r.Stats(), started, stopped));
}
