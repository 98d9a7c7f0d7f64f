/*
 * Turns synthetic input and timed waits into counted check lines for the self-test flows. Results
 * meet in ok(), which raises `pass` or `fail` and prints; finish() makes the exit code from these
 * two totals. Mouse events are built in evV(), reached directly with view points or through ev()
 * with image pixels. They are delivered synchronously, so a flow can read the canvas's state right
 * after the call. Whatever is left to the event loop needs spin() or wait(), which run nested
 * loops, so other timers may fire inside them.
 */
#include "SelfTestUI.h"

#include <selftest/hooks/SelfTest.h>

#include <editor/Canvas.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/Overlay.h>

#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace SelfTestUI {

namespace {

void printLine(const QString& line) {
  const QByteArray u = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(u.constData(), 1, static_cast<size_t>(u.size()), stdout);
}

const QString kDash = QStringLiteral(" \u2014 ");

// Runs the event loop once for at most 20 ms.
void slice() {
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

Qt::Key qtKey(int code) {
  switch (code) {
    case kEscape: return Qt::Key_Escape;
    // Backspace and not Key_Delete: a flow that sends kDelete exercises the canvas's handling of
    // Backspace.
    case kDelete: return Qt::Key_Backspace;
    case kRight: return Qt::Key_Right;
    case kEqual: return Qt::Key_Equal;
    case kZero: return Qt::Key_0;
    default: return Qt::Key_unknown;
  }
}

// The event stays owned here, as sendEvent does not take it over. ev() and evV() return null
// without a canvas, so click() and mdrag() need no check of their own.
void send(Canvas* canvas, std::unique_ptr<QMouseEvent> e) {
  if (e) QCoreApplication::sendEvent(canvas, e.get());
}

}  // namespace

QString checkLine(bool passed, const QString& label, const QString& detail) {
  if (passed) return QStringLiteral("  ok   ") + label;
  QString s = QStringLiteral("  FAIL ") + label;
  if (!detail.isEmpty()) s += kDash + detail;
  return s;
}

void ok(bool passed, const QString& label, const QString& detail) {
  if (passed)
    ++pass;
  else
    ++fail;
  printLine(checkLine(passed, label, detail));
}

void rok(bool passed, const QString& label, const QString& detail) {
  ok(passed, label, detail);
  realLog += (passed ? QStringLiteral("  ok   ") : QStringLiteral("  FAIL ")) + label;
  if (!detail.isEmpty()) realLog += kDash + detail;
  realLog += QLatin1Char('\n');
}

QString closingLine(int expects) {
  return QStringLiteral("결과: 맥 Zib 창 흐름 통과 %1 \u00b7 실패 %2 (정본 %3)").arg(pass).arg(fail).arg(expects);
}

// Too few checks fail the run as well: with `expects` 22, 22 passes give 0, but 21 passes without
// a failure give 5. A check added to a flow therefore needs its expected count raised too.
int finishCode(int expects) { return pass == expects && fail == 0 ? 0 : 5; }

void finish(ZibWindowController* ctl, int expects) {
  printLine(closingLine(expects));
  // A recording still running is finished so that its file is whole.
  if (ctl && ctl->recorder && ctl->recorder->running()) ctl->recStop();
  SelfTest::exitNow(finishCode(expects));
}

void spin(double seconds) {
  // The time is looked at only between slices, so 0.2 becomes 200 ms plus up to one slice, or more
  // when a handler runs long.
  const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(seconds * 1000)));
  while (!deadline.hasExpired()) slice();
}

bool wait(double seconds, const std::function<bool()>& cond) {
  const QDeadlineTimer deadline(std::chrono::milliseconds(std::llround(seconds * 1000)));
  while (!deadline.hasExpired()) {
    if (cond()) return true;
    slice();
  }
  // One last look, as the condition may have come true during the final slice.
  return cond();
}

std::shared_ptr<Overlay> overlayAfter(const std::function<void()>& action) {
  // Without this an overlay from an earlier capture could end the wait at once. The result can
  // still be null after the 5 s, so callers must check it.
  SelfTest::lastOverlay.reset();
  action();
  wait(5, [] { return SelfTest::lastOverlay && Overlay::current; });
  return SelfTest::lastOverlay;
}

std::shared_ptr<JVZibImage> solidImage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(QColor::fromRgb(51, 102, 153));
  return JVZibImage::imageFromCGImage(img);
}

// The division rounds down, so the samples can exceed 20,000: 1920 x 1080 is 2,073,600 pixels,
// step 103 and 20,133 samples, while 39,999 pixels still get step 1 and are all read.
long long flatnessStep(long long n) { return n >= 20000 ? n / 20000 : 1; }

std::pair<double, int> flatness(const QImage& picture) {
  if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) return {0, 0};
  const QImage rgb = picture.format() == QImage::Format_RGB888
                         ? picture
                         : picture.convertToFormat(QImage::Format_RGB888);
  const long long w = rgb.width();
  const long long n = w * rgb.height();
  const long long step = flatnessStep(n);
  double sum = 0;
  double sq = 0;
  long long count = 0;
  std::unordered_set<uint32_t> colours;
  for (long long i = 0; i < n; i += step) {
    // `i` counts pixels row by row, but rows may be padded, so the row is looked up by itself: in
    // a picture 100 wide, i = 250 is row 2, column 50, byte 150.
    const uchar* px = rgb.constScanLine(static_cast<int>(i / w)) + (i % w) * 3;
    const double l = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    sum += l;
    sq += l * l;
    ++count;
    colours.insert(static_cast<uint32_t>(px[0]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[2]);
  }
  const double mean = count < 1 ? sum : sum / static_cast<double>(count);
  // Mean of the squares less the square of the mean. Rounding can push this slightly below zero
  // for a picture of one colour, hence the clamp before the root.
  const double var = sq / static_cast<double>(std::max<long long>(count, 1)) - mean * mean;
  return {std::sqrt(std::max(var, 0.0)), static_cast<int>(colours.size())};
}

std::pair<double, int> flatness(const std::shared_ptr<JVZibImage>& img) {
  if (!img) return {0, 0};
  return flatness(img->cgImage());
}

QPoint roundPt(double x, double y) {
  return QPoint(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)));
}

QPoint stepPt(QPoint a, QPoint b, int i, int n) {
  // Multiplying by a double keeps the fraction: from y 301 to 351 in 8 steps, step 1 is 307.25,
  // rounded to 307, and step 8 is exactly 351.
  return roundPt(a.x() + (b.x() - a.x()) * static_cast<double>(i) / n,
                 a.y() + (b.y() - a.y()) * static_cast<double>(i) / n);
}

void drag(Canvas* canvas, QPoint from, QPoint to, int steps) {
  if (!canvas || steps < 1) return;
  // Sets by hand what a stroke in progress needs, since no press is sent; this has to come before
  // the first move(). Calling move() and up() directly also skips whatever the canvas decides on a
  // press, such as picking a mark.
  canvas->drawing = true;
  canvas->drag = {QPointF(from)};
  canvas->preview.reset();
  for (int i = 1; i <= steps; ++i) canvas->move(QPointF(stepPt(from, to, i, steps)));
  canvas->up(QPointF(to));
}

std::unique_ptr<QMouseEvent> evV(Canvas* canvas, QEvent::Type type, QPointF v, Qt::KeyboardModifiers mods) {
  if (!canvas) return nullptr;
  Qt::MouseButton button = Qt::LeftButton;
  Qt::MouseButtons buttons = Qt::LeftButton;
  // Qt's convention: a move names no button but lists the held one, and a release names its button
  // but no longer lists it as held.
  if (type == QEvent::MouseMove) button = Qt::NoButton;
  if (type == QEvent::MouseButtonRelease) buttons = Qt::NoButton;
  const QWidget* win = canvas->window();
  const QPointF scene = win ? QPointF(canvas->mapTo(win, v)) : v;
  const QPointF global = canvas->mapToGlobal(v);
  auto e = std::make_unique<QMouseEvent>(type, v, scene, global, button, buttons, mods);
  e->setTimestamp(static_cast<quint64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count()));
  return e;
}

std::unique_ptr<QMouseEvent> ev(Canvas* canvas, QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods) {
  if (!canvas) return nullptr;
  // Half a pixel in, so that rounding on the way back cannot land on a neighbour: pixel (200, 301)
  // is sent from (200.5, 301.5).
  const QPointF v = canvas->toView(QRectF(p.x() + 0.5, p.y() + 0.5, 0, 0)).topLeft();
  return evV(canvas, type, v, mods);
}

void click(Canvas* canvas, QPoint p) {
  send(canvas, ev(canvas, QEvent::MouseButtonPress, p));
  send(canvas, ev(canvas, QEvent::MouseButtonRelease, p));
}

void clickV(Canvas* canvas, QPointF v) {
  send(canvas, evV(canvas, QEvent::MouseButtonPress, v));
  send(canvas, evV(canvas, QEvent::MouseButtonRelease, v));
}

void mdrag(Canvas* canvas, QPoint from, QPoint to, Qt::KeyboardModifiers mods) {
  send(canvas, ev(canvas, QEvent::MouseButtonPress, from, mods));
  // The eighth move already reaches `to`, so the release adds no distance of its own.
  for (int i = 1; i <= 8; ++i) send(canvas, ev(canvas, QEvent::MouseMove, stepPt(from, to, i, 8), mods));
  send(canvas, ev(canvas, QEvent::MouseButtonRelease, to, mods));
}

void key(Canvas* canvas, int code, const QString& chars, Qt::KeyboardModifiers mods) {
  if (!canvas) return;
  QKeyEvent e(QEvent::KeyPress, qtKey(code), mods, chars);
  QCoreApplication::sendEvent(canvas, &e);
}

bool keyEquivalent(Canvas* canvas, int code, const QString& chars, Qt::KeyboardModifiers mods) {
  if (!canvas) return false;
  QKeyEvent e(QEvent::KeyPress, qtKey(code), mods, chars);
  return canvas->performKeyEquivalent(&e);
}

void shot(QWidget* window, const QString& path) {
  if (!window) {
    // No check line is printed here, yet the raised count makes finishCode() give 5.
    ++fail;
    return;
  }
  const QPixmap pm = window->grab();
  if (pm.isNull()) {
    ++fail;
    return;
  }
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  if (!pm.save(&buf, "PNG") || png.isEmpty()) return;
  // Written whole or not at all; a failed write is only reported.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size() || !f.commit())
    std::fprintf(stderr, "selftest: could not write %s\n", path.toLocal8Bit().constData());
}

QString v(const QString& key, const QString& line) {
  // The equals sign belongs to the prefix, so key "op" finds 2 in "opx=7 op=2" and does not stop
  // at "opx". The first matching field wins.
  const QString prefix = key + QLatin1Char('=');
  for (const QString& field : line.split(QLatin1Char(' ')))
    if (field.startsWith(prefix)) return field.mid(prefix.size());
  return {};
}

QString num(double x) {
  // 50 prints as "50.0" and 1.25 as "1.25". Infinities, NaN and whole values from 1e15 up take the
  // general form below.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return QString::number(x, 'f', 1);
  return QString::number(x, 'g', 15);
}

}  // namespace SelfTestUI
