// The window code's one entry to listing, still capture, names and paths, permissions and
// translation. Class-level functions only, all called on the main thread; the three
// asynchronous ones call their completion exactly once, later, on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

class JVZibImage;
class QObject;
class QScreen;

// The frame of a listed display or window, in points.
class JVZibFramed {
 public:
  double x() const { return x_; }
  void setX(double v) { x_ = v; }
  double y() const { return y_; }
  void setY(double v) { y_ = v; }
  double w() const { return w_; }
  void setW(double v) { w_ = v; }
  double h() const { return h_; }
  void setH(double v) { h_ = v; }
  void setFrame(double x, double y, double w, double h) {
    x_ = x;
    y_ = y;
    w_ = w;
    h_ = h;
  }

 private:
  double x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

// A listed display; scale in pixels per point.
class JVZibDisplay : public JVZibFramed {
 public:
  uint32_t displayId() const { return displayId_; }
  void setDisplayId(uint32_t v) { displayId_ = v; }
  double scale() const { return scale_; }
  void setScale(double v) { scale_ = v; }
  // The display's size in pixels; at a fractional scale not the frame times the scale,
  // whose points are rounded.
  int pixelWidth() const { return pixelW_; }
  int pixelHeight() const { return pixelH_; }
  void setPixelSize(int w, int h) {
    pixelW_ = w;
    pixelH_ = h;
  }

 private:
  uint32_t displayId_ = 0;
  double scale_ = 1;
  int pixelW_ = 0, pixelH_ = 0;
};

// A listed window with its title and owning application (empty when none).
class JVZibWindowInfo : public JVZibFramed {
 public:
  uint32_t windowId() const { return windowId_; }
  void setWindowId(uint32_t v) { windowId_ = v; }
  QString title() const { return title_; }
  void setTitle(const QString& v) { title_ = v; }
  QString app() const { return app_; }
  void setApp(const QString& v) { app_ = v; }

 private:
  uint32_t windowId_ = 0;
  QString title_;
  QString app_;
};

class JVZibBridge {
 public:
  JVZibBridge() = delete;

  using ListDone = std::function<void(QList<JVZibDisplay> displays, QList<JVZibWindowInfo> windows, QString err)>;
  // The captured image (null on failure) and the error text (empty on success).
  using CaptureDone = std::function<void(std::shared_ptr<JVZibImage> image, QString err)>;

  // Permissions. The request may show the desktop's own consent; `done`, when set, runs
  // once, later, with whether access is granted.
  static bool screenAccess();
  static void requestScreenAccess(std::function<void(bool granted)> done = nullptr);
  // What the desktop's capture can do: list windows, capture one window, honour the
  // pointer setting.
  static bool canListWindows();
  static bool canCaptureWindows();
  static bool cursorHonoured();
  // What stands between the program and the screen, for the guide's words: an X11 session
  // is needed, or (natively on Wayland) the desktop portal refused or is missing.
  enum class AccessHint { x11Session, portalRefused, noPortal };
  static AccessHint screenAccessHint();
  // Why no window can be picked for capture here (the sentence), empty where one can.
  static QString windowsUnavailable();
  // The synthetic test source stands in for the screen (test builds only).
  static bool synthActive();
  static int micAuthorization();  // 0 not decided, 1 granted, 2 denied
  // Only the completion of the latest request is kept; an earlier one then never runs.
  static void requestMic(std::function<void(bool granted)> done);

  // Displays and windows; the error text is empty on success.
  static void listWithDone(ListDone done);
  // One display or one window at native size, with the pointer when asked; the image
  // carries the display's scale.
  static void captureDisplay(uint32_t displayId, bool cursor, CaptureDone done);
  static void captureWindow(uint32_t windowId, bool cursor, CaptureDone done);
  // Sets up ahead what the first display capture needs (connections, shared memory).
  static void prepareCapture();
  // While the answer lives, the program's windows hidden for display captures stay off the
  // screen after the results; they come back once the last such answer is gone.
  static std::shared_ptr<void> holdHidden();
  // A part of the program on the screen that is no Qt window (the recording frame's surfaces
  // on Wayland): display captures hide it with the windows. `setShown(false)` hides it and
  // answers whether it was shown, `setShown(true)` shows it again. The key is for the removal.
  static int addOwnSurface(std::function<bool(bool)> setShown);
  static void removeOwnSurface(int key);
  // The part of the image inside (x, y, w, h), clipped to it, as a new object with the
  // source's scale and no marks; a rectangle wholly outside gives a 0 x 0 image.
  static std::shared_ptr<JVZibImage> crop(const std::shared_ptr<JVZibImage>& image, int x, int y, int w, int h);
  // The same cut made off the main thread (a screen's pixels take tens of milliseconds to
  // copy); `done` gets it (null for a null image) on the main thread, always after the call
  // has returned, unless `context` is gone by then.
  static void cropLater(const std::shared_ptr<JVZibImage>& image, int x, int y, int w, int h, QObject* context,
                        std::function<void(std::shared_ptr<JVZibImage>)> done);

  // The display id of a Qt screen and back; one mapping for the whole program.
  static uint32_t displayIdOf(const QScreen* screen);
  static QScreen* screenOf(uint32_t displayId);

  // The fixed-size capture box centred on (cx, cy), kept on a screenW x screenH screen.
  static QRectF fixedBox(int cx, int cy, int w, int h, int screenW, int screenH);

  // File names for now, in local time: a capture with the extension ("png" when null or
  // empty), a recording ending ".gif" when the extension is exactly "gif", else ".mp4".
  static QString shotName(const QString& ext = QString());
  static QString recName(const QString& ext = QString());
  // `dir`/`name` when nothing exists there, else "base (n).ext" with the smallest free n
  // from 2 up (past 9999 the count goes on): never the path of an existing entry.
  static QString uniquePath(const QString& dir, const QString& name);
  // The same, with `reserved` paths counted as taken (files still being written).
  static QString uniquePath(const QString& dir, const QString& name, const QStringList& reserved);

  static int clampDelay(int seconds);
  static QString clockText(int64_t ms);
  // "L=… R=…", the sound level of a recorded file's channels; empty without readable sound.
  static QString audioRms(const QString& path);
  // The first frame of the file's video at time zero, scaled down (never up) to fit `max`
  // with its proportions kept and the stream's display rotation applied. Null when the file
  // has no video that can be decoded.
  static QImage firstVideoFrame(const QString& path, QSize max);
  // A file-size limit makes writes fail (and the recorder and the savers say so) instead of
  // ending the process. Once, early in main().
  static void ignoreFileSizeSignal();

  // Whether the session is a Wayland one (where X11 grabs see nothing). Needs no application.
  static bool waylandSession();
  // System-wide keys held by the desktop (Wayland's GlobalShortcuts portal). `bound` runs
  // once with 0 and the ids the desktop gave a key, or with the portal's refusal (1), failure
  // (2) or absence (3); `pressed` runs with a key's id for each press until unbindGlobalKeys().
  // The token names the user's key set in the desktop: the same in every run.
  struct GlobalKey {
    QString id;
    QString description;
    QString trigger;  // "CTRL+SHIFT+A"
  };
  static void bindGlobalKeys(const QString& token, const QList<GlobalKey>& keys,
                             std::function<void(int code, QStringList global)> bound,
                             std::function<void(const QString& id)> pressed);
  static void unbindGlobalKeys();

  // Translation of a Korean source text; the key itself when no usable translation exists.
  static QString tr(const QString& key);
  static QString lang();
  static bool isRtl();
  static int missCount();
};
