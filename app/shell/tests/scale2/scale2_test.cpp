// The overlay and the recording frame on a screen of two pixels per point (the test screen
// at Qt scale factor 2): selections come back in pixels, the frame works in points.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/RecFrame.h>

#include "../screen/screen_support.h"

namespace {

class ScaleTwo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  }
  void TearDown() override {
    if (Overlay::current) Overlay::current->finish(std::nullopt);
  }
  XTestInput input;
};

TEST_F(ScaleTwo, RealDragOverTheRealFrozenScreenGivesPixels) {
  QList<Overlay::Frozen> frozen = FreezeScreens();
  ASSERT_EQ(frozen.size(), 1);
  EXPECT_EQ(frozen[0].first.w(), 960);
  EXPECT_EQ(frozen[0].first.scale(), 2);
  ASSERT_EQ(frozen[0].second->width(), 1920);
  Completions done;
  auto ov = std::make_shared<Overlay>(frozen, Overlay::Mode::region(), done.done());
  ov->show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return ov->panels().front()->windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  EXPECT_EQ(ov->panels().front()->geometry(), QRect(0, 0, 960, 540));
  EXPECT_DOUBLE_EQ(ov->views().front()->k(), 2.0);
  // The pointer moves in the server's pixels: 200 x 100 of them are 100 x 50 points.
  input.drag(200, 100, 400, 200);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  EXPECT_EQ(done.got[0], Overlay::Result::makeRect(0, QRectF(200, 100, 200, 100)));

  Completions fixed;
  auto box = std::make_shared<Overlay>(frozen, Overlay::Mode::fixed(640, 480), fixed.done());
  box->show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return box->panels().front()->windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  input.click(1000, 500);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !fixed.got.empty(); }));
  EXPECT_EQ(fixed.got[0], Overlay::Result::makeRect(0, QRectF(680, 260, 640, 480)));
}

TEST_F(ScaleTwo, FrameWorksInPointsAndItsBandIsTwiceAsManyPixels) {
  const uint32_t id = JVZibBridge::displayIdOf(QGuiApplication::primaryScreen());
  RecFrame f;
  EXPECT_EQ(f.win()->geometry(), QRect(76, 41, 808, 458));
  f.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  EXPECT_EQ(f.target(), (RecFrame::Target{id, QRectF(80, 45, 800, 450)}));
  QImage px = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(px.width(), 1920);
  // The 4-point band covers pixels 152 to 159 from the frame's left edge at pixel 152.
  for (int x : {152, 159}) EXPECT_TRUE(Near(px.pixel(x, 400), qRgb(255, 149, 0))) << x;
  EXPECT_FALSE(Near(px.pixel(160, 400), qRgb(255, 149, 0), 40));
  // A drag of 100 pixels on the top band moves the frame by 50 points.
  input.drag(600, 83, 700, 183);
  EXPECT_EQ(f.win()->geometry(), QRect(126, 91, 808, 458));
  f.fitMonitor();
  EXPECT_EQ(f.target(), (RecFrame::Target{id, QRectF(0, 0, 960, 540)}));
}

}  // namespace
