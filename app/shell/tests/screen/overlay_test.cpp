// The selection overlay on the real test screen, driven by real pointer and key input.
#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>
#include <shell/windows/Overlay.h>

#include "screen_support.h"
#include "xwin_client.h"

namespace {

// Drives the selection overlay with real pointer and key input on a single 1920 x 1080 screen and
// checks both the answers it gives and the pixels it shows. A test freezes or makes a picture,
// builds an Overlay from it with a mode and a completion, and waits until the panel is exposed
// before sending input. Answers gather in a Completions list, where an empty entry means
// cancelled. Overlay::current, the kept panels and the application's override cursor are shared by
// the whole process, so an overlay must have ended before the next test starts.
constexpr uint32_t kEscape = 0xff1b;
// A key the overlay has no use for; it stands for the other keys in the cancel test.
constexpr uint32_t kLetterA = 0x61;

// Needs exactly one listed display with a matching Qt screen. A failed assertion in SetUp keeps
// the test body from running, so no input is sent to a screen that isn't as expected.
class OverlayScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(input.ok());
    QList<JVZibDisplay> ds = ListedDisplays();
    ASSERT_EQ(ds.size(), 1);
    display = ds.front();
    ASSERT_NE(Overlay::screenFor(display), nullptr);
  }
  void TearDown() override {
    // Also runs after a test stopped at a failed assertion, when its overlay may still cover the
    // screen and would swallow the next test's input.
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    XTestInput::settle(30);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the crosshair was not taken back";
  }

  // An overlay over a pattern image of the given size on the test display, shown and ready.
  std::shared_ptr<Overlay> Show(Overlay::Mode mode, int imgW = 1920, int imgH = 1080) {
    frozenImage = PatternImage(imgW, imgH);
    // The answers go to the fixture's one `done`, which is not emptied here: a test that calls
    // Show in a loop must clear done.got first, or its wait ends at once on the previous answer.
    auto ov = std::make_shared<Overlay>(QList<Overlay::Frozen>{{display, frozenImage}}, mode, done.done());
    ov->show();
    // EXPECT, because a function that returns a value cannot use ASSERT. The window handle is
    // checked before it is used, since a widget has none until its native window is made.
    EXPECT_TRUE(XTestInput::runUntil([&] {
      return !ov->panels().empty() && ov->panels().front()->windowHandle() &&
             ov->panels().front()->windowHandle()->isExposed();
    }));
    XTestInput::settle(100);
    return ov;
  }

  // Takes all three signs together: an overlay that ended has cleared `current` and given up its
  // panels, and one replaced by another is no longer `current`.
  static bool Up(const std::shared_ptr<Overlay>& ov) {
    return Overlay::current == ov && !ov->panels().empty() && ov->panels().front()->isVisible();
  }

  XTestInput input;
  JVZibDisplay display;
  std::shared_ptr<JVZibImage> frozenImage;
  Completions done;
};

struct DragCase {
  const char* name;
  QPoint from, to;
  std::optional<QRectF> want;  // none: refused, the overlay stays
};

// The picture is as wide as the screen, so pointer positions are picture pixels. The size is the
// difference of the two ends: 1800 to 1919 gives 119, not 120. A side of 2 is refused and 3 x 3 is
// accepted, whichever way the drag runs.
TEST_F(OverlayScreen, RegionDragGivesThePixelRectangleOrStaysForTinyOnes) {
  const DragCase cases[] = {
      {"plain drag", {100, 80}, {400, 280}, QRectF(100, 80, 300, 200)},
      {"drag up and left", {400, 300}, {100, 100}, QRectF(100, 100, 300, 200)},
      {"click without drag", {500, 500}, {500, 500}, std::nullopt},
      {"2 x 200 pixels", {10, 10}, {12, 210}, std::nullopt},
      {"200 x 2 pixels", {10, 10}, {210, 12}, std::nullopt},
      {"3 x 3 pixels", {10, 10}, {13, 13}, QRectF(10, 10, 3, 3)},
      {"to the last pixel", {1800, 1000}, {1919, 1079}, QRectF(1800, 1000, 119, 79)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    done.got.clear();
    auto ov = Show(Overlay::Mode::region());
    ASSERT_TRUE(Up(ov));
    input.drag(c.from.x(), c.from.y(), c.to.x(), c.to.y());
    if (c.want) {
      ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
      // The wait ends at the first answer; this pause gives a wrong second one time to arrive
      // before the count is checked.
      XTestInput::settle(50);
      ASSERT_EQ(done.got.size(), 1u);
      ASSERT_TRUE(done.got[0].has_value());
      EXPECT_EQ(done.got[0]->kind, Overlay::Result::Kind::Rect);
      EXPECT_EQ(done.got[0]->index, 0);
      EXPECT_EQ(done.got[0]->rect, *c.want);
      EXPECT_EQ(Overlay::current, nullptr);
      EXPECT_TRUE(ov->panels().empty());
      EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    } else {
      // A refused drag gives no signal to wait for, so the test lets time pass and then checks
      // that nothing came.
      XTestInput::settle(100);
      EXPECT_TRUE(done.got.empty());
      EXPECT_TRUE(Up(ov));
      // The drag starts over: no start point, so the hint is back.
      EXPECT_FALSE(ov->views().front()->start.has_value());
      // The refused overlay is still up and must be cancelled before the next case shows its own.
      input.key(kEscape);
      ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
      ASSERT_EQ(done.got.size(), 1u);
      EXPECT_FALSE(done.got[0].has_value());
    }
  }
}

TEST_F(OverlayScreen, ScaleTwoImageGivesTwiceThePoints) {
  // An image twice the screen's width: two pixels per view point.
  auto ov = Show(Overlay::Mode::region(), 3840, 2160);
  // k is picture pixels per view point, 3840 / 1920 = 2. The drag from (200, 100) to (300, 150) is
  // therefore answered as (400, 200) with size 200 x 100.
  EXPECT_DOUBLE_EQ(ov->views().front()->k(), 2.0);
  input.drag(200, 100, 300, 150);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_TRUE(done.got[0].has_value());
  EXPECT_EQ(done.got[0]->rect, QRectF(400, 200, 200, 100));
}

TEST_F(OverlayScreen, PanelShowsTheFrozenImageDimmedOutsideTheSelection) {
  auto ov = Show(Overlay::Mode::region());
  QRect geo = ov->panels().front()->geometry();
  EXPECT_EQ(geo, Overlay::screenFor(display)->geometry());
  // The flag keeps the window manager from placing, framing or restacking the panel, which has to
  // cover the screen exactly.
  EXPECT_TRUE(ov->panels().front()->windowHandle()->flags() & Qt::X11BypassWindowManagerHint);

  QImage before = ScreenPixels();
  // Nothing is selected yet, so points far apart must all be dimmed.
  for (QPoint p : {QPoint(700, 900), QPoint(1500, 20), QPoint(3, 1077)})
    EXPECT_TRUE(Near(before.pixel(p), Dimmed(PatternAt(p.x(), p.y())))) << p.x() << "," << p.y();

  input.move(300, 200);
  XTestInput::settle();
  // Press, move and release are sent separately here, because the screen has to be read while the
  // button is still held.
  input.press();
  XTestInput::settle();
  input.move(700, 500);
  XTestInput::settle(150);
  QImage during = ScreenPixels();
  // Two of the points lie 2 pixels inside opposite corners of the selection from (300, 200) to
  // (700, 500), so a dimmed rim would be noticed.
  for (QPoint p : {QPoint(500, 350), QPoint(302, 202), QPoint(698, 498)})
    EXPECT_TRUE(Near(during.pixel(p), PatternAt(p.x(), p.y()))) << "inside " << p.x() << "," << p.y();
  for (QPoint p : {QPoint(700, 900), QPoint(1000, 350), QPoint(500, 600)})
    EXPECT_TRUE(Near(during.pixel(p), Dimmed(PatternAt(p.x(), p.y())))) << "outside " << p.x() << "," << p.y();
  // The red outline runs just outside the selection.
  auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90; };
  // The selection covers columns from 300 and rows up to 499. Either of the two nearest lines
  // outside may carry the outline, while column 301 inside must not.
  EXPECT_TRUE(red(during.pixel(299, 350)) || red(during.pixel(298, 350)));
  EXPECT_TRUE(red(during.pixel(500, 500)) || red(during.pixel(500, 501)));
  EXPECT_FALSE(red(during.pixel(301, 350)));
  input.release();
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  EXPECT_EQ(done.got[0]->rect, QRectF(300, 200, 400, 300));
  XTestInput::settle(150);
  // The panel is gone from the screen.
  QImage after = ScreenPixels();
  // What lies beneath is unknown and could match a dimmed pixel by chance, so the check fails only
  // if both points still match exactly.
  EXPECT_FALSE(Near(after.pixel(700, 900), Dimmed(PatternAt(700, 900)), 0) &&
               Near(after.pixel(1500, 20), Dimmed(PatternAt(1500, 20)), 0));
}

// A change of the selection repaints only around the old and the new one: what the old one
// showed plainly, its outline and its label must be dimmed again, the new one plain.
struct TraceCase {
  const char* name;
  Overlay::Mode mode;
  bool pressed;              // a region drag: the button is held from `first`
  QPoint first, second;      // the pointer before and after the change
  std::vector<QPoint> gone;  // dimmed again after the change
  std::vector<QPoint> kept;  // plain after the change
};

// Describes a window that need not exist: the overlay picks from the list it is given, so made-up
// frames are enough.
JVZibWindowInfo WindowAt(uint32_t id, int x, int y, int w, int h) {
  JVZibWindowInfo i;
  i.setWindowId(id);
  i.setFrame(x, y, w, h);
  return i;
}

// The sample points follow from the shapes. A 400 x 300 box around (600, 500) spans x 400 to 800
// and y 350 to 650, so (401, 500) and (799, 500) sit at its sides; around (1400, 700) it starts at
// (1200, 550), so (1201, 551) is just inside. The point (110, 86) lies above the first window's
// top edge at 100, where its label is drawn.
TEST_F(OverlayScreen, EveryChangeOfTheSelectionLeavesNoTraceOfTheLastOne) {
  const TraceCase cases[] = {
      // Inside the old selection only, on its right outline and on its bottom outline.
      {"a region drawn back smaller", Overlay::Mode::region(), true, {300, 200}, {500, 400},
       {{800, 600}, {901, 300}, {400, 701}, {899, 699}}, {{400, 300}, {499, 399}}},
      {"a fixed box moved away", Overlay::Mode::fixed(400, 300), false, {600, 500}, {1400, 700},
       {{600, 500}, {401, 500}, {799, 500}, {600, 350}}, {{1400, 700}, {1201, 551}}},
      {"the pointer over another window", Overlay::Mode::window({WindowAt(1, 100, 100, 500, 400),
                                                                 WindowAt(2, 1000, 500, 600, 400)}),
       false, {300, 300}, {1200, 700}, {{300, 300}, {101, 101}, {599, 499}, {110, 86}}, {{1200, 700}, {1599, 899}}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    done.got.clear();
    auto ov = Show(c.mode);
    input.move(c.first.x(), c.first.y());
    XTestInput::settle();
    // A region needs a held button and a far corner before there is an old selection to shrink;
    // the other two modes follow the bare pointer.
    if (c.pressed) {
      input.press();
      XTestInput::settle();
      input.move(900, 700);
    }
    XTestInput::settle(150);
    QImage before = ScreenPixels();
    // Makes the later check mean something: a point that was dimmed from the start could not show
    // a leftover.
    for (QPoint p : c.gone)
      EXPECT_FALSE(Near(before.pixel(p), Dimmed(PatternAt(p.x(), p.y())), 1))
          << "shown at first " << p.x() << "," << p.y();
    input.move(c.second.x(), c.second.y());
    XTestInput::settle(150);
    QImage after = ScreenPixels();
    for (QPoint p : c.gone)
      EXPECT_TRUE(Near(after.pixel(p), Dimmed(PatternAt(p.x(), p.y())))) << "left over " << p.x() << "," << p.y();
    for (QPoint p : c.kept)
      EXPECT_TRUE(Near(after.pixel(p), PatternAt(p.x(), p.y()))) << "new " << p.x() << "," << p.y();
    // For the region this release already completes the 200 x 200 selection. In the other modes
    // the Escape below is what ends the overlay; either way one answer arrives.
    if (c.pressed) input.release();
    input.key(kEscape);
    ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  }
}

// The panels are kept between overlays: the next one must never show, even for a moment,
// the picture the last one was showing.
TEST_F(OverlayScreen, TheNextOverlayNeverShowsTheLastOnesPicture) {
  auto first = Show(Overlay::Mode::region());
  input.key(kEscape);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_TRUE(first->panels().empty());
  EXPECT_TRUE(first->frozen().isEmpty()) << "an overlay that ended lets go of the frozen screens";
  // The panels kept for the next overlay soon keep no picture of the whole screen.
  auto keptPanels = [] {
    // A kept panel is recognised by having an OverlayView as a direct child, since the ended
    // overlay no longer lists it.
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->findChild<OverlayView*>(QString(), Qt::FindDirectChildrenOnly)) out.push_back(w);
    return out;
  };
  // Without a kept panel the wait below would succeed at once and prove nothing.
  ASSERT_FALSE(keptPanels().empty());
  // A backing store of more than one pixel counts as still holding a picture. The release happens
  // some time after the overlay ends, hence the wait.
  EXPECT_TRUE(XTestInput::runUntil([&] {
    for (QWidget* w : keptPanels())
      if (!w->backingStore() || w->backingStore()->size().width() * w->backingStore()->size().height() > 1)
        return false;
    return true;
  })) << "a kept panel still holds a picture of its screen";

  // One flat colour, three bytes to a pixel, so that the new picture can be told from the pattern
  // at the sampled spot.
  zibedit::Image green;
  green.w = 1920;
  green.h = 1080;
  green.px.resize(size_t(green.w) * size_t(green.h) * 3);
  for (size_t i = 0; i < green.px.size(); i += 3) {
    green.px[i] = 20;
    green.px[i + 1] = 200;
    green.px[i + 2] = 60;
  }
  Completions second;
  auto ov = std::make_shared<Overlay>(
      QList<Overlay::Frozen>{{display, JVZibImage::fromImage(std::move(green), 1)}}, Overlay::Mode::region(),
      second.done());
  QScreen* screen = Overlay::screenFor(display);
  const QPoint spot(1500, 900);
  const QRgb old = Dimmed(PatternAt(spot.x(), spot.y())), fresh = Dimmed(qRgb(20, 200, 60));
  ov->show();
  bool sawOld = false, sawNew = false;
  QElapsedTimer t;
  t.start();
  // Looks as often as it can and reads a single pixel to keep each round short, because the old
  // picture might show for no more than a moment. `sawOld` stays set once it was true; the loop
  // ends when the new picture shows or after three seconds.
  while (!sawNew && t.elapsed() < 3000) {
    QCoreApplication::processEvents();
    const QRgb px = screen->grabWindow(0, spot.x(), spot.y(), 1, 1).toImage().pixel(0, 0);
    sawOld = sawOld || Near(px, old, 1);
    sawNew = Near(px, fresh, 1);
  }
  EXPECT_TRUE(sawNew);
  EXPECT_FALSE(sawOld);
  // Ended here, while `second`, which receives the answer, still exists; left to TearDown, the
  // answer would come after it is gone.
  ov->finish(std::nullopt);
}

TEST_F(OverlayScreen, ShowsTheRealScreenAsFrozenEvenAfterItChanged) {
  XWinHelper helper;
  XWinHelper::Spec s;
  s.x = 400;
  s.y = 300;
  s.w = 300;
  s.h = 200;
  s.r = 230;
  s.g = 40;
  s.b = 20;
  ASSERT_NE(helper.Open("red", s), 0u);
  XTestInput::settle(200);
  QList<Overlay::Frozen> frozen = FreezeScreens();
  ASSERT_EQ(frozen.size(), 1);
  ASSERT_EQ(frozen[0].second->width(), 1920);
  // With the window closed, red on the overlay can come only from the frozen picture.
  EXPECT_EQ(helper.Ask("close red"), "ok");
  XTestInput::settle(200);

  auto ov = std::make_shared<Overlay>(frozen, Overlay::Mode::region(), done.done());
  ov->show();
  ASSERT_TRUE(XTestInput::runUntil([&] { return ov->panels().front()->windowHandle()->isExposed(); }));
  XTestInput::settle(150);
  QImage shown = ScreenPixels();
  // (550, 400) is the middle of the 300 x 200 window placed at (400, 300).
  EXPECT_TRUE(Near(shown.pixel(550, 400), Dimmed(qRgb(230, 40, 20)), 4));
  input.drag(450, 350, 650, 450);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_TRUE(done.got[0].has_value());
  EXPECT_EQ(done.got[0]->rect, QRectF(450, 350, 200, 100));
  // The rectangle cut from the frozen image is the closed window's red.
  auto cut = JVZibBridge::crop(frozen[0].second, 450, 350, 200, 100);
  ASSERT_TRUE(cut && cut->width() == 200);
  QImage px = cut->cgImage();
  EXPECT_TRUE(Near(px.pixel(100, 50), qRgb(230, 40, 20), 2));
}

struct FixedCase {
  const char* name;
  int w, h;
  QPoint at;
  QRectF want;
};

// The box is centred and then pushed back onto the screen: at (1000, 500) it starts at 1000 - 320
// = 680 and 500 - 240 = 260, while near the bottom right it stops at 1920 - 640 = 1280 and 1080 -
// 480 = 600. A box larger than the display becomes the whole display.
TEST_F(OverlayScreen, FixedBoxFollowsThePointerAndStaysOnTheScreen) {
  const FixedCase cases[] = {
      {"near the top left corner", 640, 480, {5, 5}, QRectF(0, 0, 640, 480)},
      {"centred on the pointer", 640, 480, {1000, 500}, QRectF(680, 260, 640, 480)},
      {"near the bottom right corner", 640, 480, {1915, 1075}, QRectF(1280, 600, 640, 480)},
      {"larger than the display", 4000, 3000, {900, 500}, QRectF(0, 0, 1920, 1080)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    done.got.clear();
    auto ov = Show(Overlay::Mode::fixed(c.w, c.h));
    input.move(c.at.x(), c.at.y());
    XTestInput::settle();
    input.press();
    XTestInput::settle(100);
    // Pressing only shows the box; the release decides.
    EXPECT_TRUE(done.got.empty());
    EXPECT_TRUE(Up(ov));
    input.release();
    ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
    ASSERT_EQ(done.got.size(), 1u);
    ASSERT_TRUE(done.got[0].has_value());
    EXPECT_EQ(done.got[0]->index, 0);
    EXPECT_EQ(done.got[0]->rect, c.want);
  }
}

TEST_F(OverlayScreen, WindowModePicksTheFirstListedWindowUnderThePointer) {
  XWinHelper helper;
  // The back window spans (100, 100) to (500, 400) and the front one (300, 250) to (700, 550), so
  // (400, 330) lies in both.
  XWinHelper::Spec back, front;
  back.x = 100, back.y = 100, back.w = 400, back.h = 300, back.g = 200;
  front.x = 300, front.y = 250, front.w = 400, front.h = 300, front.b = 200;
  uint32_t backId = helper.Open("back", back);
  uint32_t frontId = helper.Open("front", front);
  ASSERT_TRUE(backId && frontId);
  XTestInput::settle(200);
  QList<JVZibWindowInfo> listed;
  ListedDisplays(&listed);
  QList<JVZibWindowInfo> ours;
  // Keeps the list's order but drops whatever else is open on the test screen, so that the desktop
  // case really has nothing under the pointer.
  for (const auto& w : listed)
    if (w.windowId() == backId || w.windowId() == frontId) ours.append(w);
  ASSERT_EQ(ours.size(), 2);
  ASSERT_EQ(ours[0].windowId(), frontId) << "the list runs front to back";
  // The real stacking stays the same while the list is turned round. Picking the back window then
  // shows that the list decides, not the screen.
  QList<JVZibWindowInfo> reversed{ours[1], ours[0]};

  struct Case {
    const char* name;
    QList<JVZibWindowInfo> list;
    QPoint at;
    uint32_t want;  // 0: nothing there, the overlay stays
  } cases[] = {
      {"where both overlap", ours, {400, 330}, frontId},
      {"only the back one", ours, {150, 150}, backId},
      {"only the front one", ours, {650, 500}, frontId},
      {"overlap, list reversed", reversed, {400, 330}, backId},
      {"the desktop", ours, {1500, 900}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    done.got.clear();
    auto ov = Show(Overlay::Mode::window(c.list));
    input.click(c.at.x(), c.at.y());
    if (c.want) {
      ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
      ASSERT_EQ(done.got.size(), 1u);
      ASSERT_TRUE(done.got[0].has_value());
      EXPECT_EQ(done.got[0]->kind, Overlay::Result::Kind::Window);
      EXPECT_EQ(done.got[0]->windowId, c.want);
    } else {
      XTestInput::settle(100);
      EXPECT_TRUE(done.got.empty());
      EXPECT_TRUE(Up(ov));
      EXPECT_FALSE(ov->views().front()->hover.has_value());
      // A click on nothing leaves the overlay up, so this case has to end it itself.
      ov->finish(std::nullopt);
    }
  }
}

TEST_F(OverlayScreen, EscapeAndRightClickCancelEveryModeAndOtherKeysChangeNothing) {
  JVZibWindowInfo w;
  w.setWindowId(77);
  w.setFrame(100, 100, 500, 400);
  const Overlay::Mode modes[] = {Overlay::Mode::region(), Overlay::Mode::fixed(320, 240), Overlay::Mode::window({w})};
  for (const auto& m : modes) {
    for (bool byKey : {true, false}) {
      // Gives each pairing of mode and way to cancel its own number, two to a mode.
      SCOPED_TRACE(int(m.kind) * 2 + byKey);
      done.got.clear();
      auto ov = Show(m);
      // This point lies inside the made-up window, so window mode has a selection to compare, as
      // fixed mode does.
      input.move(300, 300);
      XTestInput::settle();
      OverlayView* v = ov->views().front();
      auto sel = v->selRect();
      // Another key goes to the default handling: selection and overlay stay as they were.
      ASSERT_TRUE(input.key(kLetterA));
      XTestInput::settle(100);
      EXPECT_TRUE(done.got.empty());
      EXPECT_TRUE(Up(ov));
      EXPECT_EQ(v->selRect(), sel);
      if (byKey)
        ASSERT_TRUE(input.key(kEscape));
      else
        input.click(300, 300, 3);
      ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
      XTestInput::settle(50);
      ASSERT_EQ(done.got.size(), 1u);
      EXPECT_FALSE(done.got[0].has_value());
      EXPECT_EQ(Overlay::current, nullptr);
      // Finishing again does nothing: the completion ran once.
      ov->finish(Overlay::Result::window(1));
      EXPECT_EQ(done.got.size(), 1u);
    }
  }
}

TEST_F(OverlayScreen, ASecondOverlayCancelsTheFirst) {
  Completions second;
  auto first = Show(Overlay::Mode::region());
  auto ov2 = std::make_shared<Overlay>(QList<Overlay::Frozen>{{display, PatternImage(1920, 1080)}},
                                       Overlay::Mode::region(), second.done());
  ov2->show();
  // No waiting in between: the first overlay must be cancelled inside the second one's show().
  ASSERT_EQ(done.got.size(), 1u);
  EXPECT_FALSE(done.got[0].has_value());
  EXPECT_TRUE(first->panels().empty());
  EXPECT_EQ(Overlay::current, ov2);
  ASSERT_TRUE(XTestInput::runUntil([&] { return ov2->panels().front()->windowHandle()->isExposed(); }));
  XTestInput::settle(100);
  input.drag(100, 100, 300, 200);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !second.got.empty(); }));
  EXPECT_EQ(second.got[0]->rect, QRectF(100, 100, 200, 100));
  EXPECT_EQ(done.got.size(), 1u);
  XTestInput::settle(30);
  // Qt keeps override cursors on a stack, so each overlay has to take back the one it set; a
  // single missed restore would leave the crosshair here.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(OverlayScreen, NothingFrozenShowsNothingAndAnswersLater) {
  auto ov = std::make_shared<Overlay>(QList<Overlay::Frozen>{}, Overlay::Mode::window({}), done.done());
  ov->show();
  // The answer must come later from the event loop, so a caller is never called back while still
  // inside show().
  EXPECT_TRUE(done.got.empty()) << "never inside show()";
  EXPECT_EQ(Overlay::current, nullptr);
  EXPECT_TRUE(ov->panels().empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  ASSERT_EQ(done.got.size(), 1u);
  EXPECT_FALSE(done.got[0].has_value());
}

// A modal dialog of the program is open (the About box, the file chooser, the size
// question) when a capture comes: the overlay above it takes the real pointer, a drag over
// the dialog's place selects and a right click cancels; afterwards the dialog has its keys
// back and a real Escape closes it.
TEST_F(OverlayScreen, AnOpenDialogOfTheProgramDoesNotTakeThePointerFromTheOverlay) {
  struct Case {
    const char* name;
    std::function<QDialog*()> make;
  };
  const Case cases[] = {
      {"message box",
       [] {
         auto* b = new QMessageBox(QMessageBox::Information, "Jorvane Zib", "Jorvane Zib", QMessageBox::Ok);
         b->setEscapeButton(QMessageBox::Ok);
         return b;
       }},
      {"file chooser",
       [] {
         auto* f = new QFileDialog(nullptr, "Jorvane Zib");
         // Qt's own chooser is a widget of this process, so its visibility, place and modality can
         // be read here.
         f->setOption(QFileDialog::DontUseNativeDialog);
         return f;
       }},
      {"question", [] { return new QInputDialog; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QDialog> dialog(c.make());
    bool ran = false;
    std::vector<std::optional<Overlay::Result>> got;
    // Queued before exec() and run by the dialog's own event loop, which is the only time the
    // dialog is open and modal. Were the dialog destroyed first, the call would be dropped.
    QTimer::singleShot(0, dialog.get(), [&] {
      ran = true;
      // Returning early leaves `got` empty, which the count after exec() reports.
      if (!XTestInput::runUntil([&] { return dialog->isVisible() && QApplication::activeModalWidget() == dialog.get(); }))
        return;
      XTestInput::settle(150);
      const QRect place = dialog->frameGeometry();
      // A drag from outside the dialog to its middle, then a right click on it.
      done.got.clear();
      auto ov = Show(Overlay::Mode::region());
      // The press falls 60 left of and 40 above the dialog and the release on its middle, so a
      // selection that works is wider than 50.
      input.drag(place.left() - 60, place.top() - 40, place.center().x(), place.center().y());
      XTestInput::runUntil([&] { return !done.got.empty(); });
      // Copied out because the second overlay reports into the same list, which is cleared for it.
      got = done.got;
      done.got.clear();
      auto again = Show(Overlay::Mode::region());
      input.click(place.center().x(), place.center().y(), 3);
      XTestInput::runUntil([&] { return !done.got.empty(); });
      got.insert(got.end(), done.got.begin(), done.got.end());
      // If the right click did not cancel, the overlay would still cover the dialog and take the
      // Escape meant for it.
      if (Overlay::current) Overlay::current->finish(std::nullopt);
      XTestInput::settle(100);
      dialog->activateWindow();
      XTestInput::runUntil([&] { return dialog->isActiveWindow(); }, 2000);
      input.key(kEscape);
    });
    // Should the dialog not take its Escape back, it still ends.
    QTimer::singleShot(20000, dialog.get(), [&] { dialog->done(99); });
    // Blocks until the dialog closes, with the steps above running inside it. The answer 99 comes
    // only from the fallback timer, so it tells a dialog that never got its Escape from one that
    // did.
    const int answer = dialog->exec();
    ASSERT_TRUE(ran);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].has_value()) << "the drag over the dialog selects";
    EXPECT_EQ(got[0]->kind, Overlay::Result::Kind::Rect);
    EXPECT_GT(got[0]->rect.width(), 50);
    EXPECT_FALSE(got[1].has_value()) << "the right click cancels";
    EXPECT_NE(answer, 99) << "Escape reached the dialog again";
  }
}

// A modal dialog that comes up while the overlay is up (an alert of the updater, say) would
// take the pointer from the panels and lie hidden beneath them: the selection gives way, and
// the dialog gets the real keys.
TEST_F(OverlayScreen, AModalDialogComingUpEndsTheSelection) {
  auto ov = Show(Overlay::Mode::region());
  ASSERT_TRUE(Up(ov));
  QMessageBox box(QMessageBox::Information, "Jorvane Zib", "Jorvane Zib", QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  // show() returns at once, unlike exec(), so the test can go on watching the overlay. The
  // modality is set beforehand because a change to a visible window has no effect until it is
  // shown again.
  box.show();
  // No input was sent, so an answer here can only come from the dialog appearing.
  ASSERT_TRUE(XTestInput::runUntil([&] { return !done.got.empty(); }));
  EXPECT_FALSE(done.got[0].has_value());
  EXPECT_EQ(Overlay::current, nullptr);
  XTestInput::settle(100);
  box.activateWindow();
  ASSERT_TRUE(XTestInput::runUntil([&] { return box.isActiveWindow(); }));
  ASSERT_TRUE(input.key(kEscape));
  EXPECT_TRUE(XTestInput::runUntil([&] { return !box.isVisible(); }));
  // The Escape that closed the box must not have brought the ended overlay to answer a second
  // time.
  EXPECT_EQ(done.got.size(), 1u);
}

}  // namespace
