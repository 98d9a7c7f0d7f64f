// Recordings of the sway test desktop's cast output (HEADLESS-1, 1920x1080, no chooser): each
// test gets the output, a fresh folder and a recording request of the whole output without
// sound or pointer. Skipped on a test bus of its own, where no portal casts.
#pragma once

#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>

#include "../recorder/rec_test_util.h"

#include <support/wayland_kit.h>

#include <gtest/gtest.h>

#include <QScreen>

#include <string>

namespace rectest {

class WaylandCastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zibtest::TestBus().empty()) GTEST_SKIP() << "needs the portal";
    ASSERT_TRUE(zibmac::wayland::Active()) << "run inside tools/wayland/wayland-env.sh";
    screen_ = zibtest::OutputNamed("HEADLESS-1");
    ASSERT_NE(screen_, nullptr);
    dir_ = TempDir();
  }
  zibmac::RecSpec Spec(const char* name, int fps = 30) const {
    zibmac::RecSpec spec;
    spec.source.display = zibmac::wayland::DisplayIdOf(screen_);
    spec.fps = fps;
    spec.sysAudio = false;
    spec.cursor = false;
    spec.path = dir_ + "/" + name;
    return spec;
  }
  QScreen* screen_ = nullptr;
  std::string dir_;
};

}  // namespace rectest
