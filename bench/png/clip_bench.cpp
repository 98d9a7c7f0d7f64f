// What a user feels of a hot-key capture: the time from the end of the selection (the mouse
// button let go over the frozen screen) until another program can read the capture as
// image/png from the clipboard, and the longest pause of our main thread meanwhile; beside
// flameshot's `flameshot full -c`, timed from its start the same way. At 1920x1080 and
// 3840x2160, side by side in one run.
//
// For each size it starts a private Xvfb with openbox, shows a photo-like picture
// (ImageMagick's plasma, seed 7) on the root window, starts the program (updater off, its
// main thread's pauses logged through JV_ZIB_STALL_LOG) and per trial: puts a text on the
// clipboard, presses Ctrl+Shift+A through XTest, drags over the whole screen, lets go, then
// runs `xclip -t image/png -o` again and again until it prints a PNG of the selection's
// size. Flameshot needs a session bus: run the bench under dbus-run-session.
//
// zib_clip_bench [trials=10] [work folder=a new one under $TMPDIR]
// (ZIB_BENCH_PROGRAM=path: another build of the program, for the figures before a change.)
#include "procs.h"
#include "xsession.h"

#include <support/private_xvfb.h>
#include <support/temp_dir.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zibbench::LongestPause;
using zibbench::NowMs;
using zibbench::WaitForPng;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Trial {
  double ms = 0;     // end of the selection (or the command's start) to image/png readable
  double stall = 0;  // longest pause of our main thread in that time
  double after = 0;  // longest pause from the end of the selection to one second after ready
};

void TextOnClipboard() {
  zibbench::Run({"sh", "-c", "printf x | xclip -selection clipboard -i"});
  SleepMs(200);
}

void PrintRow(const char* what, std::vector<Trial> t) {
  if (t.empty()) {
    std::printf("| %-34s | – | – | – | – | 0 | – | – |\n", what);
    return;
  }
  const Trial first = t.front();
  const bool paused = first.stall >= 0;  // measured in our program only
  std::vector<double> ms;
  double stall = 0, after = 0;
  for (const Trial& x : t) {
    ms.push_back(x.ms);
    stall = std::max(stall, x.stall);
    after = std::max(after, x.after);
  }
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  if (!paused)
    std::printf("| %-34s | %7.1f | %7.1f | %7.1f | %7.1f | %zu | – | – |\n", what, median, ms.front(), ms.back(),
                first.ms, n);
  else
    std::printf("| %-34s | %7.1f | %7.1f | %7.1f | %7.1f | %zu | %6.1f | %6.1f |\n", what, median, ms.front(),
                ms.back(), first.ms, n, stall, after);
}

bool OneSize(int w, int h, int trials, const std::string& program, const std::string& work) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string ppm = work + "/plasma-" + size + ".ppm", log = work + "/pauses-" + size + ".log";
  if (zibbench::Run({"convert", "-seed", "7", "-size", size, "plasma:fractal", "-depth", "8", ppm}) != 0) return false;
  std::filesystem::remove(log);
  zibtest::PrivateXvfb server("-screen 0 " + size + "x24");
  if (!server.MakeDefault()) {
    std::fprintf(stderr, "no Xvfb for %s\n", size.c_str());
    return false;
  }
  const int wm = zibbench::Spawn({"openbox"});
  SleepMs(800);
  zibbench::Run({"display", "-window", "root", ppm});
  zibbench::XInput in;
  if (!in.Ok()) return false;

  std::vector<Trial> ours, theirs;
  const int app = zibbench::Spawn({program}, std::string(), {"JV_NOUPDATE=1", "JV_ZIB_STALL_LOG=" + log});
  for (int i = 0; i < 200 && in.Managed() == 0; ++i) SleepMs(50);
  SleepMs(1500);  // started up, painted, the overlay's panels made
  const uint8_t ctrl = in.Keycode(0xffe3), shift = in.Keycode(0xffe1), a = in.Keycode(0x61);
  for (int i = 0; i <= trials; ++i) {
    TextOnClipboard();
    in.Fake(XCB_KEY_PRESS, ctrl);
    in.Fake(XCB_KEY_PRESS, shift);
    in.Fake(XCB_KEY_PRESS, a);
    in.Fake(XCB_KEY_RELEASE, a);
    in.Fake(XCB_KEY_RELEASE, shift);
    in.Fake(XCB_KEY_RELEASE, ctrl);
    in.Sync();
    SleepMs(700);  // the overlay up over the frozen screen
    in.Fake(XCB_MOTION_NOTIFY, 0, 0, 0);
    in.Fake(XCB_BUTTON_PRESS, 1);
    in.Sync();
    SleepMs(30);
    in.Fake(XCB_MOTION_NOTIFY, 0, w / 2, h / 2);
    in.Sync();
    SleepMs(30);
    in.Fake(XCB_MOTION_NOTIFY, 0, w - 1, h - 1);
    in.Sync();
    SleepMs(50);
    in.Fake(XCB_BUTTON_RELEASE, 1);
    in.Sync();
    const double t0 = NowMs();
    const std::optional<double> ready = WaitForPng(w, h, work);
    if (!ready) {
      std::fprintf(stderr, "%s: no capture on the clipboard (trial %d)\n", size.c_str(), i);
      break;
    }
    SleepMs(1000);
    ours.push_back({*ready - t0, LongestPause(log, t0, *ready), LongestPause(log, t0, *ready + 1000)});
  }
  zibbench::Stop(app);

  const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  if (zibbench::Have("flameshot") && bus) {
    // Its daemon is started by the bus: on this server, not the one the bus was started on.
    zibbench::Run({"dbus-update-activation-environment", std::string("DISPLAY=") + std::getenv("DISPLAY")});
    for (int i = 0; i <= trials; ++i) {
      TextOnClipboard();
      const double t0 = NowMs();
      const int fs = zibbench::Spawn({"flameshot", "full", "-c"});
      const std::optional<double> ready = WaitForPng(w, h, work);
      for (int k = 0; k < 250 && !zibbench::Ended(fs); ++k) SleepMs(20);
      if (!zibbench::Ended(fs)) zibbench::Stop(fs);
      if (!ready) {
        std::fprintf(stderr, "%s: flameshot put no capture on the clipboard\n", size.c_str());
        break;
      }
      theirs.push_back({*ready - t0, -1, -1});
      SleepMs(500);
    }
  }
  zibbench::Stop(wm);

  std::printf("\n%s: end of the selection (ours) or start of the command (flameshot) to image/png read by xclip;\n"
              "first trial apart, then %d trials; longest main-thread pause in ms, to ready / to one second after\n\n",
              size.c_str(), trials);
  std::printf("| %-34s | median ms | best ms | worst ms | first ms | trials | pause | pause +1 s |\n", "");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  if (!ours.empty()) ours.erase(ours.begin());
  PrintRow("ours: Ctrl+Shift+A, drag, let go", ours);
  if (!theirs.empty()) {
    std::printf("| %-34s | | | | %7.1f | | | |\n", "flameshot full -c, first (starts)", theirs.front().ms);
    theirs.erase(theirs.begin());
    PrintRow("flameshot full -c", theirs);
  } else {
    std::printf("| %-34s | %s |\n", "flameshot full -c",
                !zibbench::Have("flameshot") ? "not installed" : !bus ? "no session bus" : "failed");
  }
  std::fflush(stdout);
  return !ours.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string work = argc > 2 ? argv[2] : zibtest::MakeTempDir("zib-clip-bench");
  if (work.empty()) return 1;
  std::filesystem::create_directories(work);
  std::printf("%s (start)\n", zibbench::Load().c_str());
  const std::string program = zibbench::ProgramToRun(ZIB_PROGRAM);
  if (program != ZIB_PROGRAM) std::printf("program: %s\n", program.c_str());
  const bool ok = OneSize(1920, 1080, trials, program, work) && OneSize(3840, 2160, trials, program, work);
  std::printf("\n%s (end)\n", zibbench::Load().c_str());
  return ok ? 0 : 1;
}
