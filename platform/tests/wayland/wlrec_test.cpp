// Recordings in a Wayland session through the real ScreenCast portal and PipeWire, inside the
// sway test desktop (it casts HEADLESS-1, 1920x1080, without a chooser): the recorded region
// judged by ffprobe and by its pixels, and a cast that ends from outside mid-recording.
#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>
#include <zibmac/wlrecsource.h>

#include <localisation/jvi18n.h>

#include "../recorder/rec_test_util.h"
#include "wlrec_fixture.h"

#include <support/portal_sessions.h>
#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zibmac;

bool Near(const uint8_t* p, uint32_t rgb) {
  return std::abs(p[0] - int(rgb >> 16)) < 24 && std::abs(p[1] - int((rgb >> 8) & 255)) < 24 &&
         std::abs(p[2] - int(rgb & 255)) < 24;
}

using WaylandRecording = rectest::WaylandCastTest;

// A region across the middle of the output, where wlpaint's four colours meet: each quarter of
// the recording shows its colour, frames come at the rate although the screen stands still.
TEST_F(WaylandRecording, ARegionOfTheSharedOutputIsRecordedAtItsRate) {
  zibtest::Painter paint(QStringLiteral("HEADLESS-1"), 2);
  ASSERT_TRUE(paint.shown());
  RecSpec spec = Spec("region.mp4");
  spec.source.rect = RecRect{800, 400, 320, 280};
  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  zibtest::runFor(3000);
  std::string err;
  ASSERT_TRUE(r.Stop(err)) << err;
  const RecStats st = r.Stats();
  EXPECT_EQ(st.w, 320);
  EXPECT_EQ(st.h, 280);

  auto v = rectest::FfprobeStream(spec.path, "v");
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "280");
  const std::vector<double> t = rectest::FrameTimes(spec.path);
  ASSERT_GE(t.size(), 85u);
  EXPECT_LE(t.size(), 95u);
  double gap = 0;
  for (size_t i = 1; i < t.size(); ++i) gap = std::max(gap, t[i] - t[i - 1]);
  EXPECT_LT(gap, 1.5 / 30) << "a frame is missing";

  // The output's middle (960, 540) lies at (160, 140) of the region.
  const std::vector<uint8_t> px = rectest::FrameRgb(spec.path, 45, 320, 280);
  ASSERT_FALSE(px.empty());
  const struct { int x, y; int gx, gy; } at[] = {{40, 40, 840, 440}, {280, 40, 1080, 440}, {40, 240, 840, 640},
                                                 {280, 240, 1080, 640}};
  for (const auto& a : at)
    EXPECT_TRUE(Near(&px[(size_t(a.y) * 320 + a.x) * 3], zibtest::PaintColour(a.gx, a.gy, 1920, 1080, 2)))
        << "at " << a.x << "," << a.y;
}

// The cast ends from outside while recording (its portal session closed, as a desktop's "stop
// sharing" does): the recording stands still and tells why, and its file plays up to that moment.
TEST_F(WaylandRecording, ACastEndedFromOutsideLeavesAFileThatPlays) {
  // Moving: the portal's service ends a closed cast at its next picture.
  zibtest::Painter paint(QStringLiteral("HEADLESS-1"), 0, true);
  ASSERT_TRUE(paint.shown());
  RecSpec spec = Spec("ended.mp4");
  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.ok) << b.err;
  zibtest::runFor(2000);
  ASSERT_EQ(zibtest::CloseOurCastSessions(), 1);
  EXPECT_TRUE(zibtest::runUntil([&] { return r.Failed(); }, 10000));
  const int64_t frozen = r.ElapsedMs();
  zibtest::runFor(1000);
  EXPECT_EQ(r.ElapsedMs(), frozen);
  std::string err;
  r.Stop(err);
  // The user is told in words of theirs that the sharing ended.
  EXPECT_EQ(r.Stats().err, TRA("데스크톱에서 화면 공유를 끝냈습니다")) << r.Stats().err;
  const double dur = rectest::FfprobeDuration(spec.path);
  EXPECT_GT(dur, 1.5);
  EXPECT_LT(dur, frozen / 1000.0 + 0.5);
  auto v = rectest::FfprobeStream(spec.path, "v");
  EXPECT_EQ(v["width"], "1920");
}

}  // namespace
