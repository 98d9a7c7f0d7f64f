// The recording frame natively on Wayland: sway with HEADLESS-1 (1920x1080 at 0,0) and
// HEADLESS-2 (1280x720 at 1920,0) showing wlpaint's known pictures, judged by the
// compositor's own copy of each output (grim) and moved by a pointer on sway's seat.
#include <shell/windows/RecFrame.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>

namespace {

QScreen* Screen(const QString& name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == name) return s;
  return nullptr;
}

// What the output must show: wlpaint's picture with the frame drawn over it, where the
// frame's window is, as the frame paints itself.
QImage Expected(RecFrame& f, const QRect& output, int pattern) {
  QImage over(f.win()->size(), QImage::Format_ARGB32_Premultiplied);
  over.fill(Qt::transparent);
  {
    QPainter p(&over);
    f.view()->paintFrame(p);
  }
  QImage want(output.size(), QImage::Format_RGB32);
  const QPoint at = f.win()->geometry().topLeft() - output.topLeft();
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x) {
      const QPoint in = QPoint(x, y) - at;
      const QRgb drawn = over.rect().contains(in) ? over.pixel(in) : 0;
      want.setPixel(x, y, qAlpha(drawn) == 255 ? drawn : 0xFF000000u | zibtest::PaintColour(x, y, want.width(),
                                                                                           want.height(), pattern));
    }
  return want;
}

long Differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  long bad = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) bad += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
  return bad;
}

// Waits until the output shows exactly what is expected; answers the pixels still differing.
long ShowsExactly(const QString& output, const QImage& want) {
  long bad = -1;
  zibtest::runUntil(
      [&] {
        bad = Differing(zibtest::Grim(output), want);
        return bad == 0;
      },
      5000);
  return bad;
}

class WaylandFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        << "run inside tools/wayland/wayland-env.sh";
    frame = std::make_unique<RecFrame>();
    ASSERT_TRUE(frame->layered()) << "the desktop offers no layer shell";
  }
  void TearDown() override {
    frame.reset();
    zibtest::runFor(100);
  }
  std::unique_ptr<RecFrame> frame;
};

// A window of ours under the frame that notes where it is pressed (global points).
class PressNoter : public QWidget {
 public:
  std::optional<QPointF> pressed;

 protected:
  void mousePressEvent(QMouseEvent* e) override { pressed = e->globalPosition(); }
};

TEST_F(WaylandFrame, ShownExactlyWhereItsTargetLiesOnEachOutput) {
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 0), right(QStringLiteral("HEADLESS-2"), 1);
  ASSERT_TRUE(left.shown());
  ASSERT_TRUE(right.shown());
  struct Case {
    const char* output;
    QRect place;  // the frame's window, global points
    int pattern;
  } cases[] = {
      {"HEADLESS-1", QRect(300, 200, 808, 458), 0},
      {"HEADLESS-2", QRect(1920 + 100, 150, 808, 458), 1},
      {"HEADLESS-1", QRect(1500, 700, 300, 200), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    QScreen* s = Screen(QString::fromLatin1(c.output));
    ASSERT_TRUE(s);
    frame->view()->applyFrame(c.place);
    frame->show();
    ASSERT_TRUE(frame->visible());
    const std::optional<RecFrame::Target> t = frame->target();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->displayId, JVZibBridge::displayIdOf(s));
    EXPECT_EQ(t->rect, QRectF(c.place.adjusted(4, 4, -4, -4).translated(-s->geometry().topLeft())));
    EXPECT_EQ(ShowsExactly(s->name(), Expected(*frame, s->geometry(), c.pattern)), 0);
  }
  // Hidden, the outputs show the pictures alone.
  frame->hide();
  EXPECT_FALSE(frame->visible());
  EXPECT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), Expected(*frame, QRect(-5000, 0, 1920, 1080), 0)), 0);
}

TEST_F(WaylandFrame, AStraddlingFrameIsDrawnOnBothOutputs) {
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 2), right(QStringLiteral("HEADLESS-2"), 3);
  ASSERT_TRUE(left.shown());
  ASSERT_TRUE(right.shown());
  frame->view()->applyFrame(QRect(1920 - 300, 100, 808, 458));
  frame->show();
  QScreen* a = Screen(QStringLiteral("HEADLESS-1"));
  QScreen* b = Screen(QStringLiteral("HEADLESS-2"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ShowsExactly(a->name(), Expected(*frame, a->geometry(), 2)), 0);
  EXPECT_EQ(ShowsExactly(b->name(), Expected(*frame, b->geometry(), 3)), 0);
  // Its centre is on the right one: that output is recorded, clipped to it.
  const std::optional<RecFrame::Target> t = frame->target();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->displayId, JVZibBridge::displayIdOf(b));
  EXPECT_EQ(t->rect, QRectF(0, 104, 1920 - 300 + 804 - 1920, 450));
}

TEST_F(WaylandFrame, TheBorderMovesTheHandlesResizeAndTheInsideLetsPressesThrough) {
  zibtest::SeatPointer pointer;
  PressNoter beneath;
  beneath.showFullScreen();
  ASSERT_TRUE(zibtest::runUntil([&] { return beneath.windowHandle() && beneath.windowHandle()->isExposed(); }, 5000));
  zibtest::runFor(300);
  frame->view()->applyFrame(QRect(300, 200, 808, 458));
  frame->show();
  zibtest::runFor(300);

  // A press on the top band, moved by (50, 30).
  ASSERT_TRUE(zibtest::SeatPointer::Drag(300 + 200, 200 + 2, 300 + 250, 200 + 32));
  EXPECT_TRUE(zibtest::runUntil([&] { return frame->win()->geometry() == QRect(350, 230, 808, 458); }, 3000))
      << frame->win()->geometry().x() << "," << frame->win()->geometry().y();
  EXPECT_FALSE(beneath.pressed);
  // The right-middle handle, 10 points inward from the right edge, drawn 100 to the right.
  ASSERT_TRUE(zibtest::SeatPointer::Drag(350 + 808 - 5, 230 + 229, 350 + 808 - 5 + 100, 230 + 229));
  EXPECT_TRUE(zibtest::runUntil([&] { return frame->win()->geometry() == QRect(350, 230, 908, 458); }, 3000))
      << frame->win()->geometry().width();
  EXPECT_FALSE(beneath.pressed);

  // Inside, away from the handles, a press reaches the window beneath.
  ASSERT_TRUE(zibtest::SeatPointer::Click(350 + 300, 230 + 150));
  ASSERT_TRUE(zibtest::runUntil([&] { return beneath.pressed.has_value(); }, 3000));
  EXPECT_EQ(*beneath.pressed, QPointF(650, 380));
  EXPECT_EQ(frame->win()->geometry(), QRect(350, 230, 908, 458));

  // While recording, presses on the border change nothing.
  frame->setRecording(true);
  zibtest::runFor(200);
  ASSERT_TRUE(zibtest::SeatPointer::Drag(350 + 200, 230 + 2, 350 + 260, 230 + 40));
  zibtest::runFor(300);
  EXPECT_EQ(frame->win()->geometry(), QRect(350, 230, 908, 458));
}

TEST_F(WaylandFrame, WhileRecordingTheBorderIsRedAndTheHandlesAreGone) {
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 1);
  ASSERT_TRUE(left.shown());
  frame->view()->applyFrame(QRect(400, 300, 640, 360));
  frame->show();
  const QRect out(0, 0, 1920, 1080);
  EXPECT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), Expected(*frame, out, 1)), 0);
  frame->setRecording(true);
  const QImage red = Expected(*frame, out, 1);
  EXPECT_EQ(red.pixel(400 + 1, 300 + 100) & 0xFFFFFF, 0xFF3B30u);
  // Where the top-left handle was: the picture beneath.
  EXPECT_EQ(red.pixel(400 + 6, 300 + 6) & 0xFFFFFF, zibtest::PaintColour(406, 306, 1920, 1080, 1));
  EXPECT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), red), 0);
  frame->setRecording(false);
  EXPECT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), Expected(*frame, out, 1)), 0);
}

TEST_F(WaylandFrame, AStillCaptureLeavesTheFrameOutAndShowsItAgain) {
  zibtest::Painter left(QStringLiteral("HEADLESS-1"), 3);
  ASSERT_TRUE(left.shown());
  JVZibBridge::requestScreenAccess();
  frame->view()->applyFrame(QRect(200, 200, 808, 458));
  frame->show();
  const QRect out(0, 0, 1920, 1080);
  ASSERT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), Expected(*frame, out, 3)), 0);
  std::shared_ptr<JVZibImage> got;
  bool done = false;
  JVZibBridge::captureDisplay(JVZibBridge::displayIdOf(Screen(QStringLiteral("HEADLESS-1"))), false,
                              [&](std::shared_ptr<JVZibImage> img, const QString&) {
                                got = std::move(img);
                                done = true;
                              });
  ASSERT_TRUE(zibtest::runUntil([&] { return done; }, 15000));
  ASSERT_TRUE(got);
  const QImage img = got->cgImage();
  QImage bare(out.size(), QImage::Format_RGB32);
  for (int y = 0; y < bare.height(); ++y)
    for (int x = 0; x < bare.width(); ++x) bare.setPixel(x, y, zibtest::PaintColour(x, y, 1920, 1080, 3));
  EXPECT_EQ(Differing(img, bare), 0);
  EXPECT_TRUE(frame->visible());
  EXPECT_EQ(ShowsExactly(QStringLiteral("HEADLESS-1"), Expected(*frame, out, 3)), 0);
}

}  // namespace
