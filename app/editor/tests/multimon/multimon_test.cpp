// Still captures through the main window controller on the two-monitor test server
// (1920x1080 at (0, 0) and 1280x1024 at (1920, 0)): one record per display, the pointer's
// display for the monitor kind.
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <gtest/gtest.h>
#include <support/second_display.h>
#include <support/wait.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <ostream>

#include "../own_windows.h"
#include "xwin_client.h"

// Starts captures on a ZibWindowController and compares the resulting shots, staged image, saved
// file and clipboard with the displays that ownwin::listDisplays reports. The fixture points the
// self-test output at a temporary folder, takes the listing and shows a new controller for each
// test. Captures finish later, so a test first waits in runUntil for the stage or the shot count
// to change, and only then reads the results. Expected sizes come from the listing, and shots are
// matched to it by index.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Everything in this program talks to the two-monitor server (set before the application).
const bool kOnSecondServer = zibtest::UseSecondDisplay();

bool runUntil(const std::function<bool()>& done, int ms = 8000) { return zibtest::runUntil(done, ms); }

// A missing shot or image gives the invalid size -1 x -1, which matches no listed display, so the
// comparison fails instead of dereferencing null.
QSize sizeOf(const ShotPtr& s) { return s && s->img ? QSize(s->img->width(), s->img->height()) : QSize(); }

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp here and the test body does not run, but TearDown still does, with c
    // null.
    if (!kOnSecondServer) GTEST_SKIP() << "no two-monitor server in this environment";
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    SelfTest::outDir = out.path();
    displays = ownwin::listDisplays();
    // Stops the test before anything indexes displays[0] or displays[1] in a shorter list.
    ASSERT_EQ(displays.size(), 2);
    c = std::make_unique<ZibWindowController>();
    c->show();
  }
  void TearDown() override {
    // The controller goes while the hooks and the output folder are still in place; the folder
    // itself is removed later, with the fixture.
    c.reset();
    SelfTest::resetHooks();
  }

  QSize listedSize(int i) const { return QSize(int(displays[i].w()), int(displays[i].h())); }

  QTemporaryDir out;
  QList<JVZibDisplay> displays;
  std::unique_ptr<ZibWindowController> c;
};

TEST_F(TwoMonitors, FullScreenListsEveryDisplayAndStagesCopiesAndSavesTheLast) {
  c->autosave = true;
  c->capture(ZibKind::full(), true);
  ASSERT_TRUE(runUntil([&] { return c->stage != nullptr; }));
  ASSERT_EQ(c->shots.size(), 2u);
  EXPECT_EQ(sizeOf(c->shots[0]), listedSize(0));
  EXPECT_EQ(sizeOf(c->shots[1]), listedSize(1));
  for (const ShotPtr& s : c->shots) EXPECT_EQ(s->kind, T("전체 화면"));
  EXPECT_EQ(c->stage, c->shots[1]);
  // The file is written after the stage is set, so savedPath is read only once writing has ended.
  ASSERT_TRUE(runUntil([&] { return !c->writing(); }));
  EXPECT_FALSE(c->shots[0]->savedPath);
  ASSERT_TRUE(c->shots[1]->savedPath);
  EXPECT_EQ(QImage(*c->shots[1]->savedPath).size(), listedSize(1));
  EXPECT_EQ(QDir(ZibWindowController::shotDir()).entryList(QDir::Files).size(), 1);
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  QImage copied;
  ASSERT_TRUE(copied.loadFromData(md->data(QStringLiteral("image/png")), "PNG"));
  // The two displays differ in size, so the size alone tells which one was copied.
  EXPECT_EQ(copied.size(), listedSize(1));
}

TEST_F(TwoMonitors, MonitorTakesTheDisplayUnderThePointer) {
  struct Case {
    const char* name;
    QPoint pointer;
    int want;  // index in the listing
  };
  // The listing order is not assumed: with x values 0 and 1920 in that order, 0 > 1920 is false,
  // so right is 1 and the left display is 1 - right = 0.
  int right = displays[0].x() > displays[1].x() ? 0 : 1;
  const Case cases[] = {
      {"on the right display", {2500, 400}, right},
      {"on the left display", {300, 300}, 1 - right},
      {"back on the right display", {3100, 1000}, right},
  };
  size_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QCursor::setPos(k.pointer);
    // The capture must not start before the new pointer position is reported, or it could take the
    // previous display.
    ASSERT_TRUE(runUntil([&] { return QCursor::pos() == k.pointer; }, 2000)) << QCursor::pos().x() << "," << QCursor::pos().y();
    c->capture(ZibKind::monitor());
    // From the second case on the stage is already set, so the wait is for one more shot.
    ASSERT_TRUE(runUntil([&] { return c->shots.size() > n; }));
    ++n;
    EXPECT_EQ(sizeOf(c->stage), listedSize(k.want));
    EXPECT_EQ(c->note(), T("모니터를 캡쳐했습니다"));
  }
}

TEST_F(TwoMonitors, NoWindowOfTheProgramIsInTheCaptureOfEitherDisplay) {
  // Another program across both displays that takes its time to repaint what ours uncover.
  XWinHelper helper;
  ASSERT_NE(helper.Open("under", {1400, 150, 1100, 700, 40, 160, 220}), 0u);
  ASSERT_EQ(helper.Ask("slow under 40"), "ok");
  // SetUp showed the main window, so it is hidden and the screen given time to repaint before the
  // reference pictures are taken.
  c->hide();
  ownwin::settle(300);
  const auto bare = ownwin::grabDisplays();
  ASSERT_EQ(bare.size(), 2);
  // The main window across both displays, the pin on the second one, the list on the first.
  ASSERT_TRUE(ownwin::showThree(*c, {1300, 300, 800, 500}, {2300, 600}, {200, 200, 600, 400}));
  // Proves that the windows really cover both displays, since a match later would otherwise mean
  // nothing. The main window spans x 1300 to 2099: 620 x 500 = 310000 pixels on the left display
  // and 180 x 500 = 90000 on the right.
  for (const auto& [display, picture] : bare)
    EXPECT_GT(ownwin::differing(ownwin::rawScreen(display), picture), 50000) << "ours are up";
  c->capture(ZibKind::full(), true);
  ASSERT_TRUE(runUntil([&] { return c->stage != nullptr; }));
  ASSERT_EQ(c->shots.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c->shots[size_t(i)]->img);
    // Zero also requires equal sizes, because differing returns more than the pixel count when
    // they are not.
    EXPECT_EQ(ownwin::differing(c->shots[size_t(i)]->img->cgImage(), bare[i].second), 0);
  }
  EXPECT_TRUE(runUntil([&] {
    return ownwin::exposed(c.get()) && ownwin::exposed(Pin::all.last()) && ownwin::exposed(ListPanel::shared().panel());
  })) << "all three are back";
  ownwin::closeThree(*c);
}

}  // namespace
