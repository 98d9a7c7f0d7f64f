/*
 * Measures each start by pairing a key press with two observations: the tick a screen clock shows
 * in the recorded file's first frame, and the next damage report on the main window. StartLatency
 * runs RunCase twice, silent and with a tone, and prints the medians and extremes. RunCase
 * launches the program in a throwaway home, has Desk press keys and find windows, and lays
 * ScreenClock over the middle of the recorded area. The clock's own thread logs when each tick was
 * drawn, so a value decoded from the video can be turned back into a time. Both figures use the
 * steady clock and count from the moment Chord returns.
 */
#include "startlat.h"

#include "procs.h"

#include "../support/xclient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zibbench {

namespace {

using Clock = std::chrono::steady_clock;

// Signed: negative when b is earlier than a, which callers rely on for deadlines and for ticks
// drawn before the key.
double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The clock on the screen: 16 bits of a tick counter as 16 x 16-pixel blocks, black or white,
// over a row of their complements; a new value every 2 ms.
constexpr int kBits = 16, kBlock = 16, kTickUs = 2000;
constexpr int kClockW = kBits * kBlock, kClockH = 2 * kBlock;

// Has its own connection and thread, so drawing goes on while the caller waits on the program.
// After Start only the thread draws; the caller shares with it the two atomic flags and, under the
// mutex, the list of times.
class ScreenClock {
 public:
  // A std::thread destroyed while still joinable ends the process, so every exit must pass through
  // Stop.
  ~ScreenClock() { Stop(); }
  bool Start(int x, int y) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return false;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    // Values must follow the order of the mask bits: back pixel, then override-redirect. The
    // latter keeps the window manager from moving or framing the clock, so it stays at the exact
    // place that is later cropped from the video.
    const uint32_t values[] = {s->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, int16_t(x), int16_t(y), kClockW, kClockH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c_, win_);
    // gc_[0] paints black and gc_[1] white; Loop picks between them by bit value.
    for (int i = 0; i < 2; ++i) {
      gc_[i] = xcb_generate_id(c_);
      const uint32_t fg = i ? s->white_pixel : s->black_pixel;
      xcb_create_gc(c_, gc_[i], win_, XCB_GC_FOREGROUND, &fg);
    }
    Sync();
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  // The thread is joined before the connection closes because it draws through c_. A second call
  // does nothing more, so the explicit stop in RunCase and the destructor can both run.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
  }
  // Keeps the clock above the windows that came later.
  void Raise() { raise_ = true; }
  // When tick `n` (of all ticks drawn) was on the screen; -1 before it was.
  double ShownAt(int64_t n, Clock::time_point t0) const {
    std::lock_guard<std::mutex> lk(mu_);
    // Takes the full tick number, not the 16-bit screen value; TickOf does that conversion first.
    // A tick drawn before t0 gives a negative result.
    return n >= 0 && size_t(n) < shown_.size() ? MsBetween(t0, shown_[size_t(n)]) : -1;
  }
  // The tick drawn last at or before `t`, whose low 16 bits are `value`.
  int64_t TickOf(uint32_t value, Clock::time_point t) const {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t best = -1;
    for (size_t n = 0; n < shown_.size(); ++n) {
      if ((n & 0xffff) != value) continue;
      if (best < 0 || std::abs(MsBetween(t, shown_[n])) < std::abs(MsBetween(t, shown_[size_t(best)]))) best = int64_t(n);
    }
    return best;
  }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  void Loop() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // Each pass appends exactly one time, so the index in shown_ is the tick number.
    for (uint32_t n = 0; !stop_.load(); ++n) {
      // exchange clears the request as it reads it, so one Raise restacks the window once.
      if (raise_.exchange(false)) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, win_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      }
      // Bit 0 is the leftmost block. For n = 5 the blocks at x = 0 and x = 32 are white on top and
      // black below, and the other fourteen are the reverse.
      for (int b = 0; b < kBits; ++b) {
        const bool bit = (n >> b) & 1u;
        xcb_rectangle_t top{int16_t(b * kBlock), 0, kBlock, kBlock}, bottom{int16_t(b * kBlock), kBlock, kBlock, kBlock};
        xcb_poly_fill_rectangle(c_, win_, gc_[bit ? 1 : 0], 1, &top);
        xcb_poly_fill_rectangle(c_, win_, gc_[bit ? 0 : 1], 1, &bottom);
      }
      Sync();  // drawn once the server has answered
      {
        std::lock_guard<std::mutex> lk(mu_);
        shown_.push_back(Clock::now());
      }
      // The deadline moves by a fixed step from the last deadline, not from now, so delays do not
      // add up. A pass that overruns 2 ms is followed by sleeps that return at once until the
      // schedule is caught up.
      next.tv_nsec += kTickUs * 1000;
      while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      // clock_nanosleep returns its error directly and not in errno. As the deadline is absolute,
      // an interrupted sleep can be repeated with the same value.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
    }
  }

  xcb_connection_t* c_ = nullptr;
  uint32_t win_ = 0, gc_[2] = {};
  std::thread thread_;
  std::atomic<bool> stop_{false}, raise_{false};
  // Guards shown_, which the clock thread grows while the caller searches it.
  mutable std::mutex mu_;
  std::vector<Clock::time_point> shown_;
};

// The bench's own connection: the program's windows, XTest keys and Damage on the main window.
class Desk : public XClient {
 public:
  // Damage expects its version to be negotiated before other requests. If the extension or the
  // reply is missing, damageEvent_ stays 0 and Ok reports false.
  Desk() {
    if (!Connected()) return;
    const xcb_query_extension_reply_t* d = xcb_get_extension_data(c_, &xcb_damage_id);
    if (d && d->present) {
      auto v = XOwn(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
      if (v) damageEvent_ = uint8_t(d->first_event + XCB_DAMAGE_NOTIFY);
    }
  }
  bool Ok() const { return Connected() && damageEvent_ != 0; }

  // Gives 0 when the property is absent or is not exactly one 32-bit value, which matches no real
  // program.
  uint32_t PidOf(xcb_window_t w) {
    auto p = XOwn(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
                                        nullptr));
    return p && xcb_get_property_value_length(p.get()) == 4 ? *static_cast<const uint32_t*>(xcb_get_property_value(p.get()))
                                                              : 0;
  }
  bool Viewable(xcb_window_t w, bool* overrideRedirect = nullptr) {
    auto a = XOwn(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    if (a && overrideRedirect) *overrideRedirect = a->override_redirect;
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  // The program's managed main window.
  xcb_window_t MainWindow(pid_t pid) {
    auto r = XOwn(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr));
    const int n = r ? xcb_get_property_value_length(r.get()) / 4 : 0;
    const auto* ids = r ? static_cast<const xcb_window_t*>(xcb_get_property_value(r.get())) : nullptr;
    for (int i = 0; i < n; ++i)
      if (PidOf(ids[i]) == uint32_t(pid) && Viewable(ids[i])) return ids[i];
    return 0;
  }
  // The largest shown window of the program that the window manager leaves alone: the
  // recording frame. Its rectangle on the root.
  bool Frame(pid_t pid, int& x, int& y, int& w, int& h) {
    auto t = XOwn(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!t) return false;
    const xcb_window_t* kids = xcb_query_tree_children(t.get());
    int best = 0;
    for (int i = 0; i < xcb_query_tree_children_length(t.get()); ++i) {
      bool ovr = false;
      if (!Viewable(kids[i], &ovr) || !ovr || PidOf(kids[i]) != uint32_t(pid)) continue;
      auto g = XOwn(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr));
      if (!g || g->width * g->height <= best) continue;
      best = g->width * g->height;
      x = g->x;
      y = g->y;
      w = g->width;
      h = g->height;
    }
    return best > 0;
  }

  void Fake(uint8_t type, uint8_t code, int16_t x = 0, int16_t y = 0) {
    // Motion needs the root window that x and y refer to; detail 0 makes them absolute. For keys
    // the window and position do not matter.
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
  }
  // Ctrl+Shift+`letter`; answers the moment the letter went to the server.
  Clock::time_point Chord(uint32_t letter) {
    const uint8_t ctrl = Keycode(0xffe3), shift = Keycode(0xffe1), key = Keycode(letter);
    Fake(XCB_KEY_PRESS, ctrl);
    Fake(XCB_KEY_PRESS, shift);
    // The modifiers have reached the server before the letter follows, so the time taken below
    // covers the letter alone.
    Sync();
    Fake(XCB_KEY_PRESS, key);
    // Without the flush the press could sit in xcb's buffer, and the time would be earlier than
    // the sending.
    xcb_flush(c_);
    const Clock::time_point at = Clock::now();
    Fake(XCB_KEY_RELEASE, key);
    Fake(XCB_KEY_RELEASE, shift);
    Fake(XCB_KEY_RELEASE, ctrl);
    Sync();
    return at;
  }
  void PointerTo(int x, int y) {
    Fake(XCB_MOTION_NOTIFY, 0, int16_t(x), int16_t(y));
    Sync();
  }

  // Follows drawing into `w` from now on.
  void Watch(xcb_window_t w) {
    damage_ = xcb_generate_id(c_);
    // At this level the server reports once when the damage goes from empty to non-empty, then
    // stays silent until it is subtracted. Quiet must therefore run before each measurement to arm
    // the next report.
    xcb_damage_create(c_, damage_, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    Sync();
  }
  // Forgets what was drawn so far.
  void Quiet() {
    // Subtracting empties the region; the round trip then brings in every report sent before it,
    // so the loop below can discard them all.
    xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
    Sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
  }
  // The moment the next drawing into the watched window is reported, within `ms`.
  std::optional<Clock::time_point> NextDrawing(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // The queue is emptied before waiting: events already read in during Chord's round trips sit
      // in xcb's queue and would not wake poll on the socket.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        // The top bit only marks events sent by other clients, so it is masked off before
        // comparing.
        const bool drawn = (e->response_type & 0x7f) == damageEvent_;
        std::free(e);
        if (drawn) return Clock::now();
      }
      const double left = MsBetween(Clock::now(), end);
      if (left <= 0) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      // A remainder under 1 ms would truncate to 0 and make the loop spin, so it waits at least 1
      // ms.
      poll(&p, 1, std::max(1, int(left)));
    }
  }

 private:
  uint8_t damageEvent_ = 0;
  uint32_t damage_ = 0;
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The newest recording of the folder not in `seen`, once its size has stood still for a second.
std::string Finished(const std::string& dir, std::vector<std::string>& seen) {
  std::string file;
  long long size = -1;
  for (int still = 0, i = 0; still < 10 && i < 300; ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string p = e.path().string();
      if (e.path().extension() == ".mp4" && std::find(seen.begin(), seen.end(), p) == seen.end()) file = p;
    }
    const long long now = file.empty() ? -1 : (long long)std::filesystem::file_size(file, ec);
    // Ten equal, non-zero sizes in a row count as finished. A missing or empty file, a failed size
    // query or any growth sets the count back to 0.
    still = now > 0 && now == size ? still + 1 : 0;
    size = now;
    SleepMs(100);
  }
  if (!file.empty()) seen.push_back(file);
  return file;
}

// The clock value in the first frame of `path`, whose picture starts at (x, y) of the
// recorded area; -1 when it does not read.
int64_t ClockInFirstFrame(const std::string& path, int x, int y) {
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -frames:v 1 -vf crop=" + std::to_string(kClockW) + ":" +
                          std::to_string(kClockH) + ":" + std::to_string(x) + ":" + std::to_string(y) +
                          " -f rawvideo -pix_fmt gray - 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  // Gray output is one byte per pixel, so a full crop is 256 x 32 = 8192 bytes; fewer means that
  // ffmpeg failed or the crop did not fit.
  std::vector<uint8_t> px(size_t(kClockW) * kClockH);
  const size_t got = std::fread(px.data(), 1, px.size(), p);
  pclose(p);
  if (got != px.size()) return -1;
  uint32_t v = 0;
  for (int b = 0; b < kBits; ++b) {
    // Samples the middle of each block, 8 pixels from its edges, where blur from video compression
    // matters least. Bit 2 is read at x = 40, with y = 8 for the value and y = 24 for its
    // complement.
    const int cx = b * kBlock + kBlock / 2, cy = kBlock / 2;
    const bool bit = px[size_t(cy) * kClockW + cx] > 128;
    const bool comp = px[size_t(cy + kBlock) * kClockW + cx] > 128;
    if (bit == comp) return -1;  // caught between two values, or damaged
    if (bit) v |= 1u << b;
  }
  return v;
}

struct Start {
  double frameMs = 0;   // the first frame's screen against the key
  double windowMs = 0;  // the main window drawn again after the key
};

struct Stats {
  double median = 0, best = 0, worst = 0;
};
// Takes a copy because it sorts. Needs at least one value. For 1, 2, 3 and 10 the median is (2 +
// 3) / 2 = 2.5, the best 1 and the worst 10.
Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

bool RunCase(const std::string& program, bool tone, int starts, std::vector<Start>& out, std::string& err) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/zib-startlat.XXXXXX";
  // mkdtemp replaces the X's inside base itself, so the paths below must be built after it.
  if (!mkdtemp(base.data())) {
    err = "mkdtemp";
    return false;
  }
  const std::string home = base + "/home", run = base + "/run";
  mkdir(home.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  std::string module;
  if (tone) {
    FILE* p = popen("pactl load-module module-sine sink=@DEFAULT_SINK@ frequency=440", "r");
    char line[64] = {};
    // pactl prints the index of the loaded module; it is kept, trimmed, to unload the same module
    // at the end.
    if (p && std::fgets(line, sizeof line, p)) module = line;
    if (p) pclose(p);
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    if (module.empty()) {
      err = "no tone (pactl load-module module-sine)";
      return false;
    }
  }
  Desk desk;
  ScreenClock clock;
  std::vector<std::string> env{"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_DATA_HOME=" + home + "/.local/share", "JV_NOUPDATE=1"};
  pid_t pid = -1;
  // Common way out once the desk exists: ends the program first, so that it no longer writes into
  // the folder being removed, then the clock, the tone and the temporary files. Passes ok through
  // for use in a return.
  auto done = [&](bool ok) {
    // Before a successful Spawn pid is not positive, and kill with -1 would signal every process
    // it may reach.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) SleepMs(50);
      // Polls for about 5 s before killing. If the loop already reaped the child, this waitpid
      // gives -1 and not 0, so SIGKILL does not go to a pid that is no longer ours.
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    clock.Stop();
    if (!module.empty()) std::system(("pactl unload-module " + module + " >/dev/null 2>&1").c_str());
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return ok;
  };
  if (!desk.Ok()) {
    err = "no display with Damage";
    return done(false);
  }
  pid = Spawn({program}, env, "/dev/null", err, -1, "/dev/null");
  if (pid < 0) return done(false);
  xcb_window_t main = 0;
  // Up to 400 tries 50 ms apart, so at least 20 s for a slow start.
  for (int i = 0; i < 400 && !main; ++i, SleepMs(50)) main = desk.MainWindow(pid);
  if (!main) {
    err = "the program's main window did not show";
    return done(false);
  }
  SleepMs(1500);  // started up, its keys taken
  // The recording frame, put up by the record key; the clock where its middle lies.
  desk.Chord('r');
  int fx = 0, fy = 0, fw = 0, fh = 0;
  for (int i = 0; i < 100 && !desk.Frame(pid, fx, fy, fw, fh); ++i) SleepMs(30);
  if (fw <= 0) {
    err = "the recording frame did not show";
    return done(false);
  }
  const int ax = fx + 4, ay = fy + 4;  // the recorded area, inside the 4-pixel border
  // Centres the clock. A frame 808 wide has an 800-pixel area, so the clock starts (800 - 256) / 2
  // = 272 pixels into it. The frame must be at least 264 x 40 for the clock to fit.
  const int cx = ax + (fw - 8 - kClockW) / 2, cy = ay + (fh - 8 - kClockH) / 2;
  if (!clock.Start(cx, cy)) {
    err = "no clock window";
    return done(false);
  }
  desk.PointerTo(4, desk.Height() - 4);  // the pointer, recorded, away from the clock
  // Must come before the loop, since Quiet subtracts from the damage object made here.
  desk.Watch(main);
  SleepMs(2500);  // the frame up for a while before the first start, as a user sizes it
  const std::string movies = home + "/Videos/Jorvane Zib";
  std::vector<std::string> seen;
  for (int i = 0; i < starts; ++i) {
    clock.Raise();
    SleepMs(300);
    // Comes after the settling time and right before the key, so that drawing caused by the
    // restacking or an earlier recording is not taken for the answer.
    desk.Quiet();
    const Clock::time_point key = desk.Chord('r');
    const std::optional<Clock::time_point> drawn = desk.NextDrawing(3000);
    SleepMs(1500);
    // The same chord ends the recording, after at least 1.5 s of video.
    desk.Chord('r');
    const std::string file = Finished(movies, seen);
    if (file.empty()) {
      err = "no recording in " + movies;
      return done(false);
    }
    // The crop is relative to the recorded area, not the root, hence the subtraction; it relies on
    // one video pixel per screen pixel.
    const int64_t v = ClockInFirstFrame(file, cx - ax, cy - ay);
    // The key time settles which turn of the 16-bit counter is meant; the first frame lies only
    // seconds from it, far less than the 131 s period.
    const int64_t tick = v < 0 ? -1 : clock.TickOf(uint32_t(v), key);
    if (tick < 0 || !drawn) {
      err = tick < 0 ? "the clock does not read in the first frame of " + file : "the main window was not drawn again";
      return done(false);
    }
    out.push_back({clock.ShownAt(tick, key), MsBetween(key, *drawn)});
    SleepMs(700);
  }
  return done(true);
}

}  // namespace

bool StartLatency(const std::string& program, int starts, std::string& err) {
  std::vector<Start> quiet, playing;
  // The silent case ends, with its program and files gone, before the tone case begins. If either
  // fails nothing is printed, and err comes from the failing one.
  if (!RunCase(program, false, starts, quiet, err) || !RunCase(program, true, starts, playing, err)) return false;
  std::printf("\nStart latency: XTest press of Ctrl+Shift+R with the recording frame up (the program itself,\n"
              "system sound on); first frame = how much later than the key the screen in the file's first\n"
              "frame was drawn (a clock of 2-ms ticks on the screen, read back), window = the main window\n"
              "drawn again after the key (Damage); %d starts each\n\n",
              starts);
  std::printf("| sound | first frame median ms | best | worst | window median ms | best | worst |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  // The pairs hold references, so the results are not copied for printing.
  for (const auto& [name, runs] : {std::pair<const char*, const std::vector<Start>&>{"nothing playing", quiet},
                                   std::pair<const char*, const std::vector<Start>&>{"a tone playing", playing}}) {
    std::vector<double> f, w;
    for (const Start& s : runs) {
      f.push_back(s.frameMs);
      w.push_back(s.windowMs);
    }
    const Stats a = Of(f), b = Of(w);
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", name, a.median, a.best, a.worst, b.median, b.best,
                b.worst);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace zibbench
