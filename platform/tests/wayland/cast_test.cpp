// A screen cast through the real ScreenCast portal and PipeWire inside the sway desktop (it
// casts HEADLESS-1 without a chooser): the session's calls and one frame read back exactly;
// and the same calls where no portal answers (NoPortal.*).
#include <zibmac/portal.h>
#include <zibmac/portalcast.h>
#include <zibmac/pwframe.h>

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

namespace {

using namespace zibmac;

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
      const uint8_t* p = &img.px[(size_t(y) * img.w + x) * 3];
      if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != zibtest::PaintColour(x, y, img.w, img.h, 2)) ++bad;
    }
  EXPECT_EQ(bad, 0);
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
  EXPECT_FALSE(s.session);
  EXPECT_LT(s.answer.fd, 0);
}

TEST(WaylandCast, ADescriptorThatIsNoPipeWireFailsWithASentence) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ::close(fds[1]);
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
