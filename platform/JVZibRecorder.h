// The recorder object of the window code: one per run, owned by the main window
// controller. Main thread only, except stop(), which may also run on a background thread
// when the application quits.
#pragma once

#include <zibmac/rec.h>

#include <QFile>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

class JVZibImage;

class JVZibRecorder {
 public:
  JVZibRecorder() = default;
  JVZibRecorder(const JVZibRecorder&) = delete;
  JVZibRecorder& operator=(const JVZibRecorder&) = delete;

  // Records `display` (or the region `rect` of it, in points, or window `window` when not 0)
  // to `path`. On failure `error`, when given, receives the reason.
  bool startDisplay(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality,
                    bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                    const QString& path, QString* error);
  // Stops and finishes the file; the statistics of this recording stay readable.
  bool stop(QString* error);
  void pause();
  void resume();
  bool running() const;
  bool paused() const;
  // The recording ended by itself and waits for stop() to finish its file.
  bool failed() const;
  // The sound server went away: the recording goes on in silence.
  bool soundLost() const;
  // Whether a recorded file holds pictures that play.
  static bool playable(const QString& path);
  bool micDenied() const;
  bool gifAutoHalf() const;
  int64_t elapsedMs() const;
  // The newest frame at the recording's own scale; null when there is none.
  std::shared_ptr<JVZibImage> latestShot() const;
  // The probe line of a recorded file with the current statistics.
  QString probeLine(const QString& path, bool started, bool stopped) const;

  const zibmac::RecStats& lastStats() const { return _last; }

 private:
  zibmac::Recorder _r;
  zibmac::RecStats _last;
  bool _started = false;
  bool _stopped = false;
};
