// The recording frame on the real test screen: placement, target, shape seen in the
// screen's pixels, clicks through its inside and real drags of its border and handles.
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <shell/RecFrame.h>

#include "screen_support.h"
#include "xwin_client.h"

#include <functional>
#include <memory>

namespace {

// A plain window of this program under the frame, one colour, counting the presses it gets.
class Beneath : public QWidget {
 public:
  Beneath() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { setGeometry(300, 150, 1320, 780); }
  int presses = 0;
  QPoint last;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 60, 220)); }
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    last = e->globalPosition().toPoint();
  }
};

const QRgb kBlue = qRgb(20, 60, 220);
const QRgb kOrange = qRgb(255, 149, 0);
const QRgb kRed = qRgb(255, 59, 48);

class RecFrameScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    screenId = JVZibBridge::displayIdOf(QGuiApplication::primaryScreen());
    ASSERT_NE(screenId, 0u);
  }
  void ShowFrame(RecFrame& f) {
    f.show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle() && f.win()->windowHandle()->isExposed(); }));
    XTestInput::settle(150);
  }
  // A region overlay over the frozen pattern on the primary display, once it is on screen.
  std::shared_ptr<Overlay> ShowRegionOverlay(Completions& done) {
    auto ov = std::make_shared<Overlay>(QList<Overlay::Frozen>{{ListedDisplays().front(), PatternImage(1920, 1080)}},
                                        Overlay::Mode::region(), done.done());
    ov->show();
    EXPECT_TRUE(XTestInput::runUntil([&] { return ov->panels().front()->windowHandle()->isExposed(); }));
    return ov;
  }
  // Presses at `at`, moves through the offsets from there and releases.
  void Drag(QPoint at, std::initializer_list<QPoint> offsets) {
    input.move(at.x(), at.y());
    XTestInput::settle();
    input.press();
    XTestInput::settle();
    for (QPoint d : offsets) {
      input.move(at.x() + d.x(), at.y() + d.y());
      XTestInput::settle(40);
    }
    input.release();
    XTestInput::settle(100);
  }

  XTestInput input;
  uint32_t screenId = 0;
};

TEST_F(RecFrameScreen, ANewFrameIsCentredHiddenAndTargetsItsInside) {
  RecFrame f;
  EXPECT_FALSE(f.visible());
  EXPECT_EQ(f.win()->geometry(), QRect(556, 311, 808, 458));
  EXPECT_EQ(f.win()->windowTitle(), QString::fromUtf8("Jorvane Zib 녹화 틀"));
  ShowFrame(f);
  EXPECT_TRUE(f.visible());
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(560, 315, 800, 450)}));
  f.hide();
  XTestInput::settle(50);
  EXPECT_FALSE(f.visible());
}

TEST_F(RecFrameScreen, TargetsAtOnceAfterShowingAndMoving) {
  struct Case {
    const char* name;
    std::optional<QRect> moveTo;
    RecFrame::Target want;
  } cases[] = {
      {"just shown", std::nullopt, {0, QRectF(560, 315, 800, 450)}},
      {"moved", QRect(100, 80, 808, 458), {0, QRectF(104, 84, 800, 450)}},
      {"partly off the left", QRect(-300, 80, 808, 458), {0, QRectF(0, 84, 504, 450)}},
      {"partly off the bottom right", QRect(1500, 900, 808, 458), {0, QRectF(1504, 904, 416, 176)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecFrame f;
    if (c.moveTo) f.view()->applyFrame(*c.moveTo);
    f.show();
    RecFrame::Target want = c.want;
    want.displayId = screenId;
    EXPECT_EQ(f.target(), want) << "right after showing";
    XTestInput::settle(150);
    EXPECT_EQ(f.target(), want) << "once on screen";
    if (c.moveTo) {
      f.view()->applyFrame(QRect(200, 120, 808, 458));
      EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(204, 124, 800, 450)})) << "moved while shown";
    }
  }
}

TEST_F(RecFrameScreen, FitToTheMonitorRecordsTheWholeScreenButNotWhileRecording) {
  RecFrame f;
  ShowFrame(f);
  f.fitMonitor();
  XTestInput::settle(100);
  EXPECT_EQ(f.win()->geometry(), QRect(-4, -4, 1928, 1088));
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(0, 0, 1920, 1080)}));

  RecFrame g;
  ShowFrame(g);
  g.setRecording(true);
  g.fitMonitor();
  XTestInput::settle(50);
  EXPECT_EQ(g.win()->geometry(), QRect(556, 311, 808, 458));
}

TEST_F(RecFrameScreen, TheInsideShowsAndTakesWhatIsBeneathTheBandIsOrangeThenRed) {
  Beneath under;
  under.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return under.windowHandle() && under.windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  RecFrame f;
  ShowFrame(f);
  const QPoint o = f.win()->geometry().topLeft();

  QImage idle = ScreenPixels();
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(404, 229)), kBlue)) << "the inside is not part of the window";
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(30, 30)), kBlue));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(1, 100)), kOrange));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(300, 456)), kOrange));
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(6, 6)), qRgb(255, 255, 255))) << "a handle reaches inwards";
  EXPECT_TRUE(Near(idle.pixel(o + QPoint(403, 450)), qRgb(255, 255, 255)));

  // A click inside, away from the handles, reaches the window beneath.
  input.click(o.x() + 404, o.y() + 229);
  EXPECT_EQ(under.presses, 1);
  EXPECT_EQ(under.last, o + QPoint(404, 229));
  // A click on a handle does not.
  input.click(o.x() + 6, o.y() + 6);
  EXPECT_EQ(under.presses, 1);

  f.setRecording(true);
  XTestInput::settle(150);
  QImage rec = ScreenPixels();
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(1, 100)), kRed));
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(806, 300)), kRed));
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(6, 6)), kBlue)) << "no handles while recording";
  EXPECT_TRUE(Near(rec.pixel(o + QPoint(403, 450)), kBlue));
  input.click(o.x() + 6, o.y() + 6);
  EXPECT_EQ(under.presses, 2);

  f.setRecording(false);
  XTestInput::settle(150);
  EXPECT_TRUE(Near(ScreenPixels().pixel(o + QPoint(6, 6)), qRgb(255, 255, 255)));
}

TEST_F(RecFrameScreen, StaysAboveWindowsOpenedLaterButNeverAboveAnOverlay) {
  RecFrame f;
  ShowFrame(f);
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  Beneath later;
  later.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return later.windowHandle() && later.windowHandle()->isExposed(); }));
  XTestInput::settle(50);
  // Within a moment the frame is back on top of the window opened after it.
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));

  Completions done;
  auto ov = ShowRegionOverlay(done);
  XTestInput::settle(1200);
  EXPECT_TRUE(Near(ScreenPixels().pixel(band), Dimmed(PatternAt(band.x(), band.y()))));
  ov->finish(std::nullopt);
}

TEST_F(RecFrameScreen, AFrameShownWhileAnOverlayIsUpStaysBeneathIt) {
  Completions done;
  auto ov = ShowRegionOverlay(done);
  XTestInput::settle(100);
  RecFrame f;
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  for (const char* step : {"first shown", "hidden and shown again"}) {
    SCOPED_TRACE(step);
    f.hide();
    f.show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle()->isExposed(); }));
    XTestInput::settle(700);
    EXPECT_TRUE(Near(ScreenPixels().pixel(band), Dimmed(PatternAt(band.x(), band.y()))));
  }
  // A press on the band belongs to the overlay: it starts a selection there.
  input.drag(band.x(), band.y(), band.x() + 200, band.y() + 100);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_TRUE(done.got[0].has_value());
  EXPECT_EQ(done.got[0]->rect, QRectF(band.x(), band.y(), 200, 100));
  // Once the overlay is gone the frame shows on top again.
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));
}

TEST_F(RecFrameScreen, RealDragsMoveAndResizeTheFrame) {
  struct Case {
    const char* name;
    QPoint press;  // in the frame
    std::initializer_list<QPoint> path;
    QRect want;
  } cases[] = {
      {"the top band moves it", {200, 1}, {{10, 5}, {30, 20}, {50, 30}}, QRect(606, 341, 808, 458)},
      {"the left band moves it", {1, 100}, {{-100, 50}, {-300, 200}}, QRect(256, 511, 808, 458)},
      {"the top left handle", {6, 6}, {{-10, -5}, {-20, -10}}, QRect(536, 301, 828, 468)},
      {"the bottom right handle", {803, 453}, {{30, 40}}, QRect(556, 311, 838, 498)},
      {"the left handle stops at 64 points", {5, 229}, {{300, 0}, {744, 0}, {800, 0}, {900, 0}, {1500, 0}},
       QRect(1300, 311, 64, 458)},
      {"the top handle stops at 48 points", {404, 5}, {{0, 200}, {0, 410}, {0, 500}}, QRect(556, 721, 808, 48)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecFrame f;
    ShowFrame(f);
    Drag(f.win()->geometry().topLeft() + c.press, c.path);
    EXPECT_EQ(f.win()->geometry(), c.want);
    EXPECT_FALSE(f.view()->grab.has_value());
    // The shape follows the size.
    EXPECT_EQ(f.win()->mask(), f.view()->shape());
    EXPECT_EQ(f.view()->size(), c.want.size());
  }
}

TEST_F(RecFrameScreen, WhileRecordingPressesNeitherMoveNorResize) {
  RecFrame f;
  ShowFrame(f);
  f.setRecording(true);
  const QPoint o = f.win()->geometry().topLeft();
  Drag(o + QPoint(200, 1), {{50, 30}, {100, 60}});
  Drag(o + QPoint(1, 229), {{300, 0}});
  EXPECT_EQ(f.win()->geometry(), QRect(556, 311, 808, 458));
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(560, 315, 800, 450)}));
}

TEST_F(RecFrameScreen, AFrameMostlyOffTheScreenHasNoTarget) {
  RecFrame f;
  ShowFrame(f);
  const QPoint o = f.win()->geometry().topLeft();
  // Inner area from x = 1905: 15 points on screen (the pointer itself stays on the screen,
  // so the press is on the left band).
  Drag(o + QPoint(1, 100), {{1905 - 560, 0}});
  EXPECT_EQ(f.win()->geometry().x(), 1901);
  EXPECT_EQ(f.target(), std::nullopt);
  Drag(QPoint(1901 + 1, 311 + 100), {{-1, 0}});
  EXPECT_EQ(f.target(), (RecFrame::Target{screenId, QRectF(1904, 315, 16, 450)}));
}

// The frame goes back above other programs' windows, but never above the program's own
// open menu or dialog: where one of them lies over the band, the screen keeps showing it.
TEST_F(RecFrameScreen, NeverAboveTheProgramsOwnMenusAndDialogs) {
  RecFrame f;
  ShowFrame(f);
  const QPoint band = f.win()->geometry().topLeft() + QPoint(1, 100);
  ASSERT_TRUE(Near(ScreenPixels().pixel(band), kOrange));

  // Another program's window opened over the band: the frame comes back above it.
  XWinHelper other;
  XWinHelper::Spec spec;
  spec.x = band.x() - 100;
  spec.y = band.y() - 100;
  spec.w = spec.h = 300;
  spec.g = 200;
  ASSERT_NE(other.Open("over", spec), 0u);
  EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));

  struct Case {
    const char* name;
    std::function<QWidget*()> open;
  };
  const Case cases[] = {
      {"menu",
       [&] {
         auto* m = new QMenu;
         for (int i = 0; i < 8; ++i) m->addAction(QStringLiteral("Jorvane Zib menu item %1").arg(i));
         m->popup(band - QPoint(60, 60));
         return m;
       }},
      {"dialog",
       [&] {
         auto* b = new QMessageBox(QMessageBox::Information, "Jorvane Zib", "Jorvane Zib, a dialog over the frame");
         b->setModal(false);
         b->show();
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> w(c.open());
    ASSERT_TRUE(XTestInput::runUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    if (w->windowType() == Qt::Dialog) {
      // Over the band, wherever the window manager put it first.
      w->move(band - QPoint(40, 40) - (w->geometry().topLeft() - w->frameGeometry().topLeft()));
      XTestInput::settle(200);
    }
    ASSERT_TRUE(w->geometry().contains(band)) << "the window lies over the band";
    // Several turns of the frame's re-raising.
    XTestInput::settle(1500);
    const QRgb seen = ScreenPixels().pixel(band);
    EXPECT_FALSE(Near(seen, kOrange, 30)) << "the band is drawn over the " << c.name;
    const QRgb drawn = w->grab().toImage().pixel(w->mapFromGlobal(band));
    EXPECT_TRUE(Near(seen, drawn, 6)) << c.name;
    w->close();
    w.reset();
    // Gone: the band shows again.
    EXPECT_TRUE(XTestInput::runUntil([&] { return Near(ScreenPixels().pixel(band), kOrange); }, 3000));
  }
}

}  // namespace
