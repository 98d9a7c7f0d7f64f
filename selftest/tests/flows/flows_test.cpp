// The program run with each self-test flow as its own process on the test screen: exit
// code and output lines, then the files it left, read back with outside tools (ffprobe and
// an image decoder) rather than with the program's own probe.
#include "flow_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <optional>
#include <ostream>

namespace {

using namespace flowtest;

const QRegularExpression kCheckLine(QStringLiteral("^  (ok   .+|FAIL .+)$"));
const QRegularExpression kShotName(QStringLiteral("^JorvaneZib_\\d{8}_\\d{6}( \\(2\\))?\\.png$"));
const QRegularExpression kRecName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.(mp4|gif)$"));

// ---- the scripted flow on the synthetic source ----

struct UiCase {
  const char* name;
  const char* lang;
  QStringList extraArgs;  // before "--out"
};

void PrintTo(const UiCase& c, std::ostream* os) { *os << c.name; }

class UiFlow : public ::testing::TestWithParam<UiCase> {};

TEST_P(UiFlow, PassesEveryCheckAndLeavesRealFiles) {
  const UiCase& c = GetParam();
  Home home;
  const QString out = home.path(QStringLiteral("out"));
  const QString second = home.path(QStringLiteral("second"));
  QStringList args = c.extraArgs;
  args << QStringLiteral("--selftest-ui") << QStringLiteral("--out") << out << QStringLiteral("--out") << second;
  const Result r = runApp(args, home.env({{QStringLiteral("JV_ZIB_SOURCE"), QStringLiteral("synth")},
                                          {QStringLiteral("JV_LANG"), QString::fromLatin1(c.lang)}}));
  ASSERT_TRUE(r.finished) << r.out.toStdString() << r.err.toStdString();
  EXPECT_EQ(r.code, 0) << r.out.toStdString();

  const QStringList lines = r.lines();
  ASSERT_EQ(lines.size(), 77) << r.out.toStdString();
  int oks = 0;
  int recs = 0;
  for (int i = 0; i + 1 < lines.size(); ++i) {
    const QString& l = lines[i];
    if (l.startsWith(QLatin1String("    REC started="))) {
      ++recs;
      continue;
    }
    EXPECT_TRUE(kCheckLine.match(l).hasMatch()) << l.toStdString();
    if (l.startsWith(QLatin1String("  ok   "))) ++oks;
  }
  EXPECT_EQ(oks, 75);
  EXPECT_EQ(recs, 1);
  EXPECT_EQ(lines.back(), QStringLiteral("결과: 맥 Zib 창 흐름 통과 75 · 실패 0 (정본 75)"));
  // Labels stay Korean whatever the language.
  EXPECT_EQ(lines.front(), QStringLiteral("  ok   영역: 얼린 그림을 쥔 뒤 덮개가 뜬다"));
  // The first "--out" is the one used.
  EXPECT_FALSE(QFileInfo::exists(second));

  // Two quick saves of the 600 x 400 region, the second with its number.
  const QStringList pictures = entries(out + QStringLiteral("/Pictures"));
  ASSERT_EQ(pictures.size(), 2) << pictures.join(QLatin1Char(',')).toStdString();
  int numbered = 0;
  for (const QString& n : pictures) {
    EXPECT_TRUE(kShotName.match(n).hasMatch()) << n.toStdString();
    numbered += n.contains(QLatin1String(" (2)")) ? 1 : 0;
    const QImage img(out + QStringLiteral("/Pictures/") + n);
    EXPECT_EQ(img.size(), QSize(600, 400)) << n.toStdString();
  }
  EXPECT_EQ(numbered, 1);
  EXPECT_EQ(QImage(out + QStringLiteral("/as.jpg")).size(), QSize(600, 400));
  EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/as.webp")));

  // One MP4 of about three seconds with H.264 and AAC, one GIF.
  const QStringList movies = entries(out + QStringLiteral("/Movies"));
  ASSERT_EQ(movies.size(), 2) << movies.join(QLatin1Char(',')).toStdString();
  for (const QString& n : movies) {
    EXPECT_TRUE(kRecName.match(n).hasMatch()) << n.toStdString();
    const QJsonObject info = probe(out + QStringLiteral("/Movies/") + n);
    if (n.endsWith(QLatin1String(".mp4"))) {
      EXPECT_EQ(codecs(info), (QStringList{QStringLiteral("audio/aac"), QStringLiteral("video/h264")}));
      EXPECT_GT(duration(info), 2.6);
      EXPECT_LT(duration(info), 3.6);
      EXPECT_GE(videoFrames(info), 60);
    } else {
      EXPECT_EQ(codecs(info), QStringList{QStringLiteral("video/gif")});
      EXPECT_GE(videoFrames(info), 2);
    }
  }

  // The capture list's save-all: every capture and both recordings, each readable.
  const QStringList folder = entries(out + QStringLiteral("/folder"));
  EXPECT_EQ(folder.size(), 8) << folder.join(QLatin1Char(',')).toStdString();
  int pngs = 0;
  for (const QString& n : folder)
    if (n.endsWith(QLatin1String(".png"))) {
      ++pngs;
      EXPECT_FALSE(QImage(out + QStringLiteral("/folder/") + n).isNull()) << n.toStdString();
    }
  EXPECT_EQ(pngs, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, UiFlow,
    ::testing::Values(UiCase{"ko", "ko", {}}, UiCase{"en", "en", {}},
                      // The UI flow wins over the no-access flow.
                      UiCase{"ar", "ar", {QStringLiteral("--selftest-perm")}}, UiCase{"ja", "ja", {}},
                      UiCase{"zhtw", "zh-tw", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- start-up gate and refusals ----

struct GateCase {
  const char* name;
  QStringList args;
  QMap<QString, QString> env;
  int code;
  QString out;  // exact, when not null
};

TEST(SelfTestGate, RefusalsAndThePrecedenceOfTheReport) {
  Home home;
  const QString d = home.path(QStringLiteral("d"));
  const QMap<QString, QString> synth{{QStringLiteral("JV_ZIB_SOURCE"), QStringLiteral("synth")}};
  const GateCase cases[] = {
      {"ui without --out", {QStringLiteral("--selftest-ui")}, synth, 6, QStringLiteral("FAIL synth/out 없음\n")},
      {"ui without the synthetic source", {QStringLiteral("--selftest-ui"), QStringLiteral("--out"), d}, {}, 6,
       QStringLiteral("FAIL synth/out 없음\n")},
      {"ui with --out as the last argument", {QStringLiteral("--selftest-ui"), QStringLiteral("--out")}, synth, 6,
       QStringLiteral("FAIL synth/out 없음\n")},
      {"real without --out", {QStringLiteral("--selftest-real")}, {}, 6, QStringLiteral("")},
      {"report wins over the UI flow",
       {QStringLiteral("--selftest-i18n"), QStringLiteral("--selftest-ui"), QStringLiteral("--out"), d},
       {{QStringLiteral("JV_LANG"), QStringLiteral("ko")}},
       0,
       {}},
  };
  for (const auto& c : cases) {
    const Result r = runApp(c.args, home.env(c.env), 60000);
    ASSERT_TRUE(r.finished) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.out.toStdString();
    if (!c.out.isNull()) {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(d)) << c.name;
  }
}

// ---- the translation report in several languages ----

struct ReportCase {
  const char* lang;
  const char* k1;  // the translation of "Open System Settings"
};

TEST(SelfTestReport, SevenLinesInEachLanguageWithNothingMissing) {
  const ReportCase cases[] = {
      {"ko", "시스템 설정 열기"}, {"en", "Open System Settings"}, {"ar", nullptr}, {"ja", nullptr}, {"zh-tw", nullptr},
  };
  Home home;
  for (const auto& c : cases) {
    QProcessEnvironment env = home.env({{QStringLiteral("JV_LANG"), QString::fromLatin1(c.lang)}});
    // The report needs no display at all.
    env.remove(QStringLiteral("DISPLAY"));
    const Result r = runApp({QStringLiteral("--selftest-i18n")}, env, 30000);
    ASSERT_TRUE(r.finished) << c.lang;
    EXPECT_EQ(r.code, 0) << c.lang;
    const QStringList lines = r.lines();
    ASSERT_EQ(lines.size(), 7) << c.lang << r.out.toStdString();
    const QString head = QStringLiteral("I18N lang=") + QString::fromLatin1(c.lang);
    for (int k = 0; k < 6; ++k) {
      EXPECT_TRUE(lines[k].startsWith(head + QStringLiteral(" k=%1 v=").arg(k))) << lines[k].toStdString();
      EXPECT_GT(lines[k].size(), head.size() + 8) << lines[k].toStdString();
    }
    if (c.k1) {
      EXPECT_EQ(lines[1], head + QStringLiteral(" k=1 v=") + QString::fromUtf8(c.k1));
    }
    // Outside Korean the texts are translated, so none is the Korean key.
    if (QLatin1String(c.lang) != QLatin1String("ko")) {
      EXPECT_FALSE(lines[1].contains(QStringLiteral("시스템 설정 열기"))) << c.lang;
    }
    EXPECT_EQ(lines[6], head + QStringLiteral(" miss=0"));
  }
}

// ---- the no-access flow ----

TEST(SelfTestPerm, WithoutAccessEveryPathLeadsToTheGuide) {
  Home home;
  const Result r = runApp({QStringLiteral("--selftest-perm")},
                          home.env({{QStringLiteral("JV_ZIB_SCREEN"), QStringLiteral("deny")}}), 60000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  const QStringList lines = r.lines();
  ASSERT_EQ(lines.size(), 6) << r.out.toStdString();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(lines[i].startsWith(QLatin1String("  ok   "))) << lines[i].toStdString();
  EXPECT_EQ(lines[5], QStringLiteral("결과: 맥 Zib 창 흐름 통과 5 · 실패 0 (정본 5)"));
}

TEST(SelfTestPerm, WithAccessThePremiseAndTheGuideFail) {
  Home home;
  const Result r = runApp({QStringLiteral("--selftest-perm")}, home.env({}), 60000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 5);
  const QStringList lines = r.lines();
  ASSERT_EQ(lines.size(), 6) << r.out.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QLatin1String("  FAIL "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith(QLatin1String("  FAIL "))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith(QLatin1String("  FAIL "))) << lines[2].toStdString();
  EXPECT_TRUE(lines[4].startsWith(QLatin1String("  ok   "))) << lines[4].toStdString();
}

// ---- the documentation screenshot ----

TEST(SelfTestShot, WritesAPictureOfTheWindowInUse) {
  Home home;
  struct Case {
    const char* name;
    QString path;
    bool written;
  };
  const Case cases[] = {
      {"new file", home.path(QStringLiteral("doc.png")), true},
      {"existing file is replaced", home.path(QStringLiteral("old.png")), true},
      {"folder that does not exist", home.path(QStringLiteral("no/such/doc.png")), false},
  };
  {
    QFile old(home.path(QStringLiteral("old.png")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a picture");
  }
  for (const auto& c : cases) {
    const Result r = runApp({QStringLiteral("--shot"), c.path},
                            home.env({{QStringLiteral("JV_ZIB_SOURCE"), QStringLiteral("synth")}}), 60000);
    ASSERT_TRUE(r.finished) << c.name;
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_TRUE(r.out.isEmpty()) << c.name << r.out.toStdString();
    const QImage img(c.path);
    if (c.written) {
      ASSERT_FALSE(img.isNull()) << c.name;
      EXPECT_GE(img.width(), 600) << c.name;
      EXPECT_GE(img.height(), 400) << c.name;
      // The capture on the canvas, not an empty window.
      EXPECT_GT(distinctColours(img), 20) << c.name;
    } else {
      EXPECT_FALSE(QFileInfo::exists(c.path)) << c.name;
      EXPECT_TRUE(r.err.contains(QLatin1String("could not write"))) << c.name;
    }
  }
}

TEST(SelfTestShot, WithoutAPathTheProgramRunsOn) {
  Home home;
  QProcess p;
  p.setProcessEnvironment(home.env({}));
  p.start(QStringLiteral(ZIB_APP_PATH), {QStringLiteral("--shot")});
  ASSERT_TRUE(p.waitForStarted(10000));
  EXPECT_FALSE(p.waitForFinished(3000)) << "the program ended by itself";
  EXPECT_EQ(p.state(), QProcess::Running);
  p.terminate();
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

}  // namespace
