/*
 * Times how long a synthetic hot key takes to bring up the program's overlay, by watching the
 * pixels of the root window. HotkeyToOverlay lays a grey backdrop over the screen, starts the
 * program, finds its main window and picks a block of bare backdrop that the window does not
 * cover. Measure then repeats OnePress, which sends the keys and polls that block until it looks
 * dimmed, first with the window shown and then with it minimised. A Session holds the child
 * process throughout and ends it when it goes out of scope, on failure too.
 */
#include "hotkey_latency.h"

#include "../support/xclient.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace zibbench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBackdrop = 0xc8c8c8;  // grey 200
constexpr int kProbe = 32;                 // side of the polled block
// The overlay dims the frozen screen with black at 35 %: grey 200 shows as 130.
constexpr int kDimmedLo = 118, kDimmedHi = 142;

// X keysyms of the keys pressed.
constexpr uint32_t kControlL = 0xffe3, kShiftL = 0xffe1, kLetterA = 0x61, kEscape = 0xff1b;

// Adds the child process and the pixel probe to the X connection. It keeps a single pid, so Start
// may succeed only once per Session.
class Session : public XClient {
 public:
  // Asks the child to end and gives it 100 * 20 ms = 2 s before killing it. Once the loop has
  // reaped the child, the second waitpid returns -1, not 0, so no signal goes to a pid that is no
  // longer ours.
  ~Session() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(child_, &status, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(child_, &status, WNOHANG) == 0) {
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
      }
    }
  }
  bool Ok() const { return Connected(); }

  // A desktop-type window in grey over the whole screen, below everything else.
  void Backdrop() {
    const xcb_window_t win = xcb_generate_id(c_);
    const uint32_t values[] = {kBackdrop};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, root_, 0, 0, uint16_t(w_), uint16_t(h_), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    // The type is set before the window is mapped, because a window manager decides on placement
    // and stacking when it handles the map request.
    const xcb_atom_t desktop = Atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &desktop);
    xcb_map_window(c_, win);
    Sync();
  }

  bool Start(const std::string& program, std::string& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "JV_NOUPDATE=", 12) != 0) env.emplace_back(*e);
    env.emplace_back("JV_NOUPDATE=1");
    // envp points into the strings of env, so it is filled only after env has its last entry; a
    // later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&child_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling some
      // other process.
      child_ = -1;
      err = "cannot start " + program;
      return false;
    }
    return true;
  }

  // The program's managed window, once it is shown.
  xcb_window_t MainWindow(int timeoutMs) {
    // Relies on a window manager that keeps _NET_CLIENT_LIST and on the program setting
    // _NET_WM_PID to the pid that was spawned. Returns 0 when no such window is viewable in time.
    const xcb_atom_t list = Atom("_NET_CLIENT_LIST"), pidAtom = Atom("_NET_WM_PID");
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      auto r = XOwn(xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, list, XCB_ATOM_WINDOW, 0, 1024), nullptr));
      const int n = r ? xcb_get_property_value_length(r.get()) / 4 : 0;
      const auto* ids = r ? static_cast<const xcb_window_t*>(xcb_get_property_value(r.get())) : nullptr;
      for (int i = 0; i < n; ++i) {
        auto p = XOwn(xcb_get_property_reply(c_, xcb_get_property(c_, 0, ids[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (p && xcb_get_property_value_length(p.get()) == 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(p.get())) == uint32_t(child_) && Viewable(ids[i]))
          return ids[i];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Viewable means that the window and all its ancestors are mapped, so a window whose frame was
  // unmapped counts as hidden. A window that is gone gives no reply and counts as hidden too.
  bool Viewable(xcb_window_t w) {
    auto a = XOwn(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // The rectangle on the root of the window's frame (its top-level ancestor).
  bool Where(xcb_window_t w, int& x, int& y, int& ww, int& wh) {
    // Climbs from the client window to the ancestor directly under the root, whose position is
    // then in root coordinates. The limit of 16 levels bounds the number of round trips.
    for (int depth = 0; depth < 16; ++depth) {
      auto t = XOwn(xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr));
      if (!t) return false;
      if (t->parent == root_) break;
      w = t->parent;
    }
    auto g = XOwn(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
    if (!g) return false;
    x = g->x;
    y = g->y;
    // X leaves the border out of the width: 800 with a border of 1 covers 802 pixels.
    ww = g->width + 2 * g->border_width;
    wh = g->height + 2 * g->border_width;
    return true;
  }

  void Minimise(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = Atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    // The request goes to the root with these masks so that the window manager receives it. It
    // acts in its own time, so the caller has to wait until Viewable turns false.
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    Sync();
  }

  // Only queues the event, with no delay asked of the server; Flush or Sync has to follow.
  void Key(uint8_t type, uint8_t code) { xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0); }
  void Flush() { xcb_flush(c_); }

  // How the probe block looks: -1 unreadable, 0 backdrop, 1 dimmed, 2 anything else.
  int Probe(int x, int y) {
    auto img = XOwn(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x), int16_t(y), kProbe, kProbe, ~0u), nullptr));
    // Expects 4 bytes per pixel, 32 * 32 * 4 = 4096 in all; a shallower screen gives fewer and
    // counts as unreadable.
    if (!img || xcb_get_image_data_length(img.get()) < kProbe * kProbe * 4) return -1;
    const uint8_t* p = xcb_get_image_data(img.get());
    bool backdrop = true, dimmed = true;
    // Compares the three colour bytes of each pixel and skips the fourth. One differing pixel is
    // enough to rule a state out, so a half-painted overlay gives 2 and polling goes on.
    for (int i = 0; i < kProbe * kProbe * 4; i += 4)
      for (int ch = 0; ch < 3; ++ch) {
        backdrop = backdrop && p[i + ch] == 200;
        dimmed = dimmed && p[i + ch] >= kDimmedLo && p[i + ch] <= kDimmedHi;
      }
    return backdrop ? 0 : dimmed ? 1 : 2;
  }
  // The sleep and the image round trip come between two looks, so a change is noticed up to about
  // one such step late.
  bool WaitProbe(int x, int y, int want, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (Probe(x, y) == want) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

 private:
  pid_t child_ = -1;
};

struct Figures {
  double first = 0;
  std::vector<double> ms;
};

// One press of Ctrl+Shift+A to the overlay on screen, then Esc; nullopt when no overlay came.
std::optional<double> OnePress(Session& s, int px, int py) {
  const uint8_t ctrl = s.Keycode(kControlL), shift = s.Keycode(kShiftL), a = s.Keycode(kLetterA),
                esc = s.Keycode(kEscape);
  // The modifiers go out and are synced before the clock starts, so the time covers the letter key
  // onwards.
  s.Key(XCB_KEY_PRESS, ctrl);
  s.Key(XCB_KEY_PRESS, shift);
  s.Sync();
  const Clock::time_point t0 = Clock::now();
  s.Key(XCB_KEY_PRESS, a);
  s.Key(XCB_KEY_RELEASE, a);
  s.Key(XCB_KEY_RELEASE, shift);
  s.Key(XCB_KEY_RELEASE, ctrl);
  s.Flush();
  const bool up = s.WaitProbe(px, py, 1, 3000);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Esc is sent even when no overlay was seen, since one may still come up late.
  s.Key(XCB_KEY_PRESS, esc);
  s.Key(XCB_KEY_RELEASE, esc);
  s.Sync();
  // Waits for the bare backdrop; if it were still dimmed, the next press would be taken as
  // answered at once.
  s.WaitProbe(px, py, 0, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the main window back, all quiet
  if (!up) return std::nullopt;
  return ms;
}

bool Measure(Session& s, int presses, int px, int py, Figures& f, std::string& err) {
  // Runs presses + 1 rounds: with 20, the first goes to f.first and the other 20 to f.ms. A single
  // press without an overlay ends the whole run.
  for (int i = 0; i <= presses; ++i) {
    std::optional<double> ms = OnePress(s, px, py);
    if (!ms) {
      err = "the overlay did not show within 3 s";
      return false;
    }
    if (i == 0)
      f.first = *ms;
    else
      f.ms.push_back(*ms);
  }
  return true;
}

// Takes a copy, so sorting leaves the caller's order alone. It needs at least one figure in ms.
// With 20 figures the median is the mean of entries 9 and 10; with 5 it is entry 2.
void PrintRow(const char* what, Figures f) {
  std::sort(f.ms.begin(), f.ms.end());
  const size_t n = f.ms.size();
  const double median = n % 2 ? f.ms[n / 2] : (f.ms[n / 2 - 1] + f.ms[n / 2]) / 2;
  std::printf("| %-11s | %9.1f | %8.1f | %8.1f | %8.1f | %7zu |\n", what, median, f.ms.front(), f.ms.back(), f.first, n);
}

}  // namespace

bool HotkeyToOverlay(const std::string& program, int presses, std::string& err) {
  Session s;
  if (!s.Ok()) {
    err = "no display";
    return false;
  }
  s.Backdrop();
  if (!s.Start(program, err)) return false;
  const xcb_window_t main = s.MainWindow(20000);
  if (!main) {
    err = "the program's main window did not show";
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // started up and painted

  // A block of bare backdrop away from the main window and the overlay's hint.
  int mx = 0, my = 0, mw = 0, mh = 0;
  s.Where(main, mx, my, mw, mh);
  const int spots[][2] = {{40, s.Height() - 100}, {s.Width() - 100, s.Height() - 100}, {40, 200}, {s.Width() - 100, 200}};
  int px = -1, py = -1;
  for (const auto& sp : spots) {
    // True when the block and the window's rectangle do not overlap; touching is allowed, so a
    // block at x = 40 is clear of a window starting at 40 + 32 = 72. The probe after it rules out
    // spots that something else covers.
    const bool clear = sp[0] + kProbe <= mx || sp[0] >= mx + mw || sp[1] + kProbe <= my || sp[1] >= my + mh;
    if (clear && s.Probe(sp[0], sp[1]) == 0) {
      px = sp[0];
      py = sp[1];
      break;
    }
  }
  if (px < 0) {
    err = "no bare part of the backdrop to watch";
    return false;
  }

  Figures shown, minimised;
  if (!Measure(s, presses, px, py, shown, err)) return false;
  s.Minimise(main);
  // Waits up to 100 * 20 ms = 2 s for the window manager to act on the request.
  for (int i = 0; i < 100 && s.Viewable(main); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (s.Viewable(main)) {
    err = "the main window did not minimise";
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (!Measure(s, presses, px, py, minimised, err)) return false;

  // Printed only after both series succeeded, so a failed run leaves no partial table.
  std::printf("\nHot key to overlay on screen: XTest press of Ctrl+Shift+A to the overlay's dimming in the root\n"
              "window's pixels (polled every 0.2 ms), Esc between presses; %dx%d, %d presses after a first one\n\n",
              s.Width(), s.Height(), presses);
  std::printf("| main window | median ms | best ms | worst ms | first ms | presses |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  PrintRow("minimised", minimised);
  PrintRow("on screen", shown);
  std::fflush(stdout);
  return true;
}

}  // namespace zibbench
