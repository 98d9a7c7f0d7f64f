// Recording from the main window natively on Wayland (sway: HEADLESS-1 1920x1080 at 0,0, the
// output the portal casts, and HEADLESS-2 1280x720 at 1920,0): the keys typed through the
// compositor (wtype), the frame moved with a pointer on sway's seat, the file judged by ffprobe
// and its decoded pixels. Built three times: with the real portal, on a session bus where no
// portal answers (NoPortal.*), and on one whose chooser refuses two seconds after the start
// (Refused.*).
#include <editor/ZibWindowController.h>
#include <shell/AppDelegate.h>
#include <shell/windows/Permission.h>
#include <shell/windows/RecFrame.h>
#include <shell/windows/Shot.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <localisation/text.h>

#include <rec_test_util.h>

#include <support/portal_sessions.h>
#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A key with Ctrl (and Shift) held, typed through the compositor.
bool Ctrl(const char* key, bool shift = false) {
  QStringList args{QStringLiteral("-M"), QStringLiteral("ctrl")};
  if (shift) args << QStringLiteral("-M") << QStringLiteral("shift");
  args << QStringLiteral("-k") << QString::fromLatin1(key);
  if (shift) args << QStringLiteral("-m") << QStringLiteral("shift");
  args << QStringLiteral("-m") << QStringLiteral("ctrl");
  return QProcess::execute(QStringLiteral("wtype"), args) == 0;
}

// The frame's band dragged so that the frame's window lands at `to`.
bool PlaceFrame(RecFrame& f, QPoint to) {
  const QRect g = f.win()->geometry();
  const QPoint grip = g.topLeft() + QPoint(200, 2);
  return zibtest::SeatPointer::Drag(grip.x(), grip.y(), grip.x() + to.x() - g.x(), grip.y() + to.y() - g.y()) &&
         zibtest::runUntil([&] { return f.win()->geometry().topLeft() == to; }, 3000);
}

// Pixels of a decoded w x h frame (at `origin` of the output) unlike wlpaint's picture
// there, away from the lines where its colours meet (the video's colour is coarser there).
long UnlikePaint(const std::vector<uint8_t>& px, int w, int h, QPoint origin, int pattern) {
  long bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int gx = origin.x() + x, gy = origin.y() + y;
      if (std::abs(gx - 960) <= 3 || std::abs(gy - 540) <= 3) continue;
      const uint32_t c = zibtest::PaintColour(gx, gy, 1920, 1080, pattern);
      const uint8_t* p = &px[(size_t(y) * w + x) * 3];
      if (std::abs(p[0] - int(c >> 16)) > 40 || std::abs(p[1] - int((c >> 8) & 255)) > 40 ||
          std::abs(p[2] - int(c & 255)) > 40)
        ++bad;
    }
  return bad;
}

class WaylandRec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        << "run inside tools/wayland/wayland-env.sh";
    JVZibBridge::requestScreenAccess();
  }
  void TearDown() override {
    if (main && main->recorder->running()) main->recStop();
    main = nullptr;
    if (app) app->applicationWillTerminate();
    app.reset();
    keyboard.reset();
    zibtest::runFor(100);
  }
  // The program as it starts, its main window on the second output with the keyboard's focus
  // (sway gives none to a new window behind a full-screen one), and the recording frame shown
  // by its key (Ctrl+E).
  void LaunchAndShowFrame() {
    keyboard = std::make_unique<zibtest::SeatKeyboard>();
    zibtest::runFor(300);
    ASSERT_EQ(QProcess::execute(QStringLiteral("swaymsg"), {QStringLiteral("focus output HEADLESS-2")}), 0);
    app = std::make_unique<AppDelegate>(QStringList{QStringLiteral("jorvane-zib")});
    app->applicationWillFinishLaunching();
    app->applicationDidFinishLaunching();
    main = app->main.get();
    ASSERT_TRUE(main);
    main->recSys = false;
    main->recMic = false;
    main->recCursor = false;
    ASSERT_TRUE(zibtest::runUntil([&] { return QGuiApplication::focusWindow() == main->windowHandle(); }, 5000));
    // The keys are ours once the desktop has said it keeps none of them.
    zibtest::runFor(500);
    ASSERT_TRUE(Ctrl("e"));
    ASSERT_TRUE(zibtest::runUntil([&] { return main->recFrame && main->recFrame->visible(); }, 3000));
    ASSERT_TRUE(main->recFrame->layered());
  }
  std::unique_ptr<zibtest::SeatKeyboard> keyboard;
  std::unique_ptr<AppDelegate> app;
  ZibWindowController* main = nullptr;
};

TEST_F(WaylandRec, WhatTheFrameShowsIsRecordedWithoutTheFrameAndAStillShotTakesItsLatestFrame) {
  if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter paint(QStringLiteral("HEADLESS-1"), 1);
  ASSERT_TRUE(paint.shown());
  zibtest::SeatPointer pointer;
  LaunchAndShowFrame();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PlaceFrame(*main->recFrame, QPoint(300, 200)));
  const std::optional<RecFrame::Target> t = main->recFrame->target();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rect, QRectF(304, 204, 800, 450));
  // The headless sway draws the pointer into the screen's picture (no cursor plane), whatever
  // the cast was asked: it goes to the other output.
  ASSERT_TRUE(zibtest::SeatPointer::Move(2900, 650));

  // Ctrl+Shift+R records.
  ASSERT_TRUE(Ctrl("r", true));
  ASSERT_TRUE(zibtest::runUntil([&] { return main->recorder->running() && !main->recorder->starting(); }, 15000))
      << main->note().toStdString();
  // What was awaited goes from the line when the start's answer comes.
  EXPECT_TRUE(zibtest::runUntil([&] { return main->note() == T("녹화 중"); }, 2000)) << main->note().toStdString();
  EXPECT_TRUE(main->recFrame->recording());
  zibtest::runFor(1500);

  // Ctrl+Shift+T, a key of our focused window where the desktop has no shortcut portal.
  ASSERT_TRUE(Ctrl("t", true));
  ASSERT_TRUE(zibtest::runUntil([&] { return main->shots.size() == 1; }, 3000)) << main->note().toStdString();
  EXPECT_EQ(main->note(), T("틀 안을 찍었습니다"));
  const QImage still = main->shots[0]->img->cgImage();
  ASSERT_EQ(still.size(), QSize(800, 450));
  long stillBad = 0;
  for (int y = 0; y < still.height(); ++y)
    for (int x = 0; x < still.width(); ++x)
      stillBad += (still.pixel(x, y) & 0xFFFFFF) != zibtest::PaintColour(304 + x, 204 + y, 1920, 1080, 1);
  EXPECT_EQ(stillBad, 0) << "the still shot is the framed region as the output shows it";

  zibtest::runFor(500);
  ASSERT_TRUE(Ctrl("r", true));
  ASSERT_TRUE(zibtest::runUntil([&] { return main->shots.size() == 2; }, 10000)) << main->note().toStdString();
  EXPECT_TRUE(main->note().startsWith(T("녹화를 저장했습니다: %ls (%ls%ls)").section(QStringLiteral("%ls"), 0, 0)))
      << main->note().toStdString();
  EXPECT_FALSE(main->recFrame->recording());
  ASSERT_TRUE(main->recPath);
  const std::string path = QFile::encodeName(*main->recPath).toStdString();
  auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v["width"], "800");
  EXPECT_EQ(v["height"], "450");
  const std::vector<double> times = rectest::FrameTimes(path);
  ASSERT_GE(times.size(), 45u);
  // Every frame, from the first (the handles, which reach into the region, went before it) to
  // the last, is the region alone: the band around it, shown all along, is in none of them.
  const std::vector<std::vector<uint8_t>> frames = rectest::FramesRgb(path, 800, 450);
  ASSERT_EQ(frames.size(), times.size());
  for (size_t n = 0; n < frames.size(); ++n)
    EXPECT_EQ(UnlikePaint(frames[n], 800, 450, QPoint(304, 204), 1), 0) << "frame " << n;
  EXPECT_TRUE(main->recFrame->visible());
}

// The user stops sharing from the desktop (its indicator ends the portal's session): the
// recording ends there, its file is listed and plays, and the line says why it ended.
TEST_F(WaylandRec, SharingStoppedFromTheDesktopEndsTheRecordingAndSaysWhy) {
  if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter paint(QStringLiteral("HEADLESS-1"), 1, true);
  ASSERT_TRUE(paint.shown());
  LaunchAndShowFrame();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Ctrl("r", true));
  ASSERT_TRUE(zibtest::runUntil([&] { return main->note() == T("녹화 중"); }, 15000)) << main->note().toStdString();
  zibtest::runFor(1500);
  ASSERT_EQ(zibtest::CloseOurCastSessions(), 1);
  ASSERT_TRUE(zibtest::runUntil([&] { return main->shots.size() == 1; }, 10000)) << main->note().toStdString();
  EXPECT_FALSE(main->recorder->running());
  EXPECT_FALSE(main->recFrame->recording());
  EXPECT_TRUE(main->note().endsWith(QStringLiteral(" · ⚠ ") + T("데스크톱에서 화면 공유를 끝냈습니다") + QLatin1Char(')')))
      << main->note().toStdString();
  ASSERT_TRUE(main->recPath);
  const std::string path = QFile::encodeName(*main->recPath).toStdString();
  EXPECT_GT(rectest::FfprobeDuration(path), 1.0);
  EXPECT_GE(rectest::FrameTimes(path).size(), 30u);
}

// The frame on the second output while the desktop shares the first (the kit's chooser always
// picks HEADLESS-1): the start fails saying which screen to choose, leaves no file, and the
// next start asks the chooser again instead of restoring the same wrong choice.
TEST_F(WaylandRec, SharingAnotherScreenThanTheFramesFailsAndTheNextStartAsksAgain) {
  if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
  ASSERT_GE(zibtest::ChooserAsked(), 0) << "run inside tools/wayland/wayland-env.sh";
  zibtest::SeatPointer pointer;
  LaunchAndShowFrame();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PlaceFrame(*main->recFrame, QPoint(2100, 100)));
  const std::optional<RecFrame::Target> t = main->recFrame->target();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rect, QRectF(184, 104, 800, 450));
  const QString failed =
      TF("⚠ 녹화를 시작하지 못했습니다: %ls", T("공유한 화면에 녹화 틀이 없습니다 — 다시 시작하고 녹화 틀이 있는 화면을 골라 주십시오."));
  const QDir movies(main->movieDir());
  const QStringList before = movies.entryList(QDir::Files);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int asked = zibtest::ChooserAsked();
    ASSERT_TRUE(Ctrl("r", true));
    ASSERT_TRUE(zibtest::runUntil([&] { return main->note() != failed; }, 3000)) << "attempt " << attempt;
    ASSERT_TRUE(zibtest::runUntil([&] { return main->note() == failed; }, 15000))
        << "attempt " << attempt << ": " << main->note().toStdString();
    EXPECT_FALSE(main->recorder->running());
    EXPECT_FALSE(main->recFrame->recording());
    // The first start may have been restored from an earlier token; the second must ask.
    if (attempt == 1) {
      EXPECT_EQ(zibtest::ChooserAsked(), asked + 1);
    }
  }
  EXPECT_EQ(movies.entryList(QDir::Files), before) << "something of the failed starts was left";
  EXPECT_TRUE(main->shots.empty());
}

TEST_F(WaylandRec, ARefusedShareSaysWhatWasAwaitedThenShowsTheGuide) {
  if (zibtest::TestBus() != "refusing") GTEST_SKIP() << "runs where the portal refuses";
  // The user looks at the chooser for two seconds, then says no.
  ASSERT_TRUE(zibtest::RefusingDesktop::Tell("RefuseAt", "Start"));
  ASSERT_TRUE(zibtest::RefusingDesktop::Tell("AnswerAfter", "2000"));
  LaunchAndShowFrame();
  if (HasFatalFailure()) return;
  const int before = Permission::shownCount;
  ASSERT_TRUE(Ctrl("r", true));
  // While the chooser is up (two seconds here) the window goes on and the line says what it waits
  // for; no clock runs.
  ASSERT_TRUE(zibtest::runUntil([&] { return main->note() == ZibWindowController::recWaitNote(JVZibRecorder::Wait::userChoice); }, 3000))
      << main->note().toStdString();
  EXPECT_EQ(main->statusNote->text(), main->note());
  EXPECT_TRUE(main->recorder->starting());
  EXPECT_EQ(main->recorder->elapsedMs(), 0);
  EXPECT_TRUE(main->statusRec->text().isEmpty()) << main->statusRec->text().toStdString();
  // A still shot asked for meanwhile has nothing to take, and the line goes on saying why.
  const QString waiting = main->note();
  QString other;
  ASSERT_TRUE(Ctrl("t", true));
  zibtest::runUntil([&] {
    if (main->note() != waiting) other = main->note();
    return false;
  }, 400);
  EXPECT_TRUE(main->recorder->starting());
  EXPECT_TRUE(other.isEmpty()) << other.toStdString();
  EXPECT_TRUE(main->shots.empty());

  ASSERT_TRUE(zibtest::runUntil([&] { return Permission::shownCount == before + 1; }, 5000)) << main->note().toStdString();
  EXPECT_FALSE(main->recorder->running());
  EXPECT_EQ(main->note(), TF("⚠ 녹화를 시작하지 못했습니다: %ls", T("화면 캡쳐를 허용하지 않았습니다.")));
  EXPECT_FALSE(main->recFrame->recording());
  EXPECT_TRUE(main->shots.empty());
  ASSERT_TRUE(Permission::panel);
  auto* text = Permission::panel->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), T("화면을 캡쳐·녹화하려면 데스크톱이 묻는 화면 공유를 허용해 주십시오. 거절한 뒤에는 다음 캡쳐 때 다시 "
                           "묻습니다."));
  Permission::Opener::shared().close();
}

TEST_F(WaylandRec, WithoutAPortalTheStartFailsAndTheGuideSaysSo) {
  if (zibtest::TestBus() != "private") GTEST_SKIP() << "runs on a bus without a portal";
  LaunchAndShowFrame();
  if (HasFatalFailure()) return;
  const int before = Permission::shownCount;
  ASSERT_TRUE(Ctrl("r", true));
  ASSERT_TRUE(zibtest::runUntil([&] { return Permission::shownCount == before + 1; }, 10000)) << main->note().toStdString();
  EXPECT_FALSE(main->recorder->running());
  EXPECT_EQ(main->note(),
            TF("⚠ 녹화를 시작하지 못했습니다: %ls", T("데스크톱 포털(xdg-desktop-portal)이 없어 화면을 캡쳐할 수 없습니다.")));
  auto* text = Permission::panel->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text().startsWith(T("이 Wayland 세션에는 화면 캡쳐를 맡는 데스크톱 포털(xdg-desktop-portal)이 없습니다. "
                                        "데스크톱에 맞는 포털을 설치한 뒤 앱을 다시 열어 주십시오.")
                                          .left(10)));
  Permission::Opener::shared().close();
}

}  // namespace
