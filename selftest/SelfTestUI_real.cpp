// The flow on the real screen: listing, display and window capture, a region on a real
// overlay and a five-second recording with system sound, with a report file.
#include <selftest/hooks/SelfTest.h>
#include "SelfTestUI.h"

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/Overlay.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <QDir>
#include <QSaveFile>

#include <cmath>

namespace SelfTestUI {

namespace {

// Ends each path of runReal that gets past the output folder: the totals go into the log, the log
// into real.txt, and the process exits with the code finishCode makes of expects. It does not
// return, so a caller's next lines run only when it was not called.
[[noreturn]] void closeReal(ZibWindowController* ctl, const QString& dir, int expects) {
  realLog += QStringLiteral("결과: 맥 Zib 실제 화면 통과 %1 \u00b7 실패 %2 (정본 %3)\n").arg(pass).arg(fail).arg(expects);
  QSaveFile f(QDir(dir).filePath(QStringLiteral("real.txt")));
  // QSaveFile writes to a temporary file and puts it in place on commit, so real.txt is not left
  // half written.
  if (f.open(QIODevice::WriteOnly)) {
    f.write(realLog.toUtf8());
    f.commit();
  }
  // exitNow runs no destructors, so a recording still going has to be stopped by hand here.
  if (ctl->recorder && ctl->recorder->running()) ctl->recStop();
  SelfTest::exitNow(finishCode(expects));
}

// Reads the number behind a two-character prefix, so a part such as x=0.25 gives 0.25. A missing
// or unreadable part gives 0.
double field(const QStringList& parts, int i) {
  if (i >= parts.size()) return 0;
  bool okNum = false;
  const double x = parts[i].mid(2).toDouble(&okNum);
  return okNum ? x : 0;
}

}  // namespace

void runReal(ZibWindowController* ctl) {
  if (!SelfTest::outDir) SelfTest::exitNow(6);
  const QString dir = *SelfTest::outDir;
  QDir().mkpath(dir);

  rok(!JVZibBridge::synthActive(), QStringLiteral("합성 원천이 아니다(진짜 ScreenCaptureKit)"));
  rok(JVZibBridge::screenAccess(), QStringLiteral("화면 기록 허가 = 켜짐"));

  QList<JVZibDisplay> displays;
  QList<JVZibWindowInfo> windows;
  bool listed = false;
  // The answer may come after this call returns, so the callback fills locals by reference and the
  // wait below lasts until listed is set or five seconds pass. A timeout leaves the lists empty
  // and fails the next check.
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> d, QList<JVZibWindowInfo> w, QString) {
    displays = std::move(d);
    windows = std::move(w);
    listed = true;
  });
  wait(5, [&] { return listed; });
  rok(!displays.isEmpty(), QStringLiteral("디스플레이 목록(SCShareableContent)"),
      QStringLiteral("%1 \u00b7 창 %2").arg(displays.size()).arg(windows.size()));
  if (displays.isEmpty()) closeReal(ctl, dir, 9);

  const JVZibDisplay d = displays.front();
  std::shared_ptr<JVZibImage> img;
  QString err;
  bool came = false;
  JVZibBridge::captureDisplay(d.displayId(), false, [&](std::shared_ptr<JVZibImage> i, QString e) {
    img = std::move(i);
    err = std::move(e);
    came = true;
  });
  wait(10, [&] { return came; });
  // The display's own pixels: at a fractional scale its frame's points are rounded, and the
  // points times the scale miss them (683 x 1.5 is not the 1024 pixels of the display).
  rok(img && img->width() == d.pixelWidth() && img->height() == d.pixelHeight(),
      QStringLiteral("디스플레이 한 장: 화소 = 점 × 배율"),
      QStringLiteral("%1×%2 vs %3×%4@%5 %6")
          .arg(img ? img->width() : 0)
          .arg(img ? img->height() : 0)
          .arg(num(d.w()), num(d.h()), num(d.scale()), err));
  const auto [spread, colours] = flatness(img);
  // A black or single-coloured picture can have the right size, so both the brightness spread and
  // the number of colours must pass their limits.
  rok(spread > 8 && colours > 50, QStringLiteral("찍힌 그림이 검정·한 색이 아니다(실제 화면 화소)"),
      QStringLiteral("밝기 편차 %1 \u00b7 색 %2").arg(static_cast<long long>(spread)).arg(colours));
  if (img) img->saveTo(QDir(dir).filePath(QStringLiteral("real-display.png")), 90, nullptr);

  if (windows.isEmpty()) {
    // Counts as a failed check instead of being skipped, so the total stays at 12 with or without
    // a window.
    rok(false, QStringLiteral("창 하나 — 다른 앱 창이 없다"));
  } else {
    const JVZibWindowInfo w = windows.front();
    std::shared_ptr<JVZibImage> wimg;
    bool wcame = false;
    JVZibBridge::captureWindow(w.windowId(), false, [&](std::shared_ptr<JVZibImage> i, QString) {
      wimg = std::move(i);
      wcame = true;
    });
    wait(10, [&] { return wcame; });
    rok(wimg && wimg->width() >= 1 && flatness(wimg).first > 2,
        QStringLiteral("창 하나(") + w.app() + QLatin1Char(')'),
        QStringLiteral("%1×%2").arg(wimg ? wimg->width() : 0).arg(wimg ? wimg->height() : 0));
    if (wimg) wimg->saveTo(QDir(dir).filePath(QStringLiteral("real-window.png")), 90, nullptr);
  }

  auto ov = overlayAfter([ctl] { ctl->capture(ZibKind::region(), false); });
  if (!ov || ov->views().empty() || !ov->views().front()) {
    rok(false, QStringLiteral("영역 덮개"));
  } else {
    OverlayView* view = ov->views().front();
    // Read while the overlay is up: once it ends, the view lets go of its image.
    const double bw = view->width();
    const double k = view->image && bw > 0 ? view->image->width() / bw : 0;
    // From (100, 100) to (500, 400) is 400 × 300 points; on a display with scale 1.5 the staged
    // picture must be 600 × 450 pixels.
    view->begin(QPointF(100, 100));
    view->end(QPointF(500, 400));
    wait(3, [ctl] { return ctl->stage && ctl->stage->img; });
    const auto staged = ctl->stage ? ctl->stage->img : nullptr;
    const int sw = staged ? staged->width() : 0;
    const int sh = staged ? staged->height() : 0;
    // 400 x 300 points are that many times the display's pixels per point, rounded; k, its
    // width in pixels over its rounded width in points, is a little off at fractional scales.
    const double s = view->display ? view->display->scale() : k;
    rok(staged && sw == std::llround(s * 400) && sh == std::llround(s * 300),
        QStringLiteral("영역: 진짜 화면 덮개에서 400×300 점"),
        QStringLiteral("%1×%2 k=%3").arg(sw).arg(sh).arg(num(k)));
  }

  ctl->showRecFrame();
  const QString path = QDir(dir).filePath(QStringLiteral("real.mp4"));
  QString startErr;
  // Goes straight to the recorder instead of through recToggle, so the file lands at a path known
  // here, which the probe and the sound levels below read.
  const bool started = ctl->recorder->startDisplay(d.displayId(), QRectF(100, 100, 640, 360), 0, 30, 1, true,
                                                   true, false, false, false, false, path, &startErr);
  rok(started, QStringLiteral("녹화 시작(SCStream + 시스템 소리)"), startErr);
  spin(5);
  // After a failed start nothing is stopped, and stopped stays false, so the file check fails too.
  const bool stopped = started && ctl->recorder->stop(nullptr);
  const QString line = ctl->recorder->probeLine(path, started, stopped);
  realLog += QStringLiteral("    ") + line + QLatin1Char('\n');
  bool durOk = false;
  bool framesOk = false;
  const double dur = v(QStringLiteral("dur"), line).toDouble(&durOk);
  const double frames = v(QStringLiteral("frames"), line).toDouble(&framesOk);
  // The recording runs for about five seconds: 4.4 leaves some slack, and 120 frames are 24 a
  // second, which a still screen has to reach as well.
  rok(stopped && v(QStringLiteral("h264"), line) == QLatin1String("1") &&
          v(QStringLiteral("aac"), line) == QLatin1String("1") && durOk && dur > 4.4 && framesOk && frames >= 120,
      QStringLiteral("녹화 파일: H.264+AAC · 길이 ≈5초 · 프레임 ≥120(정지 화면이어도)"),
      QStringLiteral("dur=%1 frames=%2 repeated=%3 in=%4 idle=%5 err=%6")
          .arg(v(QStringLiteral("dur"), line), v(QStringLiteral("frames"), line),
               v(QStringLiteral("repeated"), line), v(QStringLiteral("in"), line), v(QStringLiteral("idle"), line),
               v(QStringLiteral("err"), line)));
  rok(v(QStringLiteral("unknown"), line) == QLatin1String("0"), QStringLiteral("시스템 소리 형식을 읽었다(모름 0)"),
      QStringLiteral("audio=") + v(QStringLiteral("audio"), line));
  const QString rms = JVZibBridge::audioRms(path);
  realLog += QStringLiteral("    RMS ") + rms + QLatin1Char('\n');
  const QStringList parts = rms.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const double l = field(parts, 0);
  const double r = field(parts, 1);
  rok(l > 0.01, QStringLiteral("녹화에 시스템 소리가 담겼다(무음 아님)"), rms);
  // The left level must be more than four times the right: with 0.2 on the left, the right has to
  // stay below 0.05. This needs a sound playing in the left channel during the five seconds, and
  // nothing in this function starts one. When both levels are missing they read as 0, and both
  // sound checks fail.
  rok(4 * r < l, QStringLiteral("왼쪽만 울린 소리가 왼쪽에 담겼다(좌우가 안 바뀌고 안 섞임)"), rms);
  closeReal(ctl, dir, 12);
}

}  // namespace SelfTestUI
