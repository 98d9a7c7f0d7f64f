// A screen cast through the real ScreenCast portal and PipeWire inside the sway desktop (it
// casts HEADLESS-1 without a chooser): the session's calls and one frame read back exactly;
// and the same calls where no portal answers (NoPortal.*).
#include <zibmac/portal.h>
#include <zibmac/portalcast.h>
#include <zibmac/pwframe.h>
#include <zibmac/pwstream.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace zibmac;

// Drives the portal's cast calls and the PipeWire readers from end to end, and checks the pictures
// pixel by pixel against what a painter put on the output. Calls answer through callbacks, which
// fill locals captured by reference and set a flag; the test waits on that flag with a time limit
// before it reads the rest. A cast's answer carries the descriptor and stream node that the
// readers then take, while the session is held beside it because dropping it ends the cast. The
// bus decides which tests run: those that need a portal run when TestBus is empty, the one without
// a portal when it is "private", and the bad-descriptor test on either.
struct Started {
  bool done = false;
  std::shared_ptr<portal::CastSession> session;
  portal::CastAnswer answer;
};

TEST(WaylandCast, OneFrameOfTheCastOutputIsItsPictureExactly) {
  if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
  zibtest::Painter painter(QStringLiteral("HEADLESS-1"), 2);
  ASSERT_TRUE(painter.shown());
  bool capsDone = false;
  uint32_t code = 9, types = 0, cursors = 0;
  portal::CastCapabilities([&](uint32_t c, uint32_t t, uint32_t m) {
    capsDone = true;
    code = c;
    types = t;
    cursors = m;
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return capsDone; }, 10000));
  EXPECT_EQ(code, portal::kOk);
  EXPECT_TRUE(types & portal::kMonitor);
  EXPECT_TRUE(cursors & portal::kCursorHidden);

  Started s;
  portal::CastRequest req;
  req.cursorMode = portal::kCursorHidden;
  portal::StartCast(req, [&](std::shared_ptr<portal::CastSession> session, portal::CastAnswer a) {
    s.done = true;
    s.session = std::move(session);
    s.answer = std::move(a);
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 15000));
  ASSERT_EQ(s.answer.code, portal::kOk) << s.answer.detail;
  ASSERT_TRUE(s.session);
  // Must be fatal: the lines below index streams[0], which an empty list would not have.
  ASSERT_EQ(s.answer.streams.size(), 1u);
  EXPECT_EQ(s.answer.streams[0].w, 1920);
  EXPECT_EQ(s.answer.streams[0].h, 1080);
  ASSERT_GE(s.answer.fd, 0);

  bool got = false, ok = false;
  zibedit::Image img;
  std::string err;
  ReadOneFrame(s.answer.fd, s.answer.streams[0].node, 5000, [&](bool k, zibedit::Image i, double, std::string e) {
    got = true;
    ok = k;
    img = std::move(i);
    err = std::move(e);
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return got; }, 10000));
  ASSERT_TRUE(ok) << err;
  ASSERT_EQ(img.w, 1920);
  ASSERT_EQ(img.h, 1080);
  long bad = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      // Three bytes a pixel, rows without padding: at width 1920, x = 5, y = 2 is pixel 3845 and
      // byte 11535.
      const uint8_t* p = &img.px[(size_t(y) * img.w + x) * 3];
      // Packs red, green, blue as 0xRRGGBB. Mismatches are counted, so a wrong picture gives one
      // failure and not up to 2,073,600.
      if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != zibtest::PaintColour(x, y, img.w, img.h, 2)) ++bad;
    }
  EXPECT_EQ(bad, 0);
}

// A recording's stream: frames come on the stream's thread, each the output's picture, until
// the cast ends (its session closed: the portal's service takes the PipeWire node away), which
// the stream reports.
TEST(WaylandCast, AStreamDeliversThePictureUntilTheCastEnds) {
  if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
  // Moving: the portal's service ends a closed cast at its next picture.
  zibtest::Painter painter(QStringLiteral("HEADLESS-1"), 1, true);
  ASSERT_TRUE(painter.shown());
  Started s;
  portal::StartCast({}, [&](std::shared_ptr<portal::CastSession> session, portal::CastAnswer a) {
    s.done = true;
    s.session = std::move(session);
    s.answer = std::move(a);
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 15000));
  ASSERT_EQ(s.answer.code, portal::kOk) << s.answer.detail;
  ASSERT_EQ(s.answer.streams.size(), 1u);

  // Written on the stream's thread and read by the test, so every access holds m. Declared before
  // the stream, it is destroyed after it, as the callbacks keep a reference to it.
  struct Seen {
    std::mutex m;
    int frames = 0, w = 0, h = 0;
    std::vector<uint8_t> bgra;
    std::string ended;
  } seen;
  PwStream stream;
  std::string err;
  ASSERT_TRUE(stream.Start(
      s.answer.fd, s.answer.streams[0].node, 30,
      [&seen](const PwFrame& f) {
        std::lock_guard<std::mutex> l(seen.m);
        ++seen.frames;
        seen.w = f.cropW;
        seen.h = f.cropH;
        // Sized before the conversion writes into it: 1920 x 1080 x 4 is 8,294,400 bytes. Each
        // frame replaces the one before.
        seen.bgra.resize(size_t(f.cropW) * f.cropH * 4);
        EXPECT_TRUE(PwStream::ToBgra(f, f.cropX, f.cropY, f.cropW, f.cropH, seen.bgra.data(), f.cropW * 4));
      },
      [&seen](const std::string& why) {
        std::lock_guard<std::mutex> l(seen.m);
        seen.ended = why;
      },
      err))
      << err;
  // The lock lasts for one check only, so the frame callback can get in between checks.
  ASSERT_TRUE(zibtest::runUntil([&] { std::lock_guard<std::mutex> l(seen.m); return seen.frames > 0; }, 10000));
  {
    // This block must end before the next wait: its predicate locks the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> l(seen.m);
    ASSERT_EQ(seen.w, 1920);
    ASSERT_EQ(seen.h, 1080);
    long bad = 0;
    for (int y = 0; y < seen.h; ++y)
      for (int x = y < 16 ? 16 : 0; x < seen.w; ++x) {
        const uint8_t* p = &seen.bgra[(size_t(y) * seen.w + x) * 4];
        // The bytes are blue, green, red here, so the indexes run the other way: 30 20 10 in hex
        // gives 0x102030.
        if ((uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) != zibtest::PaintColour(x, y, seen.w, seen.h, 1)) ++bad;
      }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(seen.ended, "");
  }
  s.session.reset();  // the session closed: the portal's service ends the cast
  // Stop comes after this wait, so the end seen here cannot be its doing.
  EXPECT_TRUE(zibtest::runUntil([&] { std::lock_guard<std::mutex> l(seen.m); return !seen.ended.empty(); }, 10000));
  stream.Stop();
}

TEST(WaylandCast, WithoutAPortalEveryCallSaysSo) {
  if (zibtest::TestBus() != "private") GTEST_SKIP() << "runs on a bus without a portal";
  bool capsDone = false;
  uint32_t code = 9;
  portal::CastCapabilities([&](uint32_t c, uint32_t, uint32_t) {
    capsDone = true;
    code = c;
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return capsDone; }, 10000));
  EXPECT_EQ(code, portal::kNoPortal);
  Started s;
  portal::StartCast({}, [&](std::shared_ptr<portal::CastSession> session, portal::CastAnswer a) {
    s.done = true;
    s.session = std::move(session);
    s.answer = std::move(a);
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return s.done; }, 10000));
  EXPECT_EQ(s.answer.code, portal::kNoPortal);
  // A failed start still calls back, with a null session and a negative descriptor.
  EXPECT_FALSE(s.session);
  EXPECT_LT(s.answer.fd, 0);
}

TEST(WaylandCast, ADescriptorThatIsNoPipeWireFailsWithASentence) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[1]);
  // Starts as true, so the check below passes only if the callback reported failure.
  bool got = false, ok = true;
  std::string err;
  ReadOneFrame(fds[0], 42, 2000, [&](bool k, zibedit::Image, double, std::string e) {
    got = true;
    ok = k;
    err = std::move(e);
  });
  ASSERT_TRUE(zibtest::runUntil([&] { return got; }, 10000));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(err.empty());
}

}  // namespace
