// The program run with each self-test flow as its own process on the test screen: exit
// code and output lines, then the files it left, read back with outside tools (ffprobe and
// an image decoder) rather than with the program's own probe.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

struct Result {
  int code = -1;
  bool finished = false;
  QString out;
  QString err;
  QStringList lines() const {
    QStringList l = out.split(QLatin1Char('\n'));
    if (!l.isEmpty() && l.back().isEmpty()) l.pop_back();
    return l;
  }
};

// A fresh home for each run, so no remembered setting of an earlier run changes this one.
class Home {
 public:
  QProcessEnvironment env(const QMap<QString, QString>& extra) const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), dir_.path());
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral(".config")));
    e.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral(".local/share")));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral(".cache")));
    e.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral(".local/state")));
    e.insert(QStringLiteral("JV_NOUPDATE"), QStringLiteral("1"));
    for (const char* v : {"JV_ZIB_SOURCE", "JV_ZIB_SCREEN", "JV_LANG", "JV_ZIB_MIC"}) e.remove(QString::fromLatin1(v));
    for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
    return e;
  }
  QString path(const QString& name) const { return dir_.filePath(name); }

 private:
  QTemporaryDir dir_;
};

// Runs the program and lets this process's own event loop turn meanwhile (the pattern
// window of the real-screen flow must keep painting).
Result runApp(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 120000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZIB_APP_PATH), args);
  Result r;
  if (!p.waitForStarted(10000)) return r;
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  if (p.state() != QProcess::NotRunning) loop.exec();
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
  } else {
    r.finished = p.exitStatus() == QProcess::NormalExit;
    r.code = p.exitCode();
  }
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

QJsonObject probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                      QStringLiteral("-show_streams"), QStringLiteral("-show_format"),
                                      QStringLiteral("-of"), QStringLiteral("json"), path});
  p.waitForFinished(60000);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QStringList codecs(const QJsonObject& info) {
  QStringList l;
  for (const auto& s : info.value(QStringLiteral("streams")).toArray())
    l << s.toObject().value(QStringLiteral("codec_type")).toString() + QLatin1Char('/') +
             s.toObject().value(QStringLiteral("codec_name")).toString();
  l.sort();
  return l;
}

double duration(const QJsonObject& info) {
  return info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
}

int videoFrames(const QJsonObject& info) {
  for (const auto& s : info.value(QStringLiteral("streams")).toArray())
    if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
      return s.toObject().value(QStringLiteral("nb_read_frames")).toString().toInt();
  return 0;
}

int distinctColours(const QImage& img) {
  QSet<QRgb> set;
  const QImage i = img.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < i.height(); y += 3)
    for (int x = 0; x < i.width(); x += 3) set.insert(i.pixel(x, y));
  return static_cast<int>(set.size());
}

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

const QRegularExpression kCheckLine(QStringLiteral("^  (ok   .+|FAIL .+)$"));
const QRegularExpression kShotName(QStringLiteral("^JorvaneZib_\\d{8}_\\d{6}( \\(2\\))?\\.png$"));
const QRegularExpression kRecName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.(mp4|gif)$"));

// ---- the scripted flow on the synthetic source ----

struct UiCase {
  const char* name;
  const char* lang;
  QStringList extraArgs;  // before "--out"
};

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

// ---- the real-screen flow ----

// A colourful window of another process than the program: this test's own.
class Pattern : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, Qt::red);
    g.setColorAt(0.5, Qt::green);
    g.setColorAt(1, Qt::blue);
    p.fillRect(rect(), g);
  }
};

// A tone on the left channel only, as a WAV file.
void writeLeftTone(const QString& path, int seconds) {
  const int rate = 48000;
  const int n = rate * seconds;
  QByteArray data;
  data.reserve(n * 4);
  for (int i = 0; i < n; ++i) {
    const auto l = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * i / rate)));
    const int16_t r = 0;
    data.append(reinterpret_cast<const char*>(&l), 2);
    data.append(reinterpret_cast<const char*>(&r), 2);
  }
  QByteArray h;
  auto u32 = [&h](uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&h](uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  h.append("RIFF");
  u32(36 + static_cast<uint32_t>(data.size()));
  h.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  h.append("data");
  u32(static_cast<uint32_t>(data.size()));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(h + data);
}

TEST(SelfTestReal, CapturesAndRecordsTheRealScreenAndSound) {
  Home home;
  Pattern win;
  win.setWindowTitle(QStringLiteral("pattern"));
  win.setGeometry(300, 200, 640, 480);
  win.show();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  const QString tone = home.path(QStringLiteral("tone.wav"));
  writeLeftTone(tone, 40);
  QProcess player;
  player.start(QStringLiteral("paplay"), {tone});
  ASSERT_TRUE(player.waitForStarted(5000));

  const QString out = home.path(QStringLiteral("real"));
  const Result r = runApp({QStringLiteral("--selftest-real"), QStringLiteral("--out"), out}, home.env({}), 120000);
  player.kill();
  player.waitForFinished(5000);
  ASSERT_TRUE(r.finished) << r.err.toStdString();
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  const QStringList lines = r.lines();
  EXPECT_EQ(lines.size(), 12) << r.out.toStdString();
  for (const QString& l : lines) EXPECT_TRUE(l.startsWith(QLatin1String("  ok   "))) << l.toStdString();

  // The report: every check with its measurement, the probe and level lines, the closing line.
  QFile rep(out + QStringLiteral("/real.txt"));
  ASSERT_TRUE(rep.open(QIODevice::ReadOnly));
  const QStringList report = QString::fromUtf8(rep.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(report.size(), 15);
  EXPECT_TRUE(report[8].startsWith(QLatin1String("    REC started=1"))) << report[8].toStdString();
  EXPECT_TRUE(report[11].startsWith(QLatin1String("    RMS L="))) << report[11].toStdString();
  EXPECT_EQ(report.back(), QStringLiteral("결과: 맥 Zib 실제 화면 통과 12 · 실패 0 (정본 12)"));

  // The pictures hold real screen content; the window picture shows the pattern.
  const QImage display(out + QStringLiteral("/real-display.png"));
  ASSERT_FALSE(display.isNull());
  EXPECT_GT(distinctColours(display), 50);
  const QImage window(out + QStringLiteral("/real-window.png"));
  ASSERT_FALSE(window.isNull());
  EXPECT_GT(distinctColours(window), 50);

  const QJsonObject info = probe(out + QStringLiteral("/real.mp4"));
  EXPECT_EQ(codecs(info), (QStringList{QStringLiteral("audio/aac"), QStringLiteral("video/h264")}));
  EXPECT_GT(duration(info), 4.4);
  EXPECT_GE(videoFrames(info), 120);
}

}  // namespace
