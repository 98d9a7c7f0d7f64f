// The player window with real files made by ffmpeg, played through Qt Multimedia and the
// test sound server.
#include <shell/windows/Player.h>
#include <shell/windows/Workspace.h>

#include <JVZibBridge.h>
#include <JVZibRecorder.h>

#include "wait_util.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>

namespace {

// Opens Player windows on files that ffmpeg generates into a temporary directory and judges them
// through their widgets and the QMediaPlayer behind them. Most tests follow one path: movie()
// encodes a clip, its local URL goes to Player::open, and loaded() is polled through waitFor
// before the clock, slider or playback state is judged. Polling is needed because the media
// backend reports duration, state and position some time after a call returns. Closing a window
// does not remove its Player from Player::all(), so state outlives a single test. The opener set
// in Workspace is shared as well, and TearDown resets it.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // The opener may be a lambda that captures a test's local variables by reference, so it must be
  // dropped before a later test could reach it.
  void TearDown() override { Workspace::setOpener({}); }

  // A small H.264 + AAC file of `seconds`, made with ffmpeg.
  QString movie(const QString& name, int seconds, bool sound = true, int fps = 5) {
    const QString path = dir.filePath(name);
    // The generated picture source has no end of its own; the "-t" further down sets the length.
    // ffmpeg applies options to the file named after them, so both inputs have to be listed before
    // the encoder options and the output path.
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QString("testsrc=size=160x120:rate=%1").arg(fps)};
    if (sound) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000";
    args << "-t" << QString::number(seconds) << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt"
         << "yuv420p";
    if (sound) args << "-c:a" << "aac" << "-shortest";
    args << path;
    QProcess ff;
    ff.start("ffmpeg", args);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
    // failed encode the path is still returned and the test goes on to fail at opening. The limit
    // of two minutes leaves room for the hour-long clip.
    EXPECT_TRUE(ff.waitForFinished(120000));
    EXPECT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
    return path;
  }
  // Both conditions count: the duration comes from the media player, while the text is written by
  // the window and may follow later. A test that reads the clock after the duration alone could
  // still find it empty.
  static bool loaded(Player* p) { return p->player()->duration() > 0 && !p->time()->text().isEmpty(); }

  // Every test gets a new fixture and with it a new directory, removed with its files on
  // destruction, so file names need to be unique only within one test.
  QTemporaryDir dir;
};

TEST_F(PlayerTest, ShowsTheFileNameAndTheClockOfPositionAndDuration) {
  struct Case {
    const char* name;
    int seconds, fps;
    bool sound;
    const char* total;
  };
  // 75 seconds read as 01:15, and a full hour brings in a third field, 1:00:00. At one frame per
  // second and without sound the hour needs just 3600 pictures, which keeps the encoding short.
  const Case cases[] = {{"2025-01-02_030405.mp4", 75, 5, true, "01:15"}, {"hour.mp4", 3600, 1, false, "1:00:00"}};
  for (const Case& c : cases) {
    Player* p = Player::open(QUrl::fromLocalFile(movie(c.name, c.seconds, c.sound, c.fps)));
    EXPECT_EQ(p->win()->windowTitle(), c.name);
    EXPECT_TRUE(p->win()->isVisible());
    EXPECT_EQ(p->win()->size(), QSize(800, 520));
    // Checked before the file has loaded: the button offers "pause" from the moment of opening,
    // since playback has already been asked for.
    EXPECT_EQ(p->playButton()->text(), "일시정지");
    ASSERT_TRUE(waitFor([&] { return loaded(p); })) << c.name << " " << p->player()->errorString().toStdString();
    // Playback started at once: the first reading is within the first seconds.
    const QString text = p->time()->text();
    // The position keeps its two-field form even beside a total of 1:00:00, so each half of the
    // clock is formatted by its own length. The pattern accepts 0 to 9 seconds, as loading takes a
    // varying time.
    EXPECT_TRUE(QRegularExpression(QString("^00:0\\d / %1$").arg(c.total)).match(text).hasMatch())
        << text.toStdString();
    EXPECT_EQ(p->player()->playbackState(), QMediaPlayer::PlayingState);
    p->win()->close();
  }
}

TEST_F(PlayerTest, PlaysFramesOfTheVideoOnTheWindow) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("frames.mp4", 5)));
  // The frame is null until the first picture has been decoded. Its size is then that of the film,
  // 160 by 120, and not that of the 800 by 520 window showing it.
  ASSERT_TRUE(waitFor([&] { return !p->video()->frame().isNull(); }));
  EXPECT_EQ(p->video()->frame().size(), QSize(160, 120));
  // The slider and the clock move forward with playback.
  ASSERT_TRUE(waitFor([&] { return p->slider()->value() > 0; }));
  EXPECT_GT(p->player()->position(), 0);
  p->win()->close();
}

TEST_F(PlayerTest, PlayAndPauseTakeTurnsAndTheButtonNamesTheNextAction) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("toggle.mp4", 20)));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }));
  struct Step {
    QMediaPlayer::PlaybackState state;
    const char* title;
  };
  // The player opens playing, so the first click pauses. The expected title names what the next
  // click would do: "재생" (play) while paused, "일시정지" (pause) while playing. The odd number of
  // steps leaves it paused for the check below.
  const Step steps[] = {{QMediaPlayer::PausedState, "재생"},
                        {QMediaPlayer::PlayingState, "일시정지"},
                        {QMediaPlayer::PausedState, "재생"}};
  for (const Step& s : steps) {
    p->playButton()->click();
    EXPECT_TRUE(waitFor([&] { return p->player()->playbackState() == s.state; })) << s.title;
    EXPECT_EQ(p->playButton()->text(), s.title);
  }
  // Paused, the position stays where it is.
  const qint64 at = p->player()->position();
  // The sleep lets real time pass without running the event loop; processEvents then delivers
  // whatever the backend queued meanwhile. A film still running would have advanced by about 600
  // ms, well beyond the 100 ms allowed.
  QThread::msleep(600);
  QCoreApplication::processEvents();
  EXPECT_LE(p->player()->position() - at, 100);
  p->win()->close();
}

TEST_F(PlayerTest, APauseBeforeTheFileIsOpenHolds) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("early.mp4", 10)));
  p->playButton()->click();  // at once, before the file has been read
  EXPECT_EQ(p->playButton()->text(), "재생");
  // Either status shows that the file has been read, so the wait does not depend on which of the
  // two the backend settles in.
  ASSERT_TRUE(waitFor([&] { return p->player()->mediaStatus() == QMediaPlayer::LoadedMedia ||
                                   p->player()->mediaStatus() == QMediaPlayer::BufferedMedia; }));
  // Half a second of event turns after loading gives a start that was merely delayed the chance to
  // show itself; checking straight after the load could miss it.
  for (int i = 0; i < 5; ++i) {
    QThread::msleep(100);
    QCoreApplication::processEvents();
  }
  EXPECT_NE(p->player()->playbackState(), QMediaPlayer::PlayingState);
  EXPECT_EQ(p->player()->position(), 0);
  p->win()->close();
}

TEST_F(PlayerTest, MovingTheSliderSeeksToThatFractionOfTheDuration) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("seek.mp4", 60)));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }));
  p->toggle();  // paused, so that the position stays put for the judgement
  ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() == QMediaPlayer::PausedState; }));
  struct Case {
    int steps;
    const char* clock;
  };
  // Half of the slider's range in a 60 second film is 30 seconds and a quarter is 15. The last
  // case seeks back to the very start.
  const Case cases[] = {{Player::kSliderSteps / 2, "00:30 / 01:00"}, {Player::kSliderSteps / 4, "00:15 / 01:00"},
                        {0, "00:00 / 01:00"}};
  for (const Case& c : cases) {
    p->slider()->setValue(c.steps);  // as the user's drag does
    // Multiplying before dividing keeps the fraction, and the LL suffix keeps the product out of
    // int range limits. For half the steps this gives 30000 ms.
    const qint64 want = 60000LL * c.steps / Player::kSliderSteps;
    EXPECT_TRUE(waitFor([&] { return std::llabs(p->player()->position() - want) < 1000; }))
        << c.steps << " at " << p->player()->position();
    EXPECT_TRUE(waitFor([&] { return p->time()->text() == c.clock; })) << p->time()->text().toStdString();
  }
  p->win()->close();
}

// The slider's keys, pressed for real on a long file, move by what a person can see: the
// arrows five seconds, the page keys a tenth of the length; at the ends they stop there.
TEST_F(PlayerTest, ArrowsMoveFiveSecondsAndPageKeysATenthOfTheLength) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("long.mp4", 1800, false, 1)));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }, 20000));
  p->toggle();  // paused, so that only the keys move it
  ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() != QMediaPlayer::PlayingState; }));
  ASSERT_TRUE(waitFor([&] { return p->win()->isActiveWindow(); }));
  EXPECT_TRUE(p->slider()->hasFocus()) << "the keys reach the slider from the start";
  const qint64 dur = p->player()->duration();
  ASSERT_NEAR(double(dur), 1800000.0, 2000.0);
  struct Case {
    const char* key;
    qint64 from;
    qint64 to;
  };
  const Case cases[] = {{"Right", 600000, 605000},       {"Left", 600000, 595000},
                        {"Page_Up", 600000, 600000 + dur / 10}, {"Page_Down", 600000, 600000 - dur / 10},
                        {"Left", 2000, 0},               {"Page_Up", dur - 60000, dur}};
  for (const Case& c : cases) {
    p->player()->setPosition(c.from);
    ASSERT_TRUE(waitFor([&] { return std::llabs(p->player()->position() - c.from) < 100; })) << c.key;
    waitFor([] { return false; }, 300);  // the observer has shown the place
    QProcess::execute("xdotool", {"key", c.key});
    EXPECT_TRUE(waitFor([&] { return std::llabs(p->player()->position() - c.to) < 100; }, 3000))
        << c.key << " from " << c.from << ": at " << p->player()->position() << ", want " << c.to;
  }
  p->win()->close();
}

// A recording of the program's own recorder, written in fragments, opens with its whole
// length and seeks like any other file.
TEST_F(PlayerTest, ARecordingOfOurOwnOpensWithItsLengthAndSeeks) {
  JVZibRecorder rec;
  const QString path = dir.filePath("ours.mp4");
  QString err;
  ASSERT_TRUE(rec.startDisplay(JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()), QRectF(0, 0, 320, 240), 0,
                               30, 1, false, true, false, false, false, false, path, &err))
      << err.toStdString();
  // The condition never holds, so this simply lets the recorder run for four seconds.
  waitFor([] { return false; }, 4000);
  ASSERT_TRUE(rec.stop(&err)) << err.toStdString();
  // Read after stop, so that it is the final length that gets compared with the duration the
  // player finds in the file, to within 150 ms.
  const qint64 recorded = rec.elapsedMs();
  Player* p = Player::open(QUrl::fromLocalFile(path));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }));
  EXPECT_NEAR(double(p->player()->duration()), double(recorded), 150.0);
  p->toggle();
  ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() == QMediaPlayer::PausedState; }));
  p->slider()->setValue(Player::kSliderSteps / 2);
  // The target comes from the duration the player reports, not from the recorder's time, because
  // the slider stands for a fraction of the former.
  const qint64 want = p->player()->duration() / 2;
  EXPECT_TRUE(waitFor([&] { return std::llabs(p->player()->position() - want) < 500; }))
      << "at " << p->player()->position() << " of " << p->player()->duration();
  p->win()->close();
}

// A board of this program in the top left corner of the screen: four fixed quadrants, and
// a small square in the middle that changes its colour every fifth of a second. Each new
// picture differs from the last only in the square, so the encoder writes the quadrants
// once per key frame and a decoder can show them only from a key frame on.
class Board : public QWidget {
 public:
  static constexpr int kW = 320, kH = 240;
  static constexpr int kSteps = 7;
  Board() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(0, 0, kW, kH);
    clock_.start();
    auto* t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] { update(); });
    t->start(15);
  }
  // The quadrants' colours, left to right and top to bottom.
  static QRgb quadrant(int i) {
    static const QRgb kQuadrants[4] = {qRgb(200, 40, 40), qRgb(40, 180, 60), qRgb(40, 60, 200), qRgb(220, 200, 40)};
    return kQuadrants[i];
  }
  static QRgb square(int step) {
    static const QRgb kColours[kSteps] = {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(20, 210, 220), qRgb(220, 30, 220),
                                          qRgb(240, 130, 10), qRgb(128, 128, 128), qRgb(90, 40, 10)};
    return kColours[step % kSteps];
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int i = 0; i < 4; ++i) p.fillRect(QRect(i % 2 * kW / 2, i / 2 * kH / 2, kW / 2, kH / 2), quadrant(i));
    p.fillRect(QRect(kW / 2 - 20, kH / 2 - 20, 40, 40), square(int(clock_.elapsed() / 200)));
  }

 private:
  QElapsedTimer clock_;
};

bool Close(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The frame ffmpeg decodes at `seconds` into a recording of the board.
QImage DecodedAt(const QString& path, double seconds) {
  QProcess ff;
  ff.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1", "-f",
                      "rawvideo", "-pix_fmt", "rgb24", "-"});
  ff.waitForFinished(30000);
  const QByteArray px = ff.readAllStandardOutput();
  if (px.size() < qsizetype(Board::kW) * Board::kH * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(px.constData()), Board::kW, Board::kH, Board::kW * 3,
                QImage::Format_RGB888)
      .copy();
}

// Seeking a recording of our own to places between its key frames of old shows the
// picture of that place, not the grey of frames decoded without the one they build on.
TEST_F(PlayerTest, ARecordingOfOurOwnShowsTheRightPictureAfterEachSeek) {
  Board board;
  board.show();
  ASSERT_TRUE(waitFor([&] { return board.windowHandle() && board.windowHandle()->isExposed(); }));
  JVZibRecorder rec;
  const QString path = dir.filePath("seeks.mp4");
  QString err;
  ASSERT_TRUE(rec.startDisplay(JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()),
                               QRectF(0, 0, Board::kW, Board::kH), 0, 30, 1, false, true, false, false, false, false,
                               path, &err))
      << err.toStdString();
  waitFor([] { return false; }, 4200);
  ASSERT_TRUE(rec.stop(&err)) << err.toStdString();
  board.hide();

  Player* p = Player::open(QUrl::fromLocalFile(path));
  ASSERT_TRUE(waitFor([&] { return loaded(p) && !p->video()->frame().isNull(); }));
  p->toggle();
  ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() == QMediaPlayer::PausedState; }));
  const double duration = double(p->player()->duration());
  // Into half seconds of every kind: right after one begins, in the middle of one, late in
  // the file, and back.
  const double places[] = {0.62, 1.15, 1.8, 2.55, 3.3, 0.9};
  const QPoint quadrants[4] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
  for (double at : places) {
    SCOPED_TRACE(at);
    p->slider()->setValue(int(std::lround(at * 1000.0 / duration * Player::kSliderSteps)));
    EXPECT_TRUE(waitFor([&] { return std::abs(p->player()->position() - at * 1000.0) < 100; }, 5000))
        << "at " << p->player()->position();
    waitFor([] { return false; }, 700);  // the picture of the new place has come
    const QImage shown = p->video()->frame().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(Board::kW, Board::kH));
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(Close(shown.pixel(quadrants[i]), Board::quadrant(i), 16))
          << "quadrant " << i << " shows " << std::hex << shown.pixel(quadrants[i]);
    // The square as the file has it there.
    const double pos = p->player()->position() / 1000.0;
    const QRgb seen = shown.pixel(Board::kW / 2, Board::kH / 2);
    bool matches = false;
    for (double d : {-0.1, 0.0, 0.1}) {
      const QImage decoded = DecodedAt(path, std::max(0.0, pos + d));
      matches = matches || (!decoded.isNull() && Close(seen, decoded.pixel(Board::kW / 2, Board::kH / 2), 24));
    }
    EXPECT_TRUE(matches) << "the square shows " << std::hex << seen << " at " << std::dec << pos << " s";
  }
  p->win()->close();
}

TEST_F(PlayerTest, EachOpeningMakesItsOwnWindowAndEveryPlayerStays) {
  const QString path = movie("twice.mp4", 5);
  // Players opened by earlier tests in the same process may still be listed, so the counts and
  // indexes below are relative to this size. New players are appended in the order of opening.
  const size_t before = Player::all().size();
  Player* a = Player::open(QUrl::fromLocalFile(path));
  Player* b = Player::open(QUrl::fromLocalFile(path));
  ASSERT_EQ(Player::all().size(), before + 2);
  EXPECT_EQ(Player::all()[before], a);
  EXPECT_EQ(Player::all()[before + 1], b);
  EXPECT_NE(a->win(), b->win());
  EXPECT_TRUE(a->win()->isVisible() && b->win()->isVisible());
  EXPECT_EQ(a->win()->windowTitle(), "twice.mp4");
  EXPECT_EQ(b->win()->windowTitle(), "twice.mp4");
  ASSERT_TRUE(waitFor([&] { return loaded(a) && loaded(b); }));
  a->toggle();
  EXPECT_TRUE(waitFor([&] { return a->player()->playbackState() == QMediaPlayer::PausedState; }));
  // Pausing one player must leave the other running. The clip lasts five seconds, so loading and
  // pausing have to be done before it ends by itself.
  EXPECT_EQ(b->player()->playbackState(), QMediaPlayer::PlayingState);
  a->win()->close();
  b->win()->close();
  EXPECT_EQ(Player::all().size(), before + 2);
}

TEST_F(PlayerTest, ClosingTheWindowStopsTheSound) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("close.mp4", 30)));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }));
  ASSERT_EQ(p->player()->playbackState(), QMediaPlayer::PlayingState);
  p->win()->close();
  // Closing pauses rather than stops, and the window object lives on, which is why it can still be
  // asked for its visibility afterwards.
  EXPECT_TRUE(waitFor([&] { return p->player()->playbackState() == QMediaPlayer::PausedState; }));
  EXPECT_FALSE(p->win()->isVisible());
}

TEST_F(PlayerTest, AFileThatCannotBePlayedGivesAnEmptyClockAndNoError) {
  // The same bytes on every run, and certainly no media: lines of plain text.
  const QByteArray text = QByteArray("This is plain text, not a film: no box, no frame, no sound.\n").repeated(1100);
  struct Case {
    const char* name;
    QByteArray content;
    bool exists;
  };
  // Three different ways to fail: bytes that are no media, a file of zero length, and a path where
  // nothing exists.
  const Case cases[] = {{"text.mp4", text, true}, {"empty.mp4", {}, true}, {"missing.mp4", {}, false}};
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    if (c.exists) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_EQ(f.write(c.content), c.content.size());
    }
    Player* p = Player::open(QUrl::fromLocalFile(path));
    EXPECT_TRUE(p->win()->isVisible()) << c.name;
    EXPECT_EQ(p->win()->windowTitle(), c.name);
    // The result is ignored on purpose: the wait only gives an error up to five seconds to arrive,
    // and the checks below have to hold either way.
    waitFor([&] { return p->player()->error() != QMediaPlayer::NoError; }, 5000);
    for (int i = 0; i < 6; ++i) {  // a few observer turns
      QThread::msleep(100);
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(p->time()->text().isEmpty()) << c.name;
    EXPECT_EQ(p->slider()->value(), 0) << c.name;
    EXPECT_EQ(p->playButton()->text(), "재생") << c.name;  // nothing plays: no pause offered
    p->slider()->setValue(Player::kSliderSteps / 2);  // nothing to seek in; no crash
    p->playButton()->click();
    p->playButton()->click();
    QCoreApplication::processEvents();
    p->win()->close();
  }
}

// A program that has played sound in its player quits with its own exit status. The sound
// output's PulseAudio connection belongs to a thread of the media library's own, which runs
// until the process ends; ending the connection at exit without that thread's lock (the
// library's own teardown does) lets the two change the same lists at once, and now and then
// PulseAudio aborts the process after everything else has ended. The child is watched by a
// library that reports every such end; it must see the connection made and none of those.
TEST_F(PlayerTest, TheProgramQuitsWithItsOwnStatusAfterItsPlayerMadeSound) {
  const QString file = movie("exit.mp4", 4);
  const QString report = dir.filePath("pulse-report.txt");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LD_PRELOAD", ZIB_PULSE_LOCK_CHECK);
  env.insert("ZIB_PULSE_LOCK_REPORT", report);
  // A sanitizer build's runtime must come first; the watcher needs none of it.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
  child.setProcessEnvironment(env);
  child.start(ZIB_PLAYER_EXIT_HELPER, {file});
  ASSERT_TRUE(child.waitForFinished(60000)) << child.readAllStandardError().toStdString();
  const std::string err = child.readAllStandardError().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err;
  EXPECT_EQ(child.exitCode(), 0) << "0 once it has played, 3 if it never did: " << err;
  QFile lines(report);
  ASSERT_TRUE(lines.open(QIODevice::ReadOnly)) << "the watcher saw no sound connection: " << err;
  const QStringList seen = QString::fromUtf8(lines.readAll()).split('\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(seen.contains("context")) << seen.join(", ").toStdString();
  EXPECT_EQ(seen.filter("unlocked").join(", ").toStdString(), "");
}

TEST_F(PlayerTest, PlaysToTheEndAndTheButtonThenOffersToPlayAgain) {
  const bool sounds[] = {true, false};
  for (bool sound : sounds) {
    Player* p = Player::open(QUrl::fromLocalFile(movie(sound ? "end.mp4" : "silent_end.mp4", 2, sound)));
    ASSERT_TRUE(waitFor([&] { return loaded(p); })) << sound;
    ASSERT_EQ(p->playButton()->text(), "일시정지");
    // The whole file is shown, not only its first pictures.
    ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() != QMediaPlayer::PlayingState; })) << sound;
    // Playback also leaves the playing state on an error, so the status is what tells a film that
    // ran to its end from one that broke off.
    EXPECT_EQ(p->player()->mediaStatus(), QMediaPlayer::EndOfMedia)
        << sound << " " << p->player()->errorString().toStdString();
    EXPECT_EQ(p->player()->error(), QMediaPlayer::NoError) << sound;
    EXPECT_TRUE(waitFor([&] { return p->time()->text() == "00:02 / 00:02"; }, 2000))
        << sound << " " << p->time()->text().toStdString();
    EXPECT_EQ(p->slider()->value(), Player::kSliderSteps) << sound;
    EXPECT_EQ(p->playButton()->text(), "재생") << sound;
    p->playButton()->click();  // from the start again
    EXPECT_TRUE(waitFor([&] { return p->player()->playbackState() == QMediaPlayer::PlayingState; })) << sound;
    EXPECT_EQ(p->playButton()->text(), "일시정지") << sound;
    // The clip is 2000 ms long, so a position below 1500 shows that playback restarted from the
    // beginning instead of staying at the end.
    EXPECT_TRUE(waitFor([&] { return p->player()->position() < 1500; })) << sound << " " << p->player()->position();
    p->win()->close();
  }
}

TEST_F(PlayerTest, OpenInTheDefaultPlayerHandsOverTheFile) {
  const QString path = movie("external.mp4", 3);
  std::vector<QUrl> asked;
  // Stands in for launching a program: it records the URL and returns true to report success.
  Workspace::setOpener([&](const QUrl& u) {
    asked.push_back(u);
    return true;
  });
  Player* p = Player::open(QUrl::fromLocalFile(path));
  QPushButton* ext = nullptr;
  // The button is found by its label, so changing that text breaks this lookup; the assertion
  // below then stops the test before a null pointer is clicked.
  for (QPushButton* b : p->win()->findChildren<QPushButton*>())
    if (b->text() == "기본 재생기로 열기") ext = b;
  ASSERT_NE(ext, nullptr);
  ext->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QUrl::fromLocalFile(path));
  p->win()->close();
}

// A real click on the slider's track, away from the handle, jumps to that place of the
// file; a click on the track of a slider at the start is where users expect the film to go.
TEST_F(PlayerTest, AClickOnTheTrackSeeksToThatPlace) {
  Player* p = Player::open(QUrl::fromLocalFile(movie("track.mp4", 20, false)));
  ASSERT_TRUE(waitFor([&] { return loaded(p); }));
  p->toggle();  // paused, so the position stays where the click puts it
  ASSERT_TRUE(waitFor([&] { return p->player()->playbackState() != QMediaPlayer::PlayingState; }));
  // The click is a real one sent through the X server, so the window has to be up and active to
  // receive it.
  ASSERT_TRUE(waitFor([&] { return p->win()->isActiveWindow(); }));
  QSlider* sl = p->slider();
  const double fractions[] = {0.75, 0.25};
  for (double fraction : fractions) {
    // The style needs the slider's range and current value to say where it draws the handle, so
    // the option is filled by hand from the widget's public getters. It is rebuilt for each
    // fraction because the previous click moved the handle.
    QStyleOptionSlider opt;
    opt.initFrom(sl);
    opt.orientation = sl->orientation();
    opt.minimum = sl->minimum();
    opt.maximum = sl->maximum();
    opt.sliderPosition = sl->sliderPosition();
    opt.sliderValue = sl->value();
    const QRect groove = sl->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, sl);
    const QRect handle = sl->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, sl);
    // The handle's centre travels only the groove's width less one handle, starting half a handle
    // in. With a groove 700 wide from 0 and a handle of 20, the fraction 0.75 gives 10 + 510 =
    // 520.
    const int x = groove.left() + handle.width() / 2 +
                  int((groove.width() - handle.width()) * fraction);
    const QPoint at = sl->mapToGlobal(QPoint(x, groove.center().y()));
    // A press on the handle would begin a drag instead of testing the track, so the point must lie
    // clear of it.
    ASSERT_FALSE(handle.contains(sl->mapFromGlobal(at))) << fraction;
    QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    const qint64 want = qint64(fraction * double(p->player()->duration()));
    EXPECT_TRUE(waitFor([&] { return std::abs(p->player()->position() - want) < 1500; }, 5000))
        << fraction << ": at " << p->player()->position() << " of " << p->player()->duration();
    EXPECT_NEAR(sl->value(), fraction * Player::kSliderSteps, Player::kSliderSteps * 0.05) << fraction;
  }
  p->win()->close();
}

// With no opener on PATH a real click on "open in the default player" is not silent: the
// sentence goes where the player was told to say things (the main window's status line).
TEST_F(PlayerTest, OpenInTheDefaultPlayerSaysWhenThereIsNoOpener) {
  const QString path = movie("noopener.mp4", 2, false);
  std::vector<QString> said;
  Player* p = Player::open(QUrl::fromLocalFile(path), [&](const QString& s) { said.push_back(s); });
  QPushButton* ext = nullptr;
  for (QPushButton* b : p->win()->findChildren<QPushButton*>())
    if (b->text() == "기본 재생기로 열기") ext = b;
  ASSERT_NE(ext, nullptr);
  ASSERT_TRUE(waitFor([&] { return p->win()->isActiveWindow() && ext->isVisible(); }));
  // PATH belongs to the whole process, so it is saved here and put back before the fatal assertion
  // below, which could otherwise leave the test early with an empty search path.
  const QByteArray oldPath = qgetenv("PATH");
  QTemporaryDir empty;
  // xdotool is found before PATH changes; the program looks for the opener after.
  const QPoint at = ext->mapToGlobal(ext->rect().center());
  QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
  qputenv("PATH", empty.path().toLocal8Bit());
  // The absolute path is needed because PATH now names an empty directory, where xdotool could not
  // be found by name.
  QProcess::execute("/usr/bin/xdotool", {"click", "1"});
  EXPECT_TRUE(waitFor([&] { return !said.empty(); }, 5000));
  qputenv("PATH", oldPath);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], Workspace::failureText());
  p->win()->close();
}

}  // namespace
