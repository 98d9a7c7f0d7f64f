#include "JVZibClipboard.h"

#include "JVZibMemory.h"
#include "JVZibWriter.h"

#include <zibmac/imagewrite.h>

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");

bool tiffWritable() {
  static const bool ok = QImageWriter::supportedImageFormats().contains("tiff");
  return ok;
}

// The bytes of one copy. The workers fill them; the main thread reads them.
struct Promise {
  std::mutex m;
  std::condition_variable cv;
  QByteArray png, tiff;
  bool pngDone = false;
  bool tiffDone = false;
  bool wantTiff = false;
  // Main thread only. The TIFF is made when someone first asks for it, from the picture
  // kept here until then: it shares the capture's pixels, where a TIFF made at once would
  // be a second full copy of them held for as long as the clipboard is ours.
  QImage picture;
  bool tiffStarted = false;
  std::atomic<bool> dropped{false};  // replaced on the clipboard: the rest is not needed
  // Main thread only.
  bool hasContext = false;
  QPointer<QObject> context;
  std::function<void()> failed;

  bool ready(const QString& mime) {
    std::lock_guard lock(m);
    if (mime == kPng) return pngDone;
    if (mime == kTiff) return !wantTiff || tiffDone;
    return pngDone && (!wantTiff || tiffDone);
  }
};

void startTiff(const std::shared_ptr<Promise>& p);

// The clipboard's data object for one copy: its formats are known at once, its bytes when
// the workers are done.
class PromisedImage : public QMimeData {
 public:
  explicit PromisedImage(std::shared_ptr<Promise> p) : p_(std::move(p)) {}
  // Qt deletes the object when the clipboard gets other content or another owner.
  ~PromisedImage() override {
    p_->dropped = true;
    p_->picture = QImage();
  }

  QStringList formats() const override {
    QStringList f{kPng};
    if (p_->wantTiff) f << kTiff;
    return f;
  }
  bool hasFormat(const QString& mime) const override { return formats().contains(mime); }
  const std::shared_ptr<Promise>& promise() const { return p_; }

 protected:
  // Reached before the bytes exist only by a reader in this process or by Qt's hand-over at
  // exit; X11 requests from outside wait in the filter below instead.
  QVariant retrieveData(const QString& mime, QMetaType) const override {
    std::unique_lock lock(p_->m);
    if (mime == kPng) {
      p_->cv.wait(lock, [this] { return p_->pngDone; });
      return p_->png;
    }
    if (mime == kTiff && p_->wantTiff) {
      lock.unlock();
      startTiff(p_);
      lock.lock();
      p_->cv.wait(lock, [this] { return p_->tiffDone; });
      return p_->tiff;
    }
    return {};
  }

 private:
  std::shared_ptr<Promise> p_;
};

QPointer<PromisedImage> g_current;

std::shared_ptr<Promise> currentPromise() { return g_current ? g_current->promise() : nullptr; }

// ---- X11: pastes that come too early wait here ----

// SelectionRequest events for the clipboard whose bytes are not made yet are kept from Qt's
// clipboard and sent to Qt again, through the X server, once the bytes exist. Qt then
// answers them as any other request, with the incremental transfer for large data.
class EarlyPastes : public QAbstractNativeEventFilter {
 public:
  static EarlyPastes* install() {
    if (!qGuiApp) return nullptr;
    static EarlyPastes* self = [] () -> EarlyPastes* {
      if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
      auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
      xcb_connection_t* c = x11 ? x11->connection() : nullptr;
      if (!c) return nullptr;
      auto* f = new EarlyPastes(c);
      QCoreApplication::instance()->installNativeEventFilter(f);
      return f;
    }();
    return self;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const auto* req = static_cast<const xcb_selection_request_event_t*>(message);
    if (req->selection != clipboard_ || !mustWait(req->target)) return false;
    held_.push_back(*req);
    return true;
  }

  int held() const { return static_cast<int>(held_.size()); }

  // Hands every held request whose bytes now exist (or whose copy is gone) back to Qt.
  void release() {
    std::vector<xcb_selection_request_event_t> keep;
    bool sent = false;
    for (const xcb_selection_request_event_t& req : held_) {
      if (mustWait(req.target)) {
        keep.push_back(req);
        continue;
      }
      // The server sends a full 32-byte event; the struct is shorter.
      char buf[32] = {};
      std::memcpy(buf, &req, sizeof req);
      // No event mask: delivered to the window's maker, Qt, as if the requestor had asked now.
      xcb_send_event(c_, 0, req.owner, XCB_EVENT_MASK_NO_EVENT, buf);
      sent = true;
    }
    held_.swap(keep);
    if (sent) xcb_flush(c_);
  }

 private:
  explicit EarlyPastes(xcb_connection_t* c) : c_(c) {
    clipboard_ = intern("CLIPBOARD");
    png_ = intern("image/png");
    tiff_ = intern("image/tiff");
    multiple_ = intern("MULTIPLE");
  }

  xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  bool mustWait(xcb_atom_t target) const {
    const std::shared_ptr<Promise> p = currentPromise();
    if (!p) return false;
    if (target == png_) return !p->ready(kPng);
    if (target == tiff_) {
      if (p->ready(kTiff)) return false;
      startTiff(p);
      return true;
    }
    // Qt answers each pair of a MULTIPLE request at once; the pairs are not looked into,
    // so the TIFF is made in case it is among them.
    if (target == multiple_) {
      if (p->ready(QString())) return false;
      startTiff(p);
      return true;
    }
    return false;
  }

  xcb_connection_t* c_;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE, png_ = XCB_ATOM_NONE, tiff_ = XCB_ATOM_NONE, multiple_ = XCB_ATOM_NONE;
  std::vector<xcb_selection_request_event_t> held_;
};

void releaseHeld() {
  if (EarlyPastes* f = EarlyPastes::install()) f->release();
}

// Main thread, after a worker has finished one part of `p`.
void partDone(const std::shared_ptr<Promise>& p) {
  bool failed;
  {
    std::lock_guard lock(p->m);
    failed = p->pngDone && p->png.isEmpty();
  }
  if (failed && p == currentPromise()) {
    QGuiApplication::clipboard()->clear();
    if (p->failed && (p->context || !p->hasContext)) p->failed();
  }
  releaseHeld();
  // The encoder's working buffers are gone.
  JVZibMemory::returnFreedSoon();
}

void finish(const std::shared_ptr<Promise>& p, bool png, QByteArray bytes) {
  {
    std::lock_guard lock(p->m);
    (png ? p->png : p->tiff) = std::move(bytes);
    (png ? p->pngDone : p->tiffDone) = true;
  }
  p->cv.notify_all();
  QMetaObject::invokeMethod(QCoreApplication::instance(), [p] { partDone(p); }, Qt::QueuedConnection);
}

QByteArray pngOf(const QImage& rows) {
  const std::vector<uint8_t> png = zibmac::PngBytes(
      zibmac::RgbRows{rows.constBits(), rows.width(), rows.height(), static_cast<int>(rows.bytesPerLine())});
  return QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
}

QByteArray tiffOf(const QImage& rows) {
  QByteArray tiff;
  QBuffer buf(&tiff);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "tiff");
  if (!writer.write(rows)) return {};
  return tiff;
}

// Main thread: the TIFF's encoder starts, once.
void startTiff(const std::shared_ptr<Promise>& p) {
  if (!p->wantTiff || p->tiffStarted) return;
  p->tiffStarted = true;
  QImage picture = std::move(p->picture);
  p->picture = QImage();
  JVZibWriter::run([p, picture] {
    finish(p, false, p->dropped ? QByteArray() : tiffOf(JVZibWriter::rgbRows(picture)));
  });
}

}  // namespace

namespace JVZibClipboard {

bool copyImage(const QImage& image, QObject* context, std::function<void()> failed) {
  // The encoder keeps its sizes in int.
  if (image.isNull() || (static_cast<int64_t>(image.width()) * 3 + 1) * image.height() >= INT_MAX / 2) return false;
  EarlyPastes::install();
  auto p = std::make_shared<Promise>();
  p->wantTiff = tiffWritable();
  p->hasContext = context != nullptr;
  p->context = context;
  p->failed = std::move(failed);
  if (const std::shared_ptr<Promise> old = currentPromise()) {
    old->dropped = true;
    old->picture = QImage();
  }
  auto* data = new PromisedImage(p);
  g_current = data;
  // Requests held for this copy are handed on once Qt has let go of it.
  QObject::connect(data, &QObject::destroyed, QCoreApplication::instance(),
                   [] { QTimer::singleShot(0, QCoreApplication::instance(), [] { releaseHeld(); }); });
  QGuiApplication::clipboard()->setMimeData(data);

  if (p->wantTiff) p->picture = image;
  JVZibWriter::run([p, image] {
    finish(p, true, p->dropped ? QByteArray() : pngOf(JVZibWriter::rgbRows(image)));
  });
  return QGuiApplication::clipboard()->ownsClipboard();
}

bool busy() {
  const std::shared_ptr<Promise> p = currentPromise();
  return p && (!p->ready(kPng) || (p->tiffStarted && !p->ready(kTiff)));
}

int heldPastes() {
  EarlyPastes* f = EarlyPastes::install();
  return f ? f->held() : 0;
}

}  // namespace JVZibClipboard
