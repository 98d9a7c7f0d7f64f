// Test helper: another X client whose windows the capture tests list and grab.
// Reads one command a line on stdin and answers one line on stdout:
//   win NAME X Y W H R G B TYPE DECOR STATE TITLE...  -> "win NAME XID" once mapped and painted
//       TYPE normal|dialog|dock|utility, DECOR 0|1, STATE normal|iconic; TITLE is UTF-8
//   raise NAME                                         -> "ok" (stacked above its siblings)
//   shadow NAME L R T B                                -> "ok": a client-drawn shadow band in dark
//                                                         grey, announced in _GTK_FRAME_EXTENTS
//   close NAME                                         -> "ok"
//   slow NAME MS                                       -> "ok": from now on the window repaints
//                                                         MS milliseconds after each Expose, as
//                                                         a busy program would (0: at once)
//   hang NAME                                          -> "ok": from now on the window ignores
//                                                         Expose, as a program that stopped
//                                                         answering would
//   sync                                               -> "ok"
// Windows keep no background: like real programs they repaint their solid colour on Expose.
#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace {

xcb_connection_t* c;
xcb_screen_t* screen;

struct Win {
  xcb_window_t id = 0;
  xcb_gcontext_t gc = 0;
  int w = 0, h = 0;
  uint32_t shadow[4] = {0, 0, 0, 0};  // left, right, top, bottom
  xcb_gcontext_t shadowGc = 0;
  std::string name;
  bool pending = false;  // answer once the first paint is done
  bool hung = false;     // no more repainting
  int slowMs = 0;        // repaint this long after an Expose
  std::chrono::steady_clock::time_point due{};  // a repaint is owed then (when set)
  bool owed = false;
};
std::map<std::string, Win> wins;

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

void Answer(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Paint(Win& w) {
  xcb_rectangle_t r{0, 0, uint16_t(w.w), uint16_t(w.h)};
  xcb_poly_fill_rectangle(c, w.id, w.gc, 1, &r);
  if (w.shadowGc) {
    const uint32_t l = w.shadow[0], rt = w.shadow[1], t = w.shadow[2], b = w.shadow[3];
    xcb_rectangle_t bands[4] = {{0, 0, uint16_t(l), uint16_t(w.h)},
                                {int16_t(w.w - int(rt)), 0, uint16_t(rt), uint16_t(w.h)},
                                {0, 0, uint16_t(w.w), uint16_t(t)},
                                {0, int16_t(w.h - int(b)), uint16_t(w.w), uint16_t(b)}};
    xcb_poly_fill_rectangle(c, w.id, w.shadowGc, 4, bands);
  }
  xcb_flush(c);
}

void Create(std::istringstream& in) {
  std::string name, type, state;
  int x, y, w, h, r, g, b, decor;
  in >> name >> x >> y >> w >> h >> r >> g >> b >> type >> decor >> state;
  std::string title;
  std::getline(in, title);
  if (!title.empty() && title[0] == ' ') title.erase(0, 1);

  Win win;
  win.name = name;
  win.w = w;
  win.h = h;
  win.id = xcb_generate_id(c);
  uint32_t values[] = {XCB_BACK_PIXMAP_NONE,
                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win.id, screen->root, int16_t(x), int16_t(y),
                    uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  uint32_t pixel = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
  win.gc = xcb_generate_id(c);
  xcb_create_gc(c, win.gc, win.id, XCB_GC_FOREGROUND, &pixel);

  xcb_atom_t utf8 = Atom("UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, Atom("_NET_WM_NAME"), utf8, 8,
                      uint32_t(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      uint32_t(title.size()), title.data());
  const char cls[] = "zibhelper\0ZibHelper";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof cls, cls);
  uint32_t pid = uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                      1, &pid);
  std::string t = "_NET_WM_WINDOW_TYPE_" + std::string(type == "dock"      ? "DOCK"
                                                       : type == "dialog"  ? "DIALOG"
                                                       : type == "utility" ? "UTILITY"
                                                                           : "NORMAL");
  xcb_atom_t ta = Atom(t.c_str());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                      32, 1, &ta);
  if (!decor) {
    // Motif hints: flags = decorations, decorations = none.
    uint32_t mwm[5] = {2, 0, 0, 0, 0};
    xcb_atom_t a = Atom("_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, a, a, 32, 5, mwm);
  }
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_size_hints_set_size(&hints, 1, w, h);
  xcb_icccm_set_wm_normal_hints(c, win.id, &hints);
  xcb_icccm_wm_hints_t wmh{};
  if (state == "iconic")
    xcb_icccm_wm_hints_set_iconic(&wmh);
  else
    xcb_icccm_wm_hints_set_normal(&wmh);
  xcb_icccm_set_wm_hints(c, win.id, &wmh);

  xcb_map_window(c, win.id);
  xcb_flush(c);
  win.pending = state != "iconic";
  std::string answer = "win " + name + " " + std::to_string(win.id);
  wins[name] = win;
  if (state == "iconic") {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Answer(answer);
  }
}

void Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "win") {
    Create(in);
  } else if (cmd == "slow") {
    std::string name;
    int ms = 0;
    in >> name >> ms;
    auto it = wins.find(name);
    if (it != wins.end()) it->second.slowMs = ms;
    Answer("ok");
  } else if (cmd == "hang") {
    std::string name;
    in >> name;
    auto it = wins.find(name);
    if (it != wins.end()) it->second.hung = true;
    Answer("ok");
  } else if (cmd == "raise" || cmd == "close") {
    std::string name;
    in >> name;
    auto it = wins.find(name);
    if (it != wins.end()) {
      if (cmd == "raise") {
        uint32_t mode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, it->second.id, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
      } else {
        xcb_destroy_window(c, it->second.id);
        wins.erase(it);
      }
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Answer("ok");
  } else if (cmd == "shadow") {
    std::string name;
    in >> name;
    auto it = wins.find(name);
    if (it != wins.end()) {
      Win& w = it->second;
      for (uint32_t& v : w.shadow) in >> v;
      uint32_t grey = 0x3c3c3c;
      w.shadowGc = xcb_generate_id(c);
      xcb_create_gc(c, w.shadowGc, w.id, XCB_GC_FOREGROUND, &grey);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w.id, Atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 32, 4,
                          w.shadow);
      Paint(w);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Answer("ok");
  } else if (cmd == "sync") {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    Answer("ok");
  } else if (!cmd.empty()) {
    Answer("error unknown command");
  }
}

void Event(xcb_generic_event_t* e) {
  if ((e->response_type & 0x7f) != XCB_EXPOSE) return;
  auto* ex = reinterpret_cast<xcb_expose_event_t*>(e);
  for (auto& [name, w] : wins) {
    if (w.id != ex->window || w.hung) continue;
    if (w.slowMs > 0 && !w.pending) {
      if (!w.owed) w.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(w.slowMs);
      w.owed = true;
      continue;
    }
    Paint(w);
    if (w.pending && ex->count == 0) {
      w.pending = false;
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      Answer("win " + name + " " + std::to_string(w.id));
    }
  }
}

}  // namespace

int main() {
  c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    std::fputs("error no display\n", stdout);
    return 1;
  }
  screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::string buf;
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      Event(e);
      free(e);
    }
    if (xcb_connection_has_error(c)) return 1;
    // Repaints that are owed by now, and the wait until the next one.
    int waitMs = 100;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [name, w] : wins) {
      if (!w.owed) continue;
      if (now >= w.due) {
        w.owed = false;
        Paint(w);
      } else {
        waitMs = std::min(waitMs, int(std::chrono::ceil<std::chrono::milliseconds>(w.due - now).count()));
      }
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    if (poll(fds, 2, waitMs) < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char tmp[4096];
      ssize_t n = read(0, tmp, sizeof tmp);
      if (n <= 0) return 0;  // the test closed our stdin: done
      buf.append(tmp, size_t(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        Command(line);
      }
    }
  }
}
