// The inline text editor driven like a user drives it: a main window with its menus on the
// test screen, real pointer and key events through the X server to whatever has the focus,
// and what the screen shows read back.
#pragma once

#include "../commands_test_support.h"

#include <support/xtest_input.h>

#include <editor/Canvas.h>
#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <shell/MainMenu.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTextEdit>

#include <cmath>
#include <memory>

namespace edtest {

constexpr uint32_t kCtrl = 0xffe3, kShift = 0xffe1, kReturn = 0xff0d, kEscape = 0xff1b, kEnd = 0xff57;

// Where in an image of screen pixels a colour shows: how many pixels come close to it and
// the rows they span.
struct Ink {
  int count = 0;
  int top = -1;
  int bottom = -1;
  int height() const { return count ? bottom - top + 1 : 0; }
};

inline Ink inkOf(const QImage& img, const QColor& c, int tolerance = 40) {
  Ink ink;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) > tolerance)
        continue;
      ++ink.count;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
    }
  return ink;
}

class EditorOnScreen : public cmdtest::OutDirTest {
 protected:
  void SetUp() override {
    OutDirTest::SetUp();
    ASSERT_TRUE(input.ok());
    c = std::make_unique<ZibWindowController>();
    MainMenu::build(*c, {});
    zibedit::Image white;
    white.w = 600;
    white.h = 400;
    white.px.assign(static_cast<size_t>(white.w) * white.h * 3, 255);
    img = JVZibImage::fromImage(std::move(white), 1.0);
    auto shot = std::make_shared<Shot>(img, T("영역"));
    c->add(shot);
    c->showStage(shot);
    cv = c->canvas;
    c->resize(1000, 700);
    c->show();
    activate();
  }
  void TearDown() override {
    c.reset();
    XTestInput::settle(50);
    OutDirTest::TearDown();
  }

  void activate() {
    c->activateWindow();
    c->raise();
    ASSERT_TRUE(XTestInput::runUntil([&] { return QApplication::activeWindow() == c.get(); }));
    XTestInput::settle(150);
  }

  // The screen point over the middle of an image pixel.
  QPoint screenAt(double x, double y) const {
    const CanvasLayout l = cv->layoutRect();
    return cv->mapToGlobal(QPointF(l.rect.left() + (x + 0.5) / l.k, l.rect.top() + (y + 0.5) / l.k)).toPoint();
  }
  void clickPixel(double x, double y) { input.click(screenAt(x, y).x(), screenAt(x, y).y()); }
  void clickView(QPointF p) {
    const QPoint g = cv->mapToGlobal(p).toPoint();
    input.click(g.x(), g.y());
  }
  void key(uint32_t keysym) {
    ASSERT_TRUE(input.key(keysym));
    XTestInput::settle(80);
  }
  void chord(std::initializer_list<uint32_t> keys) {
    ASSERT_TRUE(input.chord(keys));
    XTestInput::settle(120);
  }
  void type(const char* text) {
    ASSERT_TRUE(input.type(text));
    XTestInput::settle(80);
  }

  uint32_t pushText(int x, int y, const QString& text, const Palette::C& colour, int px = 40) {
    EXPECT_TRUE(img->pushTool(rawValue(Tool::text), colour.r, colour.g, colour.b, 5, false, {x, y}, text, px));
    cv->setImage(img);
    XTestInput::settle(80);
    return img->lastPushedId();
  }

  // Back to the bare capture for the next row of a table.
  void clearMarks() {
    img->reset();
    cv->setImage(img);
    cv->selId = 0;
  }

  // The pixels the X server shows for a rectangle of the canvas (view points).
  QImage grab(const QRectF& view) {
    XTestInput::settle(150);
    const QRect g(cv->mapToGlobal(view.topLeft()).toPoint(), view.size().toSize());
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
  }
  QImage grabEditor() {
    if (!cv->textView) return {};
    return grab(QRectF(cv->textView->geometry()));
  }
  QImage grabMark(uint32_t id) { return grab(cv->toView(img->boundsOf(id))); }

  XTestInput input;
  std::unique_ptr<ZibWindowController> c;
  Canvas* cv = nullptr;
  std::shared_ptr<JVZibImage> img;
};

inline const Palette::C& red() { return Palette::colors()[0]; }
inline const Palette::C& green() { return Palette::colors()[3]; }

}  // namespace edtest
