// The capture list with a real main window controller, captures of the test display and
// files written and read back.
#include <shell/windows/ListPanel.h>
#include <shell/windows/Player.h>

#include <editor/Canvas.h>
#include <shell/windows/Shot.h>
#include <shell/windows/Symbols.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>

#include "wait_util.h"

#include <support/wait.h>

#include <gtest/gtest.h>

#include <QTextEdit>
#include <cstdlib>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <ostream>

// Drives the shared capture list against a live ZibWindowController, with crops of the real
// display, painted images and small ffmpeg recordings as its records. A test puts Shot records
// into the controller's shots and reloads the panel, then selects rows and runs an action by
// button, method or mouse event. Results are read back from the controller's stage and note, from
// the clipboard, or from files in a temporary folder. The panel is one object shared by all tests,
// so the fixture detaches it from the controller before that controller is destroyed. PrintTo lets
// a failed comparison show QString values as readable text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The whole first display of the test server, captured for real.
std::shared_ptr<JVZibImage> screenCapture() {
  std::shared_ptr<JVZibImage> got;
  bool done = false;
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> displays, QList<JVZibWindowInfo>, QString) {
    if (displays.isEmpty()) {
      // With no display the wait still ends, and the null result makes the assertion in SetUp
      // fail.
      done = true;
      return;
    }
    JVZibBridge::captureDisplay(displays.front().displayId(), false, [&](std::shared_ptr<JVZibImage> img, QString) {
      // The image is stored before done is set, so a finished wait finds the result in place.
      got = std::move(img);
      done = true;
    });
  });
  waitFor([&] { return done; });
  return got;
}

// A person's double click: press, release, press reported as a double click, release.
void doubleClick(QWidget* w, QPoint at) {
  // QMouseEvent carries both positions, so the widget point is also mapped to screen coordinates.
  const QPointF local(at), global(w->mapToGlobal(at));
  const QEvent::Type steps[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                QEvent::MouseButtonRelease};
  for (QEvent::Type t : steps) {
    // Qt reports the buttons still held after the event, so a release of the left button carries
    // none.
    const Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(t, local, local, global, Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers at once and leaves ownership with the caller, so the event can live on
    // the stack and callers can check the effect right after the return.
    QApplication::sendEvent(w, &e);
  }
}

// Paints the upper half red and the lower half blue, so a scaled copy still shows which end is up.
// For a height of 800, rows 0 to 399 are red and 400 to 799 are blue; an odd height gives the
// extra row to blue.
std::shared_ptr<JVZibImage> patternImage(int w, int h) {
  QImage q(w, h, QImage::Format_RGB32);
  q.fill(QColor(200, 40, 40));
  for (int y = h / 2; y < h; ++y)
    for (int x = 0; x < w; ++x) q.setPixel(x, y, qRgb(30, 60, 220));
  auto img = JVZibImage::imageFromCGImage(q);
  img->setScale(1);
  return img;
}

// Gives each test its own output folder, screen capture and controller, while the list panel
// itself carries over from test to test.
class ListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SelfTest::resetHooks();
    ASSERT_TRUE(out.isValid());
    // Set after resetHooks, so that the reset cannot undo it.
    SelfTest::outDir = out.path();
    screen = screenCapture();
    // The largest crop is 600 x 400 taken at (10, 20), which needs 610 x 420 pixels; this bound
    // leaves room for it.
    ASSERT_TRUE(screen && screen->width() >= 800 && screen->height() >= 600);
    main = std::make_unique<ZibWindowController>();
    main->show();
  }
  void TearDown() override {
    // The selection and the rows are dropped while the controller still exists, and the controller
    // goes last. gtest also runs TearDown after a failed SetUp, and one test resets main itself;
    // resetting an empty pointer does nothing.
    ListPanel::shared().selectRows({});
    ListPanel::shared().reload(nullptr);
    main.reset();
    SelfTest::resetHooks();
  }

  // A region of the real screen capture as a record, like a region capture makes.
  ShotPtr capture(int w, int h) {
    auto img = JVZibBridge::crop(screen, 10, 20, w, h);
    EXPECT_EQ(img->width(), w);
    return std::make_shared<Shot>(img, T("영역"));
  }
  // A real little recording made by ffmpeg under the given name.
  ShotPtr recording(const QString& name) {
    const QString path = QDir(out.path()).filePath(name);
    QProcess ff;
    // One second at 5 frames per second gives about five frames of 320 x 240, enough for a first
    // frame and a duration above zero.
    ff.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5", "-t", "1", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", path});
    // waitForFinished also returns false when ffmpeg could not be started.
    EXPECT_TRUE(ff.waitForFinished(60000));
    EXPECT_EQ(ff.exitCode(), 0);
    // A Shot made from a path alone is a recording; the tests read that path back through its
    // video member.
    return std::make_shared<Shot>(path);
  }
  // The list shown with a 600 x 400 capture (on the canvas), a 200 x 100 one and a recording.
  std::vector<ShotPtr> showThree(const QString& movie) {
    list().show(main.get());
    const std::vector<ShotPtr> three{capture(600, 400), capture(200, 100), recording(movie)};
    for (const ShotPtr& s : three) add(s);
    // Staging the first record lets tests tell an action on the staged record from one on the
    // others.
    main->showStage(three[0]);
    return three;
  }
  void add(const ShotPtr& s) {
    // The record goes straight into the controller's vector, so the reload has to follow for the
    // panel to show it.
    main->shots.push_back(s);
    ListPanel::shared().reload(main.get());
  }
  ListPanel& list() { return ListPanel::shared(); }
  // Finds a button by its translated text, so key must be the exact source string; no match gives
  // nullptr.
  QPushButton* button(const char* key) {
    for (QPushButton* b : list().panel()->findChildren<QPushButton*>())
      if (b->text() == T(key)) return b;
    return nullptr;
  }
  // Returns plain file names sorted by name; a missing folder gives an empty list.
  static QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  }

  // Members are destroyed in reverse order, so the folder and the files in it outlast the capture
  // and the controller.
  QTemporaryDir out;
  std::shared_ptr<JVZibImage> screen;
  std::unique_ptr<ZibWindowController> main;
};

TEST_F(ListPanelTest, ShowsEveryRecordWithItsCaptionAndTheSummary) {
  list().show(main.get());
  ASSERT_NE(list().panel(), nullptr);
  EXPECT_TRUE(list().panel()->isVisible());
  EXPECT_EQ(list().panel()->windowTitle(), "전체 목록");
  EXPECT_EQ(list().panel()->size(), QSize(720, 480));
  EXPECT_EQ(list().info()->text(), "전체 목록 — 0장 (0.0MB · 끝내면 사라짐)");
  // The buttons in their order, the copy one keeping its Ctrl+V.
  QStringList texts;
  for (QPushButton* b : list().panel()->findChildren<QPushButton*>()) texts << b->text();
  // Comparing the whole list makes an extra, missing or moved button fail as well.
  EXPECT_EQ(texts, (QStringList{"저장… — 폴더를 골라 모두 저장", "복사(파일 목록) — 다른 폴더에서 Ctrl+V", "회전",
                                "목록에서만 지우기"}));

  struct Case {
    ShotPtr shot;
    QString caption;
  };
  // The first two records look the same but are separate objects, so equal captions must still
  // give two rows.
  const Case cases[] = {
      {std::make_shared<Shot>(patternImage(1920, 1200), T("전체 화면")), "전체 화면 · 1920×1200"},
      {std::make_shared<Shot>(patternImage(1920, 1200), T("전체 화면")), "전체 화면 · 1920×1200"},
      {recording("2025-01-02_030405.mp4"), "🎬 2025-01-02_030405.mp4"},
      {capture(600, 400), "영역 · 600×400"},
  };
  for (const Case& c : cases) add(c.shot);
  // Asserted first, because the loop below reads rows 0 to 3.
  ASSERT_EQ(list().cv()->model()->rowCount(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ListPanel::caption(*cases[i].shot), cases[i].caption);
    EXPECT_EQ(list().cv()->model()->index(i, 0).data().toString(), cases[i].caption);
  }
  // Two 1920 x 1200 images (6.59 MB each), a recording (nothing) and 600 x 400 (0.69 MB).
  EXPECT_EQ(list().info()->text(), "전체 목록 — 4장 (13.9MB · 끝내면 사라짐)");
  // The sums fit three bytes a pixel: 1920 x 1200 x 3 is 6,912,000 bytes, or 6.59 MB of 1,048,576
  // bytes. Two of these and 0.69 make 13.87, shown as 13.9; without the last record 13.18 remains,
  // shown as 13.2.
  main->shots.pop_back();
  list().reload(main.get());
  EXPECT_EQ(list().info()->text(), "전체 목록 — 3장 (13.2MB · 끝내면 사라짐)");
}

TEST_F(ListPanelTest, ThumbnailsShowTheImageOrTheFirstFrameOfTheRecording) {
  const ShotPtr img = std::make_shared<Shot>(patternImage(1200, 800), T("영역"));
  const ShotPtr small = capture(100, 50);
  const ShotPtr rec = recording("movie.mp4");
  const ShotPtr broken = std::make_shared<Shot>(QDir(out.path()).filePath("gone.mp4"));
  const QImage big = list().thumb(img);
  EXPECT_EQ(big.size(), QSize(312, 208));
  EXPECT_GT(qRed(big.pixel(150, 20)), 150);
  EXPECT_GT(qBlue(big.pixel(150, 190)), 150);
  EXPECT_EQ(list().thumb(small).size(), QSize(100, 50));
  EXPECT_EQ(list().thumb(small), small->img->cgImage());
  EXPECT_EQ(list().thumb(rec).size(), QSize(320, 240));
  // A recording that cannot be read shows the film glyph.
  const QImage film = list().thumb(broken);
  ASSERT_TRUE(SymbolKnown("film"));
  EXPECT_FALSE(film.isNull());
  // Made once: a later change of the image does not redraw it...
  const qint64 key = list().thumb(img).cacheKey();
  EXPECT_EQ(list().thumb(img).cacheKey(), key);

  // Each pixel of a thumbnail is the mean of those it stands for: a checkerboard of single
  // pixels, shrunk 15 times, is an even grey (a sampling scaler gives stripes and moiré).
  QImage checker(4800, 3120, QImage::Format_RGB32);
  for (int y = 0; y < checker.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(checker.scanLine(y));
    for (int x = 0; x < checker.width(); ++x) row[x] = (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
  }
  auto board = JVZibImage::imageFromCGImage(checker);
  const QImage grey = list().thumb(std::make_shared<Shot>(board, T("영역")));
  ASSERT_EQ(grey.size(), QSize(320, 208));
  int off = 0;
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) off += std::abs(qGray(grey.pixel(x, y)) - 128) > 2;
  EXPECT_EQ(off, 0);
}

TEST_F(ListPanelTest, ANewRecordNeverInheritsTheThumbnailOfAGoneOne) {
  const void* oldAddress = nullptr;
  {
    ShotPtr first = std::make_shared<Shot>(patternImage(300, 100), T("영역"));
    // Kept for comparing addresses and not dereferenced, since the record is released at the end
    // of this block.
    oldAddress = first.get();
    EXPECT_EQ(list().thumb(first).size(), QSize(300, 100));
  }
  // Freed memory is handed out again: find a new record at the old address.
  std::vector<ShotPtr> made;
  // The new records stay in the vector, so each allocation has to return a different address. The
  // loop ends when the newest record sits at the old address, or after 64 tries.
  for (int i = 0; i < 64 && (made.empty() || made.back().get() != oldAddress); ++i)
    made.push_back(std::make_shared<Shot>(patternImage(40, 90), T("영역")));
  // A thumbnail inherited through the address would measure 300 x 100 instead of 40 x 90.
  for (const ShotPtr& s : made) EXPECT_EQ(list().thumb(s).size(), QSize(40, 90));
}

TEST_F(ListPanelTest, SavingWithNothingSelectedWritesEveryRecordIntoTheChosenFolder) {
  list().show(main.get());
  add(capture(600, 400));
  add(std::make_shared<Shot>(patternImage(320, 200), T("창")));
  const ShotPtr rec = recording("rec.mp4");
  add(rec);
  const QString folder = QDir(out.path()).filePath("chosen");
  QDir().mkpath(folder);
  // Provides the folder choice in advance, so it must be set before the click.
  SelfTest::folderAnswer = folder;
  button("저장… — 폴더를 골라 모두 저장")->click();
  const QStringList names = namesIn(folder);
  ASSERT_EQ(names.size(), 3) << names.join(",").toStdString();
  // Image sizes are collected rather than compared in turn, because the names given to the PNG
  // files are not fixed here.
  QList<QSize> sizes;
  int movies = 0;
  for (const QString& n : names) {
    const QString p = QDir(folder).filePath(n);
    if (n.endsWith(".png")) {
      QImage back(p);
      ASSERT_FALSE(back.isNull()) << n.toStdString();
      sizes << back.size();
    } else {
      EXPECT_EQ(n, "rec.mp4");
      QFile a(p), b(*rec->video);
      ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
      // Equal bytes show that the recording was copied as it is, not encoded again.
      EXPECT_EQ(a.readAll(), b.readAll());
      ++movies;
    }
  }
  EXPECT_EQ(movies, 1);
  EXPECT_TRUE(sizes.contains(QSize(600, 400)) && sizes.contains(QSize(320, 200)));
  EXPECT_EQ(main->note(), TF("%d개를 저장했습니다: %ls", 3, folder));

  // With a selection, only the selected one.
  const QString second = QDir(out.path()).filePath("second");
  // A fresh folder keeps the three files of the first save out of this count.
  QDir().mkpath(second);
  SelfTest::folderAnswer = second;
  // Row 1 is the 320 x 200 image, which the size of the single file confirms below.
  list().selectRows({1});
  list().saveSel();
  const QStringList one = namesIn(second);
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(QImage(QDir(second).filePath(one.front())).size(), QSize(320, 200));
}

// The folder chooser of "Save…" opens where save-as opens, not in whatever folder the
// program was started from. (The chooser comes first: a file dialog of the process opens in
// the folder the last one was left in.)
TEST_F(ListPanelTest, TheSaveFolderChooserStartsWhereSaveAsStarts) {
  ASSERT_NE(QDir::currentPath(), ZibWindowController::saveAsStartDir());
  list().show(main.get());
  add(capture(200, 100));
  QPushButton* save = button("저장… — 폴더를 골라 모두 저장");
  ASSERT_TRUE(waitFor([&] { return save->isVisible() && list().panel()->isActiveWindow(); }));
  QString chooser;
  // The chooser is modal: it is looked at from inside its own loop, then closed.
  std::function<void()> look = [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dlg) {
      QTimer::singleShot(50, look);
      return;
    }
    chooser = dlg->directory().absolutePath();
    dlg->reject();
  };
  QTimer::singleShot(50, look);
  const QPoint at = save->mapToGlobal(save->rect().center());
  QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  ASSERT_TRUE(waitFor([&] { return !chooser.isEmpty(); }));

  // Where save-as starts: its own dialog, opened for real.
  main->showStage(main->shots.back());
  main->saveAs();
  QFileDialog* saveAs = nullptr;
  ASSERT_TRUE(waitFor([&] { return (saveAs = main->findChild<QFileDialog*>()) && saveAs->isVisible(); }));
  const QString want = saveAs->directory().absolutePath();
  saveAs->reject();
  EXPECT_EQ(want, QDir(ZibWindowController::saveAsStartDir()).absolutePath());
  EXPECT_EQ(chooser, want);
}

TEST_F(ListPanelTest, CopyingPutsTheFilesOfTheRecordsOnTheClipboard) {
  list().show(main.get());
  add(capture(200, 100));
  add(capture(300, 150));
  add(recording("clip.mp4"));
  struct Case {
    std::vector<int> rows;
    int files;
  };
  // An empty selection stands for the whole list, so it yields three files; {0, 2} mixes an image
  // with a recording.
  const Case cases[] = {{{}, 3}, {{0}, 1}, {{0, 2}, 2}};
  for (const Case& c : cases) {
    list().selectRows(c.rows);
    button("복사(파일 목록) — 다른 폴더에서 Ctrl+V")->click();
    // Fetched again after each click, since the clipboard owns this object and replaces it with
    // new contents.
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(md, nullptr);
    const QList<QUrl> urls = md->urls();
    EXPECT_EQ(urls.size(), c.files);
    // The images were never saved by the test, so copying itself has to write files for them.
    for (const QUrl& u : urls) EXPECT_TRUE(QFileInfo::exists(u.toLocalFile())) << u.toString().toStdString();
    EXPECT_EQ(main->note(), TF("%d개를 클립보드에 올렸습니다 — 다른 곳에서 Ctrl+V", c.files));
  }
}

TEST_F(ListPanelTest, RotatingTurnsTheSelectedImagesAndRestagesTheOneOnTheCanvas) {
  const std::vector<ShotPtr> three = showThree("turn.mp4");
  const ShotPtr &a = three[0], &b = three[1], &rec = three[2];
  // Puts one mark on the image, so that the turn has something to clear.
  ASSERT_TRUE(a->img->pushTool(2, 255, 0, 0, 5, false, {10, 10, 100, 80}, QString(), 0));
  ASSERT_EQ(a->img->opCount(), 1);
  // Asking for the thumbnail now stores it; the different size after the turn then proves it was
  // replaced.
  EXPECT_EQ(list().thumb(a).size(), QSize(312, 208));

  // Nothing selected: nothing turns.
  list().selectRows({});
  button("회전")->click();
  EXPECT_EQ(a->img->width(), 600);
  EXPECT_EQ(b->img->width(), 200);

  // Row 2 is a recording: it has no image to turn, but it must not stop row 0 and must stay
  // selected.
  list().selectRows({0, 2});
  button("회전")->click();
  EXPECT_EQ(a->img->width(), 400);
  EXPECT_EQ(a->img->height(), 600);
  EXPECT_EQ(a->img->opCount(), 0);
  // The mark is gone from the undo history too, so undo cannot put it back at coordinates of the
  // unturned image.
  EXPECT_FALSE(a->img->canUndo());
  EXPECT_EQ(b->img->width(), 200);  // not selected
  // The same records stay selected, the canvas shows the turned image, the thumbnail is new.
  std::vector<ShotPtr> sel = list().selected();
  EXPECT_EQ(sel, (std::vector<ShotPtr>{a, rec}));
  EXPECT_TRUE(main->statusSize->text().startsWith("400 × 600 · ")) << main->statusSize->text().toStdString();
  // The height is held at 208 again: 400 x 208 / 600 = 138.67, cut to 138.
  EXPECT_EQ(list().thumb(a).size(), QSize(138, 208));
  EXPECT_EQ(main->stage, a);
}

TEST_F(ListPanelTest, RotatingTheStagedImageEndsTheTextBeingTypedBeforeTheTurn) {
  const std::vector<ShotPtr> three = showThree("typed.mp4");
  const ShotPtr& a = three[0];
  main->showStage(a);
  ASSERT_EQ(main->stage, a);
  main->canvas->openText(QPointF(500, 20), 0);
  ASSERT_TRUE(main->canvas->textView);
  // Fills the editor without finishing it, so the text is not yet a mark when the turn begins.
  main->canvas->textView->setPlainText(QStringLiteral("typed"));

  list().selectRows({0});
  button("회전")->click();
  // The text became a mark of the unturned image, which the turn then cleared; nothing lands
  // on the turned image at the old place (there, x 500 lies outside its 400 points).
  EXPECT_FALSE(main->canvas->textView);
  EXPECT_EQ(a->img->width(), 400);
  // Text committed after the turn instead of before it would leave one mark here.
  EXPECT_EQ(a->img->opCount(), 0);
  EXPECT_EQ(main->stage, a);
}

TEST_F(ListPanelTest, RemovingTakesRecordsOutOfTheListOnly) {
  const std::vector<ShotPtr> three = showThree("keep.mp4");
  const ShotPtr &a = three[0], &rec = three[2];
  main->saveAs(QDir(out.path()).filePath("a.png"));
  ASSERT_TRUE(zibtest::runUntil([&] { return !main->writing(); }, 20000));
  ASSERT_TRUE(a->savedPath.has_value());

  list().selectRows({});
  button("목록에서만 지우기")->click();
  EXPECT_EQ(main->shots.size(), 3u);

  // A record that is not on the canvas: the canvas stays.
  list().selectRows({1});
  list().removeSel();
  EXPECT_EQ(main->shots, (std::vector<ShotPtr>{a, rec}));
  EXPECT_EQ(main->stage, a);
  EXPECT_EQ(main->windowTitle(), "Jorvane Zib — 영역");

  // The staged record and the recording: the canvas is cleared, the files stay.
  list().selectRows({0, 1});
  list().removeSel();
  EXPECT_TRUE(main->shots.empty());
  EXPECT_EQ(main->stage, nullptr);
  EXPECT_EQ(main->windowTitle(), "Jorvane Zib");
  EXPECT_TRUE(QFileInfo::exists(*a->savedPath));
  EXPECT_TRUE(QFileInfo::exists(*rec->video));
  EXPECT_EQ(list().info()->text(), "전체 목록 — 0장 (0.0MB · 끝내면 사라짐)");
}

TEST_F(ListPanelTest, DraggingOutHandsOverOneFileForEachRecord) {
  list().show(main.get());
  const ShotPtr a = capture(300, 200);
  const ShotPtr b = capture(120, 80);
  const ShotPtr saved = capture(64, 48);
  const ShotPtr rec = recording("drag.mp4");
  for (const ShotPtr& s : {a, b, saved, rec}) add(s);
  main->showStage(saved);
  const QString jpg = QDir(out.path()).filePath("saved.jpg");
  main->saveAs(jpg);
  ASSERT_TRUE(zibtest::runUntil([&] { return !main->writing(); }, 20000));
  ASSERT_EQ(saved->savedPath, jpg);

  // Two unsaved images: two different PNG files in the drag folder, written now.
  ASSERT_TRUE(list().mayDrag({1, 0}));
  std::unique_ptr<QMimeData> md(list().dragData({0, 1}));
  ASSERT_NE(md, nullptr);
  const QList<QUrl> urls = md->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_NE(urls[0], urls[1]);
  const QString dragDir = ZibWindowController::exportDir();
  const QSize want[] = {{300, 200}, {120, 80}};
  for (int i = 0; i < 2; ++i) {
    const QString p = urls[i].toLocalFile();
    EXPECT_EQ(QFileInfo(p).absolutePath(), QFileInfo(dragDir).absoluteFilePath());
    QImage back(p, "PNG");
    EXPECT_EQ(back.size(), want[i]) << p.toStdString();
  }

  // A saved image travels as its own file, a recording as its file.
  ASSERT_TRUE(list().mayDrag({2, 3}));
  md.reset(list().dragData({2, 3}));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->urls(), (QList<QUrl>{QUrl::fromLocalFile(jpg), QUrl::fromLocalFile(*rec->video)}));

  // Nothing to drag: refused.
  EXPECT_FALSE(list().mayDrag({}));
  EXPECT_FALSE(list().mayDrag({7}));
  list().reload(nullptr);
  EXPECT_FALSE(list().mayDrag({0}));
  EXPECT_EQ(list().dragData({0}), nullptr);
}

TEST_F(ListPanelTest, DoubleClickOpensAnImageOnTheCanvasAndARecordingInAPlayer) {
  list().show(main.get());
  const ShotPtr a = capture(300, 200);
  const ShotPtr b = capture(200, 300);
  const ShotPtr rec = recording("open.mp4");
  for (const ShotPtr& s : {a, b, rec}) add(s);
  // Hidden so that the check below proves the double click brings the window back.
  main->hide();
  list().selectRows({0});  // the double click makes its own item the selection
  // Before the panel is exposed and its items are laid out, the item rectangles may be empty and a
  // click at their center would hit nothing.
  ASSERT_TRUE(waitFor([&] {
    QWindow* w = list().panel()->windowHandle();
    return w && w->isExposed() && list().cv()->visualRect(list().cv()->model()->index(2, 0)).isValid();
  }));

  const QRect second = list().cv()->visualRect(list().cv()->model()->index(1, 0));
  // visualRect is in viewport coordinates, so the events go to the viewport and not to the view.
  doubleClick(list().cv()->viewport(), second.center());
  EXPECT_EQ(main->stage, b);
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(list().selected(), std::vector<ShotPtr>{b});

  // Counted beforehand, so players left open by other tests do not matter.
  const size_t players = Player::all().size();
  const QRect third = list().cv()->visualRect(list().cv()->model()->index(2, 0));
  doubleClick(list().cv()->viewport(), third.center());
  ASSERT_EQ(Player::all().size(), players + 1);
  EXPECT_EQ(Player::all().back()->win()->windowTitle(), "open.mp4");
  // Playing a recording leaves the staged image alone.
  EXPECT_EQ(main->stage, b);
  // Let it finish opening the file before the process ends.
  Player* p = Player::all().back();
  EXPECT_TRUE(waitFor([&] { return p->player()->duration() > 0; }));
  p->win()->close();
}

TEST_F(ListPanelTest, WithoutAControllerTheActionsDoNothing) {
  list().show(main.get());
  add(capture(100, 100));
  list().selectRows({0});
  main.reset();  // the owner is gone
  EXPECT_EQ(list().owner(), nullptr);
  // Row 0 was selected a moment ago, but without an owner there are no records behind the rows.
  EXPECT_TRUE(list().selected().empty());
  // These five calls pass by simply returning; none may reach for the destroyed controller.
  list().openSel();
  list().saveSel();
  list().copySel();
  list().rotateSel();
  list().removeSel();
  list().reload(nullptr);
  EXPECT_EQ(list().cv()->model()->rowCount(), 0);
  EXPECT_EQ(list().info()->text(), "전체 목록 — 0장 (0.0MB · 끝내면 사라짐)");
}

}  // namespace
