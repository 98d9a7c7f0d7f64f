// Shared pieces of the capture tests: one QGuiApplication per test process, running its
// event loop until a condition holds, solid windows of the test program itself, and the
// results of the asynchronous calls.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>

#include <gtest/gtest.h>
#include <support/wait.h>
#include <zibmac/capture.h>

inline QGuiApplication* TestApp() {
  static int argc = 1;
  static char name[] = "zib_capture_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000) { return zibtest::runUntil(done, ms); }

inline void RunFor(int ms) { zibtest::runFor(ms); }

// A window of this program, filled with one colour.
class SolidWindow : public QRasterWindow {
 public:
  explicit SolidWindow(QColor c) : colour_(c) { setFlags(Qt::Window | Qt::FramelessWindowHint); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(QPoint(0, 0), size()), colour_);
  }

 private:
  QColor colour_;
};

struct Listed {
  int calls = 0;
  bool onMain = false;
  std::vector<zibmac::DisplayInfo> displays;
  std::vector<zibmac::WindowInfo> windows;
  std::string err;
};

inline Listed ListNow() {
  Listed out;
  zibmac::List([&out](std::vector<zibmac::DisplayInfo> d, std::vector<zibmac::WindowInfo> w, std::string e) {
    ++out.calls;
    out.onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    out.displays = std::move(d);
    out.windows = std::move(w);
    out.err = std::move(e);
  });
  RunUntil([&out] { return out.calls > 0; });
  return out;
}

struct Captured {
  int calls = 0;
  bool onMain = false;
  bool ok = false;
  zibedit::Image image;
  double scale = 0;
  std::string err;
};

// Starts a capture with `start(callback)` and waits for its one result.
inline Captured CaptureNow(const std::function<void(zibmac::CaptureCallback)>& start, int* callsAtReturn = nullptr) {
  auto out = std::make_shared<Captured>();
  start([out](bool ok, zibedit::Image img, double scale, std::string err) {
    ++out->calls;
    out->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    out->ok = ok;
    out->image = std::move(img);
    out->scale = scale;
    out->err = std::move(err);
  });
  if (callsAtReturn) *callsAtReturn = out->calls;
  RunUntil([&out] { return out->calls > 0; }, 10000);
  RunFor(50);  // a second call would arrive now
  return *out;
}

// Starts a capture that must fail and checks its one result: after the call returned, on
// the main thread, without an image, with scale 1 and the error text `err`.
inline void ExpectFailsLater(const std::string& what, const std::function<void(zibmac::CaptureCallback)>& start,
                             const std::string& err) {
  int callsAtReturn = -1;
  Captured c = CaptureNow(start, &callsAtReturn);
  EXPECT_EQ(callsAtReturn, 0) << what;
  EXPECT_EQ(c.calls, 1) << what;
  EXPECT_TRUE(c.onMain) << what;
  EXPECT_FALSE(c.ok) << what;
  EXPECT_FALSE(c.image.Valid()) << what;
  EXPECT_EQ(c.scale, 1) << what;
  EXPECT_EQ(c.err, err) << what;
}

// Pixels of the area of an RGB image that are not the colour.
inline int CountOther(const zibedit::Image& img, int x0, int y0, int w, int h, int r, int g, int b) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint8_t* p = img.px.data() + (size_t(y) * size_t(img.w) + size_t(x)) * 3;
      n += !(p[0] == r && p[1] == g && p[2] == b);
    }
  return n;
}
