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

#include <algorithm>
#include <optional>
#include <ostream>

namespace {

using namespace flowtest;

const QRegularExpression kCheckLine(QStringLiteral("^  (ok   .+|FAIL .+)$"));
const QRegularExpression kShotName(QStringLiteral("^JorvaneZib_\\d{8}_\\d{6}( \\(2\\))?\\.png$"));
const QRegularExpression kRecName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.(mp4|gif)$"));

// ---- the scripted flow on the synthetic source ----

using Px = Rgb::Px;

// What the editing checks leave on the 600 x 400 region, whose ground is the red quadrant
// of the synthetic screen: the pen stroke moved 50 pixels down, the rectangle turned blue,
// the marker over "AB" and the two other text marks. Counting marks is not enough: each
// must be drawn where the flow put it.
void expectMarksDrawn(const Rgb& img) {
  ASSERT_EQ(img.w, 600);
  ASSERT_EQ(img.h, 400);
  const Px red{255, 0, 0};
  const Px penRed{229, 57, 53};
  const Px blue{30, 111, 217};
  const Px green{46, 168, 67};
  const Px palette[] = {penRed,          {245, 124, 0}, {255, 214, 0},   green,     {41, 182, 246},
                        blue,            {142, 36, 170}, {117, 117, 117}, {0, 0, 0}, {255, 255, 255}};
  // The marker lets 145/255 of what lies under it through.
  const auto marker = [](const Px& under, const Px& c) {
    return Px{(under[0] * 145 + c[0] * 110) / 255, (under[1] * 145 + c[1] * 110) / 255,
              (under[2] * 145 + c[2] * 110) / 255};
  };
  const auto count = [&](int x0, int y0, int x1, int y1, const auto& pred) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(img.at(x, y)) ? 1 : 0;
    return n;
  };

  for (const QPoint& p : {QPoint(590, 10), QPoint(590, 390), QPoint(10, 390), QPoint(560, 260)})
    EXPECT_EQ(img.at(p.x(), p.y()), red) << "untouched ground at " << p.x() << "," << p.y();

  // The stroke: one unbroken run of at least 300 pixels near row 350, none left near 300.
  int longest = 0;
  for (int y = 344; y < 358; ++y)
    for (int x = 0, run = 0; x < 600; ++x) longest = std::max(longest, run = img.at(x, y) == penRed ? run + 1 : 0);
  EXPECT_GE(longest, 300) << "pen stroke";
  EXPECT_EQ(count(0, 290, 600, 311, [&](const Px& c) { return c == penRed; }), 0) << "the stroke's old place";

  // The rectangle (300, 120)-(460, 220): its whole outline blue, its inside and every pixel
  // away from it not.
  for (int x = 300; x <= 460; ++x) {
    EXPECT_EQ(img.at(x, 120), blue) << "top edge at x " << x;
    EXPECT_EQ(img.at(x, 220), blue) << "bottom edge at x " << x;
  }
  for (int y = 120; y <= 220; ++y) {
    EXPECT_EQ(img.at(300, y), blue) << "left edge at y " << y;
    EXPECT_EQ(img.at(460, y), blue) << "right edge at y " << y;
  }
  EXPECT_EQ(img.at(380, 170), red) << "inside the rectangle";
  const auto isBlue = [&](const Px& c) { return c == blue; };
  EXPECT_EQ(count(0, 0, 600, 400, isBlue), count(290, 110, 471, 231, isBlue)) << "blue away from the rectangle";

  // The marker (302, 310)-(380, 310), 20 pixels thick: past the text, every row of the band
  // is the ground seen through one palette colour, and the ground shows above and below.
  const Px band = img.at(350, 310);
  bool known = false;
  Px pen{};
  for (const Px& c : palette)
    if (marker(red, c) == band) {
      known = true;
      pen = c;
    }
  EXPECT_TRUE(known) << "marker band " << band[0] << "," << band[1] << "," << band[2];
  for (int y = 302; y <= 318; ++y) EXPECT_EQ(img.at(350, y), band) << "marker band at y " << y;
  EXPECT_EQ(img.at(350, 296), red);
  EXPECT_EQ(img.at(350, 324), red);

  // Text marks: glyph pixels (neither ground nor marker) inside each text's box. "XYXY" lies
  // under two markers, so ground seen through two is not ink either.
  const Px twice = marker(band, pen);
  const auto isInk = [&](const Px& c) { return c != red && c != band && c != twice; };
  EXPECT_GE(count(300, 300, 340, 330, isInk), 40) << "text AB";
  EXPECT_GE(count(120, 370, 176, 398, isInk), 40) << "text XYXY";
  const auto isGreen = [&](const Px& c) {
    return c == green || c == marker(green, pen) || c == marker(marker(green, pen), pen);
  };
  EXPECT_GE(count(120, 370, 176, 398, isGreen), 10)
      << "text XYXY in green";
  // "바로" in the first palette colour at (80, 80), beside the last rectangle's corner.
  EXPECT_GE(count(80, 80, 140, 112, [&](const Px& c) { return c == penRed; }), 10) << "text 바로";
}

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
  for (const QString& n : pictures) {
    SCOPED_TRACE(n.toStdString());
    expectMarksDrawn(decodeRgb(out + QStringLiteral("/Pictures/") + n));
  }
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
      // An empty folder name is no folder: taken as one, it meant the file-system root.
      {"ui with an empty --out", {QStringLiteral("--selftest-ui"), QStringLiteral("--out"), QString()}, synth, 6,
       QStringLiteral("FAIL synth/out 없음\n")},
      {"real with an empty --out", {QStringLiteral("--selftest-real"), QStringLiteral("--out"), QString()}, {}, 6,
       QStringLiteral("")},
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
