// Two programs of one installation (one user on two displays) pass at once against the same
// update, as real programs that start the updater, over HTTPS on loopback, with the real install
// script and relaunch: the installation is swapped once and the new version comes up; the other
// program stands down without an alert, and no stray folder is left.
#include <updater/Pass.h>

#include "ReleaseKit.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zibtest::readAll;
using zibtest::writeAll;

pid_t spawnWith(const std::vector<std::string>& env, const fs::path& program) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    unsetenv("JV_NOUPDATE");
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

TEST(TwoPrograms, OneInstallationIsUpdatedOnce) {
  const fs::path root = zibtest::tempFolder("zib-two");
  const fs::path home = root / "home", data = root / "data", cache = root / "cache";
  const fs::path installed = home / ".local/opt/Jorvane Zib";
  zibtest::clearProxies();
  zibtest::LoopbackHttps server;
  ASSERT_TRUE(server.start());
  const zibtest::Ed25519Key manifestKey = zibtest::Ed25519Key::make();
  const zibtest::Ed25519Key releaseKey = zibtest::Ed25519Key::make();

  const std::string program = readAll(ZIB_START_PROBE);
  zibtest::makeInstalledFolder(installed, "zib-linux", "3.1.0", "jorvane-zib", program);
  fs::create_directories(data / "Jorvane/zib-linux");
  writeAll(data / "Jorvane/zib-linux/last-version.txt", "linux-3.1.0\n");

  // The new version, signed and packed as the release does, and its manifest.
  const fs::path pack = root / "pack/Jorvane Zib";
  zibtest::makeInstalledFolder(pack, "zib-linux", "3.1.1", "jorvane-zib", program);
  zibtest::signFolder(pack, releaseKey);
  zibtest::serveRelease(server, pack, "3.1.1", "linux-3.0.0", manifestKey, root);

  const std::vector<std::string> env = {
      "HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
      "XDG_CACHE_HOME=" + cache.string(), "QT_QPA_PLATFORM=offscreen",
      "JV_UPD_TEST_CAFILE=" + server.caFile().string(), "JV_UPD_TEST_CONNECT_TO=" + server.connectTo(),
      std::string("JV_UPD_TEST_HOST=") + zibtest::kUpdateHost,
      "JV_UPD_TEST_PUBKEY=" + manifestKey.publicB64(), "JV_UPD_TEST_RELKEY=" + releaseKey.publicB64(),
      "ZIB_PROBE_MS=60000"};
  const fs::path exe = installed / "bin/jorvane-zib";
  const pid_t first = spawnWith(env, exe), second = spawnWith(env, exe);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Reaped as they end, as the desktop session does: the install script waits for the program
  // it replaces to be gone.
  std::vector<std::thread> reapers;
  for (const pid_t p : {first, second}) reapers.emplace_back([p] { waitpid(p, nullptr, 0); });

  const fs::path logFile = cache / "Jorvane/tmp/jvpc-upd-last.txt";
  auto tags = [&] {
    std::vector<std::string> out;
    std::istringstream in(fs::exists(logFile) ? readAll(logFile) : "");
    for (std::string line; std::getline(in, line);) {
      const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (b != std::string::npos) out.push_back(line.substr(b + 1));
    }
    return out;
  };
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const std::string& t : tags()) n += t.rfind(prefix, 0) == 0;
    return n;
  };
  // Both passes have ended one way or the other, and the new version's own pass has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline &&
         !(count("up-to-date\tlinux-3.1.1") >= 1 && count("handed-off") + count("install-changed") +
                                                           count("no-bundle") + count("bad-signature") +
                                                           count("manual-drag") + count("run-failed") >= 2))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The install script's last step, after which nothing of the swap is left.
  for (int i = 0; i < 100 && fs::exists(installed.string() + " (previous)"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const std::vector<std::string> seen = tags();
  std::string all;
  for (const std::string& t : seen) all += t + "\n";
  SCOPED_TRACE("log:\n" + all);
  EXPECT_EQ(count("handed-off\tlinux-3.1.1"), 1) << "one hand-over";
  EXPECT_EQ(count("install-changed") + count("no-bundle"), 1) << "the other program stood down";
  EXPECT_EQ(count("bad-signature"), 0) << "no false signature alert";
  EXPECT_EQ(count("loop-guard"), 0);
  EXPECT_EQ(count("updated\tlinux-3.1.0->linux-3.1.1"), 1) << "the new version came up";
  EXPECT_EQ(readAll(installed / "jv-bundle.txt"), "id=zib-linux\nversion=3.1.1\n");
  EXPECT_EQ(readAll(data / "Jorvane/zib-linux/last-version.txt"), "linux-3.1.1\n");
  std::vector<std::string> strays;
  for (const auto& e : fs::directory_iterator(installed.parent_path()))
    if (e.path() != installed) strays.push_back(e.path().filename().string());
  EXPECT_TRUE(strays.empty()) << "left beside the installation: " << strays.front();

  zibtest::killProgramsUnder(root);
  for (const pid_t p : {first, second}) kill(-p, SIGKILL);
  for (std::thread& r : reapers) r.join();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
