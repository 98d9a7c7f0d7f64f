// The main window controller on the test display: its launch state, window, status line,
// annotation entry points, the clipboard and files written and read back.
#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <editor/Tools.h>
#include <editor/ZibWindowController.h>

#include <localisation/jvi18n.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/ListPanel.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <support/wait.h>
#include <support/xclip.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QTextEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <ostream>

// Readable QStrings in failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Runs the event loop for `ms` milliseconds.
void spinFor(int ms) {
  // A nested event loop instead of a sleep, so paints, timers and results posted from other
  // threads are handled during the wait.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Polls every 10 ms for at most five seconds. The window handle is null until the native window
// exists, so it is tested first. A time-out returns false and leaves the verdict to the caller.
bool waitExposed(QWidget* w) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    if (w->windowHandle() && w->windowHandle()->isExposed()) return true;
    spinFor(10);
  }
  return false;
}

// A picture of one flat colour at scale 1, so sizes are plain pixels. Later tests compare pixels
// with the default colour (40, 160, 220): any other value there means that a mark was drawn.
std::shared_ptr<JVZibImage> solidImage(int w, int h, QColor c = QColor(40, 160, 220)) {
  QImage q(w, h, QImage::Format_RGB32);
  q.fill(c);
  auto img = JVZibImage::imageFromCGImage(q);
  img->setScale(1);
  return img;
}

// The kind is translated by T() and later appears in the window title when the shot is staged.
ShotPtr imageShot(int w, int h, const char* kind = "영역") {
  return std::make_shared<Shot>(solidImage(w, h), T(kind));
}

class Controller : public ::testing::Test {
 protected:
  // The output folder is set before the controller is built and shown. If an ASSERT fails here,
  // the test body is skipped but TearDown() still runs, possibly without a controller.
  void SetUp() override {
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    SelfTest::outDir = out.path();
    c = std::make_unique<ZibWindowController>();
    c->show();
    ASSERT_TRUE(waitExposed(c.get()));
  }
  // The order matters: pending writes finish first, then the controller goes, and only then are
  // the hooks cleared that decide where its files are written.
  void TearDown() override {
    settle();
    c.reset();
    SelfTest::resetHooks();
  }
  void spin(int ms = 30) { spinFor(ms); }
  // Quick saves and save-as write on a worker: lets their outcomes arrive.
  void settle() {
    // The controller may be missing, either because SetUp() stopped early or because a test has
    // destroyed it itself.
    if (c) {
      EXPECT_TRUE(zibtest::runUntil([this] { return !c->writing(); }, 20000));
    }
  }

  // Declared before the controller so that the folder is removed after it.
  QTemporaryDir out;
  std::unique_ptr<ZibWindowController> c;
};

TEST_F(Controller, LaunchState) {
  EXPECT_EQ(c->tool, Tool::rect);
  EXPECT_EQ(c->shapeTool, Tool::rect);
  EXPECT_FALSE(c->shapeFill);
  EXPECT_EQ(c->colorIdx, 0);
  // Colour index 0 is the red (229, 57, 53), and the pen width of 5 comes from width index 2, the
  // launch choice.
  EXPECT_EQ(c->color().r, 229);
  EXPECT_EQ(c->color().g, 57);
  EXPECT_EQ(c->color().b, 53);
  EXPECT_EQ(c->penW(), 5);
  EXPECT_EQ(c->delay, 0);
  EXPECT_FALSE(c->cursorOn);
  EXPECT_FALSE(c->topmost);
  EXPECT_FALSE(c->autosave);
  EXPECT_FALSE(c->copyOnShot);
  EXPECT_TRUE(c->recSys);
  EXPECT_FALSE(c->recMic);
  EXPECT_TRUE(c->recCursor);
  EXPECT_EQ(c->recFps, 30);
  EXPECT_FALSE(c->recGif);
  EXPECT_FALSE(c->recGifHalf);
  EXPECT_FALSE(c->recGifDither);
  EXPECT_TRUE(c->shots.empty());
  EXPECT_FALSE(c->stage);
  EXPECT_FALSE(c->recPath);
  EXPECT_FALSE(c->canEdit());
  EXPECT_EQ(c->windowTitle(), QStringLiteral("Jorvane Zib"));
  EXPECT_EQ(c->minimumSize(), QSize(640, 400));
  EXPECT_TRUE(c->statusSize->text().isEmpty());
  EXPECT_TRUE(c->statusRec->text().isEmpty());
  // The canvas points back to its controller, and this must hold from construction on, before
  // anything is staged.
  EXPECT_EQ(c->canvas->owner, c.get());
}

TEST_F(Controller, HintHasLinesAndWindowsKeyNames) {
  const QString hint = c->canvas->hint;
  EXPECT_FALSE(hint.contains(QChar('\r')));
  // One line break means exactly two lines.
  EXPECT_EQ(hint.count(QChar('\n')), 1);
  EXPECT_TRUE(hint.contains(QStringLiteral("Ctrl+Shift+A")));
  EXPECT_TRUE(hint.contains(QStringLiteral("Ctrl+C")));
  EXPECT_TRUE(hint.contains(QStringLiteral("Ctrl+S")));
}

TEST_F(Controller, NoteRefreshesTheStatusLine) {
  c->setNote(QStringLiteral("하나"));
  // Read without running the event loop: setNote() must update the label before it returns.
  EXPECT_EQ(c->statusNote->text(), QStringLiteral("하나"));
  c->setNote(QString());
  EXPECT_TRUE(c->statusNote->text().isEmpty());
}

TEST_F(Controller, StagingSetsTitleAndSize) {
  struct Case {
    ShotPtr shot;
    QString title;
    bool sized;
  };
  const ShotPtr img = imageShot(600, 400, "창");
  // A record built from a path is a recording. The file need not exist: its size then counts as 0
  // bytes.
  const ShotPtr rec = std::make_shared<Shot>(QStringLiteral("/nonexistent/a.mp4"));
  // The picture comes first on purpose of order: the recording and the empty stage after it must
  // remove the title suffix and the size text that the picture left behind.
  const Case cases[] = {
      {img, QStringLiteral("Jorvane Zib — 창"), true},
      {rec, QStringLiteral("Jorvane Zib"), false},
      {nullptr, QStringLiteral("Jorvane Zib"), false},
  };
  for (const Case& k : cases) {
    c->showStage(k.shot);
    EXPECT_EQ(c->stage, k.shot);
    EXPECT_EQ(c->windowTitle(), k.title);
    if (k.sized) {
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^600 × 400 · [0-9]+%$"))
                      .match(c->statusSize->text())
                      .hasMatch())
          << c->statusSize->text().toStdString();
      EXPECT_TRUE(c->canEdit());
    } else {
      EXPECT_TRUE(c->statusSize->text().isEmpty());
      EXPECT_FALSE(c->canEdit());
    }
  }
  EXPECT_EQ(rec->kind, QStringLiteral("녹화"));
  EXPECT_EQ(rec->bytes(), 0);
  // Three bytes per pixel: 600 × 400 × 3 = 720000.
  EXPECT_EQ(img->bytes(), 600 * 400 * 3);
}

TEST_F(Controller, ResizingChangesTheFittedZoom) {
  // Far larger than the window, so the zoom that fits it depends on the window size, and the
  // percentage in the status text must change with it.
  c->showStage(imageShot(3000, 2000));
  spin();
  const QString before = c->statusSize->text();
  c->resize(700, 450);
  spin(100);
  const QString after = c->statusSize->text();
  EXPECT_NE(before, after);
  EXPECT_TRUE(after.startsWith(QStringLiteral("3000 × 2000 · ")));
}

TEST_F(Controller, TheWindowSizeIsRememberedAndTheWindowCentred) {
  // The size goes into the program's settings file, beside the language preference a user
  // wrote there, which stays readable.
  const QString conf = QString::fromStdString(jvi18n::SettingsPath());
  ASSERT_FALSE(conf.isEmpty());
  QDir().mkpath(QFileInfo(conf).path());
  {
    // The inner block closes the file before the controller touches it, so the language line is on
    // disk by then.
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nLang=en\n");
  }
  c->resize(900, 500);
  spin(50);
  // close() returns false because the window refuses the close event and goes out of sight instead
  // of ending.
  EXPECT_FALSE(c->close());
  spin(50);
  // Destroyed before the file is read, so anything the controller writes on its way out is already
  // there.
  c.reset();
  QFile f(conf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray written = f.readAll();
  f.close();
  EXPECT_TRUE(written.contains("JorvaneZibMain")) << written.toStdString();
  std::string lang;
  EXPECT_TRUE(jvi18n::PrefFromIni(written.toStdString(), lang));
  EXPECT_EQ(lang, "en");
  const QString configHome = QFileInfo(QFileInfo(conf).path()).path();
  // Qt's settings class uses a folder of this name when no organisation is set. Its absence shows
  // that the size did not go to such a default place.
  EXPECT_FALSE(QFileInfo::exists(configHome + QStringLiteral("/Unknown Organization")));

  // A second controller reads the size back during construction and is checked without being
  // shown.
  auto again = std::make_unique<ZibWindowController>();
  EXPECT_EQ(again->size(), QSize(900, 500));
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  // The tolerance of 40 pixels leaves room for the window frame and rounding, as only rough
  // centring is required.
  EXPECT_LE(std::abs(again->frameGeometry().center().x() - avail.center().x()), 40);
  // Left in place, the file would give controllers of later cases this window size and language.
  QFile::remove(conf);
}

TEST_F(Controller, AddListsWithoutStaging) {
  ListPanel& list = ListPanel::shared();
  // Opened before anything is added, so the row count goes from 0 to 2 only if add() updates a
  // list that is already showing.
  list.show(c.get());
  ASSERT_NE(list.cv(), nullptr);
  EXPECT_EQ(list.cv()->model()->rowCount(), 0);
  const ShotPtr a = imageShot(10, 10);
  c->add(a);
  c->add(std::make_shared<Shot>(QStringLiteral("/nonexistent/v.mp4")));
  ASSERT_EQ(c->shots.size(), 2u);
  EXPECT_EQ(c->shots[0], a);
  EXPECT_FALSE(c->stage);
  EXPECT_EQ(list.cv()->model()->rowCount(), 2) << "the capture list shows what was added";
  // The panel is one shared object that outlives this case, so it is put away again by hand.
  list.panel()->hide();
}

TEST_F(Controller, ClosingHidesAndKeepsEverything) {
  const ShotPtr a = imageShot(50, 40);
  c->add(a);
  c->showStage(a);
  // Both values differ from the launch state (0 and false), so a controller that started afresh on
  // bringUp() would be noticed.
  c->colorIdx = 3;
  c->autosave = true;
  EXPECT_FALSE(c->close());
  spin();
  // Either way of leaving the screen is accepted, hidden or minimised.
  EXPECT_TRUE(!c->isVisible() || c->isMinimized());
  c->bringUp();
  ASSERT_TRUE(waitExposed(c.get()));
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(c->stage, a);
  EXPECT_EQ(c->shots.size(), 1u);
  EXPECT_EQ(c->colorIdx, 3);
  EXPECT_TRUE(c->autosave);
}

// ---- annotation entry points ----

TEST_F(Controller, PushNotesTheMarkCount) {
  const ShotPtr s = imageShot(400, 300);
  c->showStage(s);
  c->tool = Tool::pen;
  // Three marks go in first, so the pen stroke is the fourth and the sentence must give the total
  // of 4, not the number just added.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(c->push(Tool::rect, {QPointF(10 + i * 30, 10), QPointF(30 + i * 30, 40)}, QString()));
  const QString before = c->statusNote->text();
  EXPECT_TRUE(c->push(Tool::pen, {QPointF(5, 200), QPointF(50, 220), QPointF(90, 210)}, QString()));
  EXPECT_EQ(s->img->opCount(), 4);
  EXPECT_EQ(c->note(), QStringLiteral("표시를 넣었습니다(4개) — Ctrl+Z 로 되돌립니다"));
  EXPECT_NE(before, c->note());
}

TEST_F(Controller, PushCropNotesTheNewSize) {
  const ShotPtr s = imageShot(600, 400);
  c->showStage(s);
  c->tool = Tool::crop;
  // Both corners belong to the crop: 309 - 10 + 1 = 300 pixels wide and 209 - 10 + 1 = 200 high.
  ASSERT_TRUE(c->push(Tool::crop, {QPointF(10, 10), QPointF(309, 209)}, QString()));
  EXPECT_EQ(s->img->width(), 300);
  EXPECT_EQ(s->img->height(), 200);
  EXPECT_EQ(c->note(), QStringLiteral("300 × 200 로 잘랐습니다 — Ctrl+Z 로 되돌립니다"));
}

TEST_F(Controller, PushWithoutChangeOrImageLeavesEverything) {
  // Goes through four refusals: nothing staged, a recording staged, a mark without points, and a
  // text mark without text. Each must return false and add nothing.
  c->setNote(QStringLiteral("그대로"));
  EXPECT_FALSE(c->push(Tool::rect, {QPointF(1, 1), QPointF(9, 9)}, QString()));
  c->showStage(std::make_shared<Shot>(QStringLiteral("/nonexistent/r.mp4")));
  EXPECT_FALSE(c->push(Tool::rect, {QPointF(1, 1), QPointF(9, 9)}, QString()));
  const ShotPtr s = imageShot(100, 100);
  c->showStage(s);
  // Set again after staging, so the final check of the note covers the two refused pushes on the
  // picture.
  c->setNote(QStringLiteral("그대로"));
  EXPECT_FALSE(c->push(Tool::rect, {}, QString()));
  EXPECT_FALSE(c->push(Tool::text, {QPointF(10, 10)}, QString()));
  EXPECT_EQ(s->img->opCount(), 0);
  EXPECT_EQ(c->note(), QStringLiteral("그대로"));
}

TEST_F(Controller, MosaicWidthDoublesForWideStrokes) {
  const auto img = solidImage(1600, 900);
  const int cell = JVZibImage::mosaicCell(1600, 900);
  // Width indices 0 to 2 use the cell size computed for the picture, 3 and 4 twice that. The other
  // tools take the plain pen width, so opWidth() depends on the current tool as well as on the
  // index.
  const int want[] = {cell, cell, cell, cell * 2, cell * 2};
  c->tool = Tool::mosaic;
  for (int w = 0; w < 5; ++w) {
    c->widthIdx = w;
    EXPECT_EQ(c->opWidth(*img), want[w]) << "width index " << w;
  }
  c->tool = Tool::pen;
  for (int w = 0; w < 5; ++w) {
    c->widthIdx = w;
    EXPECT_EQ(c->opWidth(*img), c->penW());
  }
}

TEST_F(Controller, TextPromptAnswer) {
  const ShotPtr s = imageShot(300, 200);
  c->showStage(s);
  c->setNote(QStringLiteral("그대로"));
  SelfTest::textAnswer = QString();
  c->askTextAndPush(QPointF(20, 20));
  EXPECT_EQ(s->img->opCount(), 0);
  EXPECT_EQ(c->note(), QStringLiteral("그대로"));
  // The blanks round the text must survive: the mark holds exactly what was entered, untrimmed.
  SelfTest::textAnswer = QStringLiteral("  글 ");
  c->askTextAndPush(QPointF(20, 20));
  ASSERT_EQ(s->img->opCount(), 1);
  EXPECT_EQ(s->img->textOf(s->img->lastPushedId()).value_or(QString()), QStringLiteral("  글 "));
}

// Answers the modal text prompt once it is up: types `text` and presses the button `button`
// (0 OK, 1 Cancel).
void answerPrompt(const QString& text, int button, bool* seen) {
  // askTextAndPush() blocks in the dialog's own event loop, so the answer has to come from a timer
  // that fires inside that loop. The timer lives on the heap because this function returns before
  // the dialog opens.
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    // Stopped before the dialog is touched so that the prompt is answered once. Deletion is
    // deferred, because the timer is still delivering its own signal at this point.
    poll->stop();
    poll->deleteLater();
    auto* field = dlg->findChild<QLineEdit*>();
    auto* box = dlg->findChild<QDialogButtonBox*>();
    // An unexpected layout rejects the dialog, which ends the blocking call. The flag stays false,
    // so the test fails and does not hang.
    if (!field || !box || box->buttons().size() != 2) {
      dlg->reject();
      return;
    }
    *seen = field->size() == QSize(320, 24) && dlg->focusWidget() == field &&
            dlg->findChild<QLabel*>()->text() == QStringLiteral("넣을 글자를 적어 주십시오.") &&
            box->buttons()[0]->text() == QStringLiteral("확인") && box->buttons()[1]->text() == QStringLiteral("취소");
    field->setText(text);
    box->buttons()[button]->click();
  });
  poll->start(20);
}

TEST_F(Controller, TextPromptDialog) {
  const ShotPtr s = imageShot(300, 200);
  c->showStage(s);
  c->setNote(QStringLiteral("그대로"));
  struct Case {
    const char* name;
    QString text;
    int button;
    // The number of marks on the one shared picture after the case. The first two add none, so the
    // third brings it to 1.
    int marks;
  };
  const Case cases[] = {
      {"cancelled", QStringLiteral("글"), 1, 0},
      {"empty", QString(), 0, 0},
      {"typed", QStringLiteral("안녕"), 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    bool seen = false;
    // Armed before the call below, which does not return until the prompt has been answered.
    answerPrompt(k.text, k.button, &seen);
    c->askTextAndPush(QPointF(40, 40));
    EXPECT_TRUE(seen) << "the prompt's message, field and buttons";
    EXPECT_EQ(s->img->opCount(), k.marks);
  }
  EXPECT_EQ(s->img->textOf(s->img->lastPushedId()).value_or(QString()), QStringLiteral("안녕"));
}

TEST_F(Controller, EscapeTurnsTheToolOff) {
  c->tool = Tool::pen;
  c->escape();
  EXPECT_EQ(c->tool, Tool::none);
  // A second Escape has no tool left to turn off and must not bring one back.
  c->escape();
  EXPECT_EQ(c->tool, Tool::none);
}

// ---- clipboard, saving and export ----

TEST_F(Controller, FoldersFollowTheOutputFolder) {
  EXPECT_EQ(ZibWindowController::shotDir(), QDir(out.path()).filePath("Pictures"));
  EXPECT_EQ(ZibWindowController::movieDir(), QDir(out.path()).filePath("Movies"));
  EXPECT_TRUE(QFileInfo(ZibWindowController::shotDir()).isDir());
  // Without an output folder the path falls back to the user's Pictures location, in a folder
  // named after the program.
  SelfTest::outDir.reset();
  EXPECT_EQ(ZibWindowController::shotDir(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath("Jorvane Zib"));
  EXPECT_TRUE(ZibWindowController::exportDir().endsWith(QStringLiteral("/Jorvane Zib/drag")));
}

TEST_F(Controller, QuickSavesInOneSecondGetDistinctNames) {
  // With nothing staged no write may begin, only the sentence is shown.
  c->save();
  EXPECT_FALSE(c->writing());
  EXPECT_EQ(c->note(), QStringLiteral("저장할 그림이 없습니다."));
  const ShotPtr s = imageShot(64, 48);
  c->showStage(s);
  QString first, second;
  // The file name changes with time, so two saves may fall on either side of a change and get
  // different names without a number. A round counts only if shotName() is the same before and
  // after it; otherwise it is repeated, up to five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const QString name = JVZibBridge::shotName(QStringLiteral("png"));
    // Empties the folder so that exactly the two files of this round are counted.
    for (const QFileInfo& f : QDir(ZibWindowController::shotDir()).entryInfoList(QDir::Files)) QFile::remove(f.filePath());
    // Both are handed to the writer before either file exists.
    c->save();
    c->save();
    settle();
    QStringList written = QDir(ZibWindowController::shotDir()).entryList(QDir::Files);
    if (written.size() != 2) continue;
    // The numbered name is the longer one.
    std::sort(written.begin(), written.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
    first = QDir(ZibWindowController::shotDir()).filePath(written[0]);
    second = QDir(ZibWindowController::shotDir()).filePath(written[1]);
    if (JVZibBridge::shotName(QStringLiteral("png")) == name) break;
  }
  ASSERT_TRUE(QFileInfo::exists(first));
  ASSERT_TRUE(QFileInfo::exists(second));
  EXPECT_TRUE(second.endsWith(QFileInfo(first).completeBaseName() + QStringLiteral(" (2).png"))) << second.toStdString();
  // Either file may be the one the record remembers. The note must name that same path.
  EXPECT_TRUE(s->savedPath == first || s->savedPath == second);
  EXPECT_EQ(c->note(), QStringLiteral("저장했습니다: ") + *s->savedPath);
  QImage back(second);
  EXPECT_EQ(back.size(), QSize(64, 48));
}

TEST_F(Controller, SaveAsByExtension) {
  const ShotPtr s = imageShot(80, 60);
  c->showStage(s);
  struct Case {
    const char* name;
    // The first bytes of the file show its real format, so a PNG written under the name as.jpg
    // would be caught.
    QByteArray magic;  // empty: nothing written
  };
  const Case cases[] = {
      {"as.jpg", QByteArray("\xFF\xD8\xFF", 3)},
      {"as.png", QByteArray("\x89PNG", 4)},
      {"as.bmp", QByteArray("BM")},
      {"as.webp", QByteArray()},
  };
  for (const Case& k : cases) {
    const QString path = QDir(out.path()).filePath(k.name);
    // By the time the webp case runs this holds the path of as.bmp. A refused format must leave
    // that earlier path as it is.
    const std::optional<QString> before = s->savedPath;
    c->saveAs(path);
    settle();
    QFile f(path);
    if (k.magic.isEmpty()) {
      EXPECT_FALSE(f.exists()) << k.name;
      EXPECT_EQ(s->savedPath, before);
      EXPECT_TRUE(c->note().contains(QStringLiteral("png"))) << c->note().toStdString();
    } else {
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << k.name;
      EXPECT_TRUE(f.read(k.magic.size()) == k.magic) << k.name;
      EXPECT_EQ(s->savedPath, path);
      EXPECT_EQ(c->note(), QStringLiteral("저장했습니다: ") + path);
    }
  }
}

TEST_F(Controller, SavesAreWrittenOffTheMainThreadFromThePictureOfThatMoment) {
  const ShotPtr s = imageShot(1920, 1080);
  c->showStage(s);
  const QString path = QDir(out.path()).filePath("moment.png");
  c->saveAs(path);
  // The command returns at once; a mark drawn while the file is written stays out of it.
  EXPECT_TRUE(c->writing());
  // Pushed while the save is still pending. Pixel (100, 100) is a corner of this rectangle: it
  // must keep the background colour in the file and differ from it in the live picture.
  ASSERT_TRUE(c->push(Tool::rect, {QPointF(100, 100), QPointF(300, 300)}, QString()));
  settle();
  EXPECT_EQ(s->savedPath, path);
  EXPECT_EQ(c->note(), QStringLiteral("저장했습니다: ") + path);
  const QImage back(path);
  ASSERT_EQ(back.size(), QSize(1920, 1080));
  EXPECT_EQ(QColor(back.pixel(100, 100)), QColor(40, 160, 220));
  EXPECT_NE(QColor(s->img->exportCGImage().pixel(100, 100)), QColor(40, 160, 220));
  // So the saved file no longer shows the record: exports make a fresh one.
  const QList<QUrl> urls = c->exportFiles({s});
  ASSERT_EQ(urls.size(), 1);
  EXPECT_NE(urls[0].toLocalFile(), path);
}

TEST_F(Controller, SavesOffTheMainThreadRefuseOddTargets) {
  const ShotPtr s = imageShot(64, 48);
  c->showStage(s);
  const QString fifo = QDir(out.path()).filePath("pipe.png");
  // Opening a pipe for writing normally blocks until someone reads from it, so a writer that
  // simply opened its target would never finish and settle() would run into its time limit.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString missing = QDir(out.path()).filePath("no/such/folder/x.png");
  struct Case {
    QString path;
    QString note;
  };
  const Case cases[] = {
      {fifo, QStringLiteral("파일을 쓰지 못했습니다: ") + fifo},
      {missing, QStringLiteral("파일을 쓰지 못했습니다: ") + missing},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path.toStdString());
    c->saveAs(k.path);
    settle();
    EXPECT_EQ(c->note(), k.note);
    // A failed write must not be remembered, or later exports would point to a file that was never
    // made.
    EXPECT_FALSE(s->savedPath);
  }
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &st), 0);
  // Writing a temporary file and renaming it over the target would have replaced the pipe with a
  // regular file, which this check would notice.
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays a pipe";
}

TEST_F(Controller, SaveAsCannedAnswerUsesTheRecordOfThatMoment) {
  const ShotPtr s = imageShot(30, 20);
  c->showStage(s);
  const QString path = QDir(out.path()).filePath("canned.png");
  SelfTest::saveAsAnswer = path;
  c->saveAs();
  settle();
  EXPECT_EQ(s->savedPath, path);
  EXPECT_EQ(QImage(path).size(), QSize(30, 20));
}

TEST_F(Controller, SaveAsDialogIsASheetAndWritesTheRecordOfThatMoment) {
  const ShotPtr s = imageShot(70, 50);
  c->showStage(s);
  const QString suggested = JVZibBridge::shotName(QStringLiteral("png"));
  c->saveAs();
  // saveAs() returns while the sheet is still open, so the event loop runs for a moment before the
  // dialog is looked up.
  spin(100);
  auto* dlg = c->findChild<QFileDialog*>();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dlg->nameFilters(), QStringList({"PNG (*.png)", "JPEG (*.jpg)", "BMP (*.bmp)", "TGA (*.tga)"}));
  const QString desktop = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation).value(0);
  // The desktop folder may be missing on the test system, and then the starting directory is not
  // checked.
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
    EXPECT_EQ(dlg->directory().absolutePath(), QDir(desktop).absolutePath());
  }
  const QString name = QFileInfo(dlg->selectedFiles().value(0)).fileName();
  // The suggested name follows the time and may have changed while the sheet opened, so the name
  // from before and the current one are both accepted.
  EXPECT_TRUE(name == suggested || name == JVZibBridge::shotName(QStringLiteral("png"))) << name.toStdString();

  // Another record is staged while the sheet is up: the answer still saves the first one.
  const ShotPtr other = imageShot(20, 20);
  c->showStage(other);
  const QString path = QDir(out.path()).filePath("sheet.png");
  // The object name Qt gives the name field in its own file dialog. A full path typed there
  // overrides the directory shown.
  auto* nameField = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(nameField, nullptr);
  nameField->setText(path);
  // QFileDialog declares accept() protected while QDialog has it public. The cast makes it
  // callable, and since it is virtual the file dialog's version still runs.
  static_cast<QDialog*>(dlg)->accept();
  // Runs the event loop before settle(), which has nothing to wait for until the answer has
  // started a write.
  spin(50);
  settle();
  EXPECT_EQ(s->savedPath, path);
  EXPECT_FALSE(other->savedPath);
  // 70 × 50 is the first record. The one staged while the sheet was open measures 20 × 20.
  EXPECT_EQ(QImage(path).size(), QSize(70, 50));

  // Cancelled: nothing written, the note stays.
  c->saveAs();
  spin(50);
  c->setNote(QStringLiteral("그대로"));
  dlg = c->findChild<QFileDialog*>();
  ASSERT_NE(dlg, nullptr);
  dlg->reject();
  spin(50);
  EXPECT_EQ(c->note(), QStringLiteral("그대로"));
  EXPECT_FALSE(other->savedPath);
}

TEST_F(Controller, SaveSelectedWritesImagesAndCopiesRecordings) {
  QTemporaryDir dir;
  const QString video = QDir(out.path()).filePath("rec.mp4");
  {
    QFile f(video);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The recording is copied byte for byte and never decoded, so any content will do.
    f.write("not really a movie");
  }
  std::vector<ShotPtr> list = {imageShot(10, 10), imageShot(20, 10), std::make_shared<Shot>(video), imageShot(30, 10)};
  EXPECT_EQ(c->saveSelected(list, dir.path()), 4);
  EXPECT_EQ(c->note(), QStringLiteral("4개를 저장했습니다: ") + dir.path());
  // Three pictures saved in one go must get three different names; a clash would leave fewer
  // files.
  EXPECT_EQ(QDir(dir.path()).entryList({"*.png"}, QDir::Files).size(), 3);
  QFile copy(QDir(dir.path()).filePath("rec.mp4"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("not really a movie"));
  // Saving a selection elsewhere does not count as the record's own file, unlike save() and
  // saveAs().
  for (const ShotPtr& s : list) EXPECT_FALSE(s->savedPath);

  // A folder that cannot be written: a path under a file.
  const QString blocked = QDir(out.path()).filePath("rec.mp4/sub");
  EXPECT_EQ(c->saveSelected(list, blocked), 0);
  EXPECT_EQ(c->note(), QStringLiteral("0개를 저장했습니다: ") + blocked);
}

TEST_F(Controller, CopyImagePutsTheExportPngOnTheClipboard) {
  const ShotPtr s = imageShot(120, 90);
  c->showStage(s);
  ASSERT_TRUE(c->copyImage(*s->img));
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  ASSERT_TRUE(md->hasFormat(QStringLiteral("image/png")));
  QImage back;
  // Decoded from the clipboard bytes, so size and colour are checked on what a receiver would get
  // and not on the picture in memory.
  ASSERT_TRUE(back.loadFromData(md->data(QStringLiteral("image/png")), "PNG"));
  EXPECT_EQ(back.size(), QSize(120, 90));
  EXPECT_EQ(QColor(back.pixel(60, 45)), QColor(40, 160, 220));
  // Another program reads the same bytes.
  EXPECT_TRUE(zibtest::xclipOut(QStringLiteral("image/png")) == md->data(QStringLiteral("image/png")));
}

TEST_F(Controller, CopyFilesAndExports) {
  QClipboard* cb = QGuiApplication::clipboard();
  // Put there first so that the empty copy can be seen to replace the old clipboard content.
  cb->setText(QStringLiteral("before"));
  EXPECT_EQ(c->copyFiles({}), 0);
  EXPECT_EQ(c->note(), QStringLiteral("0개를 클립보드에 올렸습니다 — 다른 곳에서 Ctrl+V"));
  EXPECT_TRUE(cb->text().isEmpty());

  const ShotPtr saved = imageShot(40, 30);
  c->showStage(saved);
  const QString jpg = QDir(out.path()).filePath("kept.jpg");
  c->saveAs(jpg);
  settle();
  ASSERT_EQ(saved->savedPath, jpg);
  const ShotPtr fresh = imageShot(50, 30);
  const QString video = QDir(out.path()).filePath("r.mp4");
  // An empty file is enough, because a recording goes out under its own path.
  QFile(video).open(QIODevice::WriteOnly);
  const ShotPtr rec = std::make_shared<Shot>(video);

  ASSERT_EQ(c->copyFiles({saved, fresh, rec}), 3);
  EXPECT_EQ(c->note(), QStringLiteral("3개를 클립보드에 올렸습니다 — 다른 곳에서 Ctrl+V"));
  const QMimeData* md = cb->mimeData();
  ASSERT_NE(md, nullptr);
  const QList<QUrl> urls = md->urls();
  ASSERT_EQ(urls.size(), 3);
  // The URLs keep the order of the records, and each kind takes another route: the saved picture
  // its existing file, the unsaved one a new PNG in the export folder, the recording its own file.
  EXPECT_EQ(urls[0].toLocalFile(), jpg);
  EXPECT_TRUE(urls[1].toLocalFile().startsWith(ZibWindowController::exportDir()));
  EXPECT_EQ(QImage(urls[1].toLocalFile()).size(), QSize(50, 30));
  EXPECT_EQ(urls[2].toLocalFile(), video);
  // The clipboard format GNOME's file manager reads: the word "copy" on the first line, then the
  // file addresses.
  EXPECT_TRUE(md->data(QStringLiteral("x-special/gnome-copied-files")).startsWith("copy\nfile://"));

  // Marked after saving: the saved file no longer shows it, so a fresh PNG goes out.
  ASSERT_TRUE(c->push(Tool::rect, {QPointF(2, 2), QPointF(20, 20)}, QString()));
  QList<QUrl> again = c->exportFiles({saved});
  ASSERT_EQ(again.size(), 1);
  EXPECT_NE(again[0].toLocalFile(), jpg);
  EXPECT_TRUE(again[0].toLocalFile().endsWith(QStringLiteral(".png")));

  // A saved file deleted meanwhile: a fresh PNG too.
  const ShotPtr gone = imageShot(12, 12);
  c->showStage(gone);
  const QString goneJpg = QDir(out.path()).filePath("gone.jpg");
  c->saveAs(goneJpg);
  settle();
  ASSERT_TRUE(QFile::remove(goneJpg));
  // The remembered path still names the deleted file, so the export has to check that it exists
  // before handing it out.
  again = c->dragOutURLs({gone});
  ASSERT_EQ(again.size(), 1);
  EXPECT_EQ(QImage(again[0].toLocalFile()).size(), QSize(12, 12));
}

TEST_F(Controller, ExportsCarryTextStillBeingTyped) {
  // The staged record goes out from the capture list while its text editor is open: the
  // file shows the text typed so far, and the text stays a mark of the image.
  struct Case {
    const char* name;
    // Exports the record by one route and returns the path of the resulting file. An empty path
    // means failure and stops the test at the assertion after the call.
    std::function<QString(ZibWindowController&, const ShotPtr&)> exportOne;  // the written file
  };
  const Case cases[] = {
      {"save selected",
       [this](ZibWindowController& w, const ShotPtr& s) {
         const QString dir = QDir(out.path()).filePath("chosen");
         QDir().mkpath(dir);
         EXPECT_EQ(w.saveSelected({s}, dir), 1);
         const QStringList files = QDir(dir).entryList({"*.png"}, QDir::Files);
         EXPECT_EQ(files.size(), 1);
         return files.isEmpty() ? QString() : QDir(dir).filePath(files.first());
       }},
      {"copy files",
       [](ZibWindowController& w, const ShotPtr& s) {
         EXPECT_EQ(w.copyFiles({s}), 1);
         const QMimeData* md = QGuiApplication::clipboard()->mimeData();
         return md && md->urls().size() == 1 ? md->urls()[0].toLocalFile() : QString();
       }},
      {"drag out",
       [](ZibWindowController& w, const ShotPtr& s) {
         const QList<QUrl> urls = w.dragOutURLs({s});
         return urls.size() == 1 ? urls[0].toLocalFile() : QString();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new record for each route, so the text typed there must be its only mark.
    const ShotPtr s = imageShot(300, 200);
    c->showStage(s);
    c->widthIdx = 4;
    c->canvas->openText(QPointF(20, 20), 0);
    ASSERT_TRUE(c->canvas->textView);
    // The key events go straight to the editor and carry the character as text, with no key code.
    // sendEvent() returns after delivery, so the text can be read without running the event loop.
    for (const QChar ch : QStringLiteral("WWW")) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(c->canvas->textView, &press);
    }
    ASSERT_EQ(c->canvas->textView->toPlainText(), QStringLiteral("WWW"));

    const QString path = k.exportOne(*c, s);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(s->img->opCount(), 1) << "the typed text is a mark";
    const QImage back(path);
    ASSERT_FALSE(back.isNull());
    // Taken after the export, when the typed text has become a mark, so it shows what the file
    // should contain.
    const QImage want = s->img->exportCGImage();
    ASSERT_EQ(back.size(), want.size());
    // Counts differing pixels and checks the sum once, so a mismatch gives one message and not
    // thousands.
    int differ = 0;
    for (int y = 0; y < back.height(); ++y)
      for (int x = 0; x < back.width(); ++x) differ += back.pixel(x, y) != want.pixel(x, y);
    EXPECT_EQ(differ, 0) << "the file is the export image with the text";
    // Equal pictures alone would prove little if both lacked the text. This looks for one pixel
    // that is not background and stops at the first.
    bool marked = false;
    for (int y = 0; y < back.height() && !marked; ++y)
      for (int x = 0; x < back.width() && !marked; ++x) marked = QColor(back.pixel(x, y)) != QColor(40, 160, 220);
    EXPECT_TRUE(marked) << "the file shows the text";
  }
}

}  // namespace
