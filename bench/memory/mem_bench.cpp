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
// (ZIB_MEM_BENCH_PROGRAM=path: another build of the program, for a figure before a change.)
#include "procs.h"

#include <support/private_xvfb.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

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

using zibbench::NowMs;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Input {
 public:
  Input() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Input() { xcb_disconnect(c_); }
  bool Ok() const { return !xcb_connection_has_error(c_); }

  uint8_t Keycode(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* m =
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, uint8_t(first), uint8_t(count)), nullptr);
    uint8_t code = 0;
    if (m && m->keysyms_per_keycode) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m);
      for (int i = 0; i < count && !code; ++i)
        if (syms[i * m->keysyms_per_keycode] == keysym) code = uint8_t(first + i);
    }
    std::free(m);
    return code;
  }
  void Fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE,
                        int16_t(x), int16_t(y), 0);
  }
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Keysyms pressed in order and let go in reverse.
  void Chord(const std::vector<uint32_t>& keysyms) {
    std::vector<uint8_t> codes;
    for (uint32_t k : keysyms) codes.push_back(Keycode(k));
    for (uint8_t c : codes) Fake(XCB_KEY_PRESS, c);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) Fake(XCB_KEY_RELEASE, *it);
    Sync();
  }

  // A press at one point, a drag in steps, a release at the other.
  void Drag(int x0, int y0, int x1, int y1) {
    Fake(XCB_MOTION_NOTIFY, 0, x0, y0);
    Sync();
    SleepMs(60);
    Fake(XCB_BUTTON_PRESS, 1);
    Sync();
    SleepMs(60);
    for (int i = 1; i <= 4; ++i) {
      Fake(XCB_MOTION_NOTIFY, 0, x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
      Sync();
      SleepMs(40);
    }
    Fake(XCB_BUTTON_RELEASE, 1);
    Sync();
  }

  // The largest window the window manager lists for the process: its rectangle on the root.
  std::optional<std::array<int, 4>> WindowOf(int pid) {
    const xcb_atom_t list = Atom("_NET_CLIENT_LIST"), wmPid = Atom("_NET_WM_PID");
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, list, XCB_ATOM_WINDOW, 0, 1024), nullptr);
    std::optional<std::array<int, 4>> best;
    if (!r) return best;
    const auto* wins = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    const int n = xcb_get_property_value_length(r) / 4;
    for (int i = 0; i < n; ++i) {
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c_, xcb_get_property(c_, 0, wins[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      const bool ours = p && xcb_get_property_value_length(p) == 4 &&
                        *static_cast<const uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid);
      std::free(p);
      if (!ours) continue;
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, wins[i]), nullptr);
      xcb_translate_coordinates_reply_t* t =
          xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, wins[i], root_, 0, 0), nullptr);
      if (g && t && (!best || g->width * g->height > (*best)[2] * (*best)[3]))
        best = std::array<int, 4>{t->dst_x, t->dst_y, g->width, g->height};
      std::free(g);
      std::free(t);
    }
    std::free(r);
    return best;
  }

  int Managed() {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
    const int n = r ? xcb_get_property_value_length(r) / 4 : 0;
    std::free(r);
    return n;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    return atom;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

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

// Reads the clipboard until it holds a PNG of at least w-1 by h-1 (a paste held by the
// program until its bytes exist is one long read).
bool WaitForPng(int w, int h, const std::string& work, double timeoutMs = 60000) {
  const std::string out = work + "/clip.png";
  const double end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    int pw = 0, ph = 0;
    if (zibbench::Run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, out) == 0 &&
        zibbench::PngSize(zibbench::ReadAll(out), pw, ph) && pw >= w - 1 && ph >= h - 1)
      return true;
    SleepMs(20);
  }
  return false;
}

struct Row {
  std::string what;
  int open = 0;  // captures open after the step
  std::map<std::string, long> st;
  double pause = 0;  // the main thread's longest pause during the step, ms
};

// The longest logged pause of the main thread that ends within [from, to] (ms).
double LongestPause(const std::string& log, double from, double to) {
  std::ifstream in(log);
  long long s = 0, e = 0;
  double longest = 0;
  while (in >> s >> e) {
    const double a = std::max(double(s) / 1e6, from), b = std::min(double(e) / 1e6, to);
    longest = std::max(longest, b - a);
  }
  return longest;
}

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
  Input in;
  if (!in.Ok()) return 1;

  const std::string log = work + "/pauses.log";
  std::filesystem::remove(log);
  // ZIB_MEM_BENCH_PROGRAM runs another build of the program (an earlier one, say) the same way.
  const char* other = std::getenv("ZIB_MEM_BENCH_PROGRAM");
  const std::string program = other && *other ? other : ZIB_PROGRAM;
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
    if (!WaitForPng(w, h, work)) {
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
