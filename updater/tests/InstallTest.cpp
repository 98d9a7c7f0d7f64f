// The installed folder as the build lays it out: the program in bin/, and the id and version
// at the root, read back by the updater of a program run from that folder.
#include <updater/Pass.h>

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <support/temp_dir.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;
using zibtest::slurp;

namespace {

TEST(Install, TheInstalledFolderNamesTheProgramAndItsVersion) {
  const std::string tmpl = zibtest::MakeTempDir("zibupd-install");
  ASSERT_FALSE(tmpl.empty());
  const fs::path root = tmpl;
  const fs::path prefix = root / "opt" / "Jorvane Zib";
  const auto inst = JVUpdate::sh(ZIB_CMAKE_COMMAND,
                                 {"--install", ZIB_BUILD_ROOT, "--prefix", prefix.string()}, {},
                                 300);
  ASSERT_EQ(inst.status, 0) << inst.output;

  const fs::path exe = prefix / "bin" / "jorvane-zib";
  ASSERT_TRUE(fs::is_regular_file(exe));
  EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
  // The step the install script swaps folders with, where the update pass takes it from.
  const fs::path swap = prefix / JVUpdate::kSwapTool;
  EXPECT_TRUE(fs::is_regular_file(swap));
  EXPECT_EQ(::access(swap.c_str(), X_OK), 0);
  EXPECT_EQ(slurp(prefix / "jv-bundle.txt"),
            std::string("id=zib-linux\nversion=") + ZIB_PROJECT_VERSION + "\n");
  const JVUpdate::Bundle b = JVUpdate::readBundle(prefix.string(), "jorvane-zib");
  EXPECT_EQ(b.id, "zib-linux");
  EXPECT_EQ(b.version, ZIB_PROJECT_VERSION);
  const std::string cur = std::string(JVUpdate::versionPrefix) + ZIB_PROJECT_VERSION;
  EXPECT_TRUE(JVUpdate::parseVersion(cur)) << cur << " must be a version text";

  // A program of that folder takes the version as its own: its first run remembers it.
  const fs::path probe = prefix / "bin" / "zib-start-probe";
  fs::copy_file(ZIB_START_PROBE, probe);
  const fs::path data = root / "data";
  const auto run = JVUpdate::sh(
      "/usr/bin/env",
      {"-u", "JV_NOUPDATE", "QT_QPA_PLATFORM=offscreen", "HOME=" + (root / "home").string(),
       "XDG_DATA_HOME=" + data.string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
       "ZIB_PROBE_MS=300", probe.string()},
      {}, 120);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(slurp(data / "Jorvane" / "zib-linux" / "last-version.txt"), cur + "\n");
  fs::remove_all(root);
}

}  // namespace
