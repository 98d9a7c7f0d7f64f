// The application delegate in this process: the may-quit rule, the quit path with a real
// recording, start-up and the About texts.
#include <shell/AppDelegate.h>
#include <shell/Hotkeys.h>
#include <shell/StatusItem.h>

#include "../wait_util.h"
#include "video_probe.h"

#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <updater/JVUpdate.h>

#include <JVZibBridge.h>
#include <JVZibRecorder.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

ShotPtr image(bool saved) {
  QImage q(40, 30, QImage::Format_RGB32);
  q.fill(Qt::gray);
  auto s = std::make_shared<Shot>(JVZibImage::imageFromCGImage(q), T("영역"));
  if (saved) s->savedPath = QStringLiteral("/somewhere/saved.png");
  return s;
}

ShotPtr movie() { return std::make_shared<Shot>(QStringLiteral("/somewhere/rec.mp4")); }

class Delegate : public ::testing::Test {
 protected:
  void SetUp() override {
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    SelfTest::outDir = out.path();
    qputenv("JV_ZIB_NOHOTKEY", "");
    qputenv("JV_NOUPDATE", "1");  // the updater stands down, but still keeps its callback
  }
  void TearDown() override {
    if (d.main && d.main->recorder->running()) d.main->recStop();
    d.main.reset();
    SelfTest::resetHooks();
  }
  void startRecording() {
    d.main->recSys = false;
    d.main->recStart({JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()), QRectF(100, 80, 320, 240)});
    ASSERT_TRUE(d.main->recorder->running()) << d.main->note().toStdString();
    // The recording starts off the main thread: a stop before its clock runs leaves no file,
    // and the cases judge the file a quit finishes.
    ASSERT_TRUE(waitFor([&] { return !d.main->recorder->starting(); })) << d.main->note().toStdString();
    ASSERT_TRUE(d.main->recorder->running()) << d.main->note().toStdString();
  }

  QTemporaryDir out;
  AppDelegate d{{"jorvane-zib"}};
};

TEST_F(Delegate, MayQuitOnlyWithoutARecordingAndWithEveryImageSaved) {
  EXPECT_TRUE(AppDelegate::mayQuit(nullptr));
  EXPECT_TRUE(d.mayQuit());  // before launch has finished
  d.applicationDidFinishLaunching();
  ASSERT_NE(d.main, nullptr);
  struct Case {
    const char* name;
    std::vector<ShotPtr> shots;
    bool want;
  };
  const Case cases[] = {
      {"empty list", {}, true},
      {"only recordings", {movie(), movie()}, true},
      {"every image saved", {image(true), movie(), image(true)}, true},
      {"one unsaved image", {image(true), image(false)}, false},
      {"one unsaved image first", {image(false), movie(), image(true)}, false},
  };
  for (const Case& c : cases) {
    d.main->shots = c.shots;
    EXPECT_EQ(d.mayQuit(), c.want) << c.name;
  }
  // A running recording says no even with everything saved.
  d.main->shots = {image(true)};
  startRecording();
  EXPECT_FALSE(d.mayQuit());
  d.main->recStop();
  EXPECT_TRUE(d.mayQuit()) << "the finished recording is a record now, and not an image";
}

TEST_F(Delegate, QuitWhileRecordingFinishesTheFileFirstAndAddsNothing) {
  d.applicationDidFinishLaunching();
  d.main->shots = {image(false)};  // unsaved work does not hold the quit up
  EXPECT_TRUE(d.applicationShouldTerminate());
  startRecording();
  waitFor([] { return false; }, 1500);  // a second and a half of picture
  const QString path = *d.main->recPath;
  d.main->setNote(QStringLiteral("그대로"));
  EXPECT_FALSE(d.applicationShouldTerminate());
  d.requestQuit();  // a second request meanwhile changes nothing
  ASSERT_TRUE(waitFor([&] { return !d.main->recorder->running(); }, 30000));
  EXPECT_EQ(d.main->shots.size(), 1u);
  EXPECT_EQ(d.main->note(), QStringLiteral("그대로"));
  EXPECT_GT(videoSeconds(path), 0.5) << path.toStdString();
  // Afterwards a quit goes through at once.
  EXPECT_TRUE(d.applicationShouldTerminate());
}

TEST_F(Delegate, TheQuitItemOfTheMenuFinishesARecordingFirst) {
  d.applicationDidFinishLaunching();
  ASSERT_NE(d.status, nullptr) << "the status item exists with or without a tray";
  ASSERT_NE(d.status->menu(), nullptr);
  QMenuBar* bar = d.main->menuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_FALSE(bar->actions().isEmpty());
  QMenu* first = bar->actions().front()->menu();
  ASSERT_NE(first, nullptr);
  QAction* quit = first->actions().back();
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  d.main->shots = {image(true)};
  startRecording();
  waitFor([] { return false; }, 1500);  // a second and a half of picture
  quit->trigger();
  EXPECT_TRUE(d.main->quitting) << "recording commands stand down meanwhile";
  ASSERT_TRUE(waitFor([&] { return !d.main->recorder->running(); }, 30000));
  EXPECT_EQ(d.main->shots.size(), 1u);
  EXPECT_GT(videoSeconds(*d.main->recPath), 0.0);
}

TEST_F(Delegate, AQuitAskedOfTheApplicationTakesTheSameWay) {
  qApp->installEventFilter(&d);
  d.applicationDidFinishLaunching();
  ASSERT_TRUE(waitFor([&] { return d.main->isVisible(); }));
  d.main->shots = {image(false)};
  startRecording();
  // As the updater does once its installer runs: the loop ends only after the recording.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
  QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(7); });  // a bound, should it hang
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(d.main->recorder->running());
  EXPECT_GT(videoSeconds(*d.main->recPath), 0.0);
  EXPECT_EQ(d.main->shots.size(), 1u);
  qApp->removeEventFilter(&d);
}

TEST_F(Delegate, LaunchShowsTheMainWindowAndClosingOnlyHidesIt) {
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  d.applicationWillFinishLaunching();
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);  // Korean
  d.applicationDidFinishLaunching();
  ASSERT_NE(d.main, nullptr);
  ZibWindowController* first = d.main.get();
  EXPECT_TRUE(waitFor([&] { return first->isVisible(); }));
  // The empty JV_ZIB_NOHOTKEY keeps the keys free.
  EXPECT_TRUE(Hotkeys::shared().refs().empty());
  // Hidden, or minimised where the desktop has no tray to bring it back from.
  auto away = [&] { return !first->isVisible() || first->isMinimized(); };
  first->close();
  EXPECT_TRUE(waitFor(away));
  d.applicationShouldHandleReopen();
  EXPECT_TRUE(waitFor([&] { return !away(); }));
  first->close();
  EXPECT_TRUE(waitFor(away));
  d.openMain();
  EXPECT_TRUE(waitFor([&] { return !away(); }));
  EXPECT_EQ(d.main.get(), first);
}

TEST_F(Delegate, TheUpdaterStartsWithTheMayQuitRule) {
  EXPECT_FALSE(JVUpdate::canQuitCallback());
  auto own = std::make_unique<AppDelegate>(QStringList{"jorvane-zib"});
  own->applicationDidFinishLaunching();
  const std::function<bool()> canQuit = JVUpdate::canQuitCallback();
  ASSERT_TRUE(canQuit);
  own->main->shots = {image(true), image(false)};
  EXPECT_FALSE(canQuit());
  own->main->shots = {image(true), movie()};
  EXPECT_TRUE(canQuit());
  own->main->shots = {image(false)};
  own.reset();  // the delegate gone: nothing of it can be lost
  EXPECT_TRUE(canQuit());
}

TEST_F(Delegate, WithTheRegionOptionTheUpdaterIsNotStarted) {
  AppDelegate region({"jorvane-zib", "--region"});
  region.applicationDidFinishLaunching();
  EXPECT_FALSE(JVUpdate::canQuitCallback());
  region.main.reset();
}

TEST_F(Delegate, TheRegionOptionMustBeExact) {
  struct Case {
    QStringList args;
    bool region;
  };
  const Case cases[] = {{{"jorvane-zib", "--region"}, true},
                        {{"jorvane-zib", "--regionx"}, false},
                        {{"jorvane-zib", "--REGION"}, false},
                        {{"jorvane-zib"}, false}};
  for (const Case& c : cases) EXPECT_EQ(AppDelegate(c.args).hasArg("--region"), c.region) << c.args.join(' ').toStdString();
}

TEST_F(Delegate, AboutNamesTheProgramAndItsVersion) {
  EXPECT_TRUE(QRegularExpression("^Jorvane Zib \\d+\\.\\d+\\.\\d+$").match(AppDelegate::aboutText()).hasMatch())
      << AppDelegate::aboutText().toStdString();
  // The address line only when the build has an address: never an empty line.
  struct Site {
    QString site, info;
  };
  const Site sites[] = {{"", "© Jorvane"}, {"https://jorvane.example", "© Jorvane\nhttps://jorvane.example"}};
  for (const Site& c : sites) EXPECT_EQ(AppDelegate::aboutInfo(c.site), c.info) << c.site.toStdString();
  EXPECT_EQ(AppDelegate::aboutInfo(), AppDelegate::aboutInfo(QString::fromStdString(JVUpdate::siteURL())));
  // Not installed here: the notices item does nothing.
  EXPECT_TRUE(AppDelegate::noticesPath().isEmpty());
  d.notices();
  EXPECT_TRUE(AppDelegate::validateMenuItem());
}

// The box itself on the test screen: the name and version, the maker's line and nothing
// under it in this build without a web address; a real Escape closes it.
TEST_F(Delegate, TheAboutBoxHasNoEmptyLine) {
  ASSERT_TRUE(JVUpdate::siteURL().empty()) << "this build has no web address";
  QString text, info;
  // Should the key go astray, the box still ends.
  QTimer::singleShot(20000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  QTimer::singleShot(0, [&] {
    waitFor([] { return QApplication::activeModalWidget() != nullptr; });
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    waitFor([box] { return box->isActiveWindow(); });
    text = box->text();
    info = box->informativeText();
    QProcess::execute("xdotool", {"key", "Escape"});
  });
  d.about();
  EXPECT_EQ(text, AppDelegate::aboutText());
  EXPECT_EQ(info, QStringLiteral("© Jorvane"));
}

}  // namespace
