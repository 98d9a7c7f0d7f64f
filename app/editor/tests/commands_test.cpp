// The command actions, their menu validation and the tool bar's pop-up menus, against real
// controller states and with real results (files, settings, marks).
#include "commands_test_support.h"

#include <editor/ZibWindowController.h>

#include <editor/Tools.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>
#include <editor/Canvas.h>
#include <shell/windows/ListPanel.h>
#include <shell/MainMenu.h>
#include <shell/windows/Pin.h>
#include <shell/windows/RecFrame.h>
#include <shell/windows/Workspace.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <support/wait.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenuBar>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cmdtest;

using Commands = OutDirTest;

// ---- validation ----

struct Enabled {
  // The command name as it is handed to bound(), trailing colon included where the command takes a
  // tag. The flags after it are the expected enabled state in idle, staged, recording and
  // recording-with-image order.
  const char* action;
  bool idle, staged, recording, recordingStaged;
};

// Builds a new controller for each state, binds one item per table row, and then checks two things
// for each: the enabled state the controller pushed onto the item, and the answer
// validateMenuItem() gives when asked directly. Both must match the column for that state.
TEST_F(Commands, ValidationEnablesByStagedImageAndRecording) {
  // Three patterns fill the rows. False, true, false, true needs a staged image and ignores the
  // recorder; false, false, true, true needs a running recording and ignores the image; four times
  // true is available in any state. A new command has to be placed in one of these by what it acts
  // on.
  const Enabled table[] = {
      {"cmdCopy", false, true, false, true},       {"cmdSave", false, true, false, true},
      {"cmdSaveAs", false, true, false, true},     {"cmdPin", false, true, false, true},
      {"cmdPinCloseAll", true, true, true, true},  {"cmdRecFrame", true, true, true, true},
      {"cmdRecToggle", true, true, true, true},    {"cmdRecShot", false, false, true, true},
      {"cmdRecFitMonitor", true, true, true, true}, {"cmdList", true, true, true, true},
      {"cmdUndo", false, true, false, true},       {"cmdRedo", false, true, false, true},
      {"cmdReset", false, true, false, true},      {"cmdRecPause", false, false, true, true},
      {"cmdRegion", true, true, true, true},       {"cmdSizeCustom", true, true, true, true},
      {"cmdOpenFolder", true, true, true, true},   {"cmdRecFolder", true, true, true, true},
      {"cmdSizeFixed:", true, true, true, true},   {"cmdDelay:", true, true, true, true},
      {"cmdRecGif", true, true, true, true},       {"cmdMenu:", true, true, true, true},
      // A command nothing answers cannot be chosen.
      {"cmdNothing", false, false, false, false},
  };
  // Declared outside the loop so the folder outlives the controllers whose recorders write t.gif
  // into it.
  QTemporaryDir recDir;
  struct State {
    const char* name;
    bool stage, record;
    // Picks the table column for this state: with &Enabled::recording, table[i].*s.col reads the
    // third flag of row i.
    bool Enabled::*col;
  };
  const State states[] = {
      {"idle", false, false, &Enabled::idle},
      {"image staged", true, false, &Enabled::staged},
      {"recording", false, true, &Enabled::recording},
      {"recording with an image staged", true, true, &Enabled::recordingStaged},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    ZibWindowController c;
    if (s.stage) stageImage(c);
    if (s.record) {
      // A fatal failure leaves the whole test here, because without a running recorder the
      // recording columns would be compared against an idle controller.
      ASSERT_TRUE(startRecording(c, recDir));
    }
    // Filled in table order, so index i names the same command in both. Being declared after the
    // controller, the items are destroyed before it.
    std::vector<std::unique_ptr<QAction>> items;
    for (const Enabled& e : table) items.push_back(bound(c, e.action));
    // The recording was started on the recorder itself and not through a controller command, so
    // the items are refreshed by hand before their state is read.
    c.refreshActions();
    for (size_t i = 0; i < std::size(table); ++i) {
      SCOPED_TRACE(table[i].action);
      EXPECT_EQ(items[i]->isEnabled(), table[i].*s.col);
      EXPECT_EQ(c.validateMenuItem(items[i].get()), table[i].*s.col);
    }
    if (s.record) {
      QString err;
      // Ends the recording while the controller and the folder still exist. The outcome is not
      // checked, since only the menu state matters here.
      c.recorder->stop(&err);
    }
  }
}

// One item is bound while idle and then followed through staging and unstaging. Neither
// refreshActions() nor validateMenuItem() is called, so the enabled state can change only if
// showStage() updates bound items by itself.
TEST_F(Commands, ValidationFollowsStateWithoutOpeningTheMenu) {
  ZibWindowController c;
  auto copy = bound(c, "cmdCopy");
  EXPECT_FALSE(copy->isEnabled());
  stageImage(c);
  EXPECT_TRUE(copy->isEnabled()) << "staging must enable the item before any menu opens";
  c.showStage(nullptr);
  EXPECT_FALSE(copy->isEnabled());
}

// Binds an item for each tag of six radio-like groups to one controller, reads which are checked
// at launch, then triggers one item per group and reads the checks again.
TEST_F(Commands, CheckMarksFollowTheSettings) {
  ZibWindowController c;
  struct Group {
    const char* action;
    // What a tag means depends on the command: for cmdRecFps: it is the value itself (30), for
    // cmdWidth: an index (4 is the fifth width).
    std::vector<int> tags;
  };
  const Group groups[] = {
      {"cmdDelay:", {0, 3, 5, 10}}, {"cmdRecFps:", {15, 30, 60}},   {"cmdColor:", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"cmdWidth:", {0, 1, 2, 3, 4}}, {"cmdTool:", {1, 10, 4, 5, 15, 6, 11}}, {"cmdShape:", {2, 7, 12, 9, 3, 13, 14, 8}},
  };
  // Holds pointers into groups, which therefore has to outlive it. The items sit behind
  // unique_ptr, so their addresses, known to the controller since binding, stay the same when the
  // vectors are moved.
  std::vector<std::pair<const Group*, std::vector<std::unique_ptr<QAction>>>> menus;
  for (const Group& g : groups) {
    std::vector<std::unique_ptr<QAction>> items;
    for (int t : g.tags) items.push_back(bound(c, g.action, t));
    menus.emplace_back(&g, std::move(items));
  }
  // Returns every checked tag of a group instead of the first, so that no check, one check and two
  // checks at once give different results.
  auto checkedTags = [&](const char* action) {
    std::vector<int> out;
    for (auto& [g, items] : menus)
      if (std::string(g->action) == action)
        for (auto& a : items)
          if (a->isChecked()) out.push_back(a->data().toInt());
    return out;
  };
  // Launch values.
  EXPECT_EQ(checkedTags("cmdDelay:"), std::vector<int>{0});
  EXPECT_EQ(checkedTags("cmdRecFps:"), std::vector<int>{30});
  EXPECT_EQ(checkedTags("cmdColor:"), std::vector<int>{0});
  EXPECT_EQ(checkedTags("cmdWidth:"), std::vector<int>{2});
  // The launch tool is the rectangle, which belongs to the shape group. The tool group therefore
  // shows no check, while the shape group shows tag 2.
  EXPECT_EQ(checkedTags("cmdTool:"), std::vector<int>{});
  EXPECT_EQ(checkedTags("cmdShape:"), std::vector<int>{2});

  // Choosing an item checks it alone: trigger the real items.
  struct Pick {
    const char* action;
    int tag;
  };
  // The order matters for the last two: tool 6 is picked first and checked in its own group, then
  // shape 13 takes the tool over, which the checks after the loop rely on.
  const Pick picks[] = {{"cmdDelay:", 5}, {"cmdRecFps:", 60}, {"cmdColor:", 7}, {"cmdWidth:", 4},
                        {"cmdTool:", 6},  {"cmdShape:", 13}};
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.action);
    for (auto& [g, items] : menus)
      if (std::string(g->action) == p.action)
        for (auto& a : items)
          if (a->data().toInt() == p.tag) a->trigger();
    // Comparing the whole list also proves that the old check is gone: after picking 60 the result
    // must be {60}, not {30, 60}.
    EXPECT_EQ(checkedTags(p.action), std::vector<int>{p.tag});
  }
  EXPECT_EQ(c.delay, 5);
  EXPECT_EQ(c.recFps, 60);
  EXPECT_EQ(c.colorIdx, 7);
  EXPECT_EQ(c.widthIdx, 4);
  // The shape pick made the cloud the tool too.
  EXPECT_EQ(c.tool, Tool::cloud);
  // The shape pick must also have removed the check that tool 6 received in the loop.
  EXPECT_EQ(checkedTags("cmdTool:"), std::vector<int>{});
}

// Triggers each item twice on one shared controller. The first trigger must flip the setting and
// the second restore it, so a command that merely sets a value fails, and the next row starts from
// launch values again.
TEST_F(Commands, ToggledSettingsAndTheirChecks) {
  struct Toggle {
    const char* action;
    bool ZibWindowController::*setting;
    bool initial;
  };
  const Toggle toggles[] = {
      {"cmdCursor", &ZibWindowController::cursorOn, false},
      {"cmdAutosave", &ZibWindowController::autosave, false},
      {"cmdRecSys", &ZibWindowController::recSys, true},
      {"cmdRecMic", &ZibWindowController::recMic, false},
      {"cmdRecCursor", &ZibWindowController::recCursor, true},
      {"cmdRecGif", &ZibWindowController::recGif, false},
      {"cmdRecGifHalf", &ZibWindowController::recGifHalf, false},
      {"cmdRecGifDither", &ZibWindowController::recGifDither, false},
      {"cmdShapeFill", &ZibWindowController::shapeFill, false},
  };
  ZibWindowController c;
  for (const Toggle& t : toggles) {
    SCOPED_TRACE(t.action);
    auto a = bound(c, t.action);
    EXPECT_EQ(c.*t.setting, t.initial);
    // Filling shapes is a setting like the others, but its item carries no check mark, so for that
    // row only the controller's field is compared.
    bool checkable = std::string(t.action) != "cmdShapeFill";
    EXPECT_EQ(a->isCheckable(), checkable);
    if (checkable) {
      EXPECT_EQ(a->isChecked(), t.initial);
    }
    a->trigger();
    EXPECT_EQ(c.*t.setting, !t.initial);
    if (checkable) {
      EXPECT_EQ(a->isChecked(), !t.initial);
    }
    a->trigger();
    EXPECT_EQ(c.*t.setting, t.initial);
    if (checkable) {
      EXPECT_EQ(a->isChecked(), t.initial);
    }
  }
}

TEST_F(Commands, UnknownActionIsRefused) {
  ZibWindowController c;
  EXPECT_FALSE(c.runCommand(QStringLiteral("cmdNothing"), 0));
  // An item of no command (the shell's) is left as it is.
  QAction plain(QStringLiteral("other"));
  plain.setEnabled(true);
  // Contrast with cmdNothing in the table above: an item bound to an unknown command is disabled,
  // while an item that was never bound validates as true and stays usable.
  EXPECT_TRUE(c.validateMenuItem(&plain));
}

// ---- commands with results ----


// Commands that take the image out, or step its history, first close an open text editor and
// push its text.
TEST_F(Commands, UndoWithNothingToUndoStillClosesAndDeselects) {
  ZibWindowController c;
  auto shot = stageImage(c, 200, 120);
  // One mark is pushed and undone again, so the picture has a history but nothing left to undo
  // when the second cmdUndo() runs.
  ASSERT_TRUE(c.push(Tool::rect, {QPointF(10, 10), QPointF(60, 40)}, QString()));
  c.cmdUndo();
  ASSERT_EQ(shot->img->opCount(), 0);
  // The picture has no marks now, so this id matches none of them. It only has to be non-zero for
  // the clearing to be visible.
  c.canvas->selId = 7;
  c.tool = Tool::text;
  c.canvas->openText(QPointF(20, 20), 0);
  ASSERT_NE(c.canvas->textView, nullptr);
  c.setNote(QStringLiteral("before"));
  // Nothing was typed, so closing the editor adds no mark. Had one been pushed or a step undone,
  // the note would no longer read "before".
  c.cmdUndo();
  EXPECT_EQ(c.canvas->textView, nullptr);
  EXPECT_EQ(c.canvas->selId, 0u);
  EXPECT_EQ(c.note(), QStringLiteral("before"));
}

TEST_F(Commands, ColourRecoloursTheSelectedMark) {
  ZibWindowController c;
  auto shot = stageImage(c, 200, 120);
  ASSERT_TRUE(c.push(Tool::rect, {QPointF(10, 10), QPointF(60, 40)}, QString()));
  // Read right after the push, because it names the latest mark only.
  const uint32_t id = shot->img->lastPushedId();
  c.canvas->selId = id;
  c.cmdColor(5);
  const Palette::C& blue = Palette::colors()[5];
  EXPECT_EQ(shot->img->colorOf(id), blue.ns());
  EXPECT_EQ(c.note(), QStringLiteral("색을 바꿨습니다 — Ctrl+Z 로 되돌립니다"));
  // Nothing selected: only the colour of the next mark changes.
  c.canvas->selId = 0;
  c.setNote(QStringLiteral("before"));
  c.cmdColor(2);
  EXPECT_EQ(c.colorIdx, 2);
  EXPECT_EQ(shot->img->colorOf(id), blue.ns());
  EXPECT_EQ(c.note(), QStringLiteral("before"));
}

TEST_F(Commands, SaveWritesIntoThePictureFolder) {
  ZibWindowController c;
  auto shot = stageImage(c, 50, 40);
  auto save = bound(c, "cmdSave");
  save->trigger();
  // The file is written in the background, so the folder is read only after writing() turns false.
  // Looking earlier could find no file yet.
  ASSERT_TRUE(zibtest::runUntil([&] { return !c.writing(); }, 20000));
  QDir pictures(QDir(out.path()).filePath(QStringLiteral("Pictures")));
  const QStringList files = pictures.entryList({QStringLiteral("JorvaneZib_*.png")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  QImage back(pictures.filePath(files[0]));
  EXPECT_EQ(back.size(), QSize(50, 40));
  ASSERT_TRUE(shot->savedPath.has_value());
  // The record must remember the full path of the file, since later exports use it to hand out the
  // saved file again.
  EXPECT_EQ(*shot->savedPath, pictures.filePath(files[0]));
}

TEST_F(Commands, SaveAsUsesTheSelfTestAnswer) {
  ZibWindowController c;
  stageImage(c, 30, 20);
  const QString path = QDir(out.path()).filePath(QStringLiteral("chosen.bmp"));
  // Set before the command runs, because cmdSaveAs() takes this path in place of asking with a
  // dialog.
  SelfTest::saveAsAnswer = path;
  c.cmdSaveAs();
  ASSERT_TRUE(zibtest::runUntil([&] { return !c.writing(); }, 20000));
  QImage back(path);
  EXPECT_EQ(back.size(), QSize(30, 20));
}

TEST_F(Commands, FoldersOpenThroughTheWorkspace) {
  std::vector<QUrl> opened;
  Workspace::setOpener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  ZibWindowController c;
  c.cmdOpenFolder();
  c.cmdRecFolder();
  // The opener holds a reference to the local vector. It is removed before the first ASSERT, since
  // a failing ASSERT returns at once and would leave the reference dangling.
  Workspace::setOpener({});
  ASSERT_EQ(opened.size(), 2u);
  const QString pictures = QDir(out.path()).filePath(QStringLiteral("Pictures"));
  const QString movies = QDir(out.path()).filePath(QStringLiteral("Movies"));
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(pictures));
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(movies));
  // The output folder starts empty, so the commands themselves must have created both subfolders.
  EXPECT_TRUE(QDir(pictures).exists());
  EXPECT_TRUE(QDir(movies).exists());
}

TEST_F(Commands, HistoryStepsAndTheirSentences) {
  ZibWindowController c;
  auto shot = stageImage(c);
  c.setNote(QStringLiteral("before"));
  // Nothing to undo: no sentence.
  c.cmdUndo();
  EXPECT_EQ(c.note(), QStringLiteral("before"));
  c.cmdRedo();
  EXPECT_EQ(c.note(), QStringLiteral("before"));

  ASSERT_TRUE(c.push(Tool::rect, {QPointF(10, 10), QPointF(40, 30)}, QString()));
  ASSERT_TRUE(c.push(Tool::line, {QPointF(5, 5), QPointF(60, 50)}, QString()));
  ASSERT_EQ(shot->img->opCount(), 2);
  struct Step {
    void (ZibWindowController::*cmd)();
    const char* note;
    int ops;
  };
  // The mark count runs 2, 1, 2, 1, 0, 0. The second undo makes the reset start with one mark in
  // place and one undone step behind it.
  const Step steps[] = {
      {&ZibWindowController::cmdUndo, "되돌리기", 1},
      {&ZibWindowController::cmdRedo, "다시 실행", 2},
      {&ZibWindowController::cmdUndo, "되돌리기", 1},
      {&ZibWindowController::cmdReset, "원본으로(표시 전부 지우기)", 0},
      // Nothing left to reset: no sentence.
      {&ZibWindowController::cmdReset, nullptr, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.note ? s.note : "unchanged");
    // Set before each step because the undo sentence occurs twice: without it, a step that wrote
    // nothing could pass on the sentence left by an earlier one.
    c.setNote(QStringLiteral("unchanged"));
    (c.*s.cmd)();
    EXPECT_EQ(c.note().toStdString(), s.note ? s.note : "unchanged");
    EXPECT_EQ(shot->img->opCount(), s.ops);
  }
}

TEST_F(Commands, WidthIsClamped) {
  ZibWindowController c;
  // Indices outside 0 to 4 go to the nearest end: 7 becomes 4 and -2 becomes 0.
  const std::pair<int, int> cases[] = {{0, 0}, {4, 4}, {7, 4}, {-2, 0}, {2, 2}};
  for (auto [tag, want] : cases) {
    c.cmdWidth(tag);
    EXPECT_EQ(c.widthIdx, want) << tag;
  }
  c.cmdWidth(7);
  EXPECT_EQ(c.penW(), 12);
}

// Neither 99 nor 7 is offered by the menus, yet both are stored unchanged. The limits that
// cmdWidth() applies have no counterpart here.
TEST_F(Commands, DelayAndFramesPerSecondAreTakenAsGiven) {
  ZibWindowController c;
  c.cmdDelay(99);
  EXPECT_EQ(c.delay, 99);
  c.cmdRecFps(7);
  EXPECT_EQ(c.recFps, 7);
}

// ---- custom size ----

TEST(CustomSize, FieldsAndLimits) {
  struct Case {
    const char* w;
    const char* h;
    // No value means the input is refused, which differs from a size that was brought within the
    // limits.
    std::optional<QSize> want;
  };
  // Leading blanks are skipped and reading stops at the first character that is not a digit, so
  // "12px" gives 12 and "100.9" gives 100. A side below 8 refuses the whole size, while a side
  // above 8192 is lowered to 8192 on its own. The twenty-digit number must also end at 8192 and
  // not wrap round.
  const Case cases[] = {
      {"800", "600", QSize(800, 600)},   {"7", "600", std::nullopt},       {"600", "7", std::nullopt},
      {"8", "8", QSize(8, 8)},           {"9000", "9000", QSize(8192, 8192)}, {"abc", "600", std::nullopt},
      {"", "", std::nullopt},            {"12px", "20", QSize(12, 20)},    {" 300", "200", QSize(300, 200)},
      {"-50", "600", std::nullopt},      {"99999999999999999999", "10", QSize(8192, 10)},
      {"8192", "8193", QSize(8192, 8192)}, {"100.9", "50", QSize(100, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.w) + " x " + c.h);
    EXPECT_EQ(ZibWindowController::customSizeFrom(QString::fromUtf8(c.w), QString::fromUtf8(c.h)), c.want);
  }
}

TEST_F(Commands, CustomSizeFromTheSelfTestAsksNothing) {
  ZibWindowController c;
  // With a delay set, the command ends in the countdown note, which shows that the 3 × 3 size was
  // accepted although typed fields of that size would be refused.
  c.cmdDelay(5);
  SelfTest::customSize = std::make_pair(3, 3);  // no limits apply to the canned size
  bool asked = false;
  // If a modal dialog did open, its own event loop would run this timer, which closes the dialog
  // so that the test fails instead of hanging.
  QTimer::singleShot(0, [&] {
    if (QApplication::activeModalWidget()) {
      asked = true;
      QApplication::activeModalWidget()->close();
    }
  });
  c.cmdSizeCustom();
  // Without a dialog the timer has not fired yet. It runs here, while the local flag it refers to
  // still exists.
  QCoreApplication::processEvents();
  EXPECT_FALSE(asked);
  EXPECT_EQ(c.note(), TF("%d초 뒤에 찍습니다…", 5));
}

// ---- pop-up menus ----

struct Item {
  std::string title;
  int tag;
  bool checked;
  bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{" << i.title << ", " << i.tag << ", " << i.checked << "}";
}

// Reads a menu back as plain values for comparison. It uses EXPECT because ASSERT needs a function
// returning void. A separator would fail the property check, so the menus must consist of command
// items alone.
std::vector<Item> itemsOf(QMenu& m, const char* action) {
  std::vector<Item> out;
  for (QAction* a : m.actions()) {
    EXPECT_EQ(a->property("zibAction").toString().toStdString(), action);
    out.push_back({a->text().toStdString(), a->data().toInt(), a->isChecked()});
  }
  return out;
}

TEST_F(Commands, PopUpMenusFollowThePalette) {
  ZibWindowController c;
  // Values other than the launch ones (2, 0 and 2), so a menu that ignored the controller's state
  // would show its check on the wrong item.
  c.cmdShape(12);
  c.cmdColor(4);
  c.cmdWidth(1);
  auto shapes = c.shapeMenu();
  EXPECT_EQ(itemsOf(*shapes, "cmdShape:"), (std::vector<Item>{{"직사각형", 2, false},
                                                               {"타원", 7, false},
                                                               {"삼각형", 12, true},
                                                               {"직선", 9, false},
                                                               {"화살표", 3, false},
                                                               {"구름", 13, false},
                                                               {"다각형", 14, false},
                                                               {"말풍선", 8, false}}));
  for (QAction* a : shapes->actions()) EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
  auto colors = c.colorMenu();
  std::vector<Item> wantColors;
  const char* names[] = {"빨강", "주황", "노랑", "초록", "하늘", "파랑", "보라", "회색", "검정", "흰색"};
  // The tag of a colour item is its palette index, so the names must stand in palette order and
  // only index 4 is checked.
  for (int i = 0; i < 10; ++i) wantColors.push_back({names[i], i, i == 4});
  EXPECT_EQ(itemsOf(*colors, "cmdColor:"), wantColors);
  auto widths = c.widthMenu();
  EXPECT_EQ(itemsOf(*widths, "cmdWidth:"),
            (std::vector<Item>{{"1 px", 0, false}, {"3 px", 1, true}, {"5 px", 2, false}, {"8 px", 3, false},
                               {"12 px", 4, false}}));
  for (QAction* a : widths->actions()) EXPECT_TRUE(a->icon().isNull());
}

TEST_F(Commands, SwatchIsAFilledCircleWithAGreyRim) {
  QImage img = ZibWindowController::swatch(QColor(41, 182, 246)).pixmap(QSize(14, 14)).toImage();
  // Fatal, because the pixel positions below, up to (13, 13), are only valid at this size.
  ASSERT_EQ(img.size(), QSize(14, 14));
  EXPECT_EQ(img.pixelColor(7, 7).rgb(), QColor(41, 182, 246).rgb());
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);   // outside the oval
  EXPECT_EQ(img.pixelColor(13, 13).alpha(), 0);
  QColor rim = img.pixelColor(7, 0);  // the outer half of the rim, outside the fill
  EXPECT_GT(rim.alpha(), 0);
  // Red and blue of the fill lie 205 apart (41 and 246), those of a grey close together. A limit
  // of 40 separates the two and leaves room for blending at the edge.
  EXPECT_LT(std::abs(rim.red() - rim.blue()), 40) << "the rim is grey, not the fill: " << rim.name().toStdString();
}

}  // namespace
