// The recorder object of the window code, on the synthetic source.
#include "rec_test_util.h"

#include <JVZibImage.h>
#include <JVZibRecorder.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

// Drives the recorder object through whole recordings of the synthetic source and checks what it
// reports at each step. The first test takes one MP4 through start, a refused second start, a
// shot, a pause, and a stop straight from the paused state, then reads the file back through the
// probe line. The 320 x 180 area at scale 2 is why both shot and file must measure 640 x 360. The
// second test makes the stop itself fail and expects one error text in both the stop's result and
// the statistics.
TEST(JVZibRecorderTest, StartStopShotAndProbe) {
  const QString path = QString::fromStdString(rectest::TempDir()) + "/b.mp4";
  JVZibRecorder rec;
  EXPECT_EQ(rec.latestShot(), nullptr);
  QString err;
  ASSERT_TRUE(rec.startDisplay(1, QRectF(100, 50, 320, 180), 0, 30, 1, true, false, false, false, false, false,
                               path, &err))
      << err.toStdString();
  EXPECT_TRUE(rec.running());
  QString err2;
  EXPECT_FALSE(rec.startDisplay(1, QRectF(), 0, 30, 1, true, false, false, false, false, false, path + ".2",
                                &err2));
  EXPECT_EQ(err2, "running");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto shot = rec.latestShot();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width(), 640);
  EXPECT_EQ(shot->height(), 360);
  EXPECT_DOUBLE_EQ(shot->scale(), 2.0);  // the recording's own scale
  rec.pause();
  EXPECT_TRUE(rec.paused());
  ASSERT_TRUE(rec.stop(&err)) << err.toStdString();
  EXPECT_FALSE(rec.running());
  EXPECT_FALSE(rec.paused());
  EXPECT_FALSE(rec.micDenied());
  const QString line = rec.probeLine(path, true, true);
  EXPECT_TRUE(line.startsWith("REC started=1 stopped=1 probed=1 ")) << line.toStdString();
  EXPECT_TRUE(line.contains(" w=640 h=360 h264=1 aac=0 ")) << line.toStdString();
  EXPECT_TRUE(line.endsWith(" how=synth audio= err=- path=" + path)) << line.toStdString();
  EXPECT_FALSE(rec.stop(&err));
  EXPECT_EQ(err, "not running");
}

TEST(JVZibRecorderTest, FailedStopTextFromStatistics) {
  JVZibRecorder rec;
  QString err;
  // The GIF's bytes reach the file at the stop, past a file-size limit below them.
  const QString path = QString::fromStdString(rectest::TempDir() + "/limited.gif");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit drops; the hard limit keeps its value, so the process may raise the soft
  // one again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool started =
      rec.startDisplay(1, QRectF(0, 0, 30, 20), 0, 10, 1, false, false, false, true, false, false, path, &err);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const bool stopped = rec.stop(&err);
  // The limit holds for the whole process, so it goes back before the first assertion that can
  // leave the test.
  setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(started) << err.toStdString();
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(err.contains(path)) << err.toStdString();
  EXPECT_EQ(rec.lastStats().err, err.toStdString());
}
