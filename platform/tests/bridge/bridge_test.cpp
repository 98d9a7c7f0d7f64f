// Bridge functions against a real folder, the translation tables, the test display and
// the microphone hooks.
#include <JVZibBridge.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>
#include <localisation/jvi18n.h>
#include <zib/config.h>

namespace fs = std::filesystem;

namespace {

QGuiApplication* App() {
  static int argc = 1;
  static char name[] = "zibbridge_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zib-bridge.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string path() const { return path_; }
  QString q() const { return QString::fromStdString(path_); }
  void Touch(const std::string& name, const std::string& content = "x") const {
    std::ofstream(path_ + "/" + name) << content;
  }

 private:
  std::string path_;
};

std::string Unique(const TempDir& d, const char* name) {
  return JVZibBridge::uniquePath(d.q(), QString::fromUtf8(name)).toStdString();
}

TEST(BridgeUniquePath, CountsUpPastTakenNames) {
  TempDir d;
  const std::string p = d.path();
  EXPECT_EQ(Unique(d, "a.png"), p + "/a.png");
  d.Touch("a.png");
  EXPECT_EQ(Unique(d, "a.png"), p + "/a (2).png");
  d.Touch("a (2).png");
  EXPECT_EQ(Unique(d, "a.png"), p + "/a (3).png");
  d.Touch("notes");
  EXPECT_EQ(Unique(d, "notes"), p + "/notes (2)");
  EXPECT_EQ(JVZibBridge::uniquePath(d.q() + "/", "notes").toStdString(), p + "/notes (2)") << "a trailing slash";
  EXPECT_EQ(Unique(d, "캡처 1.png"), p + "/캡처 1.png");
  d.Touch("캡처 1.png");
  EXPECT_EQ(Unique(d, "캡처 1.png"), p + "/캡처 1 (2).png");
}

TEST(BridgeUniquePath, FoldersAndDanglingLinksCountAsTaken) {
  TempDir d;
  fs::create_directory(d.path() + "/c.png");
  fs::create_symlink(d.path() + "/nowhere/target", d.path() + "/b.png");
  EXPECT_EQ(Unique(d, "c.png"), d.path() + "/c (2).png");
  EXPECT_EQ(Unique(d, "b.png"), d.path() + "/b (2).png") << "writing through the link would create its target";
}

TEST(BridgeUniquePath, NeverAnswersAnExistingFileEvenPastTheLastNumber) {
  TempDir d;
  d.Touch("s.png", "original");
  for (int n = 2; n <= 9999; ++n) d.Touch("s (" + std::to_string(n) + ").png", "original");
  std::string path = Unique(d, "s.png");
  EXPECT_EQ(path, d.path() + "/s (10000).png");
  EXPECT_FALSE(fs::exists(path));
  std::ifstream f(d.path() + "/s.png");
  std::string content;
  f >> content;
  EXPECT_EQ(content, "original");
}

TEST(BridgeNames, ExtensionsOfCaptureAndRecordingNames) {
  EXPECT_TRUE(QRegularExpression("^JorvaneZib_\\d{8}_\\d{6}\\.png$").match(JVZibBridge::shotName()).hasMatch())
      << JVZibBridge::shotName().toStdString();
  EXPECT_TRUE(JVZibBridge::shotName("jpg").endsWith(".jpg"));
  struct {
    QString ext;
    const char* ending;
  } cases[] = {{"gif", ".gif"}, {"GIF", ".mp4"}, {QString(), ".mp4"}, {"", ".mp4"}, {"mp4", ".mp4"}, {"gifs", ".mp4"}};
  for (const auto& c : cases) {
    QString name = JVZibBridge::recName(c.ext);
    EXPECT_TRUE(name.endsWith(c.ending)) << c.ext.toStdString() << " -> " << name.toStdString();
    EXPECT_EQ(name.size(), JVZibBridge::recName().size()) << "only the extension differs";
  }
}

TEST(BridgeSmallRules, FixedBoxDelayAndClock) {
  EXPECT_EQ(JVZibBridge::fixedBox(10, 10, 640, 480, 1920, 1080), QRectF(0, 0, 640, 480));
  EXPECT_EQ(JVZibBridge::fixedBox(1900, 500, 640, 480, 1920, 1080), QRectF(1280, 260, 640, 480));
  EXPECT_EQ(JVZibBridge::clampDelay(-5), 0);
  EXPECT_EQ(JVZibBridge::clampDelay(90), 60);
  EXPECT_EQ(JVZibBridge::clockText(61000), "01:01");
}

TEST(BridgeTranslation, KeysWithoutTranslationComeBackAsThemselves) {
  const QString unknown = QString::fromUtf8("이 문장은 번역표에 없습니다 42");
  EXPECT_EQ(JVZibBridge::tr(unknown), unknown);
  const char* key = "창을 찾지 못했습니다.";
  EXPECT_EQ(JVZibBridge::tr(QString::fromUtf8(key)), QString::fromUtf8(TRA(key)));
  EXPECT_EQ(JVZibBridge::tr(QString()), QString());
  EXPECT_EQ(JVZibBridge::lang(), QString::fromUtf8(jvi18n::Lang()));
  EXPECT_FALSE(JVZibBridge::lang().isEmpty());
  EXPECT_EQ(JVZibBridge::isRtl(), jvi18n::IsRtl());
  if (JVZibBridge::lang() != "ko") {
    EXPECT_GE(JVZibBridge::missCount(), 1) << "the unknown key was a miss";
  }
}

TEST(BridgeMicrophone, OnlyTheLatestRequestIsAnswered) {
  App();
  unsetenv("JV_ZIB_MIC");
  int first = 0, second = 0;
  JVZibBridge::requestMic([&](bool) { ++first; });
  JVZibBridge::requestMic([&](bool) { ++second; });
  EXPECT_EQ(first + second, 0) << "answered later";
  ASSERT_TRUE(RunUntil([&] { return second > 0; }));
  RunUntil([] { return false; }, 200);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(BridgeMicrophone, TheHookAnswersInsideTheCall) {
  if (!zib::TestHooksEnabled()) GTEST_SKIP() << "test hooks are off in this build";
  setenv("JV_ZIB_MIC", "deny", 1);
  int calls = 0;
  bool granted = true;
  JVZibBridge::requestMic([&](bool g) {
    ++calls;
    granted = g;
  });
  unsetenv("JV_ZIB_MIC");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(granted);
}

TEST(BridgeListing, ArrivesLaterOnTheMainThreadAsValueObjects) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no test display";
  App();
  EXPECT_TRUE(JVZibBridge::screenAccess());
  int calls = 0;
  bool onMain = false;
  QList<JVZibDisplay> displays;
  QString err = "unset";
  JVZibBridge::listWithDone([&](QList<JVZibDisplay> ds, QList<JVZibWindowInfo>, QString e) {
    ++calls;
    onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    displays = ds;
    err = e;
  });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(err, QString(""));
  ASSERT_EQ(displays.size(), 1);
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(displays[0].displayId(), JVZibBridge::displayIdOf(screen));
  EXPECT_EQ(JVZibBridge::screenOf(displays[0].displayId()), screen);
  EXPECT_EQ(QRectF(displays[0].x(), displays[0].y(), displays[0].w(), displays[0].h()), QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(displays[0].scale(), 1);
}

}  // namespace
