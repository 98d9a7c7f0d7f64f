// The bridge with the synthetic test source standing in for the screen.
#include <JVZibBridge.h>
#include <JVZibImage.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <localisation/jvi18n.h>
#include <zib/config.h>

#include "../capture/capture_support.h"

namespace {

// The source is chosen once per process, at its first use: set before anything runs.
const bool kSynth = [] {
  // Runs while the program's statics are initialised, before main and so before a test body can
  // make the bridge pick its source.
  setenv("JV_ZIB_SOURCE", "synth", 1);
  // The denial is set on purpose: an answer of granted then shows that the synthetic source
  // doesn't consult this hook.
  setenv("JV_ZIB_SCREEN", "deny", 1);
  return true;
}();

// A QCoreApplication is enough here because no real screen is used. Qt keeps referring to argc and
// argv, so both are static and live as long as the application.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "zibbridge_synth_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

class Synth : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. The tests rely on the hooks to bring
    // in the synthetic source.
    if (!zib::TestHooksEnabled()) GTEST_SKIP() << "test hooks are off in this build";
    ASSERT_TRUE(kSynth);
    App();
  }
};

TEST_F(Synth, ListingAndAccessComeFromTheSyntheticSource) {
  EXPECT_TRUE(JVZibBridge::synthActive());
  EXPECT_TRUE(JVZibBridge::screenAccess()) << "granted although the screen hook denies";
  QList<JVZibDisplay> ds;
  QList<JVZibWindowInfo> ws;
  int calls = 0;
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> d, QList<JVZibWindowInfo> w, QString) {
    ++calls;
    ds = d;
    ws = w;
  });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  ASSERT_EQ(ds.size(), 1);
  EXPECT_EQ(ds[0].displayId(), 32343u);
  EXPECT_EQ(ds[0].w(), 960);
  EXPECT_EQ(ds[0].scale(), 2);
  ASSERT_EQ(ws.size(), 3);
  EXPECT_EQ(ws[1].windowId(), 102u);
  EXPECT_EQ(ws[1].title(), "Synth B");
  EXPECT_EQ(ws[1].app(), "Synth");
}

TEST_F(Synth, AccessRequestAnswersGrantedLaterAndEveryKindIsOffered) {
  int calls = 0;
  bool granted = false;
  JVZibBridge::requestScreenAccess([&](bool g) {
    ++calls;
    granted = g;
  });
  EXPECT_EQ(calls, 0) << "answered inside the call";
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  // A little more time for the loop, so that a second answer would show up in the count.
  RunFor(20);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(granted) << "the screen hook does not reach the synthetic source";
  EXPECT_TRUE(JVZibBridge::canListWindows());
  EXPECT_TRUE(JVZibBridge::canCaptureWindows());
  EXPECT_TRUE(JVZibBridge::cursorHonoured());
}

TEST_F(Synth, WindowCaptureGivesTheWindowsColourOrNotFound) {
  std::shared_ptr<JVZibImage> img;
  QString err;
  int calls = 0;
  // Both captures share this callback and its counter, so the waits are for 1 and then 2 and the
  // counter isn't reset.
  auto done = [&](std::shared_ptr<JVZibImage> i, QString e) {
    ++calls;
    img = i;
    err = e;
  };
  JVZibBridge::captureWindow(102, false, done);
  ASSERT_TRUE(RunUntil([&] { return calls == 1; }));
  ASSERT_NE(img, nullptr) << err.toStdString();
  EXPECT_EQ(img->width(), 720);
  EXPECT_EQ(img->height(), 480);
  EXPECT_EQ(img->scale(), 2);
  EXPECT_EQ(img->image().px[0], 40);
  EXPECT_EQ(img->image().px[1], 160);
  EXPECT_EQ(img->image().px[2], 220);
  JVZibBridge::captureWindow(104, false, done);
  ASSERT_TRUE(RunUntil([&] { return calls == 2; }));
  // `img` still held the first window's picture, so null here shows that the failed capture handed
  // over no image.
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(err, QString::fromUtf8(TRA("창을 찾지 못했습니다.")));
}

}  // namespace
