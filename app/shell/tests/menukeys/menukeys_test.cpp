// Menu shortcuts typed on the real keyboard of the test screen reach their commands right
// after the state changes, without any menu having been opened.
#include "../../../editor/tests/commands_test_support.h"

#include <support/xtest_input.h>

#include <shell/windows/ListPanel.h>
#include <shell/MainMenu.h>
#include <shell/windows/Overlay.h>
#include <shell/windows/RecFrame.h>

#include <editor/Tools.h>
#include <editor/ZibWindowController.h>
#include <localisation/text.h>

#include <JVZibBridge.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QThread>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Key presses through XTest on a connection of the test's own.
class Keyboard {
 public:
  Keyboard() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Keyboard() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // Holds the keys down in order, then lets them go in reverse order.
  bool chord(std::initializer_list<uint32_t> keysyms) {
    std::vector<uint8_t> codes;
    for (uint32_t k : keysyms) {
      uint8_t code = codeOf(k);
      if (!code) return false;
      codes.push_back(code);
    }
    for (uint8_t code : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return true;
  }

 private:
  uint8_t codeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const uint8_t lo = setup->min_keycode, hi = setup->max_keycode;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&free)> r(
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, lo, uint8_t(hi - lo + 1)), nullptr), &free);
    if (!r) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    const int per = r->keysyms_per_keycode;
    for (int code = lo; code <= hi; ++code)
      if (per > 0 && syms[(code - lo) * per] == keysym) return uint8_t(code);
    return 0;
  }
  xcb_connection_t* c_;
};

constexpr uint32_t kCtrl = 0xffe3, kShift = 0xffe1, kEscape = 0xff1b;

bool waitFor(const std::function<bool()>& done) { return XTestInput::runUntil(done); }
void settle() { XTestInput::settle(150); }

// Other programs' windows may come up on the shared screen and take the focus: the main
// window is made active before each chord, and a chord that found it inactive is typed again.
bool typeUntil(Keyboard& keys, QWidget& window, std::initializer_list<uint32_t> chord,
               const std::function<bool()>& done) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    window.activateWindow();
    window.raise();
    if (!waitFor([&] { return QApplication::activeWindow() == &window; })) continue;
    if (!keys.chord(chord)) return false;
    if (XTestInput::runUntil(done, 1500)) return true;
  }
  return false;
}

// The main window with its menu bar, shown and active; the quit item only counts.
class MenuKeys : public cmdtest::OutDirTest {
 protected:
  void SetUp() override {
    cmdtest::OutDirTest::SetUp();
    ASSERT_TRUE(keys.ok());
    win = std::make_unique<ZibWindowController>();
    MainMenu::build(*win, {{}, {}, {}, [this] { ++quits; }});
    win->show();
    win->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == win.get(); }));
  }
  void TearDown() override {
    if (win && win->recorder->running()) win->recStop();
    win.reset();
    cmdtest::OutDirTest::TearDown();
  }

  Keyboard keys;
  std::unique_ptr<ZibWindowController> win;
  int quits = 0;
};

TEST_F(MenuKeys, ShortcutsWorkRightAfterTheStateChanges) {
  ZibWindowController& c = *win;

  QDir pictures(QDir(out.path()).filePath(QStringLiteral("Pictures")));
  auto pngs = [&] { return pictures.entryList({QStringLiteral("*.png")}, QDir::Files).size(); };
  // Nothing staged: the item is disabled, so the key does not even reach the save.
  c.setNote(QStringLiteral("before"));
  ASSERT_TRUE(keys.chord({kCtrl, 's'}));
  settle();
  EXPECT_EQ(c.note(), QStringLiteral("before"));
  EXPECT_EQ(pngs(), 0);

  auto shot = cmdtest::stageImage(c, 80, 60);
  EXPECT_TRUE(typeUntil(keys, c, {kCtrl, 's'}, [&] { return pngs() == 1; }));

  // Undo and both redo keys.
  ASSERT_TRUE(c.push(Tool::rect, {QPointF(5, 5), QPointF(40, 30)}, QString()));
  struct Step {
    std::initializer_list<uint32_t> chord;
    int ops;
  };
  const Step steps[] = {
      {{kCtrl, 'z'}, 0},
      {{kCtrl, 'y'}, 1},
      {{kCtrl, 'z'}, 0},
      {{kCtrl, kShift, 'z'}, 1},
  };
  for (const Step& s : steps)
    EXPECT_TRUE(typeUntil(keys, c, s.chord, [&] { return shot->img->opCount() == s.ops; })) << s.ops;

  // Another window of the program has the focus: the menu's keys still reach the commands.
  QWidget other;
  other.resize(300, 200);
  other.show();
  EXPECT_TRUE(typeUntil(keys, other, {kCtrl, 'z'}, [&] { return shot->img->opCount() == 0; }));
  other.hide();

  EXPECT_TRUE(typeUntil(keys, c, {kCtrl, 'q'}, [&] { return quits == 1; }));
}

// Up and ready for the pointer and the keys.
bool OverlayUp() {
  return waitFor([] {
    return Overlay::current && !Overlay::current->panels().empty() && Overlay::current->panels().front()->windowHandle() &&
           Overlay::current->panels().front()->windowHandle()->isExposed();
  });
}

// While the selection overlay is up the program's menu keys do nothing: they would act on
// the windows beneath it (the record key recorded the dimmed overlay). Once the overlay is
// gone, they act again.
TEST_F(MenuKeys, MenuKeysDoNothingWhileTheOverlayIsUp) {
  ZibWindowController& c = *win;
  cmdtest::stageImage(c, 80, 60);  // so that the save key is live
  QDir pictures(QDir(out.path()).filePath(QStringLiteral("Pictures")));
  auto pngs = [&] { return pictures.entryList({QStringLiteral("*.png")}, QDir::Files).size(); };

  c.capture(ZibKind::region());
  ASSERT_TRUE(OverlayUp());
  settle();
  struct Key {
    const char* what;
    std::initializer_list<uint32_t> chord;
  };
  const Key table[] = {{"record", {kCtrl, kShift, 'r'}}, {"frame", {kCtrl, 'e'}}, {"save", {kCtrl, 's'}},
                       {"list", {kCtrl, 'l'}},           {"quit", {kCtrl, 'q'}}};
  for (const Key& k : table) {
    ASSERT_TRUE(keys.chord(k.chord)) << k.what;
    settle();
  }
  XTestInput::settle(300);
  EXPECT_TRUE(Overlay::current) << "the overlay is still up";
  EXPECT_FALSE(c.recorder->running());
  EXPECT_FALSE(c.recFrame && c.recFrame->visible()) << "no recording frame";
  EXPECT_EQ(pngs(), 0);
  EXPECT_FALSE(ListPanel::shared().panel() && ListPanel::shared().panel()->isVisible());
  EXPECT_EQ(quits, 0);

  ASSERT_TRUE(keys.chord({kEscape}));
  ASSERT_TRUE(waitFor([] { return !Overlay::current; }));
  EXPECT_TRUE(typeUntil(keys, c, {kCtrl, 'e'}, [&] { return c.recFrame && c.recFrame->visible(); }))
      << "the keys act again";
  if (c.recFrame) c.recFrame->hide();
}

// A recording that starts while the overlay is up (here through the controller itself)
// refuses the selection finished afterwards, as it refuses a capture command.
TEST_F(MenuKeys, ASelectionFinishedDuringARecordingIsRefused) {
  XTestInput pointer;
  ASSERT_TRUE(pointer.ok());
  ZibWindowController& c = *win;
  c.recSys = false;
  c.capture(ZibKind::region());
  ASSERT_TRUE(OverlayUp());
  c.recStart({JVZibBridge::displayIdOf(QGuiApplication::primaryScreen()), QRectF(100, 80, 320, 240)});
  ASSERT_TRUE(c.recorder->running()) << c.note().toStdString();
  pointer.drag(300, 200, 700, 500);
  EXPECT_TRUE(waitFor([] { return !Overlay::current; })) << "the selection ended";
  EXPECT_EQ(c.note(), T("녹화 중입니다 — 편집은 녹화를 멈춘 뒤에"));
  EXPECT_TRUE(c.shots.empty());
  c.recStop();
}

}  // namespace
