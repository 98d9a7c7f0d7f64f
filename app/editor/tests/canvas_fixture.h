// A main window controller with its canvas fixed at 1040 x 600 points over a staged capture,
// and real Qt events sent to the canvas.
#pragma once

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>

#include <selftest/hooks/SelfTest.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWheelEvent>

#include <memory>

// Builds a controller around a plain one-colour image and drives its canvas as a user would, for
// tests that derive from the fixture. The staged shot and img share one image, so marks pushed
// through img appear on the canvas. Gestures take view points, which at() works out from image
// pixels, while the push helpers take image pixels directly. Events are delivered synchronously,
// and settle() is for work the canvas queues.
inline std::shared_ptr<JVZibImage> solidImage(int w, int h, double scale, uint8_t level = 255) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  img.px.assign(static_cast<size_t>(w) * h * 3, level);
  return JVZibImage::fromImage(std::move(img), scale);
}

class CanvasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks are cleared before the controller is built, so its constructor sees nothing left by an
    // earlier test.
    SelfTest::resetHooks();
    ctl = std::make_unique<ZibWindowController>();
    cv = ctl->canvas;
    // With a 600 x 400 image at scale 1 this puts the picture's corner at (220, 100), which the
    // paint tests rely on.
    cv->setFixedSize(1040, 600);
    stage(600, 400, 1);
  }
  void TearDown() override {
    ctl.reset();
    SelfTest::resetHooks();
  }

  void stage(int w, int h, double scale, uint8_t level = 255) {
    img = solidImage(w, h, scale, level);
    ctl->showStage(std::make_shared<Shot>(img, QStringLiteral("test")));
  }

  // The view point at the middle of an image pixel.
  QPointF at(double x, double y) const {
    const CanvasLayout l = cv->layoutRect();
    return QPointF(l.rect.left() + (x + 0.5) / l.k, l.rect.top() + (y + 0.5) / l.k);
  }

  void mouse(QEvent::Type type, QPointF p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // As in Qt's own events, a move names no button but still reports left as held, so moveTo() is
    // a drag and not a hover; a release reports none held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, cv->mapToGlobal(p), button, held, mods);
    QApplication::sendEvent(cv, &e);
  }
  void press(QPointF p, Qt::KeyboardModifiers mods = Qt::NoModifier) { mouse(QEvent::MouseButtonPress, p, mods); }
  void moveTo(QPointF p) { mouse(QEvent::MouseMove, p); }
  void release(QPointF p) { mouse(QEvent::MouseButtonRelease, p); }
  void click(QPointF p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    press(p, mods);
    release(p);
  }
  // A drag in `steps` moves from a to b.
  void dragPath(QPointF a, QPointF b, int steps = 8) {
    press(a);
    // From (0, 0) to (80, 0) in 8 steps the moves go to 10, 20 and on to 80, so the last one is
    // exactly at b.
    for (int i = 1; i <= steps; ++i) moveTo(a + (b - a) * i / steps);
    release(b);
  }

  // Answers whether the event was accepted.
  bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* to = nullptr, const QString& text = {}) {
    QKeyEvent e(QEvent::KeyPress, k, mods, text);
    // Qt offers an ignored key event to the parent widgets in turn, so an accept by one of them
    // counts too.
    QApplication::sendEvent(to ? to : cv, &e);
    return e.isAccepted();
  }
  void type(const QString& s) {
    ASSERT_TRUE(cv->textView);
    for (QChar c : s) {
      if (c == u'\n')
        key(Qt::Key_Return, Qt::NoModifier, cv->textView);
      else
        key(Qt::Key_A, Qt::NoModifier, cv->textView, QString(c));
    }
  }
  bool wheel(QPointF p, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(p, cv->mapToGlobal(p), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(cv, &e);
    return e.isAccepted();
  }
  // Runs queued work (the commit after Escape in the editor).
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // processEvents() does not carry out deleteLater() when no event loop is running, so those
    // deletions are sent by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  uint32_t pushRect(int x0, int y0, int x1, int y1, int r = 229, int g = 57, int b = 53) {
    EXPECT_TRUE(img->pushTool(rawValue(Tool::rect), r, g, b, 5, false, {x0, y0, x1, y1}, QString(), 24));
    return img->lastPushedId();
  }
  uint32_t pushText(int x, int y, const QString& text, int r = 229, int g = 57, int b = 53) {
    EXPECT_TRUE(img->pushTool(rawValue(Tool::text), r, g, b, 5, false, {x, y}, text, 24));
    return img->lastPushedId();
  }

  QImage render() {
    QImage out(cv->size(), QImage::Format_RGB32);
    cv->render(&out);
    return out;
  }

  std::unique_ptr<ZibWindowController> ctl;
  Canvas* cv = nullptr;
  std::shared_ptr<JVZibImage> img;
};
