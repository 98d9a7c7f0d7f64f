// The main window's menu bar and the status item's menu: structure, titles, keys, tags, and
// items that run the real commands of the main window controller.
#include "../../editor/tests/commands_test_support.h"

#include <shell/MainMenu.h>
#include <shell/StatusItem.h>
#include <shell/windows/Workspace.h>

#include "wait_util.h"

#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibImage.h>

#include <support/wait.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace {

using cmdtest::itemTitled;

// One row of a menu as the user sees it: title, command (or "shell:<what>"), tag, keys;
// a separator is "-", a submenu ">title" followed by its rows indented by one level.
struct Row {
  // Compared as exact UTF-8 text, so the ellipsis in "저장…" style titles and the × in "640 × 480"
  // must match character for character.
  std::string title;
  std::string action;
  // Stays 0 for separators, submenu headers and shell items; a command item shows the integer from
  // its action's data.
  int tag = 0;
  // Portable key names joined by one space in the action's own order, so redo reads "Ctrl+Shift+Z
  // Ctrl+Y" and swapping the two keys fails the comparison.
  std::string keys;
  int depth = 0;
  // Memberwise, so a field added to the struct takes part in the menu comparisons without further
  // work.
  bool operator==(const Row&) const = default;
};
// gtest finds this by argument lookup and prints readable rows when a comparison fails. The depth
// must not be negative, since it becomes a string length.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << std::string(r.depth * 2, ' ') << r.title << ", " << r.action << ", " << r.tag << ", " << r.keys
            << "}";
}

// Walks depth first and appends to one shared list: a submenu's header comes first, then its rows
// at depth + 1, then the items that follow it. The flat list therefore pins both order and
// nesting.
void collect(QMenu* m, int depth, std::vector<Row>& out) {
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) {
      out.push_back({"-", "", 0, "", depth});
    } else if (a->menu()) {
      // A submenu's own action is reduced to its title; a command, tag or shortcut set on it would
      // not show up in the row.
      out.push_back({">" + a->text().toStdString(), "", 0, "", depth});
      collect(a->menu(), depth + 1, out);
    } else {
      QStringList keys;
      // PortableText keeps names such as "Ctrl+S" the same on different platforms and locales,
      // which the expected tables rely on.
      for (const QKeySequence& k : a->shortcuts()) keys << k.toString(QKeySequence::PortableText);
      std::string action = a->property("zibAction").toString().toStdString();
      // The command property wins; the shell property is read when the first is empty. An item
      // with neither gives an empty action and so differs from the expected rows.
      if (action.empty()) action = a->property("shell").toString().toStdString();
      // The tag is read when the command property exists. Data that is absent or not a number also
      // converts to 0, so a 0 in a table does not prove that a tag was set.
      out.push_back({a->text().toStdString(), action, a->property("zibAction").isValid() ? a->data().toInt() : 0,
                     keys.join(QLatin1Char(' ')).toStdString(), depth});
    }
  }
}

std::vector<Row> rowsOf(QMenu* m) {
  std::vector<Row> out;
  collect(m, 0, out);
  return out;
}

// Records which shell callbacks ran. The callbacks hold a pointer to this object, so menu items
// must not be triggered after it is gone, and a copy would not receive their calls.
struct Shell {
  // Kept in call order with repeats, so a test notices an item that fires twice or calls the wrong
  // callback.
  std::vector<std::string> calls;
  // The callbacks are matched by position: about, notices, open main window, quit. Reordering them
  // here would make items record the wrong word.
  MainMenu::ShellActions actions() {
    return {[this] { calls.push_back("about"); }, [this] { calls.push_back("notices"); },
            [this] { calls.push_back("openMain"); }, [this] { calls.push_back("quit"); }};
  }
};

using Menus = cmdtest::OutDirTest;

TEST_F(Menus, MenuBarHasTheFiveMenusAndNoOthers) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  ASSERT_NE(bar, nullptr);
  // The returned bar must be the one installed in the window, not a second one.
  EXPECT_EQ(c.menuBar(), bar);
  QStringList titles;
  for (QAction* a : bar->actions()) {
    ASSERT_NE(a->menu(), nullptr);
    titles << a->text();
  }
  // The order matters beyond this test: the others reach menus by index, 0 for capture up to 4 for
  // help.
  EXPECT_EQ(titles, (QStringList{"캡쳐", "편집", "녹화", "설정", "도움말"}));
}

TEST_F(Menus, CaptureMenuEndsInQuit) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  // Size tags are positions in the list, not pixels: "1280 × 720" carries 3. Rows inside the
  // submenu give depth 1 explicitly; the rest take the default 0.
  const std::vector<Row> want = {
      {"영역 캡쳐", "cmdRegion", 0, "Ctrl+Shift+A"},
      {"창 캡쳐", "cmdWindow", 0, "Ctrl+Shift+W"},
      {"이 모니터", "cmdMonitor", 0, ""},
      {"전체 화면", "cmdFull", 0, ""},
      {"-", "", 0, ""},
      {"화면에 고정하기(항상 맨 위)", "cmdPin", 0, ""},
      {"고정한 그림 모두 닫기", "cmdPinCloseAll", 0, ""},
      {">크기 지정 캡쳐", "", 0, ""},
      {"640 × 480", "cmdSizeFixed:", 0, "", 1},
      {"800 × 600", "cmdSizeFixed:", 1, "", 1},
      {"1024 × 768", "cmdSizeFixed:", 2, "", 1},
      {"1280 × 720", "cmdSizeFixed:", 3, "", 1},
      {"1920 × 1080", "cmdSizeFixed:", 4, "", 1},
      {"-", "", 0, "", 1},
      {"직접 입력…", "cmdSizeCustom", 0, "", 1},
      {"-", "", 0, ""},
      {"끝내기", "quit", 0, "Ctrl+Q"},
  };
  EXPECT_EQ(rowsOf(bar->actions()[0]->menu()), want);
}

TEST_F(Menus, EditMenuFollowsThePalette) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  std::vector<Row> want = {
      {"복사", "cmdCopy", 0, "Ctrl+C"},
      {"저장", "cmdSave", 0, "Ctrl+S"},
      {"다른 이름으로 저장…", "cmdSaveAs", 0, "Ctrl+Shift+S"},
      {"저장한 폴더 열기", "cmdOpenFolder", 0, ""},
      {"-", "", 0, ""},
      {"캡쳐 목록…", "cmdList", 0, "Ctrl+L"},
      {"-", "", 0, ""},
      {"펜", "cmdTool:", 1, ""},
      {"형광펜", "cmdTool:", 10, ""},
      {">도형", "", 0, ""},
  };
  // These tags are tool numbers and do not follow menu order: the first shape is 2, the second 7.
  // Reordering the menu must carry each number along with its title.
  const std::pair<const char*, int> shapes[] = {{"직사각형", 2}, {"타원", 7}, {"삼각형", 12}, {"직선", 9},
                                                {"화살표", 3},   {"구름", 13}, {"다각형", 14}, {"말풍선", 8}};
  // Shapes sit one level down and use their own command, unlike the plain tools that come after
  // them at depth 0.
  for (auto [name, tool] : shapes) want.push_back({name, "cmdShape:", tool, "", 1});
  const std::pair<const char*, int> tools[] = {{"글자", 4}, {"모자이크", 5}, {"가림", 15}, {"자르기", 6}, {"지우개", 11}};
  for (auto [name, tool] : tools) want.push_back({name, "cmdTool:", tool, ""});
  want.push_back({">표시 색", "", 0, ""});
  const char* colors[] = {"빨강", "주황", "노랑", "초록", "하늘", "파랑", "보라", "회색", "검정", "흰색"};
  // Here the tag is the position in the palette, so "흰색", the last of ten, carries 9.
  for (int i = 0; i < 10; ++i) want.push_back({colors[i], "cmdColor:", i, "", 1});
  want.push_back({">선 굵기", "", 0, ""});
  const char* widths[] = {"1 px", "3 px", "5 px", "8 px", "12 px"};
  // The tag is again the position, not the pixel width: "8 px" carries 3.
  for (int i = 0; i < 5; ++i) want.push_back({widths[i], "cmdWidth:", i, "", 1});
  want.push_back({"-", "", 0, ""});
  want.push_back({"되돌리기", "cmdUndo", 0, "Ctrl+Z"});
  want.push_back({"다시 실행", "cmdRedo", 0, "Ctrl+Shift+Z Ctrl+Y"});
  want.push_back({"원본으로(표시 전부 지우기)", "cmdReset", 0, ""});
  EXPECT_EQ(rowsOf(bar->actions()[1]->menu()), want);
}

TEST_F(Menus, RecordingSettingsAndHelpMenus) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  // Unlike the palette's tags, the frame rate tags are the value itself: "60 fps" carries 60.
  const std::vector<Row> recording = {
      {"녹화 틀 보이기/숨기기", "cmdRecFrame", 0, "Ctrl+E"},
      {"틀을 이 모니터에 맞추기", "cmdRecFitMonitor", 0, ""},
      {"-", "", 0, ""},
      {"녹화 시작/정지", "cmdRecToggle", 0, "Ctrl+Shift+R"},
      {"일시정지/계속", "cmdRecPause", 0, "Ctrl+Shift+P"},
      {"틀 안 찍기(녹화 중 스크린샷)", "cmdRecShot", 0, "Ctrl+Shift+T"},
      {"-", "", 0, ""},
      {"시스템 소리 녹음", "cmdRecSys", 0, ""},
      {"마이크 녹음", "cmdRecMic", 0, ""},
      {"마우스 화살표도 녹화", "cmdRecCursor", 0, ""},
      {"15 fps", "cmdRecFps:", 15, ""},
      {"30 fps", "cmdRecFps:", 30, ""},
      {"60 fps", "cmdRecFps:", 60, ""},
      {"-", "", 0, ""},
      {"GIF(움짤)로 녹화(소리 없음 · 15fps 까지)", "cmdRecGif", 0, ""},
      {"GIF 를 반 크기로(파일 ≈ 1/4)", "cmdRecGifHalf", 0, ""},
      {"GIF 디더링(사진·영상의 색 띠를 줄임 · 파일 커짐)", "cmdRecGifDither", 0, ""},
      {"-", "", 0, ""},
      {"동영상 폴더 열기", "cmdRecFolder", 0, ""},
  };
  EXPECT_EQ(rowsOf(bar->actions()[2]->menu()), recording);
  // Delay tags are seconds, with 0 meaning no delay.
  const std::vector<Row> settings = {
      {"미루지 않고 바로", "cmdDelay:", 0, ""},
      {"3초 뒤에", "cmdDelay:", 3, ""},
      {"5초 뒤에", "cmdDelay:", 5, ""},
      {"10초 뒤에", "cmdDelay:", 10, ""},
      {"-", "", 0, ""},
      {"마우스 화살표도 함께 찍기", "cmdCursor", 0, ""},
      {"항상 맨 위에 두기", "cmdTopmost", 0, ""},
      {"찍으면 사진 폴더에 바로 저장", "cmdAutosave", 0, ""},
  };
  EXPECT_EQ(rowsOf(bar->actions()[3]->menu()), settings);
  const std::vector<Row> help = {
      {"Jorvane Zib 정보", "about", 0, ""},
      {"오픈소스 라이선스 고지", "notices", 0, ""},
  };
  EXPECT_EQ(rowsOf(bar->actions()[4]->menu()), help);
}

TEST_F(Menus, ShellItemsCallTheShell) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  itemTitled(bar->actions()[4]->menu(), QStringLiteral("Jorvane Zib 정보"))->trigger();
  itemTitled(bar->actions()[4]->menu(), QStringLiteral("오픈소스 라이선스 고지"))->trigger();
  itemTitled(bar->actions()[0]->menu(), QStringLiteral("끝내기"))->trigger();
  // Opening the main window is absent because the menu bar has no item for it; the status item's
  // test covers that callback.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"about", "notices", "quit"}));
  // A shell without answers leaves the items harmless.
  ZibWindowController d;
  // The four callbacks are left empty. No expectation follows: the check is that triggering the
  // item returns normally.
  QMenuBar* bare = MainMenu::build(d, {});
  itemTitled(bare->actions()[0]->menu(), QStringLiteral("끝내기"))->trigger();
}

TEST_F(Menus, ItemsRunRealCommands) {
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  QMenu* edit = bar->actions()[1]->menu();
  QMenu* settings = bar->actions()[3]->menu();
  QMenu* recording = bar->actions()[2]->menu();

  QAction* save = itemTitled(edit, QStringLiteral("저장"));
  ASSERT_NE(save, nullptr);
  // Nothing is staged yet, and Qt ignores trigger() on a disabled action, so the image has to be
  // staged before the save is triggered.
  EXPECT_FALSE(save->isEnabled());
  cmdtest::stageImage(c, 64, 48);
  // The test opens no menu between staging and this check, so the enabled state has to be
  // refreshed by then without it.
  EXPECT_TRUE(save->isEnabled());
  save->trigger();
  // Saving can go on after trigger() returns; counting the files before writing has ended could
  // find none.
  ASSERT_TRUE(zibtest::runUntil([&] { return !c.writing(); }, 20000));
  QDir pictures(QDir(out.path()).filePath(QStringLiteral("Pictures")));
  ASSERT_EQ(pictures.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 1);

  itemTitled(settings, QStringLiteral("10초 뒤에"))->trigger();
  EXPECT_EQ(c.delay, 10);
  itemTitled(settings, QStringLiteral("항상 맨 위에 두기"))->trigger();
  EXPECT_TRUE(c.topmost);
  itemTitled(recording, QStringLiteral("60 fps"))->trigger();
  EXPECT_EQ(c.recFps, 60);
  // This item and the cloud shape below sit in submenus of the edit menu, so the lookup has to
  // descend into them.
  itemTitled(edit, QStringLiteral("흰색"))->trigger();
  EXPECT_EQ(c.colorIdx, 9);
  itemTitled(edit, QStringLiteral("구름"))->trigger();
  EXPECT_EQ(c.tool, Tool::cloud);
  // A shape command sets the current tool and also the remembered shape.
  EXPECT_EQ(c.shapeTool, Tool::cloud);

  // Opening a menu validates its items.
  emit settings->aboutToShow();
  std::vector<std::string> checked;
  for (QAction* a : settings->actions())
    if (a->isChecked()) checked.push_back(a->text().toStdString());
  // One delay is checked, not several, and the two untouched toggles stay off. The names come in
  // menu order, not in the order they were triggered.
  EXPECT_EQ(checked, (std::vector<std::string>{"10초 뒤에", "항상 맨 위에 두기"}));
}

TEST_F(Menus, WholeMenuPopUpHoldsTheMenuBarsMenus) {
  ZibWindowController c;
  Shell shell;
  MainMenu::build(c, shell.actions());
  auto whole = c.wholeMenu();
  QStringList titles;
  for (QAction* a : whole->actions()) {
    ASSERT_NE(a->menu(), nullptr);
    titles << a->text();
  }
  EXPECT_EQ(titles, (QStringList{"캡쳐", "편집", "녹화", "설정", "도움말"}));
}

TEST_F(Menus, StatusItemMenu) {
  ZibWindowController c;
  Shell shell;
  // Declared after the controller and the shell, so it is destroyed before the objects its items
  // use.
  std::unique_ptr<StatusItem> status = MainMenu::buildStatusItem(c, shell.actions());
  ASSERT_NE(status, nullptr);
  ASSERT_NE(status->menu(), nullptr);
  // The tray icon must open the very menu inspected below, not a copy.
  EXPECT_EQ(status->icon()->contextMenu(), status->menu());
  EXPECT_FALSE(status->icon()->icon().isNull());
  EXPECT_EQ(status->icon()->toolTip(), QStringLiteral("Jorvane Zib"));
  // No row has keys, though the menu bar gives some of these commands shortcuts. The same key on
  // two active actions would be ambiguous to Qt, and neither would be triggered.
  const std::vector<Row> want = {
      {"영역 캡쳐", "cmdRegion", 0, ""},
      {"창 캡쳐", "cmdWindow", 0, ""},
      {"이 모니터", "cmdMonitor", 0, ""},
      {"전체 화면", "cmdFull", 0, ""},
      {"-", "", 0, ""},
      {"녹화 시작/정지", "cmdRecToggle", 0, ""},
      {"녹화 틀 보이기/숨기기", "cmdRecFrame", 0, ""},
      {"-", "", 0, ""},
      {"Jorvane Zib 열기", "openMain", 0, ""},
      {"끝내기", "quit", 0, ""},
  };
  EXPECT_EQ(rowsOf(status->menu()), want);
  itemTitled(status->menu(), QStringLiteral("Jorvane Zib 열기"))->trigger();
  itemTitled(status->menu(), QStringLiteral("끝내기"))->trigger();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"openMain", "quit"}));
  // The test display has no tray: the item says so, and everything above still works.
  EXPECT_EQ(status->shown(), QSystemTrayIcon::isSystemTrayAvailable());
}

TEST_F(Menus, StatusItemWorksWithTheMainWindowHidden) {
  ZibWindowController c;
  Shell shell;
  auto status = MainMenu::buildStatusItem(c, shell.actions());
  c.hide();
  // A delay makes the start of the capture visible as its countdown sentence.
  c.cmdDelay(3);
  itemTitled(status->menu(), QStringLiteral("전체 화면"))->trigger();
  // Read right after the trigger without waiting, so the countdown note must be set before the
  // command returns.
  EXPECT_EQ(c.note(), TF("%d초 뒤에 찍습니다…", 3));
  EXPECT_FALSE(c.isVisible());
}

// The folder items run the desktop's real opener from PATH: one that is missing or fails
// is said in the status line; one that works gets the folder and nothing is said.
TEST_F(Menus, TheFolderItemsSayWhenTheOpenerIsMissingOrFails) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  // PATH belongs to the whole process, so it is kept here and put back at the end for the tests
  // that follow.
  const QByteArray oldPath = qgetenv("PATH");
  const QString got = QDir(bin.path()).filePath("got.txt");
  auto opener = [&](const QByteArray& body) {
    // Removing the previous script first makes the empty body mean a truly missing opener.
    QFile::remove(QDir(bin.path()).filePath("xdg-open"));
    if (body.isEmpty()) return;
    QFile f(QDir(bin.path()).filePath("xdg-open"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    // Without the execute bit the script could not be started, and the working case would look
    // like a failing one.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  struct Case {
    const char* what;
    QByteArray script;  // empty: no opener at all
    bool says;
  };
  // The working script writes its argument without a trailing newline, so the file can be compared
  // exactly. With PATH cut down to the temporary folder, the scripts keep to shell builtins and
  // absolute paths.
  const Case cases[] = {{"missing", "", true},
                        {"fails", "exit 4", true},
                        {"works", "printf '%s' \"$1\" > '" + got.toLocal8Bit() + "'", false}};
  ZibWindowController c;
  Shell shell;
  QMenuBar* bar = MainMenu::build(c, shell.actions());
  const QString pictures = QDir(out.path()).filePath(QStringLiteral("Pictures"));
  const QString movies = QDir(out.path()).filePath(QStringLiteral("Movies"));
  const std::pair<const char*, QString> items[] = {{"저장한 폴더 열기", pictures}, {"동영상 폴더 열기", movies}};
  // Replaced rather than extended, so an opener installed on the machine cannot be found in the
  // missing case.
  qputenv("PATH", bin.path().toLocal8Bit());
  for (const Case& k : cases) {
    opener(k.script);
    for (const auto& [title, folder] : items) {
      // A result left by the previous item would otherwise satisfy the wait below at once.
      QFile::remove(got);
      // A known marker: it keeps an earlier failure text from passing for a new one, and shows in
      // the working case that nothing was said.
      c.setNote(QStringLiteral("before"));
      QAction* a = nullptr;
      // The two items live in different menus, edit and recording, so the menus are searched in
      // turn and the first hit is kept.
      for (QAction* m : bar->actions())
        if (!a) a = itemTitled(m->menu(), QString::fromUtf8(title));
      ASSERT_NE(a, nullptr) << title;
      a->trigger();
      if (k.says) {
        EXPECT_TRUE(waitFor([&] { return c.note() == Workspace::failureText(); }, 5000))
            << k.what << " " << title << ": " << c.note().toStdString();
      } else {
        // A missing file has size 0, so this waits until the script has really written something.
        EXPECT_TRUE(waitFor([&] { return QFileInfo(got).size() > 0; }, 5000)) << title;
        // The condition is never true, so this lets the full time pass and gives a late failure
        // message the chance to appear before the note is checked.
        waitFor([] { return false; }, 300);
        EXPECT_EQ(c.note(), QStringLiteral("before")) << title;
        QFile f(got);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The opener must receive the plain folder path, not a file URL.
        EXPECT_EQ(QString::fromLocal8Bit(f.readAll()), folder) << title;
      }
    }
  }
  qputenv("PATH", oldPath);
  EXPECT_EQ(Workspace::failureText(), T("기본 프로그램으로 열지 못했습니다. xdg-open이 없거나 실패했습니다."));
}

}  // namespace
