// The real-screen flow: the program captures and records the real test screen, with a
// colourful window of another process (this test's) and a tone on the left channel only.
#include "flow_support.h"

#include <support/private_screen.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdint>

namespace {

using namespace flowtest;

// A colourful window of another process than the program: this test's own. Its gradient
// moves about ten times a second, more slowly than the recording's frame rate, as most
// screens change.
class Pattern : public QWidget {
 public:
  Pattern() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      step_ = (step_ + 1) % 20;
      update();
    });
    timer_.start(100);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double shift = width() * step_ / 20.0;
    QLinearGradient g(shift, 0, shift + width(), height());
    g.setSpread(QGradient::RepeatSpread);
    g.setColorAt(0, Qt::red);
    g.setColorAt(0.5, Qt::green);
    g.setColorAt(1, Qt::blue);
    p.fillRect(rect(), g);
  }

 private:
  QTimer timer_;
  int step_ = 0;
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
  // One frame per tick at 30 per second, though the window changed only ten times a second.
  EXPECT_NEAR(videoFrames(info), 30 * videoDuration(info), 1.0);
}

// On screens whose points are not whole numbers of pixels, the display image and the region
// are compared with the display's own pixels. Only those two checks are read: these screens
// show no other program's window and play no sound.
TEST(SelfTestReal, TheDisplayAndRegionChecksHoldAtFractionalScales) {
  const struct {
    int w, h;
    const char* scale;
  } rows[] = {{1024, 768, "1.5"}, {1366, 768, "1.25"}, {1366, 768, "1.5"}, {2560, 1440, "1.5"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.scale);
    zibtest::PrivateScreen screen(r.w, r.h);
    ASSERT_TRUE(screen.ok()) << "no private X server";
    Home home;
    const QString out = home.path(QStringLiteral("real"));
    const Result res = runApp({QStringLiteral("--selftest-real"), QStringLiteral("--out"), out},
                              home.env({{QStringLiteral("DISPLAY"), screen.display()},
                                        {QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r.scale)}}),
                              120000);
    ASSERT_TRUE(res.finished) << res.err.toStdString();
    const QStringList lines = res.lines();
    ASSERT_GE(lines.size(), 7) << res.out.toStdString();
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("  ok   "))) << lines[3].toStdString();
    EXPECT_TRUE(lines[6].startsWith(QLatin1String("  ok   "))) << lines[6].toStdString();
    const QImage display(out + QStringLiteral("/real-display.png"));
    EXPECT_EQ(display.size(), QSize(r.w, r.h));
  }
}

}  // namespace
