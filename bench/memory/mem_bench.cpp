// What large captures cost in memory: the program's resident size read from /proc while a
// user takes hot-key captures of a wide screen, draws on them and undoes.
//
// It starts a private Xvfb of the size asked for (7680x2160 by default: two 4K monitors side
// by side) with openbox, shows a picture on the root window (ImageMagick's plasma, seed 7,
// or a screen of panels and text), starts the program (updater off) and, through XTest,
// takes the steps of the table below. After each step it waits for the program to settle
// and reads /proc/<pid>/status: the resident size and its anonymous, file and shared-memory
// parts, and the step's own peak (the peak is reset through clear_refs before each step).
// A capture is taken as done once `xclip` reads a PNG of the whole screen from the clipboard.
// The main thread's pauses over 4 ms are logged through the test hook JV_ZIB_STALL_LOG, and
// the longest in each step is shown beside it.
//
// The ratio column divides the growth over the started program by the pixel bytes of the
// captures open at that moment, counted at four bytes a pixel as the screen holds them.
//
// zib_mem_bench [WxH=7680x2160] [plasma|panels] [work folder=/tmp/zib-mem-bench]
// (ZIB_BENCH_PROGRAM=path: another build of the program, for a figure before a change.)
#include "procs.h"
#include "xsession.h"

#include <support/private_xvfb.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zibbench::LongestPause;
using zibbench::NowMs;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The fields of /proc/<pid>/status that say where the memory is, in kB.
std::map<std::string, long> Status(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::map<std::string, long> out;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream v(line.substr(colon + 1));
    long kb = 0;
    if (v >> kb) out[line.substr(0, colon)] = kb;
  }
  return out;
}

// The peak resident size starts again from now.
void ResetPeak(int pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

// Waits until the resident size has stayed within 1 MB for a second (at most `maxMs`).
void Settle(int pid, int maxMs = 8000) {
  long last = -1;
  int still = 0;
  for (int t = 0; t < maxMs; t += 250) {
    const long now = Status(pid)["VmRSS"];
    still = std::abs(now - last) < 1024 ? still + 1 : 0;
    if (still >= 4) return;
    last = now;
    SleepMs(250);
  }
}

struct Row {
  std::string what;
  int open = 0;  // captures open after the step
  std::map<std::string, long> st;
  double pause = 0;  // the main thread's longest pause during the step, ms
};

double Mb(long kb) { return double(kb) / 1024.0; }

bool MakePicture(const std::string& kind, int w, int h, const std::string& ppm) {
  if (std::filesystem::exists(ppm)) return true;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (kind == "plasma")
    return zibbench::Run({"convert", "-seed", "7", "-size", size, "plasma:fractal", "-depth", "8", ppm}) == 0;
  // Panels and text: what most screens show.
  std::vector<std::string> args = {"convert", "-size", size, "xc:#e8e8e8", "-fill", "#3a5f8f"};
  for (int x = 0; x < w; x += 1280) {
    args.insert(args.end(), {"-fill", "#ffffff", "-draw",
                             "rectangle " + std::to_string(x + 40) + ",60 " + std::to_string(x + 1240) + "," +
                                 std::to_string(h - 60)});
    for (int y = 120; y < h - 100; y += 36)
      args.insert(args.end(), {"-fill", "#202020", "-pointsize", "20", "-annotate",
                               "+" + std::to_string(x + 80) + "+" + std::to_string(y),
                               "The quick brown fox jumps over the lazy dog 0123456789"});
  }
  args.insert(args.end(), {"-depth", "8", ppm});
  return zibbench::Run(args) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int w = 7680, h = 2160;
  if (argc > 1 && std::sscanf(argv[1], "%dx%d", &w, &h) != 2) {
    std::fprintf(stderr, "usage: zib_mem_bench [WxH] [plasma|panels] [work folder]\n");
    return 2;
  }
  const std::string kind = argc > 2 ? argv[2] : "plasma";
  const std::string work = argc > 3 ? argv[3] : "/tmp/zib-mem-bench";
  std::filesystem::create_directories(work);
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string ppm = work + "/" + kind + "-" + size + ".ppm";
  if (!MakePicture(kind, w, h, ppm)) {
    std::fprintf(stderr, "could not make the picture\n");
    return 1;
  }
  std::printf("%s (start)\n", zibbench::Load().c_str());

  zibtest::PrivateXvfb server("-screen 0 " + size + "x24");
  if (!server.MakeDefault()) {
    std::fprintf(stderr, "no Xvfb for %s\n", size.c_str());
    return 1;
  }
  const int wm = zibbench::Spawn({"openbox", "--sm-disable"});
  SleepMs(800);
  zibbench::Run({"display", "-window", "root", ppm});
  zibbench::XInput in;
  if (!in.Ok()) return 1;

  const std::string log = work + "/pauses.log";
  std::filesystem::remove(log);
  const std::string program = zibbench::ProgramToRun(ZIB_PROGRAM);
  if (program != ZIB_PROGRAM) std::printf("program: %s\n", program.c_str());
  const int app = zibbench::Spawn({program}, std::string(), {"JV_NOUPDATE=1", "JV_ZIB_STALL_LOG=" + log});
  for (int i = 0; i < 200 && in.Managed() == 0; ++i) SleepMs(50);
  SleepMs(2000);  // painted, the overlay's panels and the capture's memory made
  Settle(app);

  std::vector<Row> rows;
  int open = 0;
  // With ZIB_MEM_BENCH_SMAPS set, the program's memory map after each step goes to the work
  // folder (smaps-<step>.txt), to see which mappings hold what.
  const bool smaps = std::getenv("ZIB_MEM_BENCH_SMAPS") != nullptr;
  double stepStart = NowMs();
  auto record = [&](const std::string& what) {
    Settle(app);
    rows.push_back({what, open, Status(app), LongestPause(log, stepStart, NowMs())});
    if (smaps)
      zibbench::Run({"cp", "/proc/" + std::to_string(app) + "/smaps",
                     work + "/smaps-" + std::to_string(rows.size() - 1) + ".txt"});
  };
  auto capture = [&]() {
    zibbench::Run({"sh", "-c", "printf x | xclip -selection clipboard -i"});
    SleepMs(300);
    in.Chord({0xffe3, 0xffe1, 0x61});  // Ctrl+Shift+A
    SleepMs(2500);                      // the overlay up over the frozen screen
    in.Drag(0, 0, w - 1, h - 1);
    if (!zibbench::WaitForPng(w, h, work, 60000, 20)) {
      std::fprintf(stderr, "no capture on the clipboard\n");
      return false;
    }
    ++open;
    return true;
  };
  auto rectangle = [&]() {
    const std::optional<std::array<int, 4>> win = in.WindowOf(app);
    if (!win) return false;
    const int cx = (*win)[0] + (*win)[2] / 2, cy = (*win)[1] + (*win)[3] / 2;
    in.Drag(cx - 120, cy - 80, cx + 120, cy + 80);
    return true;
  };

  bool ok = true;
  record("started");
  struct Step {
    const char* what;
    std::function<bool()> act;
  };
  const std::vector<Step> steps = {
      {"capture 1 (hot key, whole screen, on the clipboard)", capture},
      {"a rectangle drawn on it", rectangle},
      {"undone (Ctrl+Z)",
       [&] {
         in.Chord({0xffe3, 0x7a});
         return true;
       }},
      {"redone (Ctrl+Y)",
       [&] {
         in.Chord({0xffe3, 0x79});
         return true;
       }},
      {"capture 2", capture},
      {"capture 3", capture},
      {"a rectangle on capture 3", rectangle},
      // Last: the list's panel would lie over the middle of the main window.
      {"capture list opened (Ctrl+L): thumbnails",
       [&] {
         in.Chord({0xffe3, 0x6c});
         return true;
       }},
  };
  for (const Step& s : steps) {
    ResetPeak(app);
    stepStart = NowMs();
    if (!s.act()) {
      std::fprintf(stderr, "step failed: %s\n", s.what);
      ok = false;
      break;
    }
    record(s.what);
  }
  zibbench::Stop(app);
  zibbench::Stop(wm);

  const double pixelsMb = double(w) * h * 4 / 1048576.0;
  std::printf("\n%s, %s picture: resident size of the program after each step, MiB; one capture holds %.1f MiB\n"
              "of screen pixels (4 bytes a pixel); ratio = growth over the started program / pixels of the open captures\n\n",
              size.c_str(), kind.c_str(), pixelsMb);
  std::printf("| step | open | RSS | anon | file | shmem | growth | ratio | step's peak | longest pause ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const long base = rows.empty() ? 0 : rows.front().st["VmRSS"];
  for (Row& r : rows) {
    const double growth = Mb(r.st["VmRSS"] - base);
    char ratio[16] = "–";
    if (r.open > 0) std::snprintf(ratio, sizeof ratio, "%.2f", growth / (pixelsMb * r.open));
    std::printf("| %s | %d | %.0f | %.0f | %.0f | %.0f | %+.0f | %s | %.0f | %.1f |\n", r.what.c_str(), r.open,
                Mb(r.st["VmRSS"]), Mb(r.st["RssAnon"]), Mb(r.st["RssFile"]), Mb(r.st["RssShmem"]), growth, ratio,
                Mb(r.st["VmHWM"]), r.pause);
  }
  std::printf("\n%s (end)\n", zibbench::Load().c_str());
  return ok ? 0 : 1;
}
