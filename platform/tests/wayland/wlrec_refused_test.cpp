// A recording in a Wayland session where the desktop refuses the screen cast
// (tools/wayland/refusing-portal.py on a session bus of the test's own, ctest names
// Refused.*): whichever of the portal's calls says no, the start fails with the refusal the
// window code turns into its guide, and nothing of the recording is left.
#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>
#include <zibmac/wlrecsource.h>

#include "../recorder/rec_test_util.h"

#include <support/wait.h>
#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace zibmac;

class WaylandRefusedRecording : public ::testing::TestWithParam<const char*> {};

TEST_P(WaylandRefusedRecording, FailsAsRefusedAndLeavesNoFile) {
  if (zibtest::TestBus() != "refusing") GTEST_SKIP() << "needs the refusing desktop";
  ASSERT_TRUE(wayland::Active()) << "run inside tools/wayland/wayland-env.sh";
  ASSERT_TRUE(zibtest::RefusingDesktop::Tell("RefuseAt", GetParam()));
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  RecSpec spec;
  spec.source.display = wayland::DisplayIdOf(screen);
  spec.sysAudio = true;
  const std::string dir = rectest::TempDir();
  spec.path = dir + "/refused.mp4";

  Recorder r;
  const rectest::Begun b = rectest::BeginAndWait(r, spec);
  ASSERT_TRUE(b.done);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.err, PortalSource::kRefusedError);
  EXPECT_FALSE(r.Running());
  EXPECT_FALSE(std::filesystem::exists(spec.path));
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "something of the recording was left";
}

INSTANTIATE_TEST_SUITE_P(At, WaylandRefusedRecording, ::testing::Values("CreateSession", "SelectSources", "Start"));

}  // namespace
