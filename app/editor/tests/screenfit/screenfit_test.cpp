// The main window opens within the screen: the program started on small screens at
// fractional scales, with and without a remembered size larger than the screen, its window
// and the window manager's frame read back from the X server.
#include <support/private_screen.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <optional>

namespace {

using zibtest::PrivateScreen;

// Runs an X client tool on the screen; its output, empty when it failed.
QString run(const PrivateScreen& screen, const QString& tool, const QStringList& args) {
  QProcess p;
  p.setProcessEnvironment(screen.env());
  p.start(tool, args);
  if (!p.waitForFinished(5000) || p.exitCode() != 0) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The visible main window of the program, 0 while there is none.
unsigned long mainWindow(const PrivateScreen& screen) {
  const QString out = run(screen, QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                           QStringLiteral("^Jorvane Zib$")});
  return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed().toULong();
}

// The window's client rectangle on the screen, in pixels.
std::optional<QRect> clientRect(const PrivateScreen& screen, unsigned long w) {
  const QString out = run(screen, QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w)});
  auto num = [&](const char* label) -> std::optional<int> {
    const QRegularExpressionMatch m =
        QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt();
  };
  const auto x = num("Absolute upper-left X"), y = num("Absolute upper-left Y"), cw = num("Width"), ch = num("Height");
  if (!x || !y || !cw || !ch) return std::nullopt;
  return QRect(*x, *y, *cw, *ch);
}

struct Placed {
  QRect client;
  QRect frame;
  QRect area;
};

// Where the window and its frame are once the window manager has framed it, and the work
// area: read until the frame lies in the area or three seconds have passed.
std::optional<Placed> placed(const PrivateScreen& screen, unsigned long w) {
  std::optional<Placed> last;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 3000) {
    const QList<long long> ext = screen.property(w, QStringLiteral("_NET_FRAME_EXTENTS"));
    const QList<long long> area = screen.rootProperty(QStringLiteral("_NET_WORKAREA"));
    const std::optional<QRect> client = clientRect(screen, w);
    if (ext.size() == 4 && area.size() >= 4 && client) {
      Placed p{*client,
               client->adjusted(-int(ext[0]), -int(ext[2]), int(ext[1]), int(ext[3])),
               QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]))};
      last = p;
      if (p.area.contains(p.frame) && t.elapsed() > 500) return last;
    }
    QThread::msleep(100);
  }
  return last;
}

TEST(ScreenFit, TheMainWindowAndItsFrameLieOnTheScreen) {
  const struct {
    int w, h;
    const char* scale;
    QSize saved;  // remembered from an earlier run; empty for none
  } rows[] = {
      {1366, 768, "1.25", {}},
      {1366, 768, "1.5", {}},
      {1024, 768, "1", {}},
      {1024, 768, "1.5", {}},
      {2560, 1440, "1.5", {}},
      {1024, 768, "1", QSize(1800, 1200)},
      {1366, 768, "1.25", QSize(1500, 900)},
      {1920, 1080, "1", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.scale << " saved " << r.saved.width() << "x"
                                    << r.saved.height());
    PrivateScreen screen(r.w, r.h);
    ASSERT_TRUE(screen.ok()) << "no private X server";
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral(".config"));
    if (r.saved.isValid()) {
      ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Jorvane")));
      QFile f(config + QStringLiteral("/Jorvane/Jorvane.conf"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QStringLiteral("[General]\nJorvaneZibMain=@Size(%1 %2)\n").arg(r.saved.width()).arg(r.saved.height()).toUtf8());
    }
    QProcessEnvironment env = screen.env();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r.scale));
    env.insert(QStringLiteral("JV_NOUPDATE"), QStringLiteral("1"));
    env.insert(QStringLiteral("JV_ZIB_NOHOTKEY"), QStringLiteral("1"));
    env.insert(QStringLiteral("JV_LANG"), QStringLiteral("ko"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(QStringLiteral(ZIB_APP_PATH), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    unsigned long w = 0;
    QElapsedTimer t;
    t.start();
    while (!w && t.elapsed() < 15000) {
      w = mainWindow(screen);
      if (!w) QThread::msleep(100);
    }
    ASSERT_NE(w, 0u) << "the main window did not come up";
    const std::optional<Placed> p = placed(screen, w);
    app.kill();
    app.waitForFinished(5000);
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->area.contains(p->frame)) << "frame " << p->frame.x() << "," << p->frame.y() << " "
                                             << p->frame.width() << "x" << p->frame.height() << " on "
                                             << p->area.width() << "x" << p->area.height();
    // As large as it would be, or as the screen leaves room for (less what an estimate of the
    // frame before the window manager framed it may have kept free).
    const double scale = QString::fromLatin1(r.scale).toDouble();
    const QSize wanted = r.saved.isValid() ? r.saved : QSize(1040, 680);
    const int roomW = p->area.width() - (p->frame.width() - p->client.width());
    const int roomH = p->area.height() - (p->frame.height() - p->client.height());
    EXPECT_GE(p->client.width(), std::min<int>(std::lround(wanted.width() * scale), roomW) - 12);
    EXPECT_GE(p->client.height(), std::min<int>(std::lround(wanted.height() * scale), roomH) - 12);
  }
}

}  // namespace
