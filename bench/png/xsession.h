// What the benchmarks that drive the program as a user need: keys and the pointer through
// XTest on a connection of their own, the windows the window manager lists, the clipboard
// read as another program reads it, and the program's logged main-thread pauses.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zibbench {

class XInput {
 public:
  XInput();  // on $DISPLAY
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  bool Ok() const;

  // The first keycode whose first keysym is `keysym`; 0 when there is none.
  uint8_t Keycode(uint32_t keysym);
  // One faked event: a key or button `detail`, or a motion to (x, y) on the root.
  void Fake(uint8_t type, uint8_t detail, int x = 0, int y = 0);
  // Waits until the server has handled everything sent so far.
  void Sync();
  // Keysyms pressed in order and let go in reverse.
  void Chord(const std::vector<uint32_t>& keysyms);
  // A press at one point, a drag in steps, a release at the other.
  void Drag(int x0, int y0, int x1, int y1);
  // Windows the window manager lists (the program's main window once it is up).
  int Managed();
  // The largest listed window of the process: its rectangle on the root (x, y, w, h).
  std::optional<std::array<int, 4>> WindowOf(int pid);

 private:
  xcb_atom_t Atom(const char* name);

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

// Polls `xclip` until the clipboard holds a PNG at least w-1 by h-1 (a paste the program
// holds back until its bytes exist is one long read): the time it was read, NowMs().
std::optional<double> WaitForPng(int w, int h, const std::string& work, double timeoutMs = 15000, int pollMs = 2);

// The longest part of any pause in a JV_ZIB_STALL_LOG file (start and end in ns of the
// monotonic clock, a pair a line) that falls within [from, to] (ms, NowMs()).
double LongestPause(const std::string& log, double from, double to);

// The program to drive: $ZIB_BENCH_PROGRAM when set (another build of it, for the figures
// before a change), else `built`, the one built beside the bench.
std::string ProgramToRun(const std::string& built);

}  // namespace zibbench
