// The greeting after an upgrade: the alert that follows 1.2 s after start, and its absence
// when nothing was upgraded.
#include <updater/JVUpdate.h>

#include "AlertDriver.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class GreetAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tmpl = zibtest::MakeTempDir("zibupd-greet");
    ASSERT_FALSE(tmpl.empty());
    root_ = tmpl;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    state_ = root_ / "data" / "Jorvane" / "zib-linux";
    fs::create_directories(state_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void remember(const std::string& version) {
    std::ofstream(state_ / "last-version.txt") << version << "\n";
  }

  fs::path root_, state_;
};

TEST_F(GreetAlert, UpgradeIsAnnouncedAfterTheStart) {
  remember("linux-3.0.9");
  JVUpdate::Greet::run("zib-linux", "Jorvane Zib", "linux-3.1.0");
  // Not at once: the alert waits for the program to have come up.
  EXPECT_FALSE(zibtest::pumpUntil([] { return QApplication::activeModalWidget() != nullptr; }, 300));
  const zibtest::SeenAlert seen = zibtest::answerAlert(QStringLiteral("확인"), 5000);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, QStringLiteral("Jorvane Zib"));
  EXPECT_EQ(seen.info, QStringLiteral("Jorvane Zib 3.1.0(으)로 업데이트되었습니다.\n이전 판: 3.0.9"));
}

TEST_F(GreetAlert, NoAlertWithoutAnUpgrade) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> table = {
      {std::nullopt, "linux-3.1.0"},     // first run
      {"linux-3.1.0", "linux-3.1.0"},    // same version
      {"linux-3.1.0", "linux-3.0.9"},    // downgrade
      {"linux-3.0.9", "linux-"},         // no version of its own
  };
  for (const auto& [prev, cur] : table) {
    fs::remove(state_ / "last-version.txt");
    if (prev) remember(*prev);
    JVUpdate::Greet::run("zib-linux", "Jorvane Zib", cur);
    EXPECT_FALSE(
        zibtest::pumpUntil([] { return QApplication::activeModalWidget() != nullptr; }, 2500))
        << prev.value_or("(none)") << " -> " << cur;
  }
}

}  // namespace
