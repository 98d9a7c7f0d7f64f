// Recordings that end abruptly, each on a private X server of the test's own: the X
// server killed, a full disk, a file-size limit, the sound server gone, and an output
// that stops taking data. What was captured up to the end must be in a file that plays.
#include "private_x.h"
#include "rec_test_util.h"
#include "sound_server.h"

#include <JVZibRecorder.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using rectest::FirstDisplay;
using rectest::MsSince;
using Server = zibtest::PrivateXvfb;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until `done` holds, at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto t0 = std::chrono::steady_clock::now();
  while (!done()) {
    if (MsSince(t0) > ms) return false;
    SleepMs(20);
  }
  return true;
}

// In a child process: a toolkit application on `display` records it until the server,
// killed after 2.5 s, takes the program with it.
[[noreturn]] void RecordUntilTheServerIsKilled(const std::string& display, uint32_t mon, const std::string& path,
                                               int xpid) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "abrupt";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  auto* rec = new JVZibRecorder;  // left to the exit, as a window's recorder would be
  QString err;
  if (!rec->startDisplay(mon, QRectF(), 0, 10, 1, false, false, false, false, false, false,
                         QString::fromStdString(path), &err)) {
    std::fprintf(stderr, "start: %s\n", err.toStdString().c_str());
    std::_Exit(3);
  }
  QTimer::singleShot(2500, [xpid] { kill(xpid, SIGKILL); });
  QGuiApplication::exec();
  std::_Exit(4);
}

// A way for a recording's writes to fail: `set` answers the folder to record into, `undo`
// takes it back.
struct Cut {
  const char* name;
  const char* text;  // the system's words for the failed write
  std::function<std::string()> set;
  std::function<void()> undo;
};

// A tmpfs of `size` mounted at `disk` (filled up first when `filled`).
Cut FullDisk(std::string& disk, const char* size, bool filled) {
  return {"full disk", "No space left on device",
          [&disk, size, filled] {
            disk = rectest::TempDir() + "/disk";
            mkdir(disk.c_str(), 0700);
            if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size) != 0) return std::string();
            if (filled) rectest::Run("dd if=/dev/zero of='" + disk + "/filler' bs=4k 2>/dev/null");
            return disk;
          },
          [&disk] { umount2(disk.c_str(), MNT_DETACH); }};
}

// A file-size limit of `bytes` for the test process; `before` is the limit to go back to.
Cut SizeLimit(const rlimit& before, rlim_t bytes) {
  return {"file-size limit", "File too large",
          [before, bytes] {
            rlimit small = before;
            small.rlim_cur = bytes;
            return setrlimit(RLIMIT_FSIZE, &small) == 0 ? rectest::TempDir() : std::string();
          },
          [before] { setrlimit(RLIMIT_FSIZE, &before); }};
}

// A private 320 x 240 X server for each test, recorded by the recorder as DISPLAY.
class AbruptEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.Display().empty());
    setenv("DISPLAY", x.Display().c_str(), 1);
    mon = FirstDisplay(x.Display());
    ASSERT_NE(mon, 0u);
  }
  Server x{"-screen 0 320x240x24"};
  uint32_t mon = 0;
};

}  // namespace

// The toolkit ends the program when its X connection breaks (the X server stopped, a
// log-out): the recording running then is finished before the process is gone, and holds
// what was recorded up to the break.
TEST_F(AbruptEnd, XServerGoneFinishesTheFileBeforeTheProgramEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string path = rectest::TempDir() + "/x.mp4";
  EXPECT_EXIT(RecordUntilTheServerIsKilled(x.Display(), mon, path, x.Pid()), ::testing::ExitedWithCode(1),
              "X11 connection broke");
  const double d = rectest::FfprobeDuration(path);
  EXPECT_GT(d, 1.7) << "what was recorded before the break is in the file";
  EXPECT_LT(d, 3.5);
  EXPECT_NEAR(rectest::GstDuration(path), d, 0.5) << "the length a player reads";
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.count("codec_name") ? v.at("codec_name") : "", "h264");
}

// A write that fails mid-recording ends it at once: its length stands still from the
// failure, Stop reports the error, and the file plays up to about the last second.
TEST_F(AbruptEnd, WriteFailureFreezesTheLengthAndKeepsWhatWasWritten) {
  rectest::NoisePainter noise(x.Display());  // about 125 kB of video a second

  std::string disk;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const Cut cuts[] = {FullDisk(disk, "size=320k", false), SizeLimit(before, 320 * 1024)};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string dir = cut.set();
    ASSERT_FALSE(dir.empty()) << std::strerror(errno);
    const std::string path = dir + "/w.mp4";
    zibmac::Recorder r;
    std::string err;
    auto spec = rectest::Mp4Of(mon, path);
    spec.fps = 30;  // what the encoder still holds at the failure is a fraction of a second
    ASSERT_TRUE(r.Start(spec, err)) << err;
    const bool failed = WaitFor([&] { return r.Failed(); }, 15000);
    const int64_t frozen = r.ElapsedMs();
    SleepMs(1000);
    const int64_t later = r.ElapsedMs();
    const bool stopped = r.Stop(err);
    const zibmac::RecStats st = r.Stats();
    const double d = rectest::FfprobeDuration(path);
    const std::string line = zibmac::ProbeRecLine(path, st, true, stopped);
    const double read = rectest::GstDuration(path);
    cut.undo();
    ASSERT_TRUE(failed) << "the write never failed";
    EXPECT_EQ(later, frozen) << "the recorded length stands still from the failure";
    EXPECT_GT(frozen, 1000);
    EXPECT_FALSE(stopped);
    EXPECT_NE(err.find(cut.text), std::string::npos) << err;
    EXPECT_EQ(st.err, err);
    EXPECT_GT(d, 0.8) << line;
    EXPECT_NEAR(d, frozen / 1000.0, 1.5) << line;
    EXPECT_NEAR(read, d, 0.5) << "the length a player reads";
    EXPECT_EQ(rectest::Field(line, "h264"), "1") << line;
    EXPECT_GT(std::atoi(rectest::Field(line, "frames").c_str()), 24) << line;
  }
}

// The pictures' length of a file as far as it is written, in seconds (0 before any).
double PicturesIn(const std::string& path) {
  const auto v = rectest::FfprobeStream(path, "v");
  return v.count("duration") ? std::atof(v.at("duration").c_str()) : 0;
}

// How much of a recording is on the disk when it is killed, in seconds.
constexpr double kOnDiskS = 2.5;

// In a child process: a recording of `display` with sound, killed outright as soon as its
// file holds kOnDiskS of pictures. When the file already holds depends on the encoder's
// delay and the machine's load, not on the recording's clock. Exit status 5 when it never
// does within 30 s.
[[noreturn]] void RecordUntilKilled(const std::string& display, uint32_t mon, const std::string& path) {
  setenv("DISPLAY", display.c_str(), 1);
  zibmac::Recorder r;
  auto spec = rectest::Mp4Of(mon, path);
  spec.fps = 30;
  spec.sysAudio = true;
  std::string err;
  if (!r.Start(spec, err)) {
    std::fprintf(stderr, "start: %s\n", err.c_str());
    std::_Exit(3);
  }
  if (!WaitFor([&] { return PicturesIn(path) >= kOnDiskS; }, 30000)) {
    std::fprintf(stderr, "the file never held %.1f s: %.2f s\n", kOnDiskS, PicturesIn(path));
    std::_Exit(5);
  }
  kill(getpid(), SIGKILL);
  std::_Exit(4);
}

// A recording killed outright (nothing of the program runs any more, no chance to finish
// the file): what had reached the disk before the kill plays after it, and every player
// reads that length.
TEST_F(AbruptEnd, KilledOutrightTheFileSaysHowLongItPlays) {
  GTEST_FLAG_SET(death_test_style, "fast");
  rectest::SoundServer pulse;
  ASSERT_GT(pulse.pid, 0) << "the test's sound server did not start";
  const std::string path = rectest::TempDir() + "/k.mp4";
  EXPECT_EXIT(RecordUntilKilled(x.Display(), mon, path), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_GE(PicturesIn(path), kOnDiskS) << "the pictures on the disk at the kill play";
  const double plays = rectest::FfprobeDuration(path);
  EXPECT_NEAR(rectest::GstDuration(path), plays, 0.5) << "the length a player reads";
  const auto a = rectest::FfprobeStream(path, "a");
  EXPECT_EQ(a.count("codec_name") ? a.at("codec_name") : "", "aac");
}

// A recording whose very first writes fail (the disk full from the start, a file-size
// limit smaller than the file's first piece) ends at once and leaves no file: nothing that
// does not play is left in the folder as if it were a recording.
TEST_F(AbruptEnd, AFileThatNeverGotItsPicturesIsNotLeftBehind) {
  rectest::NoisePainter noise(x.Display());
  std::string disk;
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const Cut cuts[] = {FullDisk(disk, "size=64k", true), SizeLimit(before, 512)};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string dir = cut.set();
    ASSERT_FALSE(dir.empty()) << std::strerror(errno);
    const std::string path = dir + "/never.mp4";
    zibmac::Recorder r;
    std::string err;
    const bool started = r.Start(rectest::Mp4Of(mon, path), err);
    const bool failed = started && WaitFor([&] { return r.Failed(); }, 15000);
    const bool stopped = started && r.Stop(err);
    struct stat st {};
    const bool left = ::stat(path.c_str(), &st) == 0;
    cut.undo();
    EXPECT_TRUE(!started || failed) << "the writes never failed";
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(left) << path << " is left with " << st.st_size << " bytes";
  }
}

// Losing the sound server silences the rest of the recording and ends nothing: the video
// and the sound track both run to the stop.
TEST_F(AbruptEnd, SoundServerGoneLeavesTheRecordingRunningInSilence) {
  rectest::SoundServer pulse;
  ASSERT_GT(pulse.pid, 0) << "the test's sound server did not start";
  const std::string path = rectest::TempDir() + "/s.mp4";
  zibmac::Recorder r;
  auto spec = rectest::Mp4Of(mon, path);
  spec.sysAudio = true;
  std::string err;
  ASSERT_TRUE(r.Start(spec, err)) << err;
  SleepMs(1500);
  EXPECT_FALSE(r.Stats().soundLost);
  kill(pulse.pid, SIGKILL);
  pulse.pid = 0;
  EXPECT_TRUE(WaitFor([&] { return r.Stats().soundLost; }, 3000)) << "the loss is told";
  SleepMs(2500);
  EXPECT_TRUE(r.Running());
  EXPECT_FALSE(r.Failed());
  const int64_t elapsed = r.ElapsedMs();
  EXPECT_GT(elapsed, 3900) << "the clock runs on";
  ASSERT_TRUE(r.Stop(err)) << err;
  const zibmac::RecStats st = r.Stats();
  EXPECT_TRUE(st.soundLost);
  EXPECT_EQ(st.err, "");
  const std::string line = zibmac::ProbeRecLine(path, st, true, true);
  EXPECT_NEAR(std::atof(rectest::Field(line, "dur").c_str()), r.ElapsedMs() / 1000.0, 0.1) << line;
  EXPECT_NEAR(std::atof(rectest::Field(line, "audioSec").c_str()), r.ElapsedMs() / 1000.0, 0.15) << line;
  EXPECT_EQ(rectest::Field(line, "aac"), "1") << line;
}

// An output that stops taking data (here a file system frozen under the recording, as a
// stalled network disk would be) holds the stop for 30 seconds at most: then it answers
// the could-not-write failure, and the recorder starts again once the file's last bytes
// have gone out.
TEST_F(AbruptEnd, StopGivesUpOnAStalledOutputAfterThirtySeconds) {
  rectest::NoisePainter noise(x.Display());
  const std::string dir = rectest::TempDir();
  // A small file system of its own, frozen at will; thawed and let go whatever happens.
  struct Disk {
    std::string image, mount;
    bool mounted = false;
    ~Disk() {
      if (!mounted) return;
      rectest::Run("fsfreeze --unfreeze '" + mount + "' 2>/dev/null");
      umount2(mount.c_str(), MNT_DETACH);
    }
  } disk{dir + "/disk.img", dir + "/disk"};
  mkdir(disk.mount.c_str(), 0700);
  rectest::Run("truncate -s 16M '" + disk.image + "' && mkfs.ext4 -q '" + disk.image + "' && mount -o loop '" +
               disk.image + "' '" + disk.mount + "' && echo ok");
  disk.mounted = rectest::Run("findmnt -n '" + disk.mount + "' >/dev/null && echo ok").find("ok") != std::string::npos;
  ASSERT_TRUE(disk.mounted) << "no loop file system (mkfs.ext4, losetup)";
  const std::string path = disk.mount + "/stalled.gif";
  zibmac::Recorder r;
  auto spec = rectest::Mp4Of(mon, path);
  spec.gif = true;
  std::string err;
  ASSERT_TRUE(r.Start(spec, err)) << err;
  SleepMs(2000);
  ASSERT_NE(rectest::Run("fsfreeze --freeze '" + disk.mount + "' && echo ok").find("ok"), std::string::npos);
  const auto t0 = std::chrono::steady_clock::now();
  const bool stopped = r.Stop(err);
  const int64_t ms = MsSince(t0);
  EXPECT_FALSE(stopped);
  EXPECT_NE(err.find(path), std::string::npos) << "the could-not-write sentence names the file: " << err;
  EXPECT_GE(ms, 29000) << "the stop waited for the output";
  EXPECT_LT(ms, 45000) << "and then gave up";
  EXPECT_FALSE(r.Running());
  std::string again;
  EXPECT_FALSE(r.Start(rectest::Mp4Of(mon, dir + "/next.mp4"), again)) << "the last file is still being written";
  EXPECT_EQ(again, "running");

  // The disk comes back: the rest goes out and the recorder is free again.
  rectest::Run("fsfreeze --unfreeze '" + disk.mount + "'");
  bool free = false;
  for (int i = 0; i < 600 && !free; ++i) {
    free = r.Start(rectest::Mp4Of(mon, dir + "/next.mp4"), again);
    if (!free) {
      ASSERT_EQ(again, "running");
      SleepMs(100);
    }
  }
  ASSERT_TRUE(free) << "the file was never finished";
  SleepMs(1000);
  EXPECT_TRUE(r.Stop(again)) << again;
  EXPECT_GT(zibmac::GatherProbe(path).frames, 0) << "the stalled file was finished once the disk was back";
}
