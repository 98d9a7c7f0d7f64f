// The program's own windows in a capture test: the main window, a pin and the capture list
// put where the test wants them, the displays as they look without any of them, and the
// pixels of a capture that differ from that.
#pragma once

#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <shell/windows/ListPanel.h>
#include <shell/windows/Pin.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <zibmac/capture.h>
#include <zibmac/xgrab.h>

#include <QImage>
#include <QList>
#include <QWindow>

#include <support/xtest_input.h>

#include <functional>
#include <memory>
#include <string>

namespace ownwin {

inline bool runUntil(const std::function<bool()>& done, int ms = 8000) { return XTestInput::runUntil(done, ms); }
inline void settle(int ms) { XTestInput::settle(ms); }

inline bool exposed(QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

// Every display listed now and its picture through the capture path (a null image where that
// failed), in list order.
// The displays listed now.
inline QList<JVZibDisplay> listDisplays() {
  QList<JVZibDisplay> displays;
  bool listed = false;
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> d, QList<JVZibWindowInfo>, QString) {
    displays = d;
    listed = true;
  });
  runUntil([&] { return listed; });
  return displays;
}

inline QList<std::pair<JVZibDisplay, QImage>> grabDisplays() {
  QList<std::pair<JVZibDisplay, QImage>> out;
  for (const JVZibDisplay& d : listDisplays()) {
    std::shared_ptr<JVZibImage> img;
    bool done = false;
    JVZibBridge::captureDisplay(d.displayId(), false, [&](std::shared_ptr<JVZibImage> i, QString) {
      img = std::move(i);
      done = true;
    });
    runUntil([&] { return done; });
    out.push_back({d, img ? img->cgImage().convertToFormat(QImage::Format_RGB32) : QImage()});
  }
  return out;
}

// What a display shows right now, our windows included: the screen read back as it is.
inline QImage rawScreen(const JVZibDisplay& d) {
  zibmac::XGrab grab;
  std::string err;
  const zibmac::XRect r{int(d.x()), int(d.y()), int(d.w()), int(d.h())};
  uint8_t* px = grab.Ok() ? grab.Grab(r, err) : nullptr;
  zibedit::Image img;
  if (!px || !zibmac::FromCG(px, r.w, r.h, size_t(r.w) * 4, img)) return QImage();
  return QImage(img.px.data(), img.w, img.h, img.w * 3, QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
}

// Pixels that differ between two pictures of one display (all of them when the sizes do).
inline long differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return long(a.width()) * a.height() + 1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  long n = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) n += qRgb(qRed(p[col]), qGreen(p[col]), qBlue(p[col])) !=
                                                   qRgb(qRed(q[col]), qGreen(q[col]), qBlue(q[col]));
  }
  return n;
}

// Shows the main window over `main`, a pin of a 240 x 160 picture at `pin` and the capture
// list over `list` (screen points) and waits until all three are on the screen.
inline bool showThree(ZibWindowController& c, const QRect& main, const QPoint& pin, const QRect& list) {
  c.setGeometry(main);
  c.show();
  QImage pic(240, 160, QImage::Format_RGB32);
  pic.fill(QColor(255, 0, 255));
  Pin::open(JVZibImage::imageFromCGImage(pic));
  if (Pin::all.isEmpty()) return false;
  Pin::all.last()->move(pin);
  ListPanel::shared().show(&c);
  QWidget* panel = ListPanel::shared().panel();
  panel->setGeometry(list);
  const bool up = runUntil([&] { return exposed(&c) && exposed(Pin::all.last()) && exposed(panel); });
  settle(300);  // placed and painted
  return up;
}

inline void closeThree(ZibWindowController& c) {
  Pin::closeAll();
  if (QWidget* panel = ListPanel::shared().panel()) panel->hide();
  c.hide();
  settle(200);
}

}  // namespace ownwin
