// The recorder object of the window code: one per run, owned by the main window
// controller. Main thread only, except stop(), which may also run on a background thread
// when the application quits.
#pragma once

#include <QFile>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class JVZibImage;
namespace zibmac {
struct RecStats;
}

class JVZibRecorder {
 public:
  JVZibRecorder();
  ~JVZibRecorder();
  JVZibRecorder(const JVZibRecorder&) = delete;
  JVZibRecorder& operator=(const JVZibRecorder&) = delete;

  // Records `display` (or the region `rect` of it, in points, or window `window` when not 0)
  // to `path`. On failure `error`, when given, receives the reason.
  bool startDisplay(uint32_t display, const QRectF& rect, uint32_t window, int fps, int quality,
                    bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither,
                    const QString& path, QString* error);
  // The same in the background: returns at once, false with `error` when a recording is
  // under way. `done` is called later on the main thread, with true once the clock runs or
  // false and the reason. `uncovering`: native windows of ours that stop covering part of
  // the region just after this call (the recording frame dropping its handles); the first
  // frame waits until what lies beneath shows there.
  using DoneFn = std::function<void(bool ok, const QString& error)>;
  bool begin(uint32_t display, const QRectF& rect, const std::vector<quintptr>& uncovering, int fps, int quality,
             bool cursor, bool sysAudio, bool mic, bool gif, bool gifHalf, bool gifDither, const QString& path,
             DoneFn done, QString* error);
  // Begun and the clock not running yet; what the start waits for meanwhile.
  bool starting() const;
  enum class Wait {
    nothing,     // the source is making itself ready, which takes a moment
    userChoice,  // the user has to choose what to share
    firstFrame,  // the first picture of the recorded area
  };
  Wait waiting() const;
  // Keeps the system sound's stream open while a recording may soon start, so that sound
  // playing at the start is in it from the first frame (see zibmac::Recorder::Standby).
  void standby(bool on);
  // Stops and finishes the file (a start still going on ends first); the statistics of
  // this recording stay readable.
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

  // The statistics of the last stopped recording (zibmac/rec.h), for the platform's tests.
  const zibmac::RecStats& lastStats() const;

 private:
  struct Impl;  // the platform's recorder, kept out of the window code's sight
  std::unique_ptr<Impl> _d;
};
