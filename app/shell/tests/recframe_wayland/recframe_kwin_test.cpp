// The recording frame natively on KWin: its border and handles, drawn on KWin's overlay layer,
// take presses and drags made through KWin's fake input where the frame says they lie.
#include <shell/windows/RecFrame.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

namespace {

TEST(KwinFrame, TheBorderMovesItAndTheHandlesResizeIt) {
  ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) << "run inside kde-env.sh";
  auto frame = std::make_unique<RecFrame>();
  ASSERT_TRUE(frame->layered()) << "the desktop offers no layer shell";
  frame->view()->applyFrame(QRect(300, 200, 808, 458));
  frame->show();
  zibtest::runFor(500);
  // A press on the top band, moved by (60, 40).
  ASSERT_TRUE(zibtest::SeatPointer::KwinDrag(300 + 200, 200 + 2, 300 + 260, 200 + 42));
  EXPECT_TRUE(zibtest::runUntil([&] { return frame->win()->geometry() == QRect(360, 240, 808, 458); }, 3000))
      << frame->win()->geometry().x() << "," << frame->win()->geometry().y();
  // The left-middle handle drawn 100 to the right.
  ASSERT_TRUE(zibtest::SeatPointer::KwinDrag(360 + 5, 240 + 229, 360 + 105, 240 + 229));
  EXPECT_TRUE(zibtest::runUntil([&] { return frame->win()->geometry() == QRect(460, 240, 708, 458); }, 3000))
      << frame->win()->geometry().x() << " w " << frame->win()->geometry().width();
  // While recording, the same press changes nothing.
  frame->setRecording(true);
  zibtest::runFor(200);
  ASSERT_TRUE(zibtest::SeatPointer::KwinDrag(460 + 200, 240 + 2, 460 + 260, 240 + 42));
  zibtest::runFor(300);
  EXPECT_EQ(frame->win()->geometry(), QRect(460, 240, 708, 458));
}

}  // namespace
