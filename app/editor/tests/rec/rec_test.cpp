// Recording control through the main window controller with the real recorder: real files in
// the recording folder, read back by the recorder's probe.
#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/ZibWindowController.h>

#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/RecFrame.h>

#include <JVZibBridge.h>
#include <JVZibRecorder.h>
#include <rec_test_util.h>
#include <sound_server.h>

#include "../capture/xwin_client.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWidget>
#include <QThread>

#include <vector>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <memory>
#include <ostream>

// Drives a real main window controller through recordings and checks three things: the sentence
// the user sees, the list of shots and the file on disk. The fixture sends output to a temporary
// folder and offers a 320 x 240 target; a case either passes that to recStart or lets recToggle
// show the recording frame and then record inside it. Status ticks and timers need a turning event
// loop, so waits go through spin(). Files are judged by the recorder's probe line, picked apart by
// probeValue. The printer here stays in the global namespace, where gtest finds it by QString's
// own namespace.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Turns the event loop for at least `ms`, so that timers, repaints and posted events run during
// the wait. The 2 ms sleep keeps an idle wait from using a whole core. The time is looked at
// between rounds, so a slow handler makes the wait longer.
void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

// Until the recording that was begun has started or failed, and its answer was taken.
void started(ZibWindowController& c) {
  QElapsedTimer t;
  t.start();
  while (c.recorder->starting() && t.elapsed() < 10000) spin(5);
  spin(50);
}

// A value of the probe line ("w=640"), or empty.
QString probeValue(const QString& line, const QString& key) {
  // The key has to follow a space or the line's start and be followed at once by "=". In "probed=1
  // w=640 h264=1", "w" gives "640", while "h" gives nothing, since "h264" is another key. The key
  // goes into the pattern unescaped, so it must hold no pattern characters.
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?:^| )") + key + QStringLiteral("=(\\S+)")).match(line);
  return m.hasMatch() ? m.captured(1) : QString();
}

// Types `text` into a widget key by key, as the keyboard would.
void typeInto(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    // The events carry key code 0 and just the text. sendEvent hands them straight to the widget,
    // so it needs no keyboard focus, and each has been handled when the call returns.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &release);
  }
}

// Presses and releases the left button at `at`, in the widget's own coordinates, without the X
// server. Both events are handled before this returns. The release lists no held buttons, as Qt
// reports the state after the event.
void click(QWidget* w, QPointF at) {
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Gives a case its own output folder, a visible controller and a target to record. Sound is off
// unless a case turns it on, so most cases run without a sound server.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    // Set after the hooks are reset, so that the reset cannot undo it, and before the controller
    // exists, so that nothing it writes goes elsewhere.
    SelfTest::outDir = out.path();
    c = std::make_unique<ZibWindowController>();
    c->recSys = false;  // most cases need no sound
    c->show();
    // The size matters to the cases: the still shot and the probed file are both expected to be
    // 320 x 240.
    target = {JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()), QRectF(100, 80, 320, 240)};
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion. `c` is null if SetUp gave up early, and a
    // recording may still be going if a case returned in the middle.
    if (c && c->recorder->running()) c->recStop();
    c.reset();
    SelfTest::resetHooks();
  }

  // Declared before the controller, so that the folder is removed after the controller is gone.
  QTemporaryDir out;
  std::unique_ptr<ZibWindowController> c;
  ZibWindowController::RecTarget target;
};

// One recording from start to file, with a refused second start, a refused capture, a still shot
// and a pause on the way.
TEST_F(Recording, StartPauseStillShotStop) {
  // The file need not exist: the shot serves as a pointer to compare with, showing that neither
  // the still shot nor the recording takes over the stage.
  const ShotPtr staged = std::make_shared<Shot>(QStringLiteral("/nonexistent/old.mp4"));
  c->showStage(staged);
  c->recStart(target);
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  EXPECT_EQ(c->note(), T("녹화 중"));
  ASSERT_TRUE(c->recPath);
  EXPECT_EQ(QFileInfo(*c->recPath).absolutePath(), QDir(out.path()).filePath("Movies"));
  EXPECT_TRUE(c->recPath->endsWith(QStringLiteral(".mp4")));
  EXPECT_FALSE(c->canEdit());

  spin(1200);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^● [0-9:]+$")).match(c->statusRec->text()).hasMatch())
      << c->statusRec->text().toStdString();
  EXPECT_EQ(c->statusRec->palette().color(QPalette::WindowText), QColor(255, 59, 48));

  // A second start is refused; so is a still capture.
  c->recStart(target);
  EXPECT_EQ(c->note(), T("이미 녹화 중입니다"));
  c->capture(ZibKind::full());
  EXPECT_EQ(c->note(), T("녹화 중입니다 — 편집은 녹화를 멈춘 뒤에"));
  EXPECT_TRUE(c->shots.empty());

  c->recShot();
  ASSERT_EQ(c->shots.size(), 1u);
  const ShotPtr still = c->shots[0];
  ASSERT_TRUE(still->img);
  EXPECT_EQ(QSize(still->img->width(), still->img->height()), QSize(320, 240));
  // The menu title carries its shortcut after a tab, and the listed kind is the part before it. A
  // title without a tab would be kept whole, because left(-1) returns the full string.
  const QString title = T("틀 안 찍기(녹화 중 스크린샷)\tF4");
  EXPECT_EQ(still->kind, title.left(title.indexOf('\t')));
  EXPECT_FALSE(still->kind.contains(QStringLiteral("F4")));
  EXPECT_EQ(c->note(), T("틀 안을 찍었습니다"));
  EXPECT_EQ(c->stage, staged) << "a still shot is listed, not staged";

  c->recPause();
  EXPECT_TRUE(c->recorder->paused());
  EXPECT_TRUE(c->statusRec->text().startsWith(QStringLiteral("⏸ ")));
  // Read once the pause holds. A clock that went on running would gain about 1000 ms in the wait
  // below, far over the 300 allowed after resuming.
  const int64_t atPause = c->recorder->elapsedMs();
  spin(1000);
  c->recPause();
  EXPECT_FALSE(c->recorder->paused());
  EXPECT_LT(c->recorder->elapsedMs() - atPause, 300) << "the paused second does not count";
  spin(600);

  const QString path = *c->recPath;
  // Taken just before the stop, because the expected sentence quotes the recording's length along
  // with its file name.
  const QString clockBefore = JVZibBridge::clockText(c->recorder->elapsedMs());
  c->recStop();
  EXPECT_FALSE(c->recorder->running());
  EXPECT_TRUE(c->statusRec->text().isEmpty());
  ASSERT_EQ(c->shots.size(), 2u);
  const ShotPtr listed = c->shots[1];
  EXPECT_EQ(listed->video, path);
  EXPECT_EQ(listed->kind, T("녹화"));
  EXPECT_EQ(c->stage, staged) << "the recording is listed, not staged";
  EXPECT_EQ(c->note(), TF("녹화를 저장했습니다: %ls (%ls%ls)", QFileInfo(path).fileName(), clockBefore, QString()));

  const QString probe = c->recorder->probeLine(path, true, true);
  EXPECT_EQ(probeValue(probe, "probed"), QStringLiteral("1")) << probe.toStdString();
  EXPECT_EQ(probeValue(probe, "w"), QStringLiteral("320"));
  EXPECT_EQ(probeValue(probe, "h"), QStringLiteral("240"));
  EXPECT_EQ(probeValue(probe, "h264"), QStringLiteral("1"));
  // About 1200 + 600 ms are recorded, so roughly 1.8 s is expected. With the paused second counted
  // the file would last 2.8 s or more, over the upper bound.
  const double dur = probeValue(probe, "dur").toDouble();
  EXPECT_GT(dur, 1.3);
  EXPECT_LT(dur, 2.6) << "the paused second is not in the file";
}

// File names come from the clock, so two quick recordings can ask for the same one. The second
// must get a suffix instead of writing over the first.
TEST_F(Recording, TwoRecordingsInOneSecondGetDistinctFiles) {
  c->recGif = true;
  QString first, second;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const QString name = JVZibBridge::recName(QStringLiteral("gif"));
    c->recStart(target);
    ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
    first = *c->recPath;
    spin(300);
    c->recStop();
    c->recStart(target);
    ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
    second = *c->recPath;
    spin(300);
    c->recStop();
    // A try counts if the suggested name is the same before and after it and the first file got
    // that name unchanged. If the second turned over in between, the two names differ by
    // themselves. If an earlier try's file already holds the name, the first file has a suffix
    // too. Either way the pair is recorded again, up to four times.
    if (JVZibBridge::recName(QStringLiteral("gif")) == name && QFileInfo(first).fileName() == name) break;
  }
  EXPECT_TRUE(first.endsWith(QStringLiteral(".gif")));
  EXPECT_EQ(QFileInfo(second).fileName(), QFileInfo(first).completeBaseName() + QStringLiteral(" (2).gif"));
  EXPECT_TRUE(QFileInfo(first).size() > 0);
  EXPECT_TRUE(QFileInfo(second).size() > 0);
}

// The count is started first and the recording second, so the count runs out while the recorder is
// busy. It must end with the refusal sentence and no shot.
TEST_F(Recording, ACountEndingDuringARecordingCapturesNothing) {
  c->delay = 1;
  c->capture(ZibKind::full());
  EXPECT_TRUE(c->countdown);
  c->recStart(target);
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  spin(1400);
  EXPECT_FALSE(c->countdown);
  EXPECT_EQ(c->note(), T("녹화 중입니다 — 편집은 녹화를 멈춘 뒤에"));
  // Leaves time for a late capture to show up before the list is checked.
  spin(300);
  EXPECT_TRUE(c->shots.empty());
  c->recStop();
}

TEST_F(Recording, CommandsWithoutARecording) {
  // A marker text: pause and stop must leave it alone, while the still shot replaces it with the
  // request to show the frame.
  c->setNote(QStringLiteral("이전"));
  c->recPause();
  EXPECT_EQ(c->note(), QStringLiteral("이전"));
  c->recStop();
  EXPECT_EQ(c->note(), QStringLiteral("이전"));
  c->recShot();
  EXPECT_EQ(c->note(), T("먼저 녹화 틀을 띄우십시오(«녹화 틀»)"));
  EXPECT_TRUE(c->shots.empty());
}

TEST_F(Recording, FailedStartLeavesNoTrace) {
  // The recording folder cannot be made: a file stands where it would go.
  QFile blocker(QDir(out.path()).filePath("Movies"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  c->showRecFrame();
  c->recStart(target);
  started(*c);
  EXPECT_FALSE(c->recorder->running());
  EXPECT_TRUE(c->note().startsWith(TF("⚠ 녹화를 시작하지 못했습니다: %ls", QString()))) << c->note().toStdString();
  EXPECT_FALSE(c->recPath);
  EXPECT_FALSE(c->recTimer);
  EXPECT_TRUE(c->shots.empty());
  // The frame that dropped its handles for the start has them back.
  EXPECT_FALSE(c->recFrame->recording());
  const QRegion shape = c->recFrame->view()->shape();
  for (const QRectF& h : c->recFrame->view()->handles()) EXPECT_TRUE(shape.contains(h.center().toPoint()));
}

// The frame's handles reach into the recorded area while it waits; none of them is in the
// recording, not even in its first frame.
TEST_F(Recording, FirstFrameHoldsOnlyWhatIsInsideTheFrame) {
  const QColor flat(40, 110, 170);
  // An even background under the recorded area, so that a foreign pixel stands out. Bypassing the
  // window manager keeps the board undecorated and exactly where it is put.
  QWidget board(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  board.setAutoFillBackground(true);
  QPalette pal = board.palette();
  pal.setColor(QPalette::Window, flat);
  board.setPalette(pal);
  board.setGeometry(200, 150, 700, 500);
  board.show();
  spin(200);
  // The pointer would count as foreign pixels if it lay over the area.
  c->recCursor = false;
  c->recToggle();  // shows the frame
  ASSERT_TRUE(c->recFrame);
  const int k = RecFrame::border;
  // The given rectangle includes the border on both sides, hence 2 * k: what remains inside is 400
  // x 300, which the byte count below relies on.
  c->recFrame->view()->applyFrame(QRect(300, 250, 400 + 2 * k, 300 + 2 * k));
  spin(300);
  c->recToggle();
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  spin(500);
  c->recToggle();
  ASSERT_EQ(c->shots.size(), 1u);
  const QString path = *c->shots[0]->video;

  QProcess ff;
  // Decodes the first frame to bare RGB bytes on standard output, three per pixel with no header,
  // so 400 x 300 gives exactly 360000 bytes.
  ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                      QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                      QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                      QStringLiteral("-")});
  ASSERT_TRUE(ff.waitForFinished(30000));
  const QByteArray px = ff.readAllStandardOutput();
  ASSERT_EQ(px.size(), 400 * 300 * 3) << ff.readAllStandardError().toStdString();
  int off = 0, worst = 0;
  for (int i = 0; i < px.size(); i += 3) {
    // The cast is needed where char is signed: a blue of 170 would read as -86 and seem 256 off.
    const int d = std::max({std::abs(uint8_t(px[i]) - flat.red()), std::abs(uint8_t(px[i + 1]) - flat.green()),
                            std::abs(uint8_t(px[i + 2]) - flat.blue())});
    worst = std::max(worst, d);
    // The worst channel decides, and 24 leaves room for what video coding does to a flat colour. A
    // pixel of (50, 110, 170) is 10 off and passes; a white one is 215 off and counts.
    if (d > 24) ++off;
  }
  EXPECT_EQ(off, 0) << "pixels of another colour in the first frame; the worst is off by " << worst;
}

// Every frame of a recording, RGB rows of w x h pixels.
std::vector<QByteArray> decodedFrames(const QString& path, int w, int h) {
  QProcess ff;
  ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                                      "-pix_fmt", "rgb24", "-"});
  ff.waitForFinished(60000);
  const QByteArray px = ff.readAllStandardOutput();
  std::vector<QByteArray> out;
  const int size = w * h * 3;
  for (int at = 0; at + size <= px.size(); at += size) out.push_back(px.mid(at, size));
  return out;
}

// The first frame shows what lies beneath the frame's handles, not the handles, whatever lies
// there: a window of another program that the window manager frames (it repaints what the
// handles uncover by itself, here 120 ms after they go, as a busy program would), and the
// main window of this program.
// Frame 0 is judged against the recording's last frame, where everything has long been drawn.
TEST_F(Recording, FirstFrameShowsWhatLiesBeneathTheHandles) {
  for (const bool ours : {false, true}) {
    SCOPED_TRACE(ours ? "over the main window" : "over another program's window");
    std::unique_ptr<XWinHelper> helper;
    QRect area(420, 300, 400, 300);
    if (ours) {
      c->showNormal();
      c->setGeometry(300, 150, 900, 700);
      c->raise();
      spin(300);
      const QRect g = c->geometry();
      area = QRect(g.center() - QPoint(200, 150), QSize(400, 300));
    } else {
      helper = std::make_unique<XWinHelper>();
      XWinHelper::Spec spec;
      spec.x = 320;
      spec.y = 220;
      spec.w = 600;
      spec.h = 460;
      spec.r = 40;
      spec.g = 150;
      spec.b = 90;
      spec.decor = true;
      ASSERT_NE(helper->Open("under", spec), 0u);
      helper->Ask("raise under");
      helper->Ask("slow under 120");  // a busy program repaints a moment after it is uncovered
      spin(400);
    }
    c->recCursor = false;
    c->showRecFrame();
    const int k = RecFrame::border;
    c->recFrame->view()->applyFrame(area.adjusted(-k, -k, k, k));
    spin(400);
    const QList<QRectF> handles = c->recFrame->view()->handles();
    const size_t before = c->shots.size();
    c->recToggle();
    ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
    spin(800);
    c->recToggle();
    ASSERT_EQ(c->shots.size(), before + 1);
    const std::vector<QByteArray> frames = decodedFrames(*c->shots.back()->video, area.width(), area.height());
    ASSERT_GE(frames.size(), 10u);
    const QByteArray& first = frames.front();
    const QByteArray& last = frames.back();
    int off = 0, worst = 0;
    for (const QRectF& h : handles) {
      // The handle's square in the recorded area's pixels (the area starts inside the border).
      const QRect sq = h.toAlignedRect().translated(-k, -k).intersected(QRect(0, 0, area.width(), area.height()));
      for (int y = sq.top(); y <= sq.bottom(); ++y) {
        for (int x = sq.left(); x <= sq.right(); ++x) {
          const int i = (y * area.width() + x) * 3;
          int d = 0;
          for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::abs(uint8_t(first[i + ch]) - uint8_t(last[i + ch])));
          worst = std::max(worst, d);
          if (d > 40) ++off;
        }
      }
    }
    EXPECT_EQ(off, 0) << "pixels of the handles in the first frame; the worst is off by " << worst;
    c->cmdRecFrame();  // the frame goes, for the next case to start afresh
    if (helper) helper->Ask("close under");
    spin(200);
  }
}

// A pause keeps the microphone's sound up to the pause point, also of one that delivers its
// sound in blocks of two seconds (which come well after the pause), and the sound after the
// resume is all there too.
TEST_F(Recording, APauseKeepsTheSoundOfAMicrophoneDeliveringLargeBlocks) {
  rectest::BlockMic mic;
  ASSERT_FALSE(mic.module.empty());
  c->recMic = true;
  c->showRecFrame();
  spin(200);
  c->recStart(target);
  started(*c);
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  EXPECT_FALSE(c->recorder->micDenied());
  spin(3000);
  c->recPause();
  ASSERT_TRUE(c->recorder->paused());
  spin(1500);
  c->recPause();
  spin(3000);
  c->recStop();
  ASSERT_EQ(c->shots.size(), 1u) << c->note().toStdString();
  const std::string path = c->shots[0]->video->toStdString();
  const double seconds = rectest::FfprobeDuration(path);
  EXPECT_NEAR(seconds, 6.0, 0.5);
  rectest::ExpectSoundThroughout(path, seconds);
}

// Quitting uses a stop that reports through a callback. The file must still be finished and
// playable, but the list and the status line stay as they were.
TEST_F(Recording, QuitStopsInTheBackgroundAndListsNothing) {
  c->recSys = true;
  c->recStart(target);
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  spin(800);
  const QString path = *c->recPath;
  const QString noteBefore = c->note();
  bool done = false;
  c->stopRecordingForQuit([&] { done = true; });
  EXPECT_FALSE(c->recTimer);
  // Commands while the stop runs do nothing; a second quit request neither.
  c->recToggle();
  c->recPause();
  c->recShot();
  bool second = false;
  c->stopRecordingForQuit([&] { second = true; });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 20000) spin(20);
  ASSERT_TRUE(done);
  // The second request's callback is dropped, not queued: it has not run even after the first one
  // has.
  EXPECT_FALSE(second);
  EXPECT_FALSE(c->recorder->running());
  EXPECT_TRUE(c->shots.empty());
  EXPECT_EQ(c->note(), noteBefore);
  const QString probe = c->recorder->probeLine(path, true, true);
  EXPECT_EQ(probeValue(probe, "probed"), QStringLiteral("1")) << probe.toStdString();
  EXPECT_EQ(probeValue(probe, "h264"), QStringLiteral("1"));
}

TEST_F(Recording, ToggleShowsTheFrameFirstThenRecordsInsideIt) {
  c->setNote(QString());
  c->recToggle();
  ASSERT_TRUE(c->recFrame);
  EXPECT_TRUE(c->recFrame->visible());
  EXPECT_EQ(c->recFrame->owner, c.get());
  EXPECT_FALSE(c->recorder->running());
  EXPECT_EQ(c->note(), T("먼저 녹화 틀을 띄우십시오(«녹화 틀»)"));
  spin(200);
  // Read before the start, so that the file's size is held against the area the frame showed.
  const std::optional<RecFrame::Target> t = c->recFrame->target();
  ASSERT_TRUE(t);

  c->recToggle();
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  EXPECT_EQ(c->note(), T("녹화 중"));
  EXPECT_TRUE(c->recFrame->recording());
  spin(700);
  c->recToggle();
  EXPECT_FALSE(c->recorder->running());
  EXPECT_FALSE(c->recFrame->recording());
  ASSERT_EQ(c->shots.size(), 1u);
  const QString probe = c->recorder->probeLine(*c->shots[0]->video, true, true);
  EXPECT_EQ(probeValue(probe, "w").toInt(), int(t->rect.width()));
  EXPECT_EQ(probeValue(probe, "h").toInt(), int(t->rect.height()));
}

TEST_F(Recording, UnusableMicrophoneRecordsWithoutIt) {
  setenv("JV_ZIB_MIC", "deny", 1);
  c->recMic = true;
  c->recToggle();  // shows the frame
  spin(200);
  c->recToggle();
  started(*c);
  unsetenv("JV_ZIB_MIC");
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  EXPECT_TRUE(c->recorder->micDenied());
  EXPECT_EQ(c->note(), T("마이크를 쓸 수 없어 마이크 없이 녹화합니다."));
  spin(500);
  c->recStop();
  EXPECT_EQ(c->shots.size(), 1u);
}

TEST_F(Recording, TextTypedBeforeARecordingIsKept) {
  // The editing ends with the recording's start: what was typed until then is the mark.
  struct Case {
    const char* name;
    bool existing;  // re-editing a text mark rather than writing a new one
  };
  for (const Case& k : {Case{"new text", false}, Case{"edited text", true}}) {
    SCOPED_TRACE(k.name);
    QImage q(400, 300, QImage::Format_RGB32);
    q.fill(QColor(40, 160, 220));
    const ShotPtr s = std::make_shared<Shot>(JVZibImage::imageFromCGImage(q), T("영역"));
    c->showStage(s);
    uint32_t id = 0;
    if (k.existing) {
      ASSERT_TRUE(c->push(Tool::text, {QPointF(40, 40)}, QStringLiteral("old")));
      id = s->img->lastPushedId();
    }
    // Id 0 opens the editor for a new mark; the id of the pushed mark opens that one again.
    c->canvas->openText(QPointF(40, 40), id);
    ASSERT_TRUE(c->canvas->textView);
    // Selects "old" in the second case, so that the typing replaces it instead of adding to it. A
    // new text has nothing to select.
    c->canvas->textView->selectAll();
    typeInto(c->canvas->textView, QStringLiteral("typed"));
    ASSERT_EQ(c->canvas->textView->toPlainText(), QStringLiteral("typed"));

    c->recStart(target);
    ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
    EXPECT_FALSE(c->canvas->textView) << "the editor is closed when the recording starts";
    // A click on the canvas during the recording.
    click(c->canvas, QPointF(c->canvas->width() / 2.0, c->canvas->height() / 2.0));
    spin(50);
    if (!k.existing) {
      // Exactly one mark: the start stored the text, and the click afterwards neither stored it
      // again nor began another. A new mark has an id to look up only from here on.
      EXPECT_EQ(s->img->opCount(), 1);
      id = s->img->lastPushedId();
    }
    EXPECT_EQ(s->img->textOf(id).value_or(QString()), QStringLiteral("typed"));
    c->recStop();
    EXPECT_EQ(s->img->textOf(id).value_or(QString()), QStringLiteral("typed"));
  }
}

// No events are turned between the call and the check, so the callback has to run before the call
// returns.
TEST_F(Recording, QuitWithoutARecordingIsAtOnce) {
  bool done = false;
  c->stopRecordingForQuit([&] { done = true; });
  EXPECT_TRUE(done);
}

}  // namespace

namespace {

// Noise over the recorded area, redrawn 20 times a second: every frame costs the encoder
// its full bit rate, so a file-size limit is soon reached.
class NoiseWindow : public QWidget {
 public:
  explicit NoiseWindow(const QRect& at)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(at);
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    timer_.start(50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage img(size(), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
      // The generator's values have 31 bits. The lower 24 become the colour, and the top byte is
      // forced to 0xff, as Format_RGB32 expects.
      for (int x = 0; x < img.width(); ++x) row[x] = static_cast<uint32_t>(rng_()) | 0xff000000u;
    }
    QPainter(this).drawImage(0, 0, img);
  }

 private:
  QTimer timer_;
  // A fixed seed gives the same sequence in each run, while the generator's state carries over
  // from paint to paint, so successive frames differ.
  std::minstd_rand rng_{7};
};

}  // namespace

// A recording that a failure ends (here the file-size limit) stops by itself within a tick
// of the status clock, without the user: its file, which plays up to the failure, is
// listed, and the sentence says what ended it.
TEST_F(Recording, ARecordingCutShortStopsByItselfAndIsListedWithWhatEndedIt) {
  NoiseWindow noise(target.second.toRect());
  noise.show();
  spin(300);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Lowers the soft limit to 327680 bytes and leaves the hard one, which is what lets the process
  // raise it again. It holds for each file the process writes, not just the recording.
  small.rlim_cur = 320 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  c->recStart(target);
  // Remembered instead of asserted here: a failed assertion would return with the limit still in
  // force. It is checked once the old limit is back.
  const bool started = c->recorder->running();
  QElapsedTimer t;
  t.start();
  while (c->recorder->running() && t.elapsed() < 20000) spin(50);
  setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(started) << c->note().toStdString();
  ASSERT_FALSE(c->recorder->running()) << "the recording never ended by itself";
  ASSERT_TRUE(c->recPath);
  const QString path = *c->recPath;
  ASSERT_EQ(c->shots.size(), 1u);
  EXPECT_EQ(c->shots[0]->video, path);
  EXPECT_TRUE(JVZibRecorder::playable(path));
  // The clock's value at the failure is unknown, so "@" takes its place and the sentence is
  // compared up to there, file name included.
  const QString head = TF("녹화를 저장했습니다: %ls (%ls%ls)", QFileInfo(path).fileName(), QStringLiteral("@"), QString());
  EXPECT_TRUE(c->note().startsWith(head.left(head.indexOf('@')))) << c->note().toStdString();
  EXPECT_TRUE(c->note().contains(QStringLiteral("File too large"))) << c->note().toStdString();
  EXPECT_TRUE(c->statusRec->text().isEmpty());
  const QString probe = c->recorder->probeLine(path, true, false);
  EXPECT_GT(probeValue(probe, "dur").toDouble(), 0.8) << probe.toStdString();
}

// The sound server going away mid-recording is told once, in the status line; the
// recording goes on (in silence) and is saved as usual at the stop.
TEST_F(Recording, ALostSoundServerIsToldOnceAndTheRecordingGoesOn) {
  rectest::SoundServer pulse;
  ASSERT_GT(pulse.pid, 0) << "the test's sound server did not start";
  c->recSys = true;
  c->recStart(target);
  ASSERT_TRUE(c->recorder->running()) << c->note().toStdString();
  spin(1000);
  EXPECT_EQ(c->note(), T("녹화 중"));
  // A killed server cannot close its connections in an orderly way, so the recorder has to notice
  // the loss by itself.
  kill(pulse.pid, SIGKILL);
  pulse.pid = 0;
  const QString lost = T("소리 서버와의 연결이 끊겨 이제부터 소리 없이 녹화합니다.");
  QElapsedTimer t;
  t.start();
  while (c->note() != lost && t.elapsed() < 3000) spin(50);
  EXPECT_EQ(c->note(), lost);
  EXPECT_TRUE(c->recorder->running());
  // Another marker text: a message repeated at each tick would overwrite it within the second that
  // follows.
  c->setNote(QStringLiteral("later"));
  spin(1000);
  EXPECT_EQ(c->note(), QStringLiteral("later")) << "told once, not at every tick";
  ASSERT_TRUE(c->recorder->running());
  const QString path = *c->recPath;
  c->recStop();
  ASSERT_EQ(c->shots.size(), 1u);
  EXPECT_EQ(c->shots[0]->video, path);
  // With an empty clock and ending the sentence closes in "()". Chopping the last character leaves
  // it open at "(", which matches whatever length follows.
  EXPECT_TRUE(c->note().startsWith(TF("녹화를 저장했습니다: %ls (%ls%ls)", QFileInfo(path).fileName(), QString(), QString()).chopped(1)))
      << c->note().toStdString();
  const QString probe = c->recorder->probeLine(path, true, true);
  EXPECT_EQ(probeValue(probe, "aac"), QStringLiteral("1")) << probe.toStdString();
  // At least one second was recorded before the loss and one after it. Sound longer than 2 s
  // therefore shows that the track went on in silence instead of ending with the server.
  EXPECT_GT(probeValue(probe, "audioSec").toDouble(), 2.0) << probe.toStdString();
}
