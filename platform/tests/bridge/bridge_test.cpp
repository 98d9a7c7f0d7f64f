// Bridge functions against a real folder, the translation tables, the test display and
// the microphone hooks.
#include <JVZibBridge.h>
#include <JVZibImage.h>
#include <JVZibWriter.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>
#include <support/temp_dir.h>
#include <localisation/jvi18n.h>
#include <zib/config.h>

#include "../capture/capture_support.h"

namespace fs = std::filesystem;

namespace {

// Owns its folder from construction to destruction. The helpers take it by reference because a
// copy going out of scope would remove the folder under the original.
class TempDir {
 public:
  TempDir() {
    path_ = zibtest::MakeTempDir("zib-bridge");
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string path() const { return path_; }
  QString q() const { return QString::fromStdString(path_); }
  // The stream is a temporary, so the file is written and closed when the statement ends and is
  // there for the next uniquePath call. A file that already has this name is truncated.
  void Touch(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path_ + "/" + name) << content;
  }

 private:
  std::string path_;
};

// Takes the name as UTF-8 and gives the answer back as UTF-8, so that Hangul names compare with
// plain std::string paths.
std::string Unique(const TempDir& d, const char* name) {
  return JVZibBridge::uniquePath(d.q(), QString::fromUtf8(name)).toStdString();
}

TEST(BridgeUniquePath, CountsUpPastTakenNames) {
  TempDir d;
  const std::string p = d.path();
  EXPECT_EQ(Unique(d, "a.png"), p + "/a.png");
  // uniquePath answers with a name but leaves the disk alone, so the test has to create each
  // answer itself before the count moves on to (2) and then (3).
  d.Touch("a.png");
  EXPECT_EQ(Unique(d, "a.png"), p + "/a (2).png");
  d.Touch("a (2).png");
  EXPECT_EQ(Unique(d, "a.png"), p + "/a (3).png");
  d.Touch("notes");
  // Without an extension the number goes at the very end of the name.
  EXPECT_EQ(Unique(d, "notes"), p + "/notes (2)");
  EXPECT_EQ(JVZibBridge::uniquePath(d.q() + "/", "notes").toStdString(), p + "/notes (2)") << "a trailing slash";
  EXPECT_EQ(Unique(d, "캡처 1.png"), p + "/캡처 1.png");
  d.Touch("캡처 1.png");
  // A digit that is already part of the name isn't read as a counter: "캡처 1" gets its own (2) and
  // doesn't turn into "캡처 2".
  EXPECT_EQ(Unique(d, "캡처 1.png"), p + "/캡처 1 (2).png");
}

TEST(BridgeUniquePath, FoldersAndDanglingLinksCountAsTaken) {
  TempDir d;
  fs::create_directory(d.path() + "/c.png");
  // The link's target doesn't exist, so a check that follows links would report b.png as free. The
  // name has to count as taken because the link itself is there.
  fs::create_symlink(d.path() + "/nowhere/target", d.path() + "/b.png");
  EXPECT_EQ(Unique(d, "c.png"), d.path() + "/c (2).png");
  EXPECT_EQ(Unique(d, "b.png"), d.path() + "/b (2).png") << "writing through the link would create its target";
}

TEST(BridgeUniquePath, NeverAnswersAnExistingFileEvenPastTheLastNumber) {
  TempDir d;
  d.Touch("s.png", "original");
  // Together with s.png this takes the plain name and the numbers 2 to 9999, so the first free
  // number is 10000. A search that gave up at four digits and fell back to a taken name would fail
  // here.
  for (int n = 2; n <= 9999; ++n) d.Touch("s (" + std::to_string(n) + ").png", "original");
  std::string path = Unique(d, "s.png");
  EXPECT_EQ(path, d.path() + "/s (10000).png");
  EXPECT_FALSE(fs::exists(path));
  std::ifstream f(d.path() + "/s.png");
  std::string content;
  // Reading the first file back shows that the search didn't overwrite it. The content has no
  // space, so one formatted read gets the whole of it.
  f >> content;
  EXPECT_EQ(content, "original");
}

TEST(BridgeNames, ExtensionsOfCaptureAndRecordingNames) {
  // With no argument the extension is png. The pattern fixes the rest of the name: the prefix,
  // eight digits, an underscore and six digits.
  EXPECT_TRUE(QRegularExpression("^JorvaneZib_\\d{8}_\\d{6}\\.png$").match(JVZibBridge::shotName()).hasMatch())
      << JVZibBridge::shotName().toStdString();
  EXPECT_TRUE(JVZibBridge::shotName("jpg").endsWith(".jpg"));
  struct {
    QString ext;
    const char* ending;
  } cases[] = {{"gif", ".gif"}, {"GIF", ".mp4"}, {QString(), ".mp4"}, {"", ".mp4"}, {"mp4", ".mp4"}, {"gifs", ".mp4"}};
  // The match is exact and minds case: "gif" gives .gif, while "GIF", "gifs", the null string and
  // the empty one fall back to .mp4.
  for (const auto& c : cases) {
    QString name = JVZibBridge::recName(c.ext);
    EXPECT_TRUE(name.endsWith(c.ending)) << c.ext.toStdString() << " -> " << name.toStdString();
    // Both extensions have the same length, so a different size would mean that something else in
    // the name had changed.
    EXPECT_EQ(name.size(), JVZibBridge::recName().size()) << "only the extension differs";
  }
}

TEST(BridgeSmallRules, FixedBoxDelayAndClock) {
  // The box is centred on the point and then pushed inside the screen. Here 10 - 320 = -310 and 10
  // - 240 = -230, and both become 0.
  EXPECT_EQ(JVZibBridge::fixedBox(10, 10, 640, 480, 1920, 1080), QRectF(0, 0, 640, 480));
  // Horizontally 1900 - 320 = 1580 passes the last place that fits, 1920 - 640 = 1280, and is
  // pulled back to it. Vertically 500 - 240 = 260 fits as it is.
  EXPECT_EQ(JVZibBridge::fixedBox(1900, 500, 640, 480, 1920, 1080), QRectF(1280, 260, 640, 480));
  // Delays are held between 0 and 60, so -5 becomes 0 and 90 becomes 60.
  EXPECT_EQ(JVZibBridge::clampDelay(-5), 0);
  EXPECT_EQ(JVZibBridge::clampDelay(90), 60);
  // The clock takes milliseconds: 61000 is 61 seconds, shown as one minute and one second.
  EXPECT_EQ(JVZibBridge::clockText(61000), "01:01");
}

TEST(BridgeTranslation, KeysWithoutTranslationComeBackAsThemselves) {
  const QString unknown = QString::fromUtf8("이 문장은 번역표에 없습니다 42");
  EXPECT_EQ(JVZibBridge::tr(unknown), unknown);
  const char* key = "창을 찾지 못했습니다.";
  // Compared with TRA's answer and not with a fixed sentence, so the check holds in whatever
  // language the test runs.
  EXPECT_EQ(JVZibBridge::tr(QString::fromUtf8(key)), QString::fromUtf8(TRA(key)));
  EXPECT_EQ(JVZibBridge::tr(QString()), QString());
  EXPECT_EQ(JVZibBridge::lang(), QString::fromUtf8(jvi18n::Lang()));
  EXPECT_FALSE(JVZibBridge::lang().isEmpty());
  EXPECT_EQ(JVZibBridge::isRtl(), jvi18n::IsRtl());
  // The keys are Korean sentences, so the miss count is checked for the other languages. It is a
  // lower bound, since other lookups in the same process may miss too.
  if (JVZibBridge::lang() != "ko") {
    EXPECT_GE(JVZibBridge::missCount(), 1) << "the unknown key was a miss";
  }
}

TEST(BridgeMicrophone, OnlyTheLatestRequestIsAnswered) {
  TestApp();
  // With the variable set, the hook could answer inside the call, and the first request would be
  // answered before the second replaced it.
  unsetenv("JV_ZIB_MIC");
  int first = 0, second = 0;
  JVZibBridge::requestMic([&](bool) { ++first; });
  JVZibBridge::requestMic([&](bool) { ++second; });
  EXPECT_EQ(first + second, 0) << "answered later";
  ASSERT_TRUE(RunUntil([&] { return second > 0; }));
  // The loop keeps running after the second answer, so that a late answer to the first request, or
  // a repeated one to the second, would still be counted.
  RunFor(200);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(BridgeMicrophone, TheHookAnswersInsideTheCall) {
  if (!zib::TestHooksEnabled()) GTEST_SKIP() << "test hooks are off in this build";
  setenv("JV_ZIB_MIC", "deny", 1);
  int calls = 0;
  // Starts as true so that the expected false must have been written by the callback.
  bool granted = true;
  JVZibBridge::requestMic([&](bool g) {
    ++calls;
    granted = g;
  });
  // Cleared before the checks, so that later tests in this process don't meet the hook. No event
  // loop has run since the request, so a count of 1 means that the answer came inside the call.
  unsetenv("JV_ZIB_MIC");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(granted);
}

TEST(BridgeListing, ArrivesLaterOnTheMainThreadAsValueObjects) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
  TestApp();
  EXPECT_TRUE(JVZibBridge::screenAccess());
  int calls = 0;
  bool onMain = false;
  QList<JVZibDisplay> displays;
  // A start value that is not empty tells an empty error text from a callback that didn't write
  // one.
  QString err = "unset";
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> ds, QList<JVZibWindowInfo>, QString e) {
    ++calls;
    onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    displays = ds;
    err = e;
  });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  RunFor(100);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(err, QString(""));
  ASSERT_EQ(displays.size(), 1);
  QScreen* screen = QGuiApplication::primaryScreen();
  // The id from the listing has to lead back to the same QScreen in both directions, since callers
  // pass between the two.
  EXPECT_EQ(displays[0].displayId(), JVZibBridge::displayIdOf(screen));
  EXPECT_EQ(JVZibBridge::screenOf(displays[0].displayId()), screen);
  EXPECT_EQ(QRectF(displays[0].x(), displays[0].y(), displays[0].w(), displays[0].h()), QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(displays[0].scale(), 1);
}

// Pixel (x, y) holds the bytes x, y and 7, so a cut's first pixel tells where in the source it
// came from. Sides above 256 would wrap around and lose this.
std::shared_ptr<JVZibImage> Gradient(int w, int h, double scale) {
  zibedit::Image img;
  img.w = w;
  img.h = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.px.insert(img.px.end(), {uint8_t(x), uint8_t(y), 7});
  return JVZibImage::fromImage(std::move(img), scale);
}

TEST(BridgeCrop, ClipsToTheImageAndKeepsTheScale) {
  auto src = Gradient(100, 100, 1.5);
  struct {
    int x, y, w, h;
    int ew, eh, ex, ey;  // size and the source pixel at the result's top-left
  } cases[] = {
      {-10, -10, 30, 30, 20, 20, 0, 0},
      {10, 20, 30, 40, 30, 40, 10, 20},
      {90, 95, 50, 50, 10, 5, 90, 95},
      {0, 0, 100, 100, 100, 100, 0, 0},
      {100, 0, 10, 10, 0, 0, 0, 0},   // touches the edge only
      {-50, -50, 20, 20, 0, 0, 0, 0}, // wholly outside
      {10, 10, 0, 5, 0, 0, 0, 0},
  };
  // The asked area is cut down to what overlaps the image. From -10 with length 30 it reaches 20,
  // so 20 pixels remain and start at 0; from 90 with length 50, 10 remain.
  for (const auto& c : cases) {
    auto out = JVZibBridge::crop(src, c.x, c.y, c.w, c.h);
    // An area outside the image gives an object of size 0 by 0 and not null. Null is the answer to
    // a missing source, checked at the end.
    ASSERT_NE(out, nullptr) << c.x << "," << c.y;
    EXPECT_EQ(out->width(), c.ew) << c.x << "," << c.y;
    EXPECT_EQ(out->height(), c.eh) << c.x << "," << c.y;
    EXPECT_EQ(out->scale(), 1.5);
    EXPECT_NE(out->uid(), src->uid());
    // An empty cut has no pixels, so reading px[0] would run past the end of the vector.
    if (c.ew > 0) {
      EXPECT_EQ(out->image().px[0], c.ex);
      EXPECT_EQ(out->image().px[1], c.ey);
    }
  }
  EXPECT_EQ(JVZibBridge::crop(nullptr, 0, 0, 10, 10), nullptr);
}

// The cut made on a worker is the cut made at once, handed to the main thread later, and to
// no one once the object that asked is gone; the whole picture is shared, not copied.
TEST(BridgeCrop, ACutMadeLaterIsTheSameCutOnTheMainThread) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
  TestApp();
  auto src = Gradient(100, 100, 1.5);
  const QThread* main = QThread::currentThread();
  struct {
    int x, y, w, h;
  } cases[] = {{-10, -10, 30, 30}, {10, 20, 30, 40}, {90, 95, 50, 50}, {0, 0, 100, 100}, {-50, -50, 20, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    std::shared_ptr<JVZibImage> got;
    bool called = false, onMain = false;
    QObject context;
    JVZibBridge::cropLater(src, c.x, c.y, c.w, c.h, &context, [&](std::shared_ptr<JVZibImage> cut) {
      called = true;
      onMain = QThread::currentThread() == main;
      got = std::move(cut);
    });
    // The event loop hasn't run yet, so a callback seen here would have been made from inside
    // cropLater.
    EXPECT_FALSE(called) << "never before the call returns";
    ASSERT_TRUE(RunUntil([&] { return called; }));
    EXPECT_TRUE(onMain);
    auto want = JVZibBridge::crop(src, c.x, c.y, c.w, c.h);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->width(), want->width());
    EXPECT_EQ(got->height(), want->height());
    EXPECT_EQ(got->scale(), 1.5);
    EXPECT_TRUE(got->image().px == want->image().px);
    EXPECT_NE(got->uid(), src->uid());
  }
  // The whole picture: its pixels, not a copy of them.
  std::shared_ptr<JVZibImage> whole;
  // Without a context there is no object whose end could cancel the answer, so the callback still
  // arrives.
  JVZibBridge::cropLater(src, 0, 0, 100, 100, nullptr, [&](std::shared_ptr<JVZibImage> cut) { whole = cut; });
  ASSERT_TRUE(RunUntil([&] { return whole != nullptr; }));
  // Equal addresses prove that the pixel buffer is shared. Comparing contents would pass for a
  // copy as well.
  EXPECT_EQ(whole->image().px.data(), src->image().px.data());

  bool nullCalled = false;
  JVZibBridge::cropLater(nullptr, 0, 0, 10, 10, nullptr, [&](std::shared_ptr<JVZibImage> cut) {
    nullCalled = true;
    EXPECT_EQ(cut, nullptr);
  });
  EXPECT_FALSE(nullCalled);
  ASSERT_TRUE(RunUntil([&] { return nullCalled; }));

  // The window that asked closed meanwhile: the cut goes to no one.
  bool late = false;
  auto gone = std::make_unique<QObject>();
  JVZibBridge::cropLater(src, 5, 5, 20, 20, gone.get(), [&](std::shared_ptr<JVZibImage>) { late = true; });
  // The context goes before the event loop gets a turn, so even a cut that is already finished
  // can't have been delivered yet.
  gone.reset();
  // Waiting for the writer's pool and then running the loop gives a wrongly delivered cut its
  // chance to arrive. Without both, the flag could be false merely because the worker was slow.
  JVZibWriter::drain();
  RunFor(100);
  EXPECT_FALSE(late);
}

TEST(BridgeCapture, DisplayAndWindowResultsAsImageObjects) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
  TestApp();
  uint32_t id = JVZibBridge::displayIdOf(QGuiApplication::primaryScreen());
  int calls = 0;
  std::shared_ptr<JVZibImage> got;
  QString err = "unset";
  JVZibBridge::captureDisplay(id, true, [&](std::shared_ptr<JVZibImage> img, QString e) {
    ++calls;
    got = img;
    err = e;
  });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  ASSERT_NE(got, nullptr) << err.toStdString();
  EXPECT_EQ(err, QString(""));
  EXPECT_EQ(got->width(), 1920);
  EXPECT_EQ(got->height(), 1080);
  EXPECT_EQ(got->scale(), 1);

  // Reset so that the next wait is for the window capture. The picture from the display stays in
  // `got`, so the null checked below must come from the second callback.
  calls = 0;
  JVZibBridge::captureWindow(0xDEAD, false, [&](std::shared_ptr<JVZibImage> img, QString e) {
    ++calls;
    got = img;
    err = e;
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(err, QString::fromUtf8(TRA("창을 찾지 못했습니다.")));
}

TEST(BridgeSound, LevelOfAFileWithoutSoundIsEmpty) {
  // A null QString compares equal to an empty one, so either passes.
  EXPECT_EQ(JVZibBridge::audioRms("/nonexistent/zib.mp4"), QString());
}

}  // namespace
