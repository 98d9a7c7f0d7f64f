/*
 * Passes calls from the Qt side on to the capture, key, microphone, naming and translation
 * functions of the core, and turns their results into Qt types. Text crosses as UTF-8 through Utf8
 * and FromCore, and captured pictures become shared JVZibImage objects in ToImage. Slow answers
 * arrive through callbacks; cropLater cuts on a worker and delivers through the event loop of the
 * application object. The only state kept here is the callback of a pending microphone request.
 */
#include "JVZibBridge.h"

#include "JVZibImage.h"
#include "JVZibWriter.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringDecoder>

#include <zibedit/image.h>

#include <localisation/jvi18n.h>
#include <zibcore/capture.h>
#include <zibcore/names.h>
#include <zibmac/capture.h>
#include <zibmac/globalkeys.h>
#include <zibmac/wlcapture.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>
#include <zibmac/synth.h>
#include <zibmac/videoframe.h>
#include <zibrec_core/arith.h>

namespace {

// Core texts are UTF-8; one that is not becomes the empty string rather than a guess.
bool DecodeUtf8(const char* s, size_t n, QString& out) {
  // Stateless makes a sequence cut off at the end an error instead of keeping it for a next call,
  // and ConvertInitialBom keeps a leading byte order mark as a character. The decoding runs when
  // the result is assigned to out, so hasError has to be asked after that. On failure out may hold
  // replacement characters, so callers must look at the return value.
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  out = dec.decode(QByteArrayView(s, qsizetype(n)));
  return !dec.hasError();
}

QString FromCore(const std::string& s) {
  QString out;
  return DecodeUtf8(s.data(), s.size(), out) ? out : QString();
}

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

std::tm LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Something is at the path, a dangling link included: writing there would follow it.
bool Taken(const std::string& path) {
  // Any failure of lstat counts as free, not just a missing entry. That lets the loop in
  // uniquePath end even when the folder can't be reached.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Adapts a bridge callback to the core's. A failed capture arrives as a null image with the error
// text, and an empty done drops the result.
zibmac::CaptureCallback ToImage(JVZibBridge::CaptureDone done) {
  return [done = std::move(done)](bool ok, zibedit::Image img, double scale, std::string err) {
    if (!done) return;
    done(ok ? JVZibImage::fromImage(std::move(img), scale) : nullptr, FromCore(err));
  };
}

// RequestMic is given a plain function, which can't carry a std::function, so the callback waits
// here. There is room for one request at a time.
std::function<void(bool)> g_micDone;

void MicCb(bool granted, void*) {
  // Taken out and cleared before the call, so that a callback which asks for the microphone again
  // doesn't have its new entry wiped. The explicit null is needed because a moved-from
  // std::function has no specified content.
  auto done = std::move(g_micDone);
  g_micDone = nullptr;
  if (done) done(granted);
}

}  // namespace

bool JVZibBridge::screenAccess() { return zibmac::ScreenAccess() == 0; }

// LastProblem is asked only in a Wayland session. There, everything other than kNoPortal is
// reported as portalRefused.
JVZibBridge::AccessHint JVZibBridge::screenAccessHint() {
  if (!zibmac::wayland::Active()) return AccessHint::x11Session;
  return zibmac::wayland::LastProblem() == zibmac::wayland::Access::kNoPortal ? AccessHint::noPortal
                                                                              : AccessHint::portalRefused;
}

QString JVZibBridge::windowsUnavailable() {
  return zibmac::wayland::Active() ? QString::fromStdString(zibmac::wayland::WindowsUnavailableText()) : QString();
}

bool JVZibBridge::waylandSession() { return zibmac::WaylandSession(); }

void JVZibBridge::bindGlobalKeys(const QString& token, const QList<GlobalKey>& keys,
                                 std::function<void(int code, QStringList global)> bound,
                                 std::function<void(const QString& id)> pressed) {
  std::vector<zibmac::GlobalKey> list;
  for (const GlobalKey& k : keys) list.push_back({k.id, k.description, k.trigger});
  zibmac::BindGlobalKeys(
      token, std::move(list),
      [bound = std::move(bound)](uint32_t code, QStringList global) {
        // bound may be empty, in which case the answer is dropped; pressed is handed on as it is.
        if (bound) bound(int(code), std::move(global));
      },
      std::move(pressed));
}

void JVZibBridge::unbindGlobalKeys() { zibmac::UnbindGlobalKeys(); }

void JVZibBridge::requestScreenAccess(std::function<void(bool granted)> done) {
  zibmac::RequestScreenAccess(std::move(done));
}

bool JVZibBridge::canListWindows() { return zibmac::Caps().listsWindows; }

bool JVZibBridge::canCaptureWindows() { return zibmac::Caps().capturesWindows; }

bool JVZibBridge::cursorHonoured() { return zibmac::Caps().cursorHonoured; }

bool JVZibBridge::synthActive() { return zibmac::SynthActive(); }

int JVZibBridge::micAuthorization() { return zibmac::MicAuthorization(); }

void JVZibBridge::requestMic(std::function<void(bool granted)> done) {
  // Stored before the request, so that an answer given during the call itself already finds it.
  g_micDone = std::move(done);
  zibmac::RequestMic(&MicCb, nullptr);
}

// Copies the core's lists into Qt values. A title or application name that is not valid UTF-8
// becomes empty, but its window stays in the list.
void JVZibBridge::listWithDone(ListDone done) {
  zibmac::List([done = std::move(done)](std::vector<zibmac::DisplayInfo> ds, std::vector<zibmac::WindowInfo> ws,
                                        std::string err) {
    QList<JVZibDisplay> displays;
    for (const auto& d : ds) {
      JVZibDisplay o;
      o.setDisplayId(d.id);
      o.setFrame(d.x, d.y, d.w, d.h);
      o.setScale(d.scale);
      o.setPixelSize(d.pixelW, d.pixelH);
      displays.append(o);
    }
    QList<JVZibWindowInfo> windows;
    for (const auto& w : ws) {
      JVZibWindowInfo o;
      o.setWindowId(w.id);
      o.setFrame(w.x, w.y, w.w, w.h);
      o.setTitle(FromCore(w.title));
      o.setApp(FromCore(w.app));
      windows.append(o);
    }
    if (done) done(displays, windows, FromCore(err));
  });
}

void JVZibBridge::captureDisplay(uint32_t displayId, bool cursor, CaptureDone done) {
  zibmac::CaptureDisplay(displayId, cursor, ToImage(std::move(done)));
}

void JVZibBridge::captureWindow(uint32_t windowId, bool cursor, CaptureDone done) {
  zibmac::CaptureWindow(windowId, cursor, ToImage(std::move(done)));
}

void JVZibBridge::prepareCapture() { zibmac::PrepareCapture(); }

std::shared_ptr<void> JVZibBridge::holdHidden() { return zibmac::HoldHidden(); }

int JVZibBridge::addOwnSurface(std::function<bool(bool)> setShown) {
  return zibmac::wayland::AddOwnSurface(std::move(setShown));
}

void JVZibBridge::removeOwnSurface(int key) { zibmac::wayland::RemoveOwnSurface(key); }

namespace {

// The part of `src` inside (x, y, w, h), clipped to it. The whole picture is not copied:
// that cut shares its pixels with the source.
zibedit::Image CutOf(const zibedit::Image& src, int x, int y, int w, int h) {
  const zibcore::Rect r = zibcore::ClampTo({x, y, w, h}, {0, 0, src.w, src.h});
  // Valid keeps an empty source out of this shortcut, since its zero size could match a zero
  // rectangle.
  if (src.Valid() && r.x == 0 && r.y == 0 && r.w == src.w && r.h == src.h) return src;
  // CropTo takes edges, not a size: x 10, y 20, w 30, h 40 becomes {10, 20, 40, 60}.
  return zibedit::CropTo(src, {r.x, r.y, r.x + r.w, r.y + r.h});
}

}  // namespace

// Cuts on the calling thread; the result keeps the scale of its source.
std::shared_ptr<JVZibImage> JVZibBridge::crop(const std::shared_ptr<JVZibImage>& image, int x, int y, int w, int h) {
  if (!image) return nullptr;
  return JVZibImage::fromImage(CutOf(image->image(), x, y, w, h), image->scale());
}

// done is called from the event loop and not before this function returns, with null when there is
// no image. It must not be empty. If context is destroyed in the meantime, the result is dropped.
void JVZibBridge::cropLater(const std::shared_ptr<JVZibImage>& image, int x, int y, int w, int h, QObject* context,
                            std::function<void(std::shared_ptr<JVZibImage>)> done) {
  QPointer<QObject> guard(context);
  // A null QPointer alone could mean either that no context was given or that it has died; this
  // flag tells the two apart.
  const bool guarded = context != nullptr;
  auto deliver = [guard, guarded, done = std::move(done)](std::shared_ptr<JVZibImage> cut) {
    if (!guarded || guard) done(std::move(cut));
  };
  if (!image) {
    // Queued even though the answer is already known, so callers see the same order of events as
    // with a real cut.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [deliver] { deliver(nullptr); }, Qt::QueuedConnection);
    return;
  }
  // The worker reads a copy of the pixels of its own (shared, so nothing is copied here)
  // and never touches the image object, which belongs to the main thread.
  const zibedit::Image src = image->image();
  const double scale = image->scale();
  JVZibWriter::run([src, x, y, w, h, scale, deliver = std::move(deliver)] {
    // Held by pointer because the captures of the inner lambda are const: an Image captured by
    // value could not be moved out of it, only copied.
    auto cut = std::make_shared<zibedit::Image>(CutOf(src, x, y, w, h));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [cut, scale, deliver] { deliver(JVZibImage::fromImage(std::move(*cut), scale)); },
        Qt::QueuedConnection);
  });
}

uint32_t JVZibBridge::displayIdOf(const QScreen* screen) { return zibmac::DisplayIdOf(screen); }

QScreen* JVZibBridge::screenOf(uint32_t displayId) { return zibmac::ScreenOf(displayId); }

QRectF JVZibBridge::fixedBox(int cx, int cy, int w, int h, int screenW, int screenH) {
  // The screen is passed with its corner at 0,0, so cx and cy count from that corner and not from
  // the desktop's.
  zibcore::Rect r = zibcore::FixedBox(cx, cy, w, h, {0, 0, screenW, screenH});
  return QRectF(r.x, r.y, r.w, r.h);
}

QString JVZibBridge::shotName(const QString& ext) {
  std::tm t = LocalNow();
  std::string e = ext.isEmpty() ? std::string("png") : Utf8(ext);
  // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  return FromCore(zibcore::ShotName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, e));
}

QString JVZibBridge::recName(const QString& ext) {
  std::tm t = LocalNow();
  std::string name = zibrec_core::RecName(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1);
  // Replaces the last three characters, which relies on a three-letter extension: "a.mp4" becomes
  // "a.gif". Any other ext leaves the name as RecName made it.
  if (ext == QLatin1String("gif") && name.size() >= 3) name = name.substr(0, name.size() - 3) + "gif";
  return FromCore(name);
}

QString JVZibBridge::uniquePath(const QString& dir, const QString& name) { return uniquePath(dir, name, {}); }

// Nothing is created here, so two calls in a row can give the same path. A caller that has handed
// out paths without writing them yet passes them in reserved, in the form JoinPath gives.
QString JVZibBridge::uniquePath(const QString& dir, const QString& name, const QStringList& reserved) {
  const std::string d = Utf8(dir), n = Utf8(name);
  const size_t dot = n.rfind('.');
  const std::string stem = dot == std::string::npos ? n : n.substr(0, dot);
  // Every entry of the folder that could be a candidate counts as taken.
  std::vector<std::string> existing;
  std::error_code ec;
  // The error_code overloads keep an unreadable folder from throwing; the loop then ends with what
  // it has so far. An empty dir is listed as ".", yet entries are joined to the empty d so that
  // they compare equal to the candidates.
  for (std::filesystem::directory_iterator it(d.empty() ? "." : d, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // A prefix test collects more than needed: for "shot.png" it takes everything beginning with
    // "shot", numbered copies included.
    if (entry.compare(0, stem.size(), stem) == 0) existing.push_back(zibcore::JoinPath(d, entry));
  }
  for (const QString& r : reserved) existing.push_back(Utf8(r));
  // A folder that can't be listed still answers lstat: whatever is found there joins the list.
  for (;;) {
    std::string path = zibcore::UniquePath(d, n, existing);
    if (!Taken(path)) return FromCore(path);
    // The rejected path joins the list so that UniquePath offers another one in the next round;
    // the loop ends only because of that.
    existing.push_back(path);
  }
}

QString JVZibBridge::audioRms(const QString& path) { return FromCore(zibmac::AudioRms(Utf8(path))); }

QImage JVZibBridge::firstVideoFrame(const QString& path, QSize max) { return zibmac::FirstVideoFrame(path, max); }

void JVZibBridge::ignoreFileSizeSignal() { zibmac::IgnoreFileSizeSignal(); }

int JVZibBridge::clampDelay(int seconds) { return zibcore::ClampDelay(seconds); }

QString JVZibBridge::clockText(int64_t ms) { return FromCore(zibrec_core::ClockText(ms)); }

QString JVZibBridge::tr(const QString& key) {
  // Kept in a variable so that t stays valid even if TRA returns the pointer it was given.
  const std::string k = Utf8(key);
  const char* t = TRA(k.c_str());
  QString out;
  // A translation that is null or not valid UTF-8 falls back to the key, so the user sees the
  // source text rather than an empty label.
  if (t && DecodeUtf8(t, std::strlen(t), out)) return out;
  return key;
}

QString JVZibBridge::lang() {
  const char* code = jvi18n::Lang();
  return FromCore(code ? code : "");
}

bool JVZibBridge::isRtl() { return jvi18n::IsRtl(); }

int JVZibBridge::missCount() { return jvi18n::MissCount(); }
