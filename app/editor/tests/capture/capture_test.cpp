// Still captures of the real test screen through the main window controller: the displays
// are frozen for real, another program's window is what the pictures show, and the selection
// is made through the overlay's views as a user's pointer would.
#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/Permission.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <support/wait.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "../own_windows.h"
#include "screen_support.h"
#include <support/xtest_input.h>
#include "xwin_client.h"

// Runs captures through the controller on a real 1920 x 1080 display and checks the resulting
// pictures, notes, records and clipboard. One helper window of a known colour serves the whole
// suite, so a pixel tells whether the right piece of screen was taken, while each test gets its
// own controller and output folder. Captures finish later than the call that starts them: a test
// calls capture(), gets the selection from overlayView() if there is one, ends it, and then waits
// in waitStaged(). The printer stands outside the unnamed namespace so that the test library finds
// it for QString and shows readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The other program's window: undecorated, so its pixels sit exactly where it was put.
constexpr int kWinX = 300, kWinY = 200, kWinW = 400, kWinH = 300;
const QColor kWinColor(200, 30, 90);

// Coordinates are pixels of the image; they match screen positions only when the capture starts at
// the screen's origin.
QColor pixel(const std::shared_ptr<JVZibImage>& img, int x, int y) {
  return QColor(img->cgImage().pixel(x, y));
}

class Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    helper = new XWinHelper();
    XWinHelper::Spec s;
    s.x = kWinX;
    s.y = kWinY;
    s.w = kWinW;
    s.h = kWinH;
    s.r = kWinColor.red();
    s.g = kWinColor.green();
    s.b = kWinColor.blue();
    s.title = "other program";
    winId = helper->Open("a", s);
    XTestInput::settle(300);
  }
  static void TearDownTestSuite() {
    delete helper;
    helper = nullptr;
  }

  void SetUp() override {
    // A fatal failure here skips the test body, so a missing helper window is reported as such and
    // not as wrong colours. TearDown() still runs and must cope with c being null.
    ASSERT_NE(winId, 0u) << "the helper window did not open";
    // A "deny" left in the environment by the access test would stop the captures of the next one.
    unsetenv("JV_ZIB_SCREEN");
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    // Set after resetHooks(), so that the reset cannot undo it, and before a capture can save, so
    // files land in the temporary folder and not in the user's pictures.
    SelfTest::outDir = out.path();
    c = std::make_unique<ZibWindowController>();
    // Away from the helper window, so that nothing of ours would cover it if it were grabbed.
    c->move(900, 500);
    c->resize(700, 450);
    c->show();
    ASSERT_TRUE(XTestInput::runUntil([&] { return c->windowHandle() && c->windowHandle()->isExposed(); }));
    XTestInput::settle(100);
  }
  void TearDown() override {
    // A test that failed half-way can leave its selection up; it is ended as cancelled while the
    // controller still exists.
    if (Overlay::current) Overlay::current->finish(std::nullopt);
    SelfTest::lastOverlay.reset();
    c.reset();
    unsetenv("JV_ZIB_SCREEN");
    SelfTest::resetHooks();
    XTestInput::settle(50);
  }

  // Waits for the overlay of the running capture.
  OverlayView* overlayView() {
    // The overlay comes up some time after capture() returns. On a timeout the answer is null,
    // which callers check before they use the view.
    if (!XTestInput::runUntil([] { return Overlay::current && !Overlay::current->views().empty(); }, 8000))
      return nullptr;
    EXPECT_EQ(SelfTest::lastOverlay, Overlay::current) << "the overlay shown is reported to the self-test";
    XTestInput::settle(50);
    return Overlay::current->views().front();
  }
  bool waitStaged(size_t shots) {
    // The stage stays set from an earlier capture, so it proves nothing by itself; the number of
    // records has to grow as well.
    return XTestInput::runUntil([&] { return c->shots.size() >= shots && c->stage; }, 8000);
  }

  static XWinHelper* helper;
  static uint32_t winId;
  QTemporaryDir out;
  std::unique_ptr<ZibWindowController> c;
};

XWinHelper* Capture::helper = nullptr;
uint32_t Capture::winId = 0;

TEST_F(Capture, WholeScreenKinds) {
  struct Case {
    const char* name;
    ZibKind kind;
    const char* label;
    const char* what;
  };
  const Case cases[] = {
      {"full", ZibKind::full(), "전체 화면", "전체 화면을 캡쳐했습니다"},
      {"monitor", ZibKind::monitor(), "모니터", "모니터를 캡쳐했습니다"},
  };
  size_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Set anew in each round: after the first one the tool is already the ellipse, and the check
    // below would pass without the capture doing anything.
    c->tool = Tool::pen;
    c->shapeTool = Tool::ellipse;
    c->capture(k.kind);
    ASSERT_TRUE(waitStaged(++n));
    EXPECT_EQ(c->shots.size(), n);
    EXPECT_EQ(c->stage, c->shots.back());
    EXPECT_EQ(c->stage->kind, T(k.label));
    EXPECT_EQ(c->note(), T(k.what));
    EXPECT_EQ(c->windowTitle(), QStringLiteral("Jorvane Zib — ") + T(k.label));
    EXPECT_EQ(c->tool, Tool::ellipse) << "a new capture takes the remembered shape";
    const auto& img = c->stage->img;
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 1920);
    EXPECT_EQ(img->height(), 1080);
    // The window covers x 300 to 699 and y 200 to 499, so (310, 210) and (698, 498) lie inside it
    // and (702, 210) just past its right edge.
    EXPECT_EQ(pixel(img, kWinX + 10, kWinY + 10), kWinColor);
    EXPECT_EQ(pixel(img, kWinX + kWinW - 2, kWinY + kWinH - 2), kWinColor);
    EXPECT_NE(pixel(img, kWinX + kWinW + 2, kWinY + 10), kWinColor);
    EXPECT_TRUE(c->isVisible()) << "the main window is back after the capture";
  }
}

struct RegionCase {
  const char* name;
  ZibKind kind;
  QPointF from, to;  // view points of the drag (the box centre for fixed sizes)
  QSize want;
  QString what;
};

TEST_F(Capture, NoWindowOfTheProgramIsInItsCapture) {
  // The screen as it looks without any window of ours.
  c->hide();
  XTestInput::settle(300);
  const auto bare = ownwin::grabDisplays();
  ASSERT_EQ(bare.size(), 1);
  ASSERT_FALSE(bare[0].second.isNull());
  // The other program takes its time to repaint what our windows uncover, as a busy one does.
  ASSERT_EQ(helper->Ask("slow a 40"), "ok");
  // The main window and the pin partly over the other program's window, the list over both
  // the main window and the bare screen.
  ASSERT_TRUE(ownwin::showThree(*c, {kWinX + 200, kWinY + 100, 700, 450}, {kWinX - 100, kWinY + 200},
                                {1100, 100, 600, 400}));
  // Guards against an empty success: if our windows had never come up, the capture would match the
  // bare screen anyway.
  EXPECT_GT(ownwin::differing(ownwin::rawScreen(bare[0].first), bare[0].second), 100000) << "ours are up";
  c->capture(ZibKind::full(), true);
  ASSERT_TRUE(waitStaged(1));
  EXPECT_EQ(ownwin::differing(c->stage->img->cgImage(), bare[0].second), 0);
  EXPECT_TRUE(ownwin::runUntil([&] {
    return ownwin::exposed(c.get()) && ownwin::exposed(Pin::all.last()) && ownwin::exposed(ListPanel::shared().panel());
  })) << "all three are back";
  ownwin::closeThree(*c);
  // The helper is shared by the suite, so its repaint speed is put back for the tests that follow.
  EXPECT_EQ(helper->Ask("slow a 0"), "ok");
}

// The selection shows the screen frozen without our windows, and they stay off the screen
// while it is up (showing them again beneath it would make it wait for the window manager);
// whatever ends it, they come back, and no panel is left on the screen.
struct SelectionEnd {
  const char* name;
  // Run while the selection is up; it has to bring the selection to an end.
  std::function<void(ZibWindowController&, XTestInput&)> end;
  size_t shots;  // records made
};

TEST_F(Capture, OursStayOffTheScreenWhileTheSelectionIsUpAndComeBackAfter) {
  c->hide();
  XTestInput::settle(300);
  const auto bare = ownwin::grabDisplays();
  ASSERT_EQ(bare.size(), 1);
  const JVZibDisplay display = bare[0].first;
  XTestInput input;
  ASSERT_TRUE(input.ok());
  const SelectionEnd ends[] = {
      {"Esc", [](ZibWindowController&, XTestInput& in) { in.key(0xff1b); }, 0},
      {"a drag over the other program", [](ZibWindowController&, XTestInput& in) {
         in.drag(kWinX + 20, kWinY + 20, kWinX + 220, kWinY + 120);
       }, 1},
      {"another capture, then Esc", [](ZibWindowController& ctl, XTestInput& in) {
         // Kept so that the second overlay can be told from the first, which may still be current
         // for a while after the new command.
         const auto first = Overlay::current;
         ctl.capture(ZibKind::region());
         ASSERT_TRUE(XTestInput::runUntil([&] { return Overlay::current && Overlay::current != first; }));
         XTestInput::settle(150);
         EXPECT_FALSE(ownwin::exposed(&ctl)) << "still off for the second selection";
         in.key(0xff1b);
       }, 0},
  };
  // Where the main window, the pin and the list are.
  const QPoint ours[] = {{kWinX + 500, kWinY + 300}, {kWinX - 50, kWinY + 250}, {1300, 200}};
  const QPoint bareSpot(60, 1000);
  for (const SelectionEnd& e : ends) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(ownwin::showThree(*c, {kWinX + 200, kWinY + 100, 700, 450}, {kWinX - 100, kWinY + 200},
                                  {1100, 100, 600, 400}));
    // Records pile up from round to round, so each round is judged by the growth and not by the
    // total.
    const size_t before = c->shots.size();
    c->capture(ZibKind::region());
    ASSERT_NE(overlayView(), nullptr);
    XTestInput::settle(150);
    // The three are joined by "or" under a negation, so a single one still showing fails the
    // check.
    EXPECT_FALSE(ownwin::exposed(c.get()) || ownwin::exposed(Pin::all.last()) ||
                 ownwin::exposed(ListPanel::shared().panel()));
    const QImage up = ownwin::rawScreen(display);
    for (QPoint p : ours)
      EXPECT_TRUE(Near(up.pixel(p), Dimmed(bare[0].second.pixel(p)), 2))
          << "the panel shows the screen without ours at " << p.x() << "," << p.y();
    e.end(*c, input);
    EXPECT_TRUE(ownwin::runUntil([&] {
      return !Overlay::current && ownwin::exposed(c.get()) && ownwin::exposed(Pin::all.last()) &&
             ownwin::exposed(ListPanel::shared().panel());
    })) << "all three are back";
    EXPECT_EQ(c->shots.size(), before + e.shots);
    XTestInput::settle(300);
    const QImage after = ownwin::rawScreen(display);
    // The selection darkens the screen, so a panel left up would change this pixel although no
    // window of ours is put there.
    EXPECT_EQ(after.pixel(bareSpot), bare[0].second.pixel(bareSpot)) << "no panel is left up";
    EXPECT_GT(ownwin::differing(after, bare[0].second), 100000) << "ours are on the screen again";
    ownwin::closeThree(*c);
  }
}

TEST_F(Capture, RegionAndFixedSizesCutFromTheFrozenScreen) {
  const RegionCase cases[] = {
      {"region", ZibKind::region(), {kWinX - 50, kWinY - 40}, {kWinX + 250, kWinY + 160}, {300, 200},
       T("영역을 캡쳐했습니다")},
      {"preset 640 x 480", ZibKind::fixed(0, 640, 480), {kWinX + 200, kWinY + 150}, {kWinX + 200, kWinY + 150},
       {640, 480}, TF("%d × %d 로 캡쳐했습니다", 640, 480)},
      {"custom larger than the screen", ZibKind::custom(8192, 8192), {900, 500}, {900, 500}, {1920, 1080},
       TF("%d × %d 로 캡쳐했습니다", 1920, 1080)},
  };
  size_t n = 0;
  for (const RegionCase& k : cases) {
    SCOPED_TRACE(k.name);
    c->capture(k.kind);
    OverlayView* v = overlayView();
    ASSERT_NE(v, nullptr);
    // For a fixed size the press and the release fall on the same point, the centre of the box:
    // 640 x 480 around (500, 350) reaches from (180, 110) to (820, 590) and fits on the screen.
    v->begin(k.from);
    v->moveTo(k.to);
    v->end(k.to);
    ASSERT_TRUE(waitStaged(++n));
    const auto& img = c->stage->img;
    EXPECT_EQ(QSize(img->width(), img->height()), k.want);
    EXPECT_EQ(c->note(), k.what);
    EXPECT_EQ(c->stage->kind, T("영역"));
    EXPECT_EQ(c->windowTitle(), QStringLiteral("Jorvane Zib — ") + T("영역"));
  }
  // The region's top-left lies 50 x 40 pixels before the other window.
  const auto& region = c->shots[0]->img;
  // The region starts at (250, 160) on the screen, so its pixel (10, 10) is screen (260, 170),
  // outside the window; (60, 50) is (310, 210) and (299, 199) is (549, 359), both inside.
  EXPECT_NE(pixel(region, 10, 10), kWinColor);
  EXPECT_EQ(pixel(region, 60, 50), kWinColor);
  EXPECT_EQ(pixel(region, 299, 199), kWinColor);
}

TEST_F(Capture, CancelledRegionEmptiesTheNoteAndKeepsTheCopyRequest) {
  // A note set beforehand makes the emptying visible; a new controller's note might be empty
  // already.
  c->setNote(QStringLiteral("이전"));
  c->capture(ZibKind::region(), true);
  OverlayView* v = overlayView();
  ASSERT_NE(v, nullptr);
  v->cancel();
  XTestInput::settle(50);
  EXPECT_TRUE(c->shots.empty());
  EXPECT_FALSE(c->stage);
  EXPECT_TRUE(c->note().isEmpty());
  EXPECT_TRUE(c->copyOnShot);

  // The next capture from the menu clears it: nothing goes to the clipboard.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  c->capture(ZibKind::region());
  EXPECT_FALSE(c->copyOnShot);
  v = overlayView();
  ASSERT_NE(v, nullptr);
  v->begin({100, 100});
  v->end({200, 150});
  ASSERT_TRUE(waitStaged(1));
  EXPECT_EQ(c->note(), T("영역을 캡쳐했습니다"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST_F(Capture, ARectangleOutsideTheFrozenImageIsNoCapture) {
  // A drag carried past the display's edge onto no image at all.
  c->setNote(QStringLiteral("이전"));
  c->capture(ZibKind::region());
  ASSERT_NE(overlayView(), nullptr);
  // Finished directly with a rectangle, which allows positions beyond the 1920 x 1080 display that
  // a drag in the view might not give.
  Overlay::current->finish(Overlay::Result::makeRect(0, QRectF(2500, 1200, 300, 200)));
  XTestInput::settle(50);
  EXPECT_TRUE(c->shots.empty());
  EXPECT_FALSE(c->stage);
  EXPECT_TRUE(c->note().isEmpty());

  // Partly outside: the part on the image is taken.
  c->capture(ZibKind::region());
  ASSERT_NE(overlayView(), nullptr);
  Overlay::current->finish(Overlay::Result::makeRect(0, QRectF(1800, 1000, 300, 200)));
  ASSERT_TRUE(waitStaged(1));
  // From (1800, 1000) the display has 1920 - 1800 = 120 columns and 1080 - 1000 = 80 rows left, so
  // 300 x 200 shrinks to that.
  EXPECT_EQ(QSize(c->stage->img->width(), c->stage->img->height()), QSize(120, 80));
}

TEST_F(Capture, HotKeyCaptureGoesToTheClipboard) {
  c->capture(ZibKind::region(), true);
  OverlayView* v = overlayView();
  ASSERT_NE(v, nullptr);
  v->begin({kWinX + 10, kWinY + 10});
  // The box from (310, 210) to (410, 260) lies wholly within the helper window, so the middle of
  // the 100 x 50 picture must have its colour.
  v->end({kWinX + 110, kWinY + 60});
  ASSERT_TRUE(waitStaged(1));
  EXPECT_EQ(c->note(), TF("%ls · 클립보드에 복사됨(Ctrl+V)", T("영역을 캡쳐했습니다")));
  // The request is used up by one capture; a cancelled selection, by contrast, leaves it standing.
  EXPECT_FALSE(c->copyOnShot);
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  QImage back;
  // Read back from the PNG data on offer, as a program that pastes would get it.
  ASSERT_TRUE(back.loadFromData(md->data(QStringLiteral("image/png")), "PNG"));
  EXPECT_EQ(back.size(), QSize(100, 50));
  EXPECT_EQ(QColor(back.pixel(50, 25)), kWinColor);
}

TEST_F(Capture, AutosaveWritesTheStagedCapture) {
  c->autosave = true;
  c->capture(ZibKind::monitor());
  ASSERT_TRUE(waitStaged(1));
  // The path and the note are set only in the writer's callback, so both are read after the last
  // write has ended.
  ASSERT_TRUE(zibtest::runUntil([&] { return !c->writing(); }, 20000));
  ASSERT_TRUE(c->stage->savedPath);
  const QString path = *c->stage->savedPath;
  EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(out.path()).filePath("Pictures"));
  EXPECT_EQ(c->note(), QStringLiteral("저장했습니다: ") + path);
  QImage back(path);
  EXPECT_EQ(back.size(), QSize(1920, 1080));
  EXPECT_EQ(QColor(back.pixel(kWinX + 5, kWinY + 5)), kWinColor);
}

TEST_F(Capture, WindowCaptureTakesThePickedWindowWithoutPointer) {
  // Asks for the pointer on purpose, to show that a window capture leaves it out even then.
  c->cursorOn = true;
  c->capture(ZibKind::window());
  OverlayView* v = overlayView();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(Overlay::current->mode().kind, Overlay::Mode::Kind::Window);
  const QPointF inside(kWinX + kWinW / 2, kWinY + kWinH / 2);
  v->moveTo(inside);
  v->end(inside);
  ASSERT_TRUE(waitStaged(1));
  const auto& img = c->stage->img;
  // The picture is exactly as large as the window, with no strip of the surrounding screen.
  EXPECT_EQ(QSize(img->width(), img->height()), QSize(kWinW, kWinH));
  EXPECT_EQ(c->note(), T("창을 캡쳐했습니다"));
  EXPECT_EQ(c->windowTitle(), QStringLiteral("Jorvane Zib — ") + T("창"));
  // Uniform: no pointer drawn in.
  const QImage q = img->cgImage();
  // Every seventh pixel both ways is a grid fine enough to hit a drawn pointer without reading all
  // 120000 pixels.
  for (int y = 0; y < q.height(); y += 7)
    for (int x = 0; x < q.width(); x += 7) ASSERT_EQ(QColor(q.pixel(x, y)), kWinColor) << x << "," << y;
}

TEST_F(Capture, CountdownCountsDownAndRestarts) {
  c->delay = 2;
  std::vector<QString> notes;
  c->capture(ZibKind::full());
  notes.push_back(c->note());
  EXPECT_TRUE(c->shots.empty());
  // A second command half-way starts the count again from the full delay.
  XTestInput::settle(1300);
  EXPECT_EQ(c->note(), TF("%d초 뒤에 찍습니다…", 1));
  c->capture(ZibKind::full());
  EXPECT_EQ(c->note(), TF("%d초 뒤에 찍습니다…", 2));
  QElapsedTimer t;
  t.start();
  QString last = c->note();
  // Polls in short steps and keeps each change, so the order of the sentences can be checked
  // afterwards.
  while (!c->stage && t.elapsed() < 8000) {
    XTestInput::settle(20);
    if (c->note() != last) {
      last = c->note();
      notes.push_back(last);
    }
  }
  ASSERT_TRUE(c->stage);
  // A count that went on from the first command would end after about 0.7 seconds; the full 2
  // seconds prove the restart, with 100 ms allowed for timer slack.
  EXPECT_GE(t.elapsed(), 1900);
  ASSERT_GE(notes.size(), 3u);
  // The first entry dates from before the restart and the repeated "2" is not listed, as the loop
  // starts from the note already shown.
  EXPECT_EQ(notes[0], TF("%d초 뒤에 찍습니다…", 2));
  EXPECT_EQ(notes[1], TF("%d초 뒤에 찍습니다…", 1));
  EXPECT_EQ(notes.back(), T("전체 화면을 캡쳐했습니다"));
  EXPECT_FALSE(c->countdown);
}

TEST_F(Capture, DelayIsClampedAndZeroOrLessCapturesAtOnce) {
  c->delay = 99;
  c->capture(ZibKind::full());
  // 99 seconds are cut to 60, which the first sentence of the count already shows.
  EXPECT_EQ(c->note(), TF("%d초 뒤에 찍습니다…", 60));
  EXPECT_TRUE(c->countdown);
  c->delay = -4;
  c->capture(ZibKind::full());
  EXPECT_FALSE(c->countdown) << "the running count is dropped";
  ASSERT_TRUE(waitStaged(1));
  XTestInput::settle(1200);
  EXPECT_EQ(c->shots.size(), 1u) << "the dropped count captures nothing later";
}

TEST_F(Capture, WithoutScreenAccessNothingHappens) {
  setenv("JV_ZIB_SCREEN", "deny", 1);
  c->setNote(QStringLiteral("이전"));
  // The counter belongs to the class and outlives a test, so the checks below work with the
  // difference from here.
  const int shown = Permission::shownCount;
  for (ZibKind k : {ZibKind::region(), ZibKind::full(), ZibKind::window()}) c->capture(k);
  XTestInput::settle(300);
  EXPECT_TRUE(c->shots.empty());
  EXPECT_FALSE(Overlay::current);
  EXPECT_EQ(c->note(), QStringLiteral("이전"));
  EXPECT_EQ(Permission::shownCount, shown + 3) << "the guide once per attempt";
  // Asking for access directly shows the guide as well, which makes four; the recording below is
  // the fifth and the delayed capture the sixth.
  EXPECT_FALSE(c->ensureScreenAccess());
  EXPECT_EQ(Permission::shownCount, shown + 4);

  // The same for a recording: no frame is asked for.
  c->recToggle();
  EXPECT_EQ(Permission::shownCount, shown + 5);
  EXPECT_FALSE(c->recFrame);
  EXPECT_EQ(c->note(), QStringLiteral("이전"));

  // After a delay the last count sentence stays.
  c->delay = 1;
  c->capture(ZibKind::full());
  // Outlasts the one-second count, so the refusal comes at its end and not when the command is
  // given.
  XTestInput::settle(1300);
  EXPECT_EQ(c->note(), TF("%d초 뒤에 찍습니다…", 1));
  EXPECT_EQ(Permission::shownCount, shown + 6);
  EXPECT_TRUE(c->shots.empty());
  // The guide's panel is shared and would otherwise stay on the screen that later tests capture.
  if (Permission::panel) Permission::panel->hide();
}

}  // namespace
