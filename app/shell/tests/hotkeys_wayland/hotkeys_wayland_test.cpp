// The global keys of a native Wayland client under KWin, pressed as a keyboard would through
// the compositor (kwinkey: KWin's fake input). Built twice: against the desktop's
// GlobalShortcuts portal, and on a session bus of its own where no portal answers.
#include <shell/Hotkeys.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kCtrl = 29, kShift = 42;
// evdev codes of A W R P T, in the order of Hotkeys::keys (X key code = evdev code + 8).
int Evdev(const Hotkeys::Key& k) { return k.code - 8; }

bool Press(std::vector<int> codes) { return zibtest::KwinKeys(codes); }

bool WithPortal() { return zibtest::TestBus().empty(); }

class WaylandHotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        << "run inside tools/wayland/kde-env.sh";
    owner = std::make_unique<QObject>();
    Hotkeys::shared().registerKeys(
        owner.get(), [this](const char* name) { fired.emplace_back(name); }, [this](const QString& s) { notes << s; });
  }
  void TearDown() override {
    Hotkeys::shared().unregister();
    zibtest::runFor(100);
  }
  // Until the desktop has answered: a sentence came, or every key is held.
  bool answered() {
    return zibtest::runUntil(
        [this] {
          if (!notes.isEmpty()) return true;
          for (const auto& r : Hotkeys::shared().refs())
            if (!r) return false;
          return !Hotkeys::shared().refs().empty();
        },
        10000);
  }
  bool focus(QWidget& w) {
    w.resize(320, 200);
    w.show();
    w.activateWindow();
    return zibtest::runUntil([&w] { return QGuiApplication::focusWindow() == w.windowHandle(); }, 5000);
  }

  std::unique_ptr<QObject> owner;
  std::vector<std::string> fired;
  QStringList notes;
};

TEST_F(WaylandHotkeys, EachKeyRunsItsAction) {
  ASSERT_TRUE(answered());
  // With the portal the keys are the desktop's and need no window of ours; without it they
  // need our window to have the focus.
  QWidget w;
  if (!WithPortal()) {
    ASSERT_TRUE(focus(w));
  }
  std::vector<std::string> want;
  for (const Hotkeys::Key& k : Hotkeys::keys) {
    ASSERT_TRUE(Press({kCtrl, kShift, Evdev(k)}));
    want.emplace_back(k.name);
    ASSERT_TRUE(zibtest::runUntil([&] { return fired.size() >= want.size(); }, 5000)) << k.name;
  }
  zibtest::runFor(200);
  EXPECT_EQ(fired, want);
}

TEST_F(WaylandHotkeys, TheStatusLineNamesTheKeysThatAreNotGlobal) {
  ASSERT_TRUE(answered());
  if (WithPortal()) {
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    for (size_t i = 0; i < Hotkeys::keys.size(); ++i) EXPECT_FALSE(Hotkeys::shared().windowOnly(int(i)));
  } else {
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].toStdString(),
              "⚠ Ctrl+Shift+A, Ctrl+Shift+W, Ctrl+Shift+R, Ctrl+Shift+P, Ctrl+Shift+T: 전역 단축키가 아닙니다 — "
              "이 프로그램의 창에 초점이 있을 때만 됩니다.");
    EXPECT_EQ(Hotkeys::shared().failed().size(), 5);
  }
}

TEST_F(WaylandHotkeys, AHeldKeyActsOnce) {
  ASSERT_TRUE(answered());
  QWidget w;
  if (!WithPortal()) {
    ASSERT_TRUE(focus(w));
  }
  // kwinkey presses in order and releases in reverse: the same chord twice is two presses.
  const int r = Evdev(Hotkeys::keys[2]);
  ASSERT_TRUE(Press({kCtrl, kShift, r}));
  ASSERT_TRUE(Press({kCtrl, kShift, r}));
  ASSERT_TRUE(zibtest::runUntil([&] { return fired.size() >= 2; }, 5000));
  zibtest::runFor(300);
  EXPECT_EQ(fired, (std::vector<std::string>{"rec", "rec"}));
}

TEST_F(WaylandHotkeys, WithoutThePortalTheKeysWaitForOurWindow) {
  if (WithPortal()) GTEST_SKIP() << "the desktop holds the keys";
  ASSERT_TRUE(answered());
  // No window of ours has the focus: the press goes elsewhere.
  ASSERT_TRUE(Press({kCtrl, kShift, Evdev(Hotkeys::keys[0])}));
  zibtest::runFor(500);
  EXPECT_TRUE(fired.empty());
  QWidget w;
  ASSERT_TRUE(focus(w));
  ASSERT_TRUE(Press({kCtrl, kShift, Evdev(Hotkeys::keys[0])}));
  ASSERT_TRUE(zibtest::runUntil([&] { return !fired.empty(); }, 5000));
  EXPECT_EQ(fired, std::vector<std::string>{"region"});
}

}  // namespace
