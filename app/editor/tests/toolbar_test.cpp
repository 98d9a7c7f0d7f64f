// The main window's tool bar against real controller states: which row, which buttons in
// which order, their symbols, actions, tags, on/off looks and tooltips.
#include "commands_test_support.h"

#include <editor/ZibWindowController.h>

#include <editor/Tools.h>
#include <localisation/text.h>
#include <selftest/hooks/SelfTest.h>

#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cmdtest;

// One entry of the bar as the user sees it; a separator is written "|".
struct Seen {
  // Titles are held as UTF-8 bytes, so they compare directly with the Korean literals in the
  // tables below.
  std::string title;
  std::string symbol;
  std::string action;
  // A button without a zibTag property reads as 0 here, the same as one tagged 0, because an
  // invalid QVariant converts to 0.
  int tag = 0;
  bool on = false;

  // All five fields take part, and comparing two vectors of Seen also compares length and order,
  // so one EXPECT_EQ checks a whole row.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this through the argument's namespace and uses it to print both rows in words
// when they differ.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.title << ", " << s.symbol << ", " << s.action << ", " << s.tag << ", " << s.on << "}";
}

Seen sepSeen() { return {"|", "", "", 0, false}; }

// Every arranged view of the bar in order; the trailing stretch must be the last item.
std::vector<Seen> barOf(ZibWindowController& c) {
  // Commands may leave work in the event queue; running it first means the layout is read in its
  // settled state.
  QCoreApplication::processEvents();
  std::vector<Seen> out;
  QHBoxLayout* l = c.barLayout;
  // Not fatal, since ASSERT cannot be used in a function that returns a value; an empty layout
  // skips the loop and yields an empty row.
  EXPECT_GT(l->count(), 0);
  for (int i = 0; i < l->count(); ++i) {
    QLayoutItem* item = l->itemAt(i);
    // The stretch is checked but not recorded: with 14 items in the layout, items 0 to 12 become
    // entries and item 13 must be the spacer.
    if (i == l->count() - 1) {
      EXPECT_NE(item->spacerItem(), nullptr) << "the row must end in a stretch";
      break;
    }
    // Null for a spacer. Both casts below then give null too, so a stretch in the middle of the
    // row is reported as an unexpected item.
    QWidget* w = item->widget();
    if (auto* b = qobject_cast<QToolButton*>(w)) {
      out.push_back({b->text().toStdString(), b->property("symbol").toString().toStdString(),
                     b->property("zibAction").toString().toStdString(), b->property("zibTag").toInt(),
                     b->isChecked()});
    } else if (auto* f = qobject_cast<QFrame*>(w)) {
      EXPECT_EQ(f->frameShape(), QFrame::VLine);
      EXPECT_EQ(f->width(), 1);
      out.push_back(sepSeen());
    } else {
      // The walk goes on after this failure, so the entries that follow are still collected and
      // shown in the comparison.
      ADD_FAILURE() << "unexpected item " << i << " in the tool bar";
    }
  }
  return out;
}

// The expected row with nothing but a recording state to vary it: the flags light three buttons,
// and recording also swaps the symbol of its button from record to stop.
std::vector<Seen> captureRow(bool frame, bool recording, bool paused) {
  return {
      {"새캡처", "viewfinder", "cmdRegion", 0, false},
      {"창", "macwindow", "cmdWindow", 0, false},
      {"이 모니터", "display", "cmdMonitor", 0, false},
      {"전체 화면", "rectangle.on.rectangle", "cmdFull", 0, false},
      sepSeen(),
      {"녹화 영역", "rectangle.dashed", "cmdRecFrame", 0, frame},
      {"녹화", recording ? "stop.circle.fill" : "record.circle", "cmdRecToggle", 0, recording},
      {"멈춤", "pause.circle", "cmdRecPause", 0, paused},
      {"동영상", "folder", "cmdRecFolder", 0, false},
      sepSeen(),
      {"목록", "square.grid.2x2", "cmdList", 0, false},
      sepSeen(),
      {"메뉴", "line.3.horizontal", "cmdMenu:", 0, false},
  };
}

// The shape symbol is passed apart from the tool because the shape button keeps showing the last
// shape while another tool is active. With the marker chosen after the cloud, the button shows
// "cloud" unlit and the marker is lit. The tags are plain numbers, so renumbering the Tool values
// makes the comparison fail.
std::vector<Seen> editRow(const std::string& shapeSymbol, Tool tool) {
  // Tool::none equals none of the tools asked about below, so it leaves these buttons unlit.
  auto on = [&](Tool t) { return tool == t; };
  return {
      {"새캡처", "viewfinder", "cmdRegion", 0, false},
      {"녹화 영역", "rectangle.dashed", "cmdRecFrame", 0, false},
      sepSeen(),
      {"저장", "square.and.arrow.down", "cmdSaveAs", 0, false},
      {"복사", "doc.on.doc", "cmdCopy", 0, false},
      {"이전", "arrow.uturn.backward", "cmdUndo", 0, false},
      {"다시", "arrow.uturn.forward", "cmdRedo", 0, false},
      {"초기화", "arrow.counterclockwise", "cmdReset", 0, false},
      sepSeen(),
      {"도형", shapeSymbol, "cmdShapeMenu:", 0, isShape(tool)},
      {"펜", "pencil.tip", "cmdTool:", 1, on(Tool::pen)},
      {"형광펜", "highlighter", "cmdTool:", 10, on(Tool::marker)},
      {"텍스트", "textformat", "cmdTool:", 4, on(Tool::text)},
      {"색상", "circle.fill", "cmdColorMenu:", 0, false},
      {"굵기", "lineweight", "cmdWidthMenu:", 0, false},
      sepSeen(),
      {"모자이크", "square.grid.3x3.fill", "cmdTool:", 5, on(Tool::mosaic)},
      {"가림", "rectangle.fill", "cmdTool:", 15, on(Tool::redact)},
      {"자르기", "crop", "cmdTool:", 6, on(Tool::crop)},
      {"지우개", "eraser", "cmdTool:", 11, on(Tool::eraser)},
      sepSeen(),
      {"메뉴", "line.3.horizontal", "cmdMenu:", 0, false},
  };
}

// Presses and releases the left button in the middle of the widget. Qt buttons emit clicked on the
// release, so both events are needed. The command may rebuild the row, so callers look the button
// up again afterwards instead of keeping the pointer.
void click(QToolButton* b) {
  ASSERT_NE(b, nullptr);
  QPoint at = b->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // On a release the button that changed is the left one, while the set of buttons still held is
  // empty.
  QMouseEvent release(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(b, &press);
  QApplication::sendEvent(b, &release);
  QCoreApplication::processEvents();
}

using ToolBar = OutDirTest;

TEST_F(ToolBar, CaptureRowUntilSomethingIsStaged) {
  ZibWindowController c;
  EXPECT_EQ(barOf(c), captureRow(false, false, false));
  // A staged recording is no image: still the capture row.
  auto video = std::make_shared<Shot>(QStringLiteral("/nowhere/rec.mp4"));
  c.showStage(video);
  EXPECT_EQ(barOf(c), captureRow(false, false, false));
}

TEST_F(ToolBar, EditRowFollowsToolAndShape) {
  ZibWindowController c;
  stageImage(c);
  // The table below starts from this state, so a different starting tool ends the test here.
  ASSERT_EQ(c.tool, Tool::rect);
  EXPECT_EQ(barOf(c), editRow("rectangle", Tool::rect));

  // The member pointer lets one table drive both cmdTool and cmdShape, which take a tag alike.
  struct Step {
    const char* what;
    void (ZibWindowController::*cmd)(int);
    int tag;
    Tool tool;
    const char* shapeSymbol;
  };
  // The steps share one controller and each starts where the last one ended, so their order
  // matters: the second pen step gives Tool::none only because the first switched the pen on, and
  // the marker step expects "cloud" only because the cloud was picked just before.
  const Step steps[] = {
      {"pen on", &ZibWindowController::cmdTool, 1, Tool::pen, "rectangle"},
      {"pen again: no tool", &ZibWindowController::cmdTool, 1, Tool::none, "rectangle"},
      {"cloud shape", &ZibWindowController::cmdShape, 13, Tool::cloud, "cloud"},
      {"marker over the shape", &ZibWindowController::cmdTool, 10, Tool::marker, "cloud"},
      {"balloon", &ZibWindowController::cmdShape, 8, Tool::balloon, "bubble.left"},
      {"polygon", &ZibWindowController::cmdShape, 14, Tool::polygon, "hexagon"},
      {"out-of-range shape is the rectangle", &ZibWindowController::cmdShape, 99, Tool::rect, "rectangle"},
      {"eraser", &ZibWindowController::cmdTool, 11, Tool::eraser, "rectangle"},
      {"out-of-range tool is none", &ZibWindowController::cmdTool, -3, Tool::none, "rectangle"},
      {"redact", &ZibWindowController::cmdTool, 15, Tool::redact, "rectangle"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    (c.*s.cmd)(s.tag);
    // The state is checked apart from the bar, which tells a wrong tool from a row that was not
    // refreshed.
    EXPECT_EQ(c.tool, s.tool);
    EXPECT_EQ(barOf(c), editRow(s.shapeSymbol, s.tool));
  }
}

TEST_F(ToolBar, ClickingToolButtonsTogglesThem) {
  ZibWindowController c;
  stageImage(c);
  click(buttonTitled(c, QStringLiteral("펜")));
  EXPECT_EQ(c.tool, Tool::pen);
  EXPECT_EQ(barOf(c), editRow("rectangle", Tool::pen));
  click(buttonTitled(c, QStringLiteral("펜")));
  EXPECT_EQ(c.tool, Tool::none);
  EXPECT_EQ(barOf(c), editRow("rectangle", Tool::none));
  // A button whose command does not rebuild the row keeps its off look after a click.
  click(buttonTitled(c, QStringLiteral("초기화")));
  QToolButton* reset = buttonTitled(c, QStringLiteral("초기화"));
  ASSERT_NE(reset, nullptr);
  // A checkable Qt button flips its own checked state when clicked, so the off look has to be
  // restored even where the row stays as it is.
  EXPECT_FALSE(reset->isChecked());
}

// A running recording takes precedence over the staged image; once it stops, the edit row returns
// with the tool it had before.
TEST_F(ToolBar, RecordingShowsTheCaptureRowAndItsState) {
  ZibWindowController c;
  stageImage(c);
  QTemporaryDir recDir;
  ASSERT_TRUE(startRecording(c, recDir));
  c.rebuildBar();
  EXPECT_EQ(barOf(c), captureRow(false, true, false));
  // No rebuildBar call follows the pause command, unlike the start and the stop: the command
  // itself has to bring the row up to date.
  c.cmdRecPause();
  EXPECT_TRUE(c.recorder->paused());
  EXPECT_EQ(barOf(c), captureRow(false, true, true));
  c.cmdRecPause();
  EXPECT_FALSE(c.recorder->paused());
  EXPECT_EQ(barOf(c), captureRow(false, true, false));
  QString err;
  c.recorder->stop(&err);
  // The recorder was stopped directly and not through a window command, so the row is rebuilt by
  // hand.
  c.rebuildBar();
  EXPECT_EQ(barOf(c), editRow("rectangle", Tool::rect));
}

TEST_F(ToolBar, PauseWithoutRecordingLeavesTheRowAlone) {
  ZibWindowController c;
  // The widget's identity serves as the probe: a rebuilt row would hold a different first button
  // even if it looked the same.
  QWidget* before = c.barLayout->itemAt(0)->widget();
  c.cmdRecPause();
  QCoreApplication::processEvents();
  EXPECT_EQ(c.barLayout->itemAt(0)->widget(), before);
  EXPECT_FALSE(c.recorder->paused());
}

TEST_F(ToolBar, TooltipsCarryThisPlatformsKeys) {
  struct Tip {
    bool edit;
    const char* title;
    const char* tip;
  };
  // The flag is part of the key, since a title such as "새캡처" stands in both rows with a different
  // tooltip in each.
  const Tip tips[] = {
      {false, "새캡처", "끌어서 고른 자리를 캡쳐합니다 (Ctrl+Shift+A)"},
      {false, "창", "캡처할 창을 선택합니다 (Ctrl+Shift+W)"},
      {false, "이 모니터", "마우스가 있는 모니터를 캡쳐합니다 (Ctrl+M)"},
      {false, "전체 화면", "모니터 전부를 한 장으로 캡쳐합니다 (Ctrl+F)"},
      {false, "녹화 영역", "녹화할 자리에 틀을 띄웁니다 (F1) — 여덟 손잡이로 크기를 잡으십시오"},
      {false, "녹화", "틀 안을 동영상(MP4)으로 녹화합니다 · 다시 누르면 정지 (F2)"},
      {false, "멈춤", "녹화를 잠시 멈춥니다 · 다시 누르면 계속 (F3)"},
      {false, "목록", "이번에 찍은 장면·녹화한 영상을 축소본으로 봅니다 (Ctrl+L)"},
      {false, "메뉴", "설정·지연·크기 지정·예약 녹화·웹캠·GIF·워터마크·정보"},
      {true, "새캡처", "끌어서 고른 자리를 새로 캡쳐합니다 (Ctrl+Shift+A)"},
      {true, "녹화 영역", "녹화할 자리에 틀을 띄웁니다 (F1) — 지금 그림은 그대로 둡니다"},
      {true, "저장", "«다른 이름으로 저장» 창을 띄웁니다 — 기본 폴더는 바탕화면 (Ctrl+Shift+S)"},
      {true, "복사", "클립보드에 올립니다 (Ctrl+C)"},
      {true, "이전", "마지막 표시를 되돌립니다 (Ctrl+Z)"},
      {true, "다시", "되돌린 표시를 다시 넣습니다 (Ctrl+Y)"},
      {true, "펜", "끌어서 자유롭게 그립니다 (Esc 로 도구 끄기)"},
      {true, "색상", "표시 색을 고릅니다"},
      {true, "굵기", "선 굵기를 고릅니다 (1 · 3 · 5 · 8 · 12 픽셀)"},
      {true, "자르기", "끌어서 고른 자리만 남깁니다(Ctrl+Z 로 되돌림)"},
  };
  // One window shows one row at a time, so two are kept: this one stays without an image and the
  // other gets one.
  ZibWindowController capture;
  ZibWindowController edit;
  stageImage(edit);
  for (const Tip& t : tips) {
    SCOPED_TRACE(t.title);
    QToolButton* b = buttonTitled(t.edit ? edit : capture, QString::fromUtf8(t.title));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->toolTip().toStdString(), t.tip);
  }
}

TEST_F(ToolBar, ButtonsLookAsSpecified) {
  ZibWindowController c;
  stageImage(c);
  QToolButton* b = buttonTitled(c, QStringLiteral("도형"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_TRUE(b->autoRaise());
  // barOf reads the lit look through isChecked, which can only be true on a checkable button.
  EXPECT_TRUE(b->isCheckable());
  // QFont gives -1 here for a font sized in points, so this also requires a size set in pixels.
  EXPECT_EQ(b->font().pixelSize(), 11);
  EXPECT_FALSE(b->icon().isNull());
  EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << "the keyboard stays with the canvas";
}

// The groups of "#. side by side:" marks in the template, by key. Only plain one-line keys,
// which is what the tool-bar titles are.
std::map<std::string, std::set<std::string>> sideBySideMarks() {
  std::ifstream in(ZIB_POT);
  // If the template cannot be opened, the map stays empty and the caller's comparison fails as
  // well.
  EXPECT_TRUE(in) << ZIB_POT;
  std::map<std::string, std::set<std::string>> out;
  // Marks gathered since the last key; they precede the msgid line they belong to.
  std::set<std::string> groups;
  const std::string mark = "#. side by side:";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(mark, 0) == 0) {
      std::stringstream list(line.substr(mark.size()));
      // For "#. side by side: capture row, edit row" the list splits at the comma, and cutting the
      // leading blanks leaves "capture row" and "edit row".
      for (std::string g; std::getline(list, g, ',');) groups.insert(g.substr(g.find_first_not_of(' ')));
    } else if (line.rfind("msgid \"", 0) == 0 && line.size() > 8) {
      // The 7 characters of the opening and the closing quote are cut off: a line of 11 bytes
      // holding the 3-byte "펜" gives substr(7, 3). An empty msgid is exactly 8 long and does not
      // get here.
      if (!groups.empty()) out[line.substr(7, line.size() - 8)] = groups;
      // Without this, the next key would inherit these marks.
      groups.clear();
    }
  }
  return out;
}

// The pack generator refuses a language whose titles of one row read alike; it knows the
// rows from these marks, so every title of each row, and nothing else, carries its row's mark.
TEST_F(ToolBar, TheTemplateMarksEveryTitleOfEachRow) {
  // Bar titles are compared with template keys, so this relies on the bar showing the untranslated
  // source text.
  ZibWindowController c;
  std::map<std::string, std::set<std::string>> shown;
  auto collect = [&](const char* row) {
    // A title found in both rows collects both names, so "메뉴" ends up with "capture row" and "edit
    // row".
    for (const Seen& s : barOf(c))
      if (s.title != "|") shown[s.title].insert(row);
  };
  // Must run before an image is staged, which replaces this row. The names passed to collect have
  // to match the wording of the marks.
  collect("capture row");
  stageImage(c);
  collect("edit row");
  EXPECT_EQ(sideBySideMarks(), shown);
}

TEST_F(ToolBar, AnAmpersandInATitleIsNoMnemonic) {
  ZibWindowController c;
  // Given this text unescaped, Qt would make Alt+G the button's shortcut.
  QToolButton* b = c.button(QStringLiteral("Save &Go"), QString(), QStringLiteral("folder"), "cmdSave", 0, false);
  EXPECT_TRUE(b->shortcut().isEmpty()) << b->shortcut().toString().toStdString();
  // Deleting a widget also detaches it from any parent, so the window will not delete it a second
  // time.
  delete b;
}

// The centre pixel of a button's icon.
QColor iconCentre(QToolButton* b) {
  // The pixmap may differ from 36 by 36, for instance on a scaled screen, so the centre is
  // computed from the size actually received.
  QImage img = b->icon().pixmap(QSize(36, 36)).toImage();
  return img.pixelColor(img.width() / 2, img.height() / 2);
}

TEST_F(ToolBar, ColourButtonFollowsTheColour) {
  ZibWindowController c;
  stageImage(c);
  const auto& colors = Palette::colors();
  // The last two tags lie outside the palette and are expected to clamp: 99 to the last colour, -1
  // to the first.
  for (int tag : {0, 3, 8, 99, -1}) {
    SCOPED_TRACE(tag);
    c.cmdColor(tag);
    const int want = std::clamp(tag, 0, static_cast<int>(colors.size()) - 1);
    EXPECT_EQ(c.colorIdx, want);
    // Looked up after the command, since a rebuilt row has new buttons.
    QToolButton* b = buttonTitled(c, QStringLiteral("색상"));
    ASSERT_NE(b, nullptr);
    QColor seen = iconCentre(b);
    EXPECT_EQ(seen.red(), colors[static_cast<size_t>(want)].r);
    EXPECT_EQ(seen.green(), colors[static_cast<size_t>(want)].g);
    EXPECT_EQ(seen.blue(), colors[static_cast<size_t>(want)].b);
  }
}

TEST_F(ToolBar, LitButtonsUseTheAccentColour) {
  ZibWindowController c;
  stageImage(c);
  c.cmdTool(1);
  QToolButton* pen = buttonTitled(c, QStringLiteral("펜"));
  QToolButton* marker = buttonTitled(c, QStringLiteral("형광펜"));
  ASSERT_NE(pen, nullptr);
  ASSERT_NE(marker, nullptr);
  // Takes the first fully opaque pixel, scanning from the top, because the soft edges of a symbol
  // do not carry its exact colour.
  auto inked = [](QToolButton* b) {
    QImage img = b->icon().pixmap(QSize(36, 36)).toImage();
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y).alpha() == 255) return img.pixelColor(x, y);
    return QColor();
  };
  // The expected colours come from each button's own palette, so the test holds under whatever
  // theme is active.
  EXPECT_EQ(inked(pen).rgb(), pen->palette().color(QPalette::Highlight).rgb());
  EXPECT_EQ(inked(marker).rgb(), marker->palette().color(QPalette::ButtonText).rgb());
}

}  // namespace
