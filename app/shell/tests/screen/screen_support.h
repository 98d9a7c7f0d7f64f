// Shared pieces of the shell's screen tests: frozen images, the real screen frozen through
// the bridge, screen pixels read back, and a recorder of overlay completions.
#pragma once

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>
#include <shell/windows/Overlay.h>

#include <memory>
#include <optional>
#include <vector>

#include <support/xtest_input.h>

// A w x h image whose pixel (x, y) is (x mod 256, y mod 256, 128 + (x / 256) mod 128): every
// place can be told from its neighbours and from the dimmed copy of itself.
inline std::shared_ptr<JVZibImage> PatternImage(int w, int h, double scale = 1) {
  zibedit::Image im;
  im.w = w;
  im.h = h;
  im.px.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &im.px[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(x % 256);
      p[1] = uint8_t(y % 256);
      p[2] = uint8_t(128 + (x / 256) % 128);
    }
  return JVZibImage::fromImage(std::move(im), scale);
}

inline QRgb PatternAt(int x, int y) { return qRgb(x % 256, y % 256, 128 + (x / 256) % 128); }

// The listed displays of the test server.
inline QList<JVZibDisplay> ListedDisplays(QList<JVZibWindowInfo>* windows = nullptr) {
  bool done = false;
  QList<JVZibDisplay> out;
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> d, QList<JVZibWindowInfo> w, QString) {
    out = d;
    if (windows) *windows = w;
    done = true;
  });
  XTestInput::runUntil([&] { return done; });
  return out;
}

// Every listed display with its real frozen capture, as the capture flow hands them over.
inline QList<Overlay::Frozen> FreezeScreens(QList<JVZibWindowInfo>* windows = nullptr) {
  QList<Overlay::Frozen> out;
  for (const JVZibDisplay& d : ListedDisplays(windows)) {
    std::shared_ptr<JVZibImage> img;
    bool done = false;
    JVZibBridge::captureDisplay(d.displayId(), false, [&](std::shared_ptr<JVZibImage> i, QString) {
      img = i;
      done = true;
    });
    XTestInput::runUntil([&] { return done; }, 8000);
    if (img) out.append({d, img});
  }
  return out;
}

// Pixels of the screen as the X server shows them now (the root window, own windows included).
inline QImage ScreenPixels(QScreen* s = nullptr) {
  if (!s) s = QGuiApplication::primaryScreen();
  QCoreApplication::processEvents();
  return s->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Each completion of an overlay, in order.
struct Completions {
  std::vector<std::optional<Overlay::Result>> got;
  Overlay::Done done() {
    return [this](std::optional<Overlay::Result> r) { got.push_back(r); };
  }
};

inline ::testing::AssertionResult Near(QRgb a, QRgb b, int tol = 3) {
  if (std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
      std::abs(qBlue(a) - qBlue(b)) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "0x" << (a & 0xffffff) << " vs 0x" << (b & 0xffffff);
}

// A colour as it shows under the overlay's dimming (black at 0.35 over it).
inline QRgb Dimmed(QRgb c) {
  return qRgb(int(qRed(c) * 0.65 + 0.5), int(qGreen(c) * 0.65 + 0.5), int(qBlue(c) * 0.65 + 0.5));
}
