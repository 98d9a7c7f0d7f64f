// First frames of real files written by ffmpeg, judged against ffmpeg's own decoding.
#include <JVZibBridge.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Returns false when ffmpeg can't be started, takes longer than two minutes or exits with an
// error. An error exit also records ffmpeg's own message, and callers assert on the result so that
// they don't go on to judge a missing file.
bool ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  if (!p.waitForFinished(120000)) return false;
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.exitCode() == 0;
}

// Red above, blue below: the two halves tell which way up a picture is.
QString halves(int w, int h) {
  // halves(640, 480) asks for a red 640x480 picture with a blue box 240 high starting at y=240.
  // Each arg() fills in every use of its marker, so %1 and %3 can appear twice.
  return QString("color=red:s=%1x%2,drawbox=y=%3:w=%1:h=%3:color=blue:t=fill").arg(w).arg(h).arg(h / 2);
}

// The limits are loose because yuv420p video and GIF palettes don't give back pure red and blue
// exactly.
bool reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 90; }
bool bluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 90; }

class VideoFrameTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, which is removed along with the files in it when the fixture
  // goes.
  QTemporaryDir dir;
};

TEST_F(VideoFrameTest, FitsTheFirstPictureIntoTheBoxWithoutEnlargingIt) {
  struct Case {
    const char* name;
    int w, h;
    QStringList codec;
    QSize want;
  };
  const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
  // One factor serves both sides, the smaller of the two ratios and at most 1. For 1280x360 in a
  // 320x240 box that is 320/1280 = 1/4, giving 320x90; for 240x960 it is 240/960 = 1/4, giving
  // 60x240. The 160x120 picture already fits and keeps its size.
  const Case cases[] = {
      {"big.mp4", 640, 480, h264, {320, 240}},
      {"small.mp4", 160, 120, h264, {160, 120}},
      {"wide.mp4", 1280, 360, h264, {320, 90}},
      {"tall.mp4", 240, 960, h264, {60, 240}},
      {"anim.gif", 400, 300, {}, {320, 240}},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    ASSERT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", halves(c.w, c.h), "-frames:v", "5"} + c.codec + QStringList{path}));
    const QImage img = JVZibBridge::firstVideoFrame(path, QSize(320, 240));
    ASSERT_FALSE(img.isNull()) << c.name;
    EXPECT_EQ(img.size(), c.want) << c.name;
    // The probes sit at a quarter and three quarters of the height, well away from the middle,
    // where scaling and compression blend the two colours.
    EXPECT_TRUE(reddish(img.pixel(img.width() / 2, img.height() / 4))) << c.name;
    EXPECT_TRUE(bluish(img.pixel(img.width() / 2, img.height() * 3 / 4))) << c.name;
  }
}

TEST_F(VideoFrameTest, TurnsThePictureAsTheFileAsksLikeFfmpegDoes) {
  for (int deg : {90, 180, 270}) {
    const QString plain = dir.filePath(QString("plain%1.mp4").arg(deg));
    const QString turned = dir.filePath(QString("turned%1.mov").arg(deg));
    const QString judge = dir.filePath(QString("judge%1.png").arg(deg));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", halves(320, 240), "-frames:v", "3", "-c:v", "libx264", "-pix_fmt",
                        "yuv420p", plain}));
    // The stream is copied and not encoded again, so the stored picture stays the same and the
    // file just gains the rotation it asks for.
    ASSERT_TRUE(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", QString("rotate=%1").arg(deg), turned}));
    ASSERT_TRUE(ffmpeg({"-i", turned, "-frames:v", "1", judge}));  // ffmpeg turns it upright itself
    const QImage want(judge);
    ASSERT_FALSE(want.isNull());
    // The box is larger than the 320x240 picture whichever way it is turned, so no scaling gets in
    // the way of comparing sizes.
    const QImage got = JVZibBridge::firstVideoFrame(turned, QSize(640, 640));
    // Has to stop the test on a mismatch: the probes are placed by the size of `got` and then read
    // from `want` too.
    ASSERT_EQ(got.size(), want.size()) << deg;
    // Compare the colour at the middle of each edge.
    const QPoint probes[] = {{got.width() / 2, 8}, {got.width() / 2, got.height() - 9}, {8, got.height() / 2},
                             {got.width() - 9, got.height() / 2}};
    // The top and bottom probes tell an upright picture from one turned by 180 degrees. After a
    // quarter turn the colours lie left and right, and the side probes tell 90 from 270.
    for (QPoint pt : probes) {
      EXPECT_EQ(reddish(got.pixel(pt)), reddish(want.pixel(pt))) << deg << " at " << pt.x() << "," << pt.y();
      EXPECT_EQ(bluish(got.pixel(pt)), bluish(want.pixel(pt))) << deg << " at " << pt.x() << "," << pt.y();
    }
  }
}

TEST_F(VideoFrameTest, NoPictureFromFilesWithoutAVideo) {
  const QString sound = dir.filePath("sound.m4a");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440", "-t", "1", "-c:a", "aac", sound}));
  const QString junk = dir.filePath("junk.mp4");
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, '\x17'));
  f.close();
  const QString empty = dir.filePath("empty.mp4");
  QFile e(empty);
  ASSERT_TRUE(e.open(QIODevice::WriteOnly));
  e.close();
  // Four ways to have no picture: sound alone, bytes that form no video file, an empty file and a
  // path where nothing exists.
  for (const QString& p : {sound, junk, empty, dir.filePath("missing.mp4")})
    EXPECT_TRUE(JVZibBridge::firstVideoFrame(p, QSize(320, 240)).isNull()) << p.toStdString();
  // A box without room gives nothing either.
  const QString ok = dir.filePath("ok.mp4");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", halves(64, 48), "-frames:v", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", ok}));
  // The same file gives a picture when the box has room, so the null that follows comes from the
  // zero width and not from the file.
  EXPECT_FALSE(JVZibBridge::firstVideoFrame(ok, QSize(320, 240)).isNull());
  EXPECT_TRUE(JVZibBridge::firstVideoFrame(ok, QSize(0, 240)).isNull());
}

}  // namespace
