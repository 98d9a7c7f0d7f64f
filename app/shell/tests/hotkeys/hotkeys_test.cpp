// The global keys against the real test X server: grabs on the root window, presses sent
// with XTest from a second client, lock keys really toggled on the server.
#include <shell/Hotkeys.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QElapsedTimer>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kAltL = 0xffe9, kCapsLock = 0xffe5, kNumLock = 0xff7f;

// A second client of the test display: types with XTest and grabs keys like another program.
class OtherClient {
 public:
  OtherClient() {
    c_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  uint8_t code(uint32_t keysym) const {
    const xcb_setup_t* s = xcb_get_setup(c_);
    const uint8_t first = s->min_keycode;
    const uint8_t n = static_cast<uint8_t>(s->max_keycode - first + 1);
    auto* r = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, n), nullptr);
    if (!r) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    const int len = xcb_get_keyboard_mapping_keysyms_length(r);
    uint8_t found = 0;
    for (int i = 0; i < len && !found; ++i)
      if (syms[i] == keysym) found = static_cast<uint8_t>(first + i / r->keysyms_per_keycode);
    std::free(r);
    return found;
  }
  void key(uint8_t code, bool press) {
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_aux_sync();
  }
  // Holds the modifiers, taps `letter` `taps` times without releasing it in between when
  // `repeat` (as a held key does), and lets everything go.
  void chord(const std::vector<uint32_t>& mods, uint8_t letter, int taps = 1) {
    for (uint32_t m : mods) key(code(m), true);
    for (int i = 0; i < taps; ++i) key(letter, true);
    key(letter, false);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) key(code(*it), false);
    // Two presses of a person never share one millisecond time stamp.
    QThread::msleep(30);
  }
  uint16_t modState() {
    auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
    const uint16_t m = r ? r->mask : 0;
    std::free(r);
    return m;
  }
  // Turns a lock key on or off by tapping it until the server's state agrees.
  void setLock(uint32_t keysym, uint16_t bit, bool on) {
    for (int i = 0; i < 2 && ((modState() & bit) != 0) != on; ++i) {
      key(code(keysym), true);
      key(code(keysym), false);
    }
  }
  bool grabs(uint8_t code, uint16_t mods) {
    auto ck = xcb_grab_key_checked(c_, 1, root_, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* e = xcb_request_check(c_, ck);
    std::free(e);
    return e == nullptr;
  }
  void ungrabAll() {
    xcb_ungrab_key(c_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
    xcb_aux_sync();
  }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(other.ok());
    owner = std::make_unique<QObject>();
    Hotkeys::shared().registerKeys(
        owner.get(), [this](const char* name) { fired.emplace_back(name); },
        [this](const QString& s) { notes << s; });
  }
  void TearDown() override {
    Hotkeys::shared().unregister();
    other.setLock(kCapsLock, XCB_MOD_MASK_LOCK, false);
    other.setLock(kNumLock, numMask(), false);
    other.ungrabAll();
  }
  uint16_t numMask() {
    // Num Lock is on Mod2 on the test server; the lock test checks that the bit really moves.
    return XCB_MOD_MASK_2;
  }
  // Lets queued actions run until `n` have fired (or a generous bound passes).
  void waitFired(size_t n) {
    QElapsedTimer t;
    t.start();
    while (fired.size() < n && t.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    QCoreApplication::processEvents();
  }

  // Lets the press that was just sent, and whatever it queued, be handled here, so that
  // nothing of it is left over for the next test's owner.
  void settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  }

  OtherClient other;
  std::unique_ptr<QObject> owner;
  std::vector<std::string> fired;
  QStringList notes;
};

TEST_F(HotkeysTest, EachKeyRunsItsActionInAnyLockState) {
  struct Lock {
    const char* label;
    bool caps, num;
  };
  const Lock locks[] = {{"no lock", false, false}, {"Caps Lock", true, false}, {"Num Lock", false, true},
                        {"both locks", true, true}};
  ASSERT_TRUE(notes.isEmpty());
  for (const Lock& l : locks) {
    other.setLock(kCapsLock, XCB_MOD_MASK_LOCK, l.caps);
    other.setLock(kNumLock, numMask(), l.num);
    ASSERT_EQ((other.modState() & XCB_MOD_MASK_LOCK) != 0, l.caps) << l.label;
    ASSERT_EQ((other.modState() & numMask()) != 0, l.num) << l.label;
    fired.clear();
    std::vector<std::string> want;
    for (const Hotkeys::Key& k : Hotkeys::keys) {
      other.chord({kControlL, kShiftL}, k.code);
      want.emplace_back(k.name);
    }
    waitFired(want.size());
    EXPECT_EQ(fired, want) << l.label;
  }
}

TEST_F(HotkeysTest, TheKeysWorkAgainAndAgainWhileOurOwnWindowHasTheFocus) {
  QWidget w;
  w.setWindowTitle("focus");
  w.resize(300, 200);
  w.show();
  w.activateWindow();
  QElapsedTimer t;
  t.start();
  while (QGuiApplication::focusWindow() != w.windowHandle() && t.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w.activateWindow();
  }
  ASSERT_EQ(QGuiApplication::focusWindow(), w.windowHandle());
  const uint8_t r = Hotkeys::keys[2].code;
  for (int i = 0; i < 3; ++i) other.chord({kControlL, kShiftL}, r);
  waitFired(3);
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, (std::vector<std::string>{"rec", "rec", "rec"}));
}

TEST_F(HotkeysTest, OtherCombinationsOfTheLettersDoNothing) {
  const uint8_t a = Hotkeys::keys[0].code;
  // Each wrong combination is followed by a right one: only the right ones may arrive.
  other.chord({kControlL}, a);
  other.chord({kShiftL}, a);
  other.chord({kControlL, kShiftL, kAltL}, a);
  other.chord({}, a);
  other.chord({kControlL, kShiftL}, Hotkeys::keys[1].code);
  waitFired(1);
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, std::vector<std::string>{"window"});
}

TEST_F(HotkeysTest, AHeldKeyActsOnce) {
  const uint8_t r = Hotkeys::keys[2].code;
  other.chord({kControlL, kShiftL}, r, 4);  // four presses before the release
  // Held long enough for the server's own repeat.
  other.key(other.code(kControlL), true);
  other.key(other.code(kShiftL), true);
  other.key(r, true);
  for (int i = 0; i < 30; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(40);
  }
  other.key(r, false);
  other.key(other.code(kShiftL), false);
  other.key(other.code(kControlL), false);
  QThread::msleep(30);
  other.chord({kControlL, kShiftL}, r);  // a new press counts again
  other.chord({kControlL, kShiftL}, Hotkeys::keys[3].code);
  waitFired(4);
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, (std::vector<std::string>{"rec", "rec", "rec", "pause"}));
}

TEST_F(HotkeysTest, TheKeysAreReallyHeldUntilUnregistered) {
  for (const Hotkeys::Key& k : Hotkeys::keys) {
    EXPECT_FALSE(other.grabs(k.code, kCtrlShift)) << k.name;
    EXPECT_FALSE(other.grabs(k.code, kCtrlShift | XCB_MOD_MASK_LOCK)) << k.name;
    EXPECT_FALSE(other.grabs(k.code, kCtrlShift | numMask())) << k.name;
  }
  ASSERT_EQ(Hotkeys::shared().refs().size(), Hotkeys::keys.size());
  Hotkeys::shared().unregister();
  EXPECT_TRUE(Hotkeys::shared().refs().empty());
  for (const Hotkeys::Key& k : Hotkeys::keys)
    for (int lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2})
      EXPECT_TRUE(other.grabs(k.code, static_cast<uint16_t>(kCtrlShift | lock))) << k.name << " " << lock;
  other.ungrabAll();
  // Nothing acts any more.
  other.chord({kControlL, kShiftL}, Hotkeys::keys[0].code);
  settle();
  EXPECT_TRUE(fired.empty());
}

TEST_F(HotkeysTest, AKeyTakenByAnotherProgramIsLeftOutAndTheOthersWork) {
  Hotkeys::shared().unregister();
  const uint8_t r = Hotkeys::keys[2].code;
  ASSERT_TRUE(other.grabs(r, kCtrlShift));
  const qsizetype failedBefore = Hotkeys::shared().failed().size();
  notes.clear();
  Hotkeys::shared().registerKeys(
      owner.get(), [this](const char* name) { fired.emplace_back(name); },
      [this](const QString& s) { notes << s; });
  EXPECT_EQ(Hotkeys::shared().failed().mid(failedBefore), QStringList{"rec"});
  EXPECT_EQ(notes, QStringList{"⚠ 녹화 단축키를 얻지 못했습니다 — 틀의 단추를 눌러 주십시오."});
  ASSERT_EQ(Hotkeys::shared().refs().size(), 5u);
  EXPECT_FALSE(Hotkeys::shared().refs()[2].has_value());
  // Our lock variants of the taken key were given back.
  EXPECT_TRUE(other.grabs(r, kCtrlShift | XCB_MOD_MASK_LOCK));
  for (const Hotkeys::Key& k : Hotkeys::keys) other.chord({kControlL, kShiftL}, k.code);
  waitFired(4);
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, (std::vector<std::string>{"region", "window", "pause", "recshot"}));
}

TEST_F(HotkeysTest, FireActsOnlyForKnownKeysWhileTheOwnerLives) {
  struct Case {
    int id;
    bool ownerAlive;
    std::vector<std::string> want;
  };
  const Case cases[] = {{0, true, {"region"}}, {4, true, {"recshot"}}, {-1, true, {}},
                        {5, true, {}},         {1000, true, {}},       {0, false, {}}};
  for (const Case& c : cases) {
    fired.clear();
    if (!c.ownerAlive) owner.reset();
    Hotkeys::shared().fire(c.id);
    EXPECT_EQ(fired, c.want) << c.id;
  }
  // A real press after the owner went does nothing either.
  other.chord({kControlL, kShiftL}, Hotkeys::keys[0].code);
  settle();
  EXPECT_TRUE(fired.empty());
}

TEST_F(HotkeysTest, TheActionRunsAfterTheEventIsHandled) {
  // Deferred to the event loop: nothing runs while no event is processed.
  other.chord({kControlL, kShiftL}, Hotkeys::keys[1].code);
  EXPECT_TRUE(fired.empty());
  waitFired(1);
  EXPECT_EQ(fired, std::vector<std::string>{"window"});
}

}  // namespace
