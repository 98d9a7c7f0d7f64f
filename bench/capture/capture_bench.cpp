// Still capture of the whole screen: the full path (request, worker grab through MIT-SHM,
// conversion to RGB, delivery on the main thread) and its parts.
//
// Runs on $DISPLAY, or on a private Xvfb of the size in ZIB_BENCH_SCREEN (e.g. 3840x2160)
// that it starts before anything connects and stops at exit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <benchmark/benchmark.h>
#include <zibmac/capture.h>
#include <zibmac/xgrab.h>

namespace {

class PrivateServer {
 public:
  PrivateServer() {
    const char* size = std::getenv("ZIB_BENCH_SCREEN");
    if (!size) return;
    int n = 140;
    struct stat st;
    while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0 ||
           stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0)
      ++n;
    std::string display = ":" + std::to_string(n), screen = std::string(size) + "x24";
    const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    for (int i = 0; i < 100 && pid_ > 0 && stat(sock.c_str(), &st) != 0; ++i) usleep(50000);
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~PrivateServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};
PrivateServer g_server;

QGuiApplication* App() {
  static int argc = 1;
  static char name[] = "zib_capture_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}

std::string SizeLabel() {
  QSize s = QGuiApplication::primaryScreen()->size();
  return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

void BM_CaptureDisplay(benchmark::State& state) {
  App();
  bool cursor = state.range(0) != 0;
  uint32_t id = zibmac::DisplayIdOf(QGuiApplication::primaryScreen());
  for (auto _ : state) {
    bool done = false, ok = false;
    zibmac::CaptureDisplay(id, cursor, [&](bool good, zibedit::Image img, double, std::string) {
      ok = good && img.Valid();
      benchmark::DoNotOptimize(img.px.data());
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!ok) state.SkipWithError("capture failed");
  }
  state.SetLabel(SizeLabel() + (cursor ? " with cursor" : ""));
}
BENCHMARK(BM_CaptureDisplay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grab alone, and the grab with the conversion, on the calling thread.
void BM_GrabParts(benchmark::State& state) {
  App();
  zibmac::XGrab grab;
  if (!grab.Ok()) return state.SkipWithError(grab.Error().c_str());
  zibmac::XRect all{0, 0, grab.ScreenWidth(), grab.ScreenHeight()};
  bool convert = state.range(0) != 0;
  zibedit::Image img;
  for (auto _ : state) {
    std::string err;
    uint8_t* px = grab.Grab(all, err);
    if (!px) return state.SkipWithError(err.c_str());
    if (convert) zibmac::FromCG(px, all.w, all.h, size_t(all.w) * 4, img);
    benchmark::DoNotOptimize(px);
  }
  state.SetLabel(SizeLabel() + (convert ? " grab + RGB" : " grab only") + (grab.UsesShm() ? ", SHM" : ""));
  state.SetBytesProcessed(int64_t(state.iterations()) * all.w * all.h * 4);
}
BENCHMARK(BM_GrabParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
