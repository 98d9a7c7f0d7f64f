// Screen and microphone permissions against the test display and sound server, with the
// test hooks and a capture backend of the test's own in place of the chosen one.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QThread>

#include <gtest/gtest.h>
#include <zib/config.h>

#include "capture_support.h"
#include <support/private_pulse.h>

namespace {

// Sets (or, with nullptr, unsets) a variable for the scope and puts it back afterwards.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. The name is kept as a bare pointer and must outlive the object, as string
  // literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Scopes nested on one variable unwind correctly because the inner object is destroyed first and
  // puts back what the outer one had set.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  // No value means that the variable was unset before, which is not the same as being set to an
  // empty string. The destructor treats the two differently.
  std::optional<std::string> old_;
};

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
    TestApp();
  }
  // Members are built before SetUp runs, so both hooks are already cleared when the test starts. A
  // test that sets one does so in an inner scope and returns to this state afterwards.
  ScopedEnv noMicHook_{"JV_ZIB_MIC", nullptr};
  ScopedEnv noScreenHook_{"JV_ZIB_SCREEN", nullptr};
};

TEST_F(Permissions, ScreenAccessFollowsTheSession) {
  // 0 stands for access and 1 for none. This first check is the baseline: the rows below change
  // one variable at a time from here.
  EXPECT_EQ(zibmac::ScreenAccess(), 0) << "an X display answers";
  struct {
    const char* var;
    const char* value;
    int expect;
  } cases[] = {
      {"XDG_SESSION_TYPE", "wayland", 1},
      {"XDG_SESSION_TYPE", "x11", 0},
      {"WAYLAND_DISPLAY", "wayland-0", 1},
      {"WAYLAND_DISPLAY", "", 0},
      {"DISPLAY", ":4321", 1},
      {"JV_ZIB_SCREEN", "deny", zib::TestHooksEnabled() ? 1 : 0},
      {"JV_ZIB_SCREEN", "allow", 0},
  };
  // An empty WAYLAND_DISPLAY counts as not set and still gives 0, while a DISPLAY that no server
  // answers gives 1. The deny hook counts when test hooks are enabled in the build.
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so a row doesn't inherit the variable set by the row before
    // it.
    ScopedEnv env(c.var, c.value);
    EXPECT_EQ(zibmac::ScreenAccess(), c.expect) << c.var << "=" << c.value;
  }
  zibmac::RequestScreenAccess();  // nothing to ask for; must not block or change the answer
  EXPECT_EQ(zibmac::ScreenAccess(), 0);
}

// The request's answer comes once, later, on the main thread, and says what ScreenAccess says.
TEST_F(Permissions, ScreenAccessRequestAnswersLaterOnTheMainThread) {
  EXPECT_STREQ(zibmac::Backend()->Name(), "x11");
  struct {
    const char* deny;
    bool granted;
  } cases[] = {{nullptr, true}, {"deny", !zib::TestHooksEnabled()}};
  for (const auto& c : cases) {
    ScopedEnv env("JV_ZIB_SCREEN", c.deny);
    int calls = 0;
    // Starts as the opposite of the expected answer, so the check can't pass unless the callback
    // wrote the value.
    bool granted = !c.granted, onMain = false;
    zibmac::RequestScreenAccess([&](bool g) {
      ++calls;
      granted = g;
      onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_EQ(calls, 0) << "answered inside the call";
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunFor(50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(granted, c.granted) << (c.deny ? c.deny : "no hook");
  }
}

TEST_F(Permissions, ASinksMonitorIsNoMicrophone) {
  // 2 is the answer for no usable microphone and 1 for a usable one. A sink's monitor is listed as
  // a source, but it carries what is being played and not a voice.
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no test sound server";
  // The test server's default source is the null sink's monitor.
  EXPECT_EQ(zibmac::MicAuthorization(), 2);
  ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/zib-pulse");
  // A server that can't be reached has to give a plain answer, the same one as a server without a
  // real input.
  EXPECT_EQ(zibmac::MicAuthorization(), 2) << "no sound server is no microphone";
}


TEST_F(Permissions, ARealInputIsAMicrophone) {
  // A sound server of the test's own whose only source is a real input (a sine generator).
  zibtest::PrivatePulse pulse({"module-sine-source source_name=zibmic", "module-null-sink sink_name=zibout"});
  if (!pulse.Up()) GTEST_SKIP() << "could not start a private sound server";
  // Declared after the private server, so the variable is put back before that server is shut
  // down.
  ScopedEnv server("PULSE_SERVER", pulse.Server().c_str());
  EXPECT_EQ(zibmac::MicAuthorization(), 1);
}

struct Answer {
  int calls = 0;
  bool granted = false;
  bool onMain = false;
};

// The context pointer is the test's own Answer on its stack, so a test has to wait for the call
// before it returns.
void OnMic(bool granted, void* ctx) {
  auto* a = static_cast<Answer*>(ctx);
  ++a->calls;
  a->granted = granted;
  a->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST_F(Permissions, MicrophoneHooksAnswerAtOnce) {
  if (!zib::TestHooksEnabled()) GTEST_SKIP() << "test hooks are off in this build";
  struct {
    const char* value;
    int auth;
    bool granted;
  } cases[] = {{"deny", 2, false}, {"synth", 1, true}, {"other", 2, false}};
  // An unknown value such as "other" counts as a denial, so a mistyped hook doesn't grant access.
  for (const auto& c : cases) {
    ScopedEnv env("JV_ZIB_MIC", c.value);
    EXPECT_EQ(zibmac::MicAuthorization(), c.auth) << c.value;
    Answer a;
    zibmac::RequestMic(&OnMic, &a);
    // No event loop runs between the request and this check, so a count of 1 means that the
    // callback was made inside the call.
    EXPECT_EQ(a.calls, 1) << c.value << ": answered inside the call";
    EXPECT_EQ(a.granted, c.granted) << c.value;
  }
}

TEST_F(Permissions, MicrophoneRequestAnswersLaterOnTheMainThread) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no test sound server";
  Answer a;
  zibmac::RequestMic(&OnMic, &a);
  // The fixture has cleared the hook, so the request takes the ordinary way, which answers through
  // the event loop.
  EXPECT_EQ(a.calls, 0);
  ASSERT_TRUE(RunUntil([&] { return a.calls > 0; }));
  RunFor(50);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.onMain);
  EXPECT_FALSE(a.granted) << "the default source is a monitor";
}

// A backend of the test's own answers listing, capture, access and the screen mapping in
// place of the chosen one, whatever the hooks and the session say.
class FixedSource : public zibmac::CaptureBackend {
 public:
  const char* Name() const override { return "fixed"; }
  // Window listing is off here and on in the X11 backend, so Caps() tells which of the two is in
  // charge.
  zibmac::CaptureCaps Caps() const override { return {false, true, false}; }
  void List(zibmac::ListCallback cb) override {
    // Queued even though the answer is ready, so that the callback runs after List has returned,
    // as callers expect. It is captured by value because the parameter is gone by then.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              [cb] { cb({{7, 0, 0, 10, 10, 2}}, {}, ""); }, Qt::QueuedConnection);
  }
  void CaptureDisplay(uint32_t id, bool, zibmac::CaptureCallback cb) override {
    zibedit::Image img;
    // The id doubles as the side length: id 3 gives a 3x3 picture of 27 bytes, so the width shows
    // that the id reached this backend.
    img.w = img.h = int32_t(id);
    img.px.assign(size_t(id * id * 3), 9);
    zibmac::Finish(std::move(cb), true, std::move(img), 2, "");
  }
  void CaptureWindow(uint32_t, bool, zibmac::CaptureCallback cb) override {
    zibmac::Finish(std::move(cb), false, {}, 1, "stand-in window");
  }
  void Prepare() override { ++prepared; }
  int ScreenAccess() override { return 0; }
  void RequestScreenAccess(zibmac::AccessCallback done) override {
    // Answers false although ScreenAccess here returns 0. The test can then tell this answer from
    // one worked out from ScreenAccess.
    zibmac::PostToMain([done] { done(false); });
  }
  uint32_t DisplayIdOf(const QScreen* s) override { return s ? 7 : 0; }
  QScreen* ScreenOf(uint32_t id) override { return id == 7 ? QGuiApplication::primaryScreen() : nullptr; }
  int prepared = 0;
};

TEST_F(Permissions, AStandInAnswersInPlaceOfTheServer) {
  auto fixed = std::make_shared<FixedSource>();
  // The backend serves the whole process, so the test must hand it back at its end. The test keeps
  // its own shared pointer to read the counter later.
  zibmac::SetBackend(fixed);
  ScopedEnv deny("JV_ZIB_SCREEN", "deny");
  ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
  EXPECT_EQ(zibmac::ScreenAccess(), 0);
  Listed l = ListNow();
  ASSERT_EQ(l.displays.size(), 1u);
  EXPECT_EQ(l.displays[0].id, 7u);
  int callsAtReturn = -1;
  Captured d = CaptureNow([](auto cb) { zibmac::CaptureDisplay(3, false, cb); }, &callsAtReturn);
  EXPECT_EQ(callsAtReturn, 0);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.image.w, 3);
  EXPECT_EQ(d.scale, 2);
  Captured w = CaptureNow([](auto cb) { zibmac::CaptureWindow(3, false, cb); });
  EXPECT_EQ(w.err, "stand-in window");
  zibmac::PrepareCapture();
  EXPECT_EQ(fixed->prepared, 1);
  EXPECT_FALSE(zibmac::Caps().listsWindows);
  EXPECT_FALSE(zibmac::Caps().cursorHonoured);
  QScreen* primary = QGuiApplication::primaryScreen();
  EXPECT_EQ(zibmac::DisplayIdOf(primary), 7u);
  EXPECT_EQ(zibmac::ScreenOf(7), primary);
  std::optional<bool> asked;
  zibmac::RequestScreenAccess([&](bool g) { asked = g; });
  ASSERT_TRUE(RunUntil([&] { return asked.has_value(); }));
  EXPECT_FALSE(*asked) << "the backend's own answer";
  // Done while the deny hook is still in scope, so that the next line can show the hook taking
  // effect again.
  zibmac::SetBackend(nullptr);
  EXPECT_EQ(zibmac::ScreenAccess(), 1) << "the hook holds again once the stand-in is gone";
  EXPECT_TRUE(zibmac::Caps().listsWindows);
  EXPECT_NE(zibmac::DisplayIdOf(primary), 7u) << "the X11 mapping is back";
}

}  // namespace
