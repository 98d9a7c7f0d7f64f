#include "wlrecsource.h"

#include "portal.h"
#include "portalcast.h"
#include "pwstream.h"
#include "wlcapture.h"

#include <localisation/jvi18n.h>

#include <libyuv/scale_argb.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zibmac {

namespace {

// The user shared another screen than the recorded one: what to do about it.
// The user stopped sharing from the desktop (or the desktop ended the cast): the sentence
// the recording's saved line ends with.
constexpr const char* kSharingEndedText = "데스크톱에서 화면 공유를 끝냈습니다";
constexpr const char* kOtherScreenText = "공유한 화면에 녹화 틀이 없습니다 — 다시 시작하고 녹화 틀이 있는 화면을 골라 주십시오.";

void OnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app) QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

std::unique_ptr<QSettings> Settings() {
  const std::string path = jvi18n::SettingsPath();
  if (path.empty()) return nullptr;
  return std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
}

}  // namespace

struct PortalSource::Impl {
  // From the main thread at construction.
  bool haveScreen = false;
  double sx = 0, sy = 0, sw = 0, sh = 0;  // the display, in logical points
  double dpr = 1;
  QString token;

  std::mutex m;
  std::condition_variable cv;
  bool cancelled = false;
  bool answered = false;
  portal::CastAnswer answer;
  std::shared_ptr<portal::CastSession> session;  // released on the main thread only

  // The recorded part of the stream, in stream pixels, and the recording's size.
  RecRect rect;  // in points from the display's corner; w 0: the whole display
  double relX = 0, relY = 0, relW = 0, relH = 0;  // the same in the stream's logical points
  double streamW = 0, streamH = 0;                 // the stream's logical size
  int outW = 0, outH = 0;

  PwStream stream;
  FramePtr latest;
  uint64_t seq = 0;
  bool ended = false;
  std::string endWhy;
  std::vector<FramePtr> pool;
  std::vector<uint8_t> scratch;

  std::thread ticker;
  std::atomic<bool> quit{false};
  int fps = 30;
  int64_t startMs = 0;
  PutFn put;
  IdleFn idle;
  FailFn fail;

  FramePtr NewFrame() {
    auto f = std::make_shared<Frame>();
    f->w = outW;
    f->h = outH;
    f->stride = size_t(outW) * 4;
    f->px.assign(f->stride * size_t(outH), 0);
    pool.push_back(f);
    return f;
  }

  // A frame of the recording's size that nobody else holds (not the latest, not one the
  // recorder still has).
  FramePtr FreeFrame() {
    for (FramePtr& f : pool)
      if (f.use_count() == 1) return f;
    return NewFrame();
  }

  // On PipeWire's thread: the recorded part of a picture into a frame of its own.
  void Take(const PwFrame& pf) {
    const double kx = pf.cropW / streamW, ky = pf.cropH / streamH;
    const int x = pf.cropX + int(std::lround(relX * kx)), y = pf.cropY + int(std::lround(relY * ky));
    const int w = std::min(int(std::lround(relW * kx)), pf.cropX + pf.cropW - x);
    const int h = std::min(int(std::lround(relH * ky)), pf.cropY + pf.cropH - y);
    if (w < 1 || h < 1) return;
    std::unique_lock<std::mutex> lk(m);
    FramePtr f = FreeFrame();
    lk.unlock();
    bool ok;
    if (w == outW && h == outH) {
      ok = PwStream::ToBgra(pf, x, y, w, h, f->px.data(), int(f->stride));
    } else {
      // The compositor's pixels and the recording's differ (a scaled output): resampled.
      scratch.resize(size_t(w) * size_t(h) * 4);
      ok = PwStream::ToBgra(pf, x, y, w, h, scratch.data(), w * 4) &&
           libyuv::ARGBScale(scratch.data(), w * 4, w, h, f->px.data(), int(f->stride), outW, outH,
                             libyuv::kFilterBilinear) == 0;
    }
    if (!ok) return;
    f->atUs = pf.atUs;
    lk.lock();
    latest = f;
    ++seq;
    cv.notify_all();
  }

  void End(const std::string& how) {
    std::string why = how;
    if (how == PwStream::kStopped) {
      const char* text = TRA(kSharingEndedText);
      why = text ? text : kSharingEndedText;
    }
    {
      std::lock_guard<std::mutex> lk(m);
      if (ended) return;
      ended = true;
      endWhy = why;
      cv.notify_all();
    }
    if (!quit.load() && fail) fail(why);
  }

  void Loop() {
    const int64_t periodUs = 1000000 / std::max(1, fps);
    const int64_t baseUs = startMs * 1000;
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lk(m);
      seen = seq;
    }
    for (int64_t i = 1; !quit.load();) {
      const int64_t due = baseUs + i * periodUs;
      std::this_thread::sleep_for(std::chrono::microseconds(std::max<int64_t>(0, due - RecNowUs())));
      if (quit.load()) break;
      FramePtr f;
      {
        std::lock_guard<std::mutex> lk(m);
        if (seq != seen) {
          seen = seq;
          f = latest;
        }
      }
      if (f) put(f);
      else idle(RecNowUs());
      i = std::max(i + 1, (RecNowUs() - baseUs) / periodUs);
    }
  }
};

PortalSource::PortalSource(const RecSource& src) : p_(std::make_shared<Impl>()) {
  if (QScreen* s = wayland::ScreenOf(src.display)) {
    const QRect g = s->geometry();
    p_->haveScreen = true;
    p_->sx = g.x();
    p_->sy = g.y();
    p_->sw = g.width();
    p_->sh = g.height();
    p_->dpr = s->devicePixelRatio();
  }
  if (auto settings = Settings()) p_->token = settings->value(QLatin1String(kTokenKey)).toString();
}

PortalSource::~PortalSource() { Stop(); }

bool PortalSource::Open(const RecSource& src, SourceSize& size, std::string& err) {
  auto p = p_;
  size.how = "sck-display";
  if (!p->haveScreen || src.window != 0) {
    err = "SCDisplay not found";
    return false;
  }
  p->rect = src.rect.w > 0 && src.rect.h > 0 ? src.rect : RecRect{0, 0, p->sw, p->sh};
  SetWaiting(SourceWait::UserChoice);
  const bool cursor = src.cursor;
  OnMain([p, cursor] {
    portal::CastCapabilities([p, cursor](uint32_t code, uint32_t, uint32_t modes) {
      portal::CastRequest req;
      req.types = portal::kMonitor;
      const uint32_t want = cursor ? portal::kCursorEmbedded : portal::kCursorHidden;
      if (code == portal::kOk && (modes & want)) req.cursorMode = want;
      req.persistMode = 2;
      req.restoreToken = p->token;
      portal::StartCast(req, [p](std::shared_ptr<portal::CastSession> session, portal::CastAnswer a) {
        // A refusal counts as for still captures: the guide and the next start ask again.
        wayland::NoteAnswer(a.code);
        // A token the user has revoked, or that was for another screen, is not asked again.
        if (auto settings = Settings()) {
          if (a.code == portal::kOk && !a.restoreToken.isEmpty())
            settings->setValue(QLatin1String(kTokenKey), a.restoreToken);
          else if (a.code != portal::kOk)
            settings->remove(QLatin1String(kTokenKey));
        }
        std::lock_guard<std::mutex> lk(p->m);
        p->answered = true;
        p->answer = std::move(a);
        p->session = std::move(session);
        p->cv.notify_all();
      });
    });
  });
  std::unique_lock<std::mutex> lk(p->m);
  p->cv.wait(lk, [&p] { return p->answered || p->cancelled; });
  if (!p->answered) {
    err = "startCapture cancelled";
    return false;
  }
  const portal::CastAnswer& a = p->answer;
  if (a.code != portal::kOk || a.streams.empty() || a.fd < 0) {
    err = a.code == portal::kRefused    ? kRefusedError
          : a.code == portal::kNoPortal ? kNoPortalError
                                        : "the screen cast did not start: " + a.detail;
    return false;
  }
  // The stream's place on the desktop, where the portal says it; else it is the display.
  const portal::CastStream& s = a.streams.front();
  const bool placed = s.w > 0 && s.h > 0;
  p->streamW = placed ? s.w : p->sw;
  p->streamH = placed ? s.h : p->sh;
  p->relX = p->rect.x + (placed ? p->sx - s.x : 0);
  p->relY = p->rect.y + (placed ? p->sy - s.y : 0);
  p->relW = p->rect.w;
  p->relH = p->rect.h;
  if (p->relX < 0 || p->relY < 0 || p->relX + p->relW > p->streamW + 0.5 || p->relY + p->relH > p->streamH + 0.5) {
    // The user shared another screen than the one the recording frame lies on: the next
    // start asks again.
    if (auto settings = Settings()) settings->remove(QLatin1String(kTokenKey));
    const char* text = TRA(kOtherScreenText);
    err = text ? text : kOtherScreenText;
    return false;
  }
  size.wPts = p->rect.w;
  size.hPts = p->rect.h;
  size.scale = p->dpr;
  return true;
}

bool PortalSource::Prepare(int w, int h, int64_t untilMs, std::string& err) {
  auto p = p_;
  p->outW = w;
  p->outH = h;
  SetWaiting(SourceWait::FirstFrame);
  int fd;
  uint32_t node;
  {
    std::lock_guard<std::mutex> lk(p->m);
    fd = std::exchange(p->answer.fd, -1);
    node = p->answer.streams.front().node;
    // Frames made before the clock starts, so that no allocation falls into the recording.
    p->pool.clear();
    for (int i = 0; i < 4; ++i) p->NewFrame();
  }
  std::weak_ptr<Impl> weak = p;
  if (!p->stream.Start(
          fd, node, 60,
          [weak](const PwFrame& f) {
            if (auto q = weak.lock()) q->Take(f);
          },
          [weak](const std::string& why) {
            if (auto q = weak.lock()) q->End(why);
          },
          err))
    return false;
  std::unique_lock<std::mutex> lk(p->m);
  const bool got = p->cv.wait_for(lk, std::chrono::milliseconds(std::max<int64_t>(0, untilMs - RecNowMs())),
                                  [&p] { return p->seq > 0 || p->ended || p->cancelled; });
  if (p->seq > 0) return true;
  err = p->ended ? p->endWhy : got ? "startCapture cancelled" : "no picture from the screen cast";
  return false;
}

bool PortalSource::Start(int fps, bool, int64_t startMs, int64_t, PutFn put, IdleFn idle, FailFn fail,
                         std::string& err) {
  auto p = p_;
  FramePtr first;
  {
    std::lock_guard<std::mutex> lk(p->m);
    if (p->ended || !p->latest) {
      err = p->ended ? p->endWhy : "startCapture";
      return false;
    }
    first = p->latest;
    p->fps = std::max(1, fps);
    p->startMs = startMs;
    p->put = std::move(put);
    p->idle = std::move(idle);
    p->fail = std::move(fail);
  }
  p->put(first);
  p->quit = false;
  p->ticker = std::thread([p] { p->Loop(); });
  SetWaiting(SourceWait::Nothing);
  return true;
}

void PortalSource::Stop(int) {
  auto p = p_;
  p->quit = true;
  if (p->ticker.joinable()) p->ticker.join();
  p->stream.Stop();
  std::shared_ptr<portal::CastSession> session;
  {
    std::lock_guard<std::mutex> lk(p->m);
    session = std::move(p->session);
    if (p->answer.fd >= 0) {
      ::close(p->answer.fd);
      p->answer.fd = -1;
    }
  }
  // Closing the session is a bus call: on the main thread.
  if (session) OnMain([session] {});
}

void PortalSource::Cancel() {
  std::lock_guard<std::mutex> lk(p_->m);
  p_->cancelled = true;
  p_->cv.notify_all();
}

}  // namespace zibmac
