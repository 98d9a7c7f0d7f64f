// Still capture of the whole screen: the full path (request, worker grab through MIT-SHM,
// conversion to RGB, delivery on the main thread) and its parts; then, on $DISPLAY, what a
// user feels: the hot key to the selection overlay on screen (hotkey_latency.h).
//
// Runs on $DISPLAY, or on a private Xvfb of the size in ZIB_BENCH_SCREEN (e.g. 3840x2160)
// that it starts before anything connects and stops at exit (no hot-key figure there: it
// has no window manager). --no-hotkey leaves the hot-key figure out, --presses=N sets its
// number of presses (20).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <benchmark/benchmark.h>
#include <support/private_xvfb.h>
#include <zibcore/capture.h>
#include <zibmac/capture.h>
#include <zibmac/xgrab.h>

#include "hotkey_latency.h"

namespace {

std::unique_ptr<zibtest::PrivateXvfb> g_server = [] {
  const char* size = std::getenv("ZIB_BENCH_SCREEN");
  if (!size) return std::unique_ptr<zibtest::PrivateXvfb>();
  auto server = std::make_unique<zibtest::PrivateXvfb>(std::string("-screen 0 ") + size + "x24");
  server->MakeDefault();
  return server;
}();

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

// The conversion of one grabbed screen to RGB: the plain per-pixel loop of the core
// (argument 0) against the capture path's own (1).
void BM_ToRgb(benchmark::State& state) {
  App();
  zibmac::XGrab grab;
  if (!grab.Ok()) return state.SkipWithError(grab.Error().c_str());
  zibmac::XRect all{0, 0, grab.ScreenWidth(), grab.ScreenHeight()};
  std::string err;
  uint8_t* px = grab.Grab(all, err);
  if (!px) return state.SkipWithError(err.c_str());
  const std::vector<uint8_t> bgra(px, px + size_t(all.w) * size_t(all.h) * 4);
  const bool fast = state.range(0) != 0;
  zibedit::Image img;
  for (auto _ : state) {
    if (fast) {
      zibmac::FromCG(bgra.data(), all.w, all.h, size_t(all.w) * 4, img);
    } else {
      std::vector<uint8_t> rgb;
      zibcore::BgraToRgb(bgra.data(), all.w, all.h, size_t(all.w) * 4, rgb);
      img.px = std::move(rgb);
    }
    benchmark::DoNotOptimize(img.px.data());
  }
  state.SetLabel(SizeLabel() + (fast ? " FromCG" : " per-pixel loop"));
  state.SetBytesProcessed(int64_t(state.iterations()) * all.w * all.h * 4);
}
BENCHMARK(BM_ToRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bool hotkey = !g_server;
  int presses = 20;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-hotkey") == 0)
      hotkey = false;
    else if (std::strncmp(argv[i], "--presses=", 10) == 0)
      presses = std::max(1, std::atoi(argv[i] + 10));
    else
      args.push_back(argv[i]);
  }
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!hotkey) return 0;
  std::string err;
  if (!zibbench::HotkeyToOverlay(ZIB_PROGRAM, presses, err)) {
    std::fprintf(stderr, "hot key to overlay: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
