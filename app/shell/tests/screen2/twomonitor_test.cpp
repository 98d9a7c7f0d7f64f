// The overlay and the recording frame on the two-monitor test server: 1920 x 1080 at (0, 0)
// and 1280 x 1024 at (1920, 0), driven with real pointer input.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstdlib>

#include <gtest/gtest.h>
#include <support/second_display.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/RecFrame.h>

#include "../screen/screen_support.h"

namespace {

// Everything in this program talks to the two-monitor server (set before the application
// object connects).
const bool kOnSecondServer = zibtest::UseSecondDisplay();

// Opens overlays and recording frames on a 1920 x 1080 display with a 1280 x 1024 one to its
// right, and checks which display a result belongs to and in whose coordinates it is given. SetUp
// skips without the two-monitor server and otherwise puts the displays in a fixed order. Overlay
// tests go through Show, send pointer input in desktop coordinates and read the outcome from the
// shared recorder. Frame tests place a RecFrame directly and compare its target with the part of
// its inside that lies on one display.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kOnSecondServer) GTEST_SKIP() << "no two-monitor server in this environment";
    ASSERT_TRUE(input.ok());
    displays = ListedDisplays();
    ASSERT_EQ(displays.size(), 2);
    // Show, the expected results and the tests use index 0 for the left display and 1 for the
    // right, so the order of the listing must not matter.
    if (displays[0].x() != 0) std::swap(displays[0], displays[1]);
    ASSERT_EQ(displays[0].x(), 0);
    ASSERT_EQ(displays[1].x(), 1920);
    ASSERT_EQ(displays[1].w(), 1280);
    ASSERT_EQ(displays[1].h(), 1024);
  }
  void TearDown() override {
    // A failed ASSERT leaves the test early with its overlay still current. Finishing it here,
    // while the fixture's recorder still exists, keeps it out of the next test.
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    XTestInput::settle(30);
  }

  // Returns once both panels are exposed, so that pointer input and screen grabs find them in
  // place. A timeout is only an EXPECT failure: the caller still gets the overlay and goes on.
  std::shared_ptr<Overlay> Show(Overlay::Mode mode) {
    auto ov = std::make_shared<Overlay>(
        QList<Overlay::Frozen>{{displays[0], PatternImage(1920, 1080)}, {displays[1], PatternImage(1280, 1024)}}, mode,
        done.done());
    ov->show();
    EXPECT_TRUE(XTestInput::runUntil([&] {
      for (const auto& p : ov->panels())
        if (!p->windowHandle() || !p->windowHandle()->isExposed()) return false;
      // The loop above passes when there are no panels at all, so the count has to be checked too.
      return ov->panels().size() == 2;
    }));
    XTestInput::settle(150);
    return ov;
  }

  // Whether the hint's dark band shows at the top middle of a screen.
  static bool HintShown(QScreen* s) {
    QImage px = ScreenPixels(s);
    const int cx = px.width() / 2;
    for (int x = cx - 40; x <= cx + 40; ++x) {
      // One pixel in the 81 columns darker than half the dimmed pattern is enough. At x = 960 the
      // pattern is (192, 42, 131), dimmed (125, 27, 85) with sum 237, so a sum below 118 counts as
      // the band.
      QRgb c = px.pixel(x, 42), dim = Dimmed(PatternAt(x, 42));
      if (qRed(c) + qGreen(c) + qBlue(c) < (qRed(dim) + qGreen(dim) + qBlue(dim)) / 2) return true;
    }
    return false;
  }

  XTestInput input;
  QList<JVZibDisplay> displays;
  // The callbacks handed to overlays point at this object, so it has to outlive them; it also
  // keeps its entries from one overlay to the next until cleared.
  Completions done;
};

TEST_F(TwoMonitors, OnePanelPerDisplayWithTheHintOnBothUntilADragStarts) {
  auto ov = Show(Overlay::Mode::region());
  ASSERT_EQ(ov->panels().size(), 2u);
  QScreen* left = Overlay::screenFor(displays[0]);
  QScreen* right = Overlay::screenFor(displays[1]);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(ov->panels()[0]->geometry(), left->geometry());
  EXPECT_EQ(ov->panels()[1]->geometry(), right->geometry());
  EXPECT_EQ(ov->views()[1]->index, 1);
  EXPECT_DOUBLE_EQ(ov->views()[1]->k(), 1.0);
  // Both displays are dimmed and carry the hint.
  EXPECT_TRUE(Near(ScreenPixels(right).pixel(700, 900), Dimmed(PatternAt(700, 900))));
  EXPECT_TRUE(HintShown(left));
  EXPECT_TRUE(HintShown(right));

  input.move(2200, 400);
  XTestInput::settle();
  input.press();
  XTestInput::settle(150);
  // Only the press has happened so far: it alone takes the hint off the pressed display, before
  // any movement.
  EXPECT_FALSE(HintShown(right)) << "the drag began on the right display";
  EXPECT_TRUE(HintShown(left));
  input.move(2400, 600);
  XTestInput::settle();
  input.release();
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_EQ(done.got.size(), 1u);
  // Results are relative to the pressed display: 2200 - 1920 = 280 across, and 400 down unchanged.
  EXPECT_EQ(done.got[0], Overlay::Result::makeRect(1, QRectF(280, 400, 200, 200)));
}

TEST_F(TwoMonitors, SelectionsBelongToTheDisplayWhereThePressWas) {
  JVZibWindowInfo onRight, straddling;
  onRight.setWindowId(501);
  onRight.setFrame(2100, 200, 300, 200);
  straddling.setWindowId(502);
  straddling.setFrame(1700, 500, 500, 200);
  // Pointer positions are desktop coordinates, results are local to the pressed display. A region
  // may run past that display: from 2000 to 1850 on the right gives x = 1850 - 1920 = -70 and
  // width 150. A fixed box is kept inside instead: the click at local (1270, 1015) gives the
  // corner (1280 - 640, 1024 - 480) = (640, 544).
  struct Case {
    const char* name;
    Overlay::Mode mode;
    QPoint from, to;
    Overlay::Result want;
  } cases[] = {
      {"region on the right", Overlay::Mode::region(), {2000, 100}, {2300, 300},
       Overlay::Result::makeRect(1, QRectF(80, 100, 300, 200))},
      {"region from the left over the edge", Overlay::Mode::region(), {1800, 100}, {2000, 300},
       Overlay::Result::makeRect(0, QRectF(1800, 100, 200, 200))},
      {"region from the right over the edge", Overlay::Mode::region(), {2000, 700}, {1850, 800},
       Overlay::Result::makeRect(1, QRectF(-70, 700, 150, 100))},
      {"fixed box at the right's corner", Overlay::Mode::fixed(640, 480), {3190, 1015}, {3190, 1015},
       Overlay::Result::makeRect(1, QRectF(640, 544, 640, 480))},
      {"window on the right", Overlay::Mode::window({onRight, straddling}), {2200, 300}, {2200, 300},
       Overlay::Result::window(501)},
      {"window across both, picked on the left", Overlay::Mode::window({onRight, straddling}), {1800, 600},
       {1800, 600}, Overlay::Result::window(502)},
      {"window across both, picked on the right", Overlay::Mode::window({onRight, straddling}), {2150, 650},
       {2150, 650}, Overlay::Result::window(502)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the cases; with an old entry left in it, the wait below would end
    // at once.
    done.got.clear();
    auto ov = Show(c.mode);
    input.drag(c.from.x(), c.from.y(), c.to.x(), c.to.y());
    ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
    // Leaves time for a second completion to arrive, which the count below would then catch.
    XTestInput::settle(30);
    ASSERT_EQ(done.got.size(), 1u);
    EXPECT_EQ(done.got[0], c.want);
    // ov still owns the overlay here, so current was cleared by the completion and not by
    // destruction.
    EXPECT_EQ(Overlay::current, nullptr);
  }
}

TEST_F(TwoMonitors, WindowHoverIsKeptPerDisplay) {
  JVZibWindowInfo a, b;
  a.setWindowId(601);
  a.setFrame(100, 100, 400, 300);
  b.setWindowId(602);
  b.setFrame(2000, 100, 400, 300);
  auto ov = Show(Overlay::Mode::window({a, b}));
  input.move(200, 200);
  XTestInput::settle(100);
  input.move(2100, 200);
  XTestInput::settle(100);
  // The view the pointer left keeps its hovered window.
  ASSERT_TRUE(ov->views()[0]->hover.has_value());
  EXPECT_EQ(ov->views()[0]->hover->windowId(), 601u);
  ASSERT_TRUE(ov->views()[1]->hover.has_value());
  EXPECT_EQ(ov->views()[1]->hover->windowId(), 602u);
  // The selection is in the display's own coordinates: 2000 - 1920 = 80.
  EXPECT_EQ(ov->views()[1]->selRect(), QRectF(80, 100, 400, 300));
}

TEST_F(TwoMonitors, FrameRecordsOnTheScreenHoldingItsCentre) {
  const uint32_t leftId = displays[0].displayId(), rightId = displays[1].displayId();
  RecFrame f;
  f.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle()->isExposed(); }));
  // The target is the frame less 4 points on each side, cut to the chosen display. At x = 1700 the
  // centre is 2104, on the right; the inside runs from 1704 to 2504, which leaves 0 to 584 there.
  // At x = 1400 the centre is 1804, and 1404 to 1920 leaves 516 on the left.
  struct Case {
    const char* name;
    QRect frame;
    std::optional<RecFrame::Target> want;
  } cases[] = {
      {"wholly on the left", QRect(100, 100, 808, 458), RecFrame::Target{leftId, QRectF(104, 104, 800, 450)}},
      {"centre on the right", QRect(1700, 100, 808, 458), RecFrame::Target{rightId, QRectF(0, 104, 584, 450)}},
      {"centre on the left", QRect(1400, 100, 808, 458), RecFrame::Target{leftId, QRectF(1404, 104, 516, 450)}},
      {"below the right's bottom, centre off both", QRect(2000, 1000, 300, 100), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.view()->applyFrame(c.frame);
    XTestInput::settle(100);
    if (c.want) {
      EXPECT_EQ(f.target(), c.want);
    } else {
      // The frame's own screen takes it: the right one, where 24 points of the inside lie.
      EXPECT_EQ(f.target(), (RecFrame::Target{rightId, QRectF(84, 1004, 292, 20)}));
    }
  }
  // Fitting takes the screen the frame is on.
  f.view()->applyFrame(QRect(2200, 300, 808, 458));
  XTestInput::runUntil([&] { return f.win()->screen() == Overlay::screenFor(displays[1]); });
  f.fitMonitor();
  XTestInput::settle(100);
  // Fitting puts the 4 point border outside the display, so the inside covers exactly 1280 x 1024.
  EXPECT_EQ(f.win()->geometry(), QRect(1916, -4, 1288, 1032));
  EXPECT_EQ(f.target(), (RecFrame::Target{rightId, QRectF(0, 0, 1280, 1024)}));
}

TEST_F(TwoMonitors, FrameTargetAndFitAreRightAtOnceAfterAMoveOrAShow) {
  const uint32_t rightId = displays[1].displayId();
  // Centres on no screen: the inside then belongs to the screen holding most of the frame,
  // the right one, also before the server has reported where the window now is.
  const QRect below(2000, 1000, 300, 100);
  const RecFrame::Target belowWant{rightId, QRectF(84, 1004, 292, 20)};
  struct Case {
    const char* name;
    bool shownFirst;
  } cases[] = {{"moved while shown", true}, {"moved, then shown", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecFrame f;
    if (c.shownFirst) {
      f.show();
      ASSERT_TRUE(XTestInput::runUntil([&] { return f.win()->windowHandle()->isExposed(); }));
      XTestInput::settle(100);
    }
    f.view()->applyFrame(below);
    if (!c.shownFirst) f.show();
    // No events are processed between applyFrame and this call, so the target has to follow from
    // the frame just applied.
    EXPECT_EQ(f.target(), belowWant) << "at once";
    XTestInput::settle(100);
    EXPECT_EQ(f.target(), belowWant) << "once on screen";
  }
  // Fitting right after a move takes the screen the frame now is on.
  RecFrame g;
  g.show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return g.win()->windowHandle()->isExposed(); }));
  g.view()->applyFrame(QRect(1800, 300, 808, 458));
  g.fitMonitor();
  // Checked before events run again: the frame's centre, 1800 + 404 = 2204, is already on the
  // right display.
  EXPECT_EQ(g.win()->geometry(), QRect(1916, -4, 1288, 1032));
  XTestInput::settle(100);
  EXPECT_EQ(g.target(), (RecFrame::Target{rightId, QRectF(0, 0, 1280, 1024)}));
}

}  // namespace
