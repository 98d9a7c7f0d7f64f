// Commands whose results are windows on the test screen (the main window, pop-up menus, the
// recording frame, pins, the capture list and the custom-size question) or the clipboard,
// which every program on the test server shares.
#include "../commands_test_support.h"

#include <editor/Canvas.h>
#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <shell/windows/ListPanel.h>
#include <shell/MainMenu.h>
#include <shell/windows/Pin.h>
#include <shell/windows/RecFrame.h>
#include <shell/StatusItem.h>

#include <support/xtest_input.h>

#include <JVZibBridge.h>

#include <support/wait.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <optional>

namespace {

using namespace cmdtest;
using OnScreen = OutDirTest;

// Answers the custom-size question once it is up: fills the fields and presses a button.
void answerQuestion(const QString& w, const QString& h, bool ok, QString* seenW, QString* seenH) {
  // Call this before the command that opens the question, since the command does not return until
  // the box closes and the timer has to fire inside that loop. The texts are captured by value,
  // but seenW and seenH are bare pointers and must stay valid until then.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    auto* wf = box->findChild<QLineEdit*>(QStringLiteral("width"));
    auto* hf = box->findChild<QLineEdit*>(QStringLiteral("height"));
    ASSERT_NE(wf, nullptr);
    ASSERT_NE(hf, nullptr);
    *seenW = wf->text();
    *seenH = hf->text();
    EXPECT_EQ(wf->width(), 80);
    wf->setText(w);
    hf->setText(h);
    auto* buttons = box->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QStringList titles;
    for (QAbstractButton* b : buttons->buttons()) titles << b->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("확인")));
    EXPECT_TRUE(titles.contains(QStringLiteral("취소")));
    // Presses the button by its title, which closes the box and lets the waiting command go on.
    for (QAbstractButton* b : buttons->buttons())
      if (b->text() == (ok ? QStringLiteral("확인") : QStringLiteral("취소"))) b->click();
  });
}

TEST_F(OnScreen, ShapeButtonOpensItsMenuBelowAndPicks) {
  ZibWindowController c;
  stageImage(c);
  c.show();
  // Lets the window be laid out, so that the button position mapped to the screen below is the
  // final one.
  QCoreApplication::processEvents();
  QToolButton* shape = buttonTitled(c, QStringLiteral("도형"));
  ASSERT_NE(shape, nullptr);
  // The menu is expected 4 pixels under the button, with their left edges aligned.
  const QPoint below = shape->mapToGlobal(QPoint(0, shape->height() + 4));
  QPoint shownAt;
  QStringList titles;
  // The open menu holds click() in its own event loop, so the timer is set first and picks the
  // entry from inside that loop. The locals it captures by reference are still alive, because the
  // click has not returned.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    shownAt = menu->pos();
    for (QAction* a : menu->actions()) titles << a->text();
    for (QAction* a : menu->actions())
      if (a->data().toInt() == 9) {
        // Goes through the menu's keyboard handling, so the pick both triggers the action and
        // closes the menu, as Return does for a user. The entry whose data is 9 selects
        // Tool::line.
        menu->setActiveAction(a);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
        break;
      }
  });
  shape->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(shownAt, below);
  EXPECT_EQ(titles.size(), 8);
  EXPECT_EQ(c.shapeTool, Tool::line);
  EXPECT_EQ(c.tool, Tool::line);
  // Looked up again instead of reusing shape, because picking a tool can rebuild the tool bar and
  // replace its buttons.
  QToolButton* after = buttonTitled(c, QStringLiteral("도형"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->property("symbol").toString(), QStringLiteral("line.diagonal"));
  EXPECT_TRUE(after->isChecked());
}

TEST_F(OnScreen, MenuButtonPopsUpTheMenuBarsMenus) {
  ZibWindowController c;
  MainMenu::build(c, {});
  c.show();
  QCoreApplication::processEvents();
  QToolButton* menuButton = buttonTitled(c, QStringLiteral("메뉴"));
  ASSERT_NE(menuButton, nullptr);
  const QPoint below = menuButton->mapToGlobal(QPoint(0, menuButton->height() + 4));
  QStringList titles;
  QPoint shownAt;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    shownAt = menu->pos();
    for (QAction* a : menu->actions()) titles << a->text();
    // Without this the menu's loop would go on and click() below would not return.
    menu->close();
  });
  menuButton->click();
  EXPECT_EQ(shownAt, below);
  EXPECT_EQ(titles, (QStringList{"캡쳐", "편집", "녹화", "설정", "도움말"}));
  // The menu bar keeps its menus after the pop-up is gone.
  EXPECT_EQ(c.menuBar()->actions().size(), 5);
}

TEST_F(OnScreen, RecordingFrameShowsHidesAndStaysWhileRecording) {
  ZibWindowController c;
  c.cmdRecFrame();
  ASSERT_NE(c.recFrame, nullptr);
  EXPECT_TRUE(c.recFrame->visible());
  const QRect first = c.recFrame->win()->geometry();
  // Hiding drops the frame; the next one starts from the first place again.
  c.recFrame->win()->move(first.topLeft() + QPoint(40, 30));
  // The command toggles: this call drops the moved frame, and the next one builds a new frame at
  // the first geometry, without the 40, 30 offset.
  c.cmdRecFrame();
  EXPECT_EQ(c.recFrame, nullptr);
  c.cmdRecFrame();
  ASSERT_NE(c.recFrame, nullptr);
  EXPECT_EQ(c.recFrame->win()->geometry(), first);

  QTemporaryDir recDir;
  ASSERT_TRUE(startRecording(c, recDir));
  // Keeping a reference makes the comparison below reliable: a replacement frame could not be
  // given the same address while this one lives.
  std::shared_ptr<RecFrame> during = c.recFrame;
  // Pressed twice because a plain toggle would remove the frame on the first press and put up a
  // different one on the second. While recording, both presses must leave the same frame visible.
  for (int i = 0; i < 2; ++i) {
    c.cmdRecFrame();
    EXPECT_EQ(c.recFrame, during);
    EXPECT_TRUE(c.recFrame->visible());
  }
  QString err;
  c.recorder->stop(&err);
  // Once the recorder has stopped the command toggles again, so the frame goes.
  c.cmdRecFrame();
  EXPECT_EQ(c.recFrame, nullptr);
}

TEST_F(OnScreen, FitToMonitorShowsTheFrameOverTheScreen) {
  ZibWindowController c;
  c.cmdRecFitMonitor();
  ASSERT_NE(c.recFrame, nullptr);
  EXPECT_TRUE(c.recFrame->visible());
  std::optional<RecFrame::Target> t = c.recFrame->target();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->displayId, JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()));
  // The target's rectangle holds fractional sizes, so the screen's integer size is converted
  // before the two are compared.
  EXPECT_EQ(t->rect.size(), QGuiApplication::primaryScreen()->geometry().size().toSizeF());
}

TEST_F(OnScreen, RecordToggleRecordsAGifIntoTheMovieFolder) {
  ZibWindowController c;
  auto gif = bound(c, "cmdRecGif");
  auto half = bound(c, "cmdRecGifHalf");
  auto toggle = bound(c, "cmdRecToggle");
  auto pause = bound(c, "cmdRecPause");
  // The format and scale are chosen before recording starts. The toggle is then pressed three
  // times: the first puts up the frame only, the second starts recording and the third stops it.
  gif->trigger();
  half->trigger();
  // No frame yet: the first press puts it up and asks for it.
  toggle->trigger();
  ASSERT_NE(c.recFrame, nullptr);
  EXPECT_FALSE(c.recorder->running());
  EXPECT_FALSE(pause->isEnabled());
  toggle->trigger();
  ASSERT_TRUE(c.recorder->running()) << c.note().toStdString();
  EXPECT_TRUE(pause->isEnabled()) << "validation follows the recording's start";
  // Events are handled for 600 ms instead of sleeping, so that the recording can proceed and the
  // file has something in it.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 600) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  toggle->trigger();
  EXPECT_FALSE(c.recorder->running());
  EXPECT_FALSE(pause->isEnabled());
  // The finished recording is the last entry in shots, with the path of its file in video. This
  // check comes first because back() on an empty list is undefined.
  ASSERT_FALSE(c.shots.empty());
  ASSERT_TRUE(c.shots.back()->video.has_value());
  const QFileInfo file(*c.shots.back()->video);
  EXPECT_EQ(file.absolutePath(), QDir(out.path()).filePath(QStringLiteral("Movies")));
  EXPECT_EQ(file.suffix(), QStringLiteral("gif"));
  EXPECT_GT(file.size(), 0);
}

TEST_F(OnScreen, PinsOpenFromTheStagedImageAndCloseTogether) {
  ZibWindowController c;
  // Pin::all is shared by the whole program, so pins left by another test would spoil the counts
  // below.
  Pin::closeAll();
  c.cmdPin();  // nothing staged
  EXPECT_TRUE(Pin::all.isEmpty());
  stageImage(c, 70, 50);
  c.cmdPin();
  // Pinning the same staged image again opens a second pin instead of reusing the first.
  c.cmdPin();
  ASSERT_EQ(Pin::all.size(), 2);
  EXPECT_TRUE(Pin::all[0]->isVisible());
  EXPECT_EQ(Pin::all[0]->size(), QSize(70, 50));
  // Clears the sentence left by the earlier commands, so the one checked below must come from
  // closing the pins.
  c.setNote(QString());
  c.cmdPinCloseAll();
  EXPECT_TRUE(Pin::all.isEmpty());
  EXPECT_EQ(c.note(), QStringLiteral("고정한 그림을 모두 닫았습니다"));
}

TEST_F(OnScreen, CustomSizeQuestion) {
  struct Case {
    const char* what;
    const char* w;
    const char* h;
    bool ok;
    bool captures;
  };
  const Case cases[] = {
      {"accepted", "640", "480", true, true},
      {"too narrow", "7", "600", true, false},
      {"cancelled", "640", "480", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new controller for each case keeps a countdown started by the accepted case from showing
    // up in the next. The question then offers 800 x 600 every time, even after 640 x 480 was
    // accepted.
    ZibWindowController c;
    // A delay makes the start of a capture visible as its countdown sentence.
    c.cmdDelay(3);
    c.setNote(QStringLiteral("before"));
    QString seenW, seenH;
    // The answer has to be queued first, because cmdSizeCustom returns only after the question is
    // closed.
    answerQuestion(QString::fromUtf8(k.w), QString::fromUtf8(k.h), k.ok, &seenW, &seenH);
    c.cmdSizeCustom();
    EXPECT_EQ(seenW, QStringLiteral("800"));
    EXPECT_EQ(seenH, QStringLiteral("600"));
    // A refused or cancelled size leaves the note as it was. Only the accepted one starts the
    // delay, whose sentence then holds the 3 seconds set above.
    EXPECT_EQ(c.note(), k.captures ? TF("%d초 뒤에 찍습니다…", 3) : QStringLiteral("before"));
    EXPECT_EQ(c.countdown != nullptr && c.countdown->isActive(), k.captures);
  }
}

TEST_F(OnScreen, ListShowsTheRunsCaptures) {
  ZibWindowController c;
  stageImage(c);
  stageImage(c);
  c.cmdList();
  ListPanel& list = ListPanel::shared();
  ASSERT_NE(list.panel(), nullptr);
  EXPECT_TRUE(list.panel()->isVisible());
  EXPECT_EQ(list.owner(), &c);
  EXPECT_EQ(list.cv()->model()->rowCount(), 2);
  // The list panel is shared and outlives this controller, so it is hidden before its owner goes
  // away.
  list.panel()->hide();
}

TEST_F(OnScreen, OpenTextIsCommittedFirst) {
  struct Case {
    const char* what;
    void (ZibWindowController::*cmd)();
    int opsAfter;
  };
  const Case cases[] = {
      {"copy", &ZibWindowController::cmdCopy, 1},
      {"save", &ZibWindowController::cmdSave, 1},
      {"pin", &ZibWindowController::cmdPin, 1},
      // The pushed text is then the step undone.
      {"undo", &ZibWindowController::cmdUndo, 0},
  };
  // Each command runs while a text box is still open on the canvas. Committing the text adds one
  // operation, so copy, save and pin end with 1. Undo commits first and then takes that operation
  // back, 1 - 1 = 0; undoing before the commit would leave 1.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ZibWindowController c;
    auto shot = stageImage(c, 200, 120);
    c.tool = Tool::text;
    c.canvas->openText(QPointF(20, 20), 0);
    ASSERT_NE(c.canvas->textView, nullptr);
    c.canvas->textView->setPlainText(QStringLiteral("글자"));
    (c.*k.cmd)();
    // Waits for files still being written before the results are read and the controller is
    // destroyed at the end of the case.
    EXPECT_TRUE(zibtest::runUntil([&] { return !c.writing(); }, 20000));
    EXPECT_EQ(c.canvas->textView, nullptr);
    EXPECT_EQ(shot->img->opCount(), k.opsAfter);
  }
  // The pin case leaves its pin open, and pins outlive the controller that made them.
  Pin::closeAll();
}

TEST_F(OnScreen, RecordingAreaButtonIsOnWhileTheFrameExists) {
  ZibWindowController c;
  // Finds the button anew on each call, as the tool bar may have been rebuilt in between.
  // EXPECT_NE is used because ASSERT_NE cannot return from a lambda that yields a bool; a missing
  // button counts as not lit.
  auto lit = [&] {
    QToolButton* b = buttonTitled(c, QStringLiteral("녹화 영역"));
    EXPECT_NE(b, nullptr);
    return b && b->isChecked();
  };
  EXPECT_FALSE(lit());
  c.cmdRecFrame();
  EXPECT_TRUE(lit());
  c.cmdRecFrame();
  EXPECT_FALSE(lit());
}

TEST_F(OnScreen, StatusItemClickShowsItsMenu) {
  ZibWindowController c;
  auto status = MainMenu::buildStatusItem(c, {});
  for (auto why : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick}) {
    SCOPED_TRACE(static_cast<int>(why));
    // Emits the icon's signal directly, so the test needs no system tray to click on.
    emit status->icon()->activated(why);
    EXPECT_TRUE(XTestInput::runUntil([&] { return status->menu()->isVisible(); }));
    // Hidden again so that the second kind of click has to show the menu itself.
    status->menu()->hide();
  }
}

TEST_F(OnScreen, CopyPutsTheImageOnTheClipboard) {
  ZibWindowController c;
  c.setNote(QStringLiteral("before"));
  c.cmdCopy();  // nothing staged: nothing happens
  EXPECT_EQ(c.note(), QStringLiteral("before"));
  stageImage(c, 90, 60);
  c.cmdCopy();
  EXPECT_EQ(c.note(), QStringLiteral("영역 · 클립보드에 복사됨(Ctrl+V)"));
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png")));
  QImage back;
  // Decodes the clipboard bytes, which proves that they are a real PNG of the staged 90 x 60 image
  // and not just an entry with that format name.
  ASSERT_TRUE(back.loadFromData(data->data(QStringLiteral("image/png")), "PNG"));
  EXPECT_EQ(back.size(), QSize(90, 60));
}

}  // namespace
