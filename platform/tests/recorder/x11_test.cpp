// A real recording of the test X server with the test sound server's null sink playing a
// tone, and the refusals that depend on the real source.
#include "rec_test_util.h"

#include <localisation/jvi18n.h>
#include <zibmac/probe.h>
#include <zibmac/rec.h>
#include <zibmac/xscreen.h>

#include "../capture/xwin_client.h"

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

using rectest::BlockMic;
using rectest::Field;
using rectest::Tone;

namespace {

// The first RandR monitor's name atom: the display id of the X11 platform.
uint32_t FirstMonitor(int* w = nullptr, int* h = nullptr) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  uint32_t id = 0;
  if (xcb_connection_has_error(c) == 0) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* r = xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, s->root, 1), nullptr);
    if (r != nullptr) {
      auto it = xcb_randr_get_monitors_monitors_iterator(r);
      if (it.rem) {
        id = it.data->name;
        if (w) *w = it.data->width;
        if (h) *h = it.data->height;
      }
      free(r);
    }
  }
  xcb_disconnect(c);
  return id;
}

bool Have(const char* var) { return std::getenv(var) != nullptr; }

// A recording of the region (10, 20, 320, 240) of monitor `mon` at 30 fps with the sound asked.
zibmac::RecSpec RegionSpec(uint32_t mon, const std::string& path, bool sysAudio, bool mic) {
  zibmac::RecSpec s;
  s.source.display = mon;
  s.source.rect = {10, 20, 320, 240};
  s.fps = 30;
  s.sysAudio = sysAudio;
  s.mic = mic;
  s.path = path;
  return s;
}

// Another client drawing into a window: a new grey over all of it every `ms` while it lives.
class Painter {
 public:
  Painter(uint32_t window, int ms) : window_(window) {
    thread_ = std::thread([this, ms] {
      xcb_connection_t* c = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(c) != 0) return xcb_disconnect(c);
      const uint32_t gc = xcb_generate_id(c);
      xcb_create_gc(c, gc, window_, 0, nullptr);
      for (uint32_t grey = 0x40; !quit_.load(); grey = grey == 0xE0 ? 0x40 : grey + 0x10) {
        const uint32_t colour = grey << 16 | grey << 8 | grey;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 4000, 4000};
        xcb_poly_fill_rectangle(c, window_, gc, 1, &all);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      xcb_disconnect(c);
    });
  }
  ~Painter() {
    quit_ = true;
    thread_.join();
  }

 private:
  uint32_t window_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// A window of this test's own, of one colour, shown over everything at that place.
xcb_window_t Board(xcb_connection_t* c, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t colour = 0x808080) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_window_t board = xcb_generate_id(c);
  const uint32_t values[] = {colour, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, board, root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, board);
  return board;
}

// A connection of the test's own to the test display: the test closes it where it is done
// with it, and one that ends early still closes it.
struct OwnConnection {
  xcb_connection_t* c = nullptr;
  OwnConnection() = default;
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;
  ~OwnConnection() { Disconnect(); }
  void Disconnect() {
    if (c != nullptr) xcb_disconnect(c);
    c = nullptr;
  }
};

// The first monitor and a board of the test's own on it, shown and painted.
struct BoardUnderTest : OwnConnection {
  uint32_t mon = 0;
  xcb_window_t board = 0;
  void Close() {
    if (c != nullptr) xcb_destroy_window(c, board);
    Disconnect();
  }
};
// `pointer`, when given, is where the pointer is put before the board is painted.
void Open(BoardUnderTest& t, xcb_rectangle_t at, const xcb_point_t* pointer = nullptr) {
  t.mon = FirstMonitor();
  ASSERT_NE(t.mon, 0u);
  t.c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(t.c), 0);
  t.board = Board(t.c, at.x, at.y, at.width, at.height);
  if (pointer != nullptr) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(t.c)).data->root;
    xcb_warp_pointer(t.c, XCB_NONE, root, 0, 0, 0, 0, pointer->x, pointer->y);
  }
  free(xcb_get_input_focus_reply(t.c, xcb_get_input_focus(t.c), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// How the frame and idle counts grow over `ms` of a running recording.
struct Growth {
  int64_t in = 0, idle = 0;
};
Growth Over(const zibmac::Recorder& r, int ms) {
  const auto a = r.Stats();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  const auto b = r.Stats();
  return {b.framesIn - a.framesIn, b.framesIdle - a.framesIdle};
}

}  // namespace

TEST(X11Recording, RegionWithSystemSound) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  const uint32_t mon = FirstMonitor();
  ASSERT_NE(mon, 0u);
  Tone tone(440);
  ASSERT_FALSE(tone.module.empty());
  const std::string path = rectest::TempDir() + "/x.mp4";
  zibmac::Recorder r;
  // The test server's default source is the null sink's monitor: no microphone.
  zibmac::RecSpec s = RegionSpec(mon, path, true, true);
  s.cursor = true;
  const auto o = rectest::Record(r, s, 2000);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.how, "sck-display");
  EXPECT_EQ(o.stats.audioHow, "sck-sys");
  EXPECT_TRUE(o.stats.micDenied);
  EXPECT_EQ(o.stats.w, 320);
  EXPECT_EQ(o.stats.h, 240);
  // Each tick gives a frame or, while nothing moves there, an idle sample.
  EXPECT_GE(o.stats.framesIn + o.stats.framesIdle, 50);
  EXPECT_EQ(o.stats.audioUnknown, 0);
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("width"), "320");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), o.stats.framesWritten);
  const std::string line = zibmac::ProbeRecLine(path, o.stats, true, true);
  EXPECT_NE(line.find(" h264=1 aac=1 "), std::string::npos) << line;
  EXPECT_NEAR(std::atof(Field(line, "dur").c_str()), o.elapsedMs / 1000.0, 0.1) << line;
  const auto st = rectest::DecodeStereo(path);
  ASSERT_GT(st.size(), 48000u);
  EXPECT_NEAR(rectest::Frequency(st, 0), 440, 10);
  EXPECT_NEAR(rectest::Frequency(st, 1), 440, 10);
  float L = 0, R = 0;
  ASSERT_EQ(std::sscanf(zibmac::AudioRms(path).c_str(), "L=%f R=%f", &L, &R), 2);
  EXPECT_GT(L, 0.05);
  EXPECT_GT(R, 0.05);
}

TEST(X11Recording, WholeDisplayGif) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  int w = 0, h = 0;
  const uint32_t mon = FirstMonitor(&w, &h);
  ASSERT_NE(mon, 0u);
  const std::string path = rectest::TempDir() + "/x.gif";
  zibmac::Recorder r;
  zibmac::RecSpec s;
  s.source.display = mon;
  s.fps = 10;
  s.gif = true;
  s.sysAudio = false;
  s.path = path;
  const auto o = rectest::Record(r, s, 800);
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.w, w >= 2048 || w * h > 2100000 ? w / 2 : w);
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(v.at("codec_name"), "gif");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), o.stats.framesWritten);
}

// A window of another program, shown and managed, once the window manager has taken it.
uint32_t ShownWindow(XWinHelper& helper, const std::string& name, const XWinHelper::Spec& spec) {
  const uint32_t id = helper.Open(name, spec);
  if (id == 0) return 0;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    uint32_t frame = 0;
    zibmac::XRect outer, r;
    shown = zibmac::x11::ShownWindow(c, root, id, frame, outer, r);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  xcb_disconnect(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // painted
  return shown ? id : 0;
}

void ExpectColour(const std::string& q, int r, int g, int b, const std::string& line) {
  int R = -1, G = -1, B = -1;
  ASSERT_EQ(std::sscanf(q.c_str(), "%d,%d,%d", &R, &G, &B), 3) << line;
  EXPECT_NEAR(R, r, 10) << line;
  EXPECT_NEAR(G, g, 10) << line;
  EXPECT_NEAR(B, b, 10) << line;
}

// A recording of window `win` at `fps` into `path`, without sound or pointer.
zibmac::RecSpec WindowSpec(uint32_t win, int fps, const std::string& path) {
  zibmac::RecSpec s;
  s.source.window = win;
  s.fps = fps;
  s.sysAudio = false;
  s.cursor = false;
  s.path = path;
  return s;
}

// A window "a" of another program, shown and managed, and a connection of the test's own.
struct ShownWindowUnderTest : OwnConnection {
  XWinHelper helper;
  uint32_t win = 0;
};
void Open(ShownWindowUnderTest& t) {
  t.win = ShownWindow(t.helper, "a", {300, 200, 240, 160, 0x20, 0x80, 0xC0});
  ASSERT_NE(t.win, 0u);
  t.c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(t.c), 0);
}

// A window of one colour, recorded by its id at its own size, also while it is resized and
// while another window covers part of it; the stop ends well within the 3 + 30 seconds it
// may take.
TEST(X11Recording, WindowById) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  ShownWindowUnderTest t;
  ASSERT_NO_FATAL_FAILURE(Open(t));
  XWinHelper& helper = t.helper;
  const uint32_t win = t.win;
  xcb_connection_t* c = t.c;

  const std::string path = rectest::TempDir() + "/w.mp4";
  zibmac::Recorder r;
  std::string err;
  ASSERT_TRUE(r.Start(WindowSpec(win, 15, path), err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Smaller, then back: the recording goes on at its own size.
  for (const uint32_t side : {100u, 0u}) {
    const uint32_t size[] = {side ? side : 240u, side ? side : 160u};
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Another window over the middle of it: the recording still shows the window's own pixels.
  ASSERT_NE(ShownWindow(helper, "b", {300, 200, 400, 400, 0xF0, 0x10, 0x10}), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto t0 = std::chrono::steady_clock::now();
  const bool stopped = r.Stop(err);
  const auto stopMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  t.Disconnect();
  ASSERT_TRUE(stopped) << err;
  EXPECT_LT(stopMs, 33000);
  const auto st = r.Stats();
  EXPECT_EQ(st.how, "sck-window");
  EXPECT_EQ(st.w, 240);
  EXPECT_EQ(st.h, 160);
  // The middle picture of the file lies after the cover came.
  const auto v = zibmac::GatherProbe(path);
  ASSERT_GT(v.dur, 1.5);
  const std::string line = zibmac::ProbeRecLine(path, st, true, true);
  ExpectColour(Field(line, "q0"), 0x20, 0x80, 0xC0, line);
  ExpectColour(Field(line, "q3"), 0x20, 0x80, 0xC0, line);
}

// A window resized again and again while it is recorded: a resize that falls between the look
// at its size and the grab must cost at most that tick, never the recording.
TEST(X11Recording, WindowResizedWhileGrabbedKeepsRecording) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  ShownWindowUnderTest t;
  ASSERT_NO_FATAL_FAILURE(Open(t));
  const uint32_t win = t.win;
  xcb_connection_t* c = t.c;

  const std::string path = rectest::TempDir() + "/resized.mp4";
  zibmac::Recorder r;
  std::string err;
  ASSERT_TRUE(r.Start(WindowSpec(win, 60, path), err)) << err;
  for (int i = 0; i < 400 && r.Running(); ++i) {
    const uint32_t size[] = {i % 2 ? 240u : 120u + uint32_t(i % 7) * 10u, i % 2 ? 160u : 90u};
    xcb_configure_window(c, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const uint32_t last[] = {240u, 160u};
  xcb_configure_window(c, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, last);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(r.Running()) << "the recording ended while the window was resized";
  const bool stopped = r.Stop(err);
  t.Disconnect();
  ASSERT_TRUE(stopped) << err;
  EXPECT_GT(zibmac::GatherProbe(path).dur, 1.0);
}

// Only a shown window of the list is recorded: an unmanaged or minimised one is not found,
// and one that closes ends its recording (whose file is still finished) instead of going on
// with the desktop behind it.
TEST(X11Recording, WindowNotShownIsNotRecorded) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  ShownWindowUnderTest t;
  ASSERT_NO_FATAL_FAILURE(Open(t));
  XWinHelper& helper = t.helper;
  const uint32_t shown = t.win;
  xcb_connection_t* c = t.c;
  xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t loose = xcb_generate_id(c);
  const uint32_t values[] = {0x2080C0u, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, loose, scr->root, 300, 200, 240, 160, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    scr->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, loose);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  XWinHelper::Spec iconic{500, 300, 240, 160, 10, 200, 10};
  iconic.iconic = true;
  const uint32_t hidden = helper.Open("i", iconic);
  ASSERT_NE(hidden, 0u);

  const std::string dir = rectest::TempDir();
  zibmac::Recorder r;
  zibmac::RecSpec s;
  s.fps = 15;
  s.sysAudio = false;
  std::string err;
  for (const uint32_t id : {static_cast<uint32_t>(loose), hidden}) {
    s.source.window = id;
    s.path = dir + "/n" + std::to_string(id) + ".mp4";
    err.clear();
    EXPECT_FALSE(r.Start(s, err)) << id;
    EXPECT_EQ(err, TRA("창을 찾지 못했습니다.")) << id;
    EXPECT_FALSE(r.Running());
    EXPECT_NE(access(s.path.c_str(), F_OK), 0) << "no file is left behind";
  }
  xcb_destroy_window(c, loose);

  s.source.window = shown;
  s.path = dir + "/closed.mp4";
  ASSERT_TRUE(r.Start(s, err)) << err;
  Painter painter(shown, 20);
  // Shown and drawn into: every tick has a frame.
  const Growth drawn = Over(r, 500);
  EXPECT_GE(drawn.in, 4);
  EXPECT_LE(drawn.idle, 1);
  // Minimised (the ICCCM request to the window manager): ticks go idle, the recording goes on.
  xcb_intern_atom_reply_t* change = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "WM_CHANGE_STATE"), nullptr);
  ASSERT_NE(change, nullptr);
  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = shown;
  msg.type = change->atom;
  msg.data.data32[0] = 3;  // IconicState
  free(change);
  xcb_send_event(c, 0, scr->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&msg));
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  t.Disconnect();
  const int64_t inBefore = r.Stats().framesIn, idleBefore = r.Stats().framesIdle;
  for (int i = 0; i < 100 && r.Stats().framesIdle < idleBefore + 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(r.Stats().framesIdle, idleBefore + 3);
  EXPECT_LE(r.Stats().framesIn, inBefore + 2) << "no frames while it is not shown, though it is drawn into";
  EXPECT_EQ(r.Stats().err, "");
  EXPECT_TRUE(r.Running());
  ASSERT_EQ(helper.Ask("close a"), "ok");
  for (int i = 0; i < 100 && r.Stats().err.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r.Stats().err, "SCStream stopped");
  // The recording ended with the window: its length stands still while Stop is awaited,
  // and the file does not stretch the last picture up to the stop.
  EXPECT_TRUE(r.Failed());
  const int64_t ended = r.ElapsedMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(r.ElapsedMs(), ended);
  EXPECT_FALSE(r.Stop(err));
  EXPECT_EQ(err, "SCStream stopped");
  const auto v = rectest::FfprobeStream(s.path, "v");
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), r.Stats().framesWritten);
  EXPECT_NEAR(rectest::FfprobeDuration(s.path), ended / 1000.0, 0.3);
}

// A tick gives a frame when something was drawn into the recorded part or the pointer
// moved; otherwise it is an idle sample and the file repeats the frame before.
TEST(X11Recording, StillScreenTicksAreIdle) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  BoardUnderTest t;
  const xcb_point_t away{600, 500};
  ASSERT_NO_FATAL_FAILURE(Open(t, {40, 60, 200, 150}, &away));
  const uint32_t mon = t.mon;
  xcb_connection_t* c = t.c;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_window_t board = t.board;

  const std::string path = rectest::TempDir() + "/still.mp4";
  zibmac::Recorder r;
  zibmac::RecSpec s;
  s.source.display = mon;
  s.source.rect = {40, 60, 200, 150};
  s.fps = 30;
  s.sysAudio = false;
  s.cursor = true;
  s.path = path;
  std::string err;
  ASSERT_TRUE(r.Start(s, err)) << err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Growth still = Over(r, 700);
  Growth drawn;
  {
    Painter painter(board, 15);
    drawn = Over(r, 700);
  }
  std::atomic<bool> quit{false};
  std::thread mover([&] {
    for (int i = 0; !quit.load(); ++i) {
      xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, int16_t(60 + (i * 7) % 150), int16_t(80 + (i * 5) % 100));
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  const Growth pointed = Over(r, 700);
  quit = true;
  mover.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Growth stillAgain = Over(r, 700);
  ASSERT_TRUE(r.Stop(err)) << err;
  t.Close();

  const struct {
    const char* phase;
    Growth g;
    bool moving;
  } phases[] = {{"still", still, false}, {"drawn", drawn, true}, {"pointer", pointed, true},
                {"still again", stillAgain, false}};
  for (const auto& p : phases) {
    if (p.moving) {
      EXPECT_GE(p.g.in, 7) << p.phase;
      EXPECT_LE(p.g.idle, 2) << p.phase;
    } else {
      EXPECT_LE(p.g.in, 1) << p.phase;
      EXPECT_GE(p.g.idle, 7) << p.phase;
    }
  }
  const auto st = r.Stats();
  EXPECT_GT(st.framesRepeated, 0);
  const auto v = rectest::FfprobeStream(path, "v");
  EXPECT_EQ(std::atoll(v.at("nb_read_packets").c_str()), st.framesWritten);
}

// Whatever the screen does, the file has one frame per tick: a tick without a new picture
// shows the one before, so that a still screen, or one that changes more slowly than the
// frame rate, still plays at the recording's rate without gaps.
TEST(X11Recording, ConstantFrameRateWhateverTheScreenDoes) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  BoardUnderTest t;
  ASSERT_NO_FATAL_FAILURE(Open(t, {40, 60, 320, 240}));
  const uint32_t mon = t.mon;
  const xcb_window_t board = t.board;

  const std::string dir = rectest::TempDir();
  const int fps = 30;
  for (const int rate : {0, 1, 5, 10, 30}) {  // pictures per second drawn into the window
    SCOPED_TRACE("pictures per second: " + std::to_string(rate));
    const std::string path = dir + "/cfr" + std::to_string(rate) + ".mp4";
    zibmac::Recorder r;
    zibmac::RecSpec s;
    s.source.display = mon;
    s.source.rect = {40, 60, 320, 240};
    s.fps = fps;
    s.sysAudio = false;
    s.cursor = false;
    s.path = path;
    std::string err;
    {
      std::unique_ptr<Painter> painter;
      if (rate > 0) painter = std::make_unique<Painter>(board, 1000 / rate);
      ASSERT_TRUE(r.Start(s, err)) << err;
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      ASSERT_TRUE(r.Stop(err)) << err;
    }
    const double seconds = r.ElapsedMs() / 1000.0;
    const auto st = r.Stats();
    const std::vector<double> t = rectest::FrameTimes(path);
    ASSERT_FALSE(t.empty());
    EXPECT_NEAR(static_cast<double>(t.size()), fps * seconds, 1.0) << "recorded " << seconds << " s";
    EXPECT_EQ(static_cast<int64_t>(t.size()), st.framesWritten);
    EXPECT_NEAR(t.front(), 0.0, 1e-6);
    double widest = 0;
    for (size_t i = 1; i < t.size(); ++i) widest = std::max(widest, t[i] - t[i - 1]);
    EXPECT_LE(widest, 1.0 / fps + 1e-3) << "a gap in the file";
    EXPECT_NEAR(rectest::FfprobeDuration(path), seconds, 1.0 / fps + 1e-3);
    if (rate == 0) {
      EXPECT_GE(st.framesRepeated, st.framesWritten - 2) << "a still screen repeats its picture";
    }
  }
  t.Close();
}

// Sound that reaches the recorder in blocks of two seconds is all in the file: the chunks
// wait for it as long as the stream says it may take, also at the stop.
TEST(X11Recording, MicrophoneDeliveringLargeBlocksKeepsItsSound) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  const uint32_t mon = FirstMonitor();
  ASSERT_NE(mon, 0u);
  BlockMic mic;
  ASSERT_FALSE(mic.module.empty());
  const std::string path = rectest::TempDir() + "/blockmic.mp4";
  zibmac::Recorder r;
  const auto o = rectest::Record(r, RegionSpec(mon, path, false, true), 5000);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.audioHow, "mic");
  EXPECT_FALSE(o.stats.micDenied);
  EXPECT_EQ(o.stats.audioTrimmed, 0);
  rectest::ExpectSoundThroughout(path, r.ElapsedMs() / 1000.0);
  EXPECT_NEAR(rectest::Frequency(rectest::DecodeStereo(path), 0), 440, 10);
}

// A tone that plays before the recording starts is in it from its first moment, though the
// idle sink's monitor hands a new stream's first sound over only with the sink's next
// block: the system sound's stream is kept open from the moment a recording may start (the
// recording frame is up), and the start takes no longer for it.
TEST(X11Recording, SystemSoundPlayingBeforeTheStartIsThereFromTheStart) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  const uint32_t mon = FirstMonitor();
  ASSERT_NE(mon, 0u);
  const std::string module =
      rectest::Trim(rectest::Run("pactl load-module module-sine sink=@DEFAULT_SINK@ frequency=440"));
  ASSERT_FALSE(module.empty());
  zibmac::Recorder r;
  r.Standby(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string path = rectest::TempDir() + "/before.mp4";
  const auto o = rectest::Record(r, RegionSpec(mon, path, true, false), 3000);
  rectest::Run("pactl unload-module " + module);
  ASSERT_TRUE(o.started) << o.startErr;
  ASSERT_TRUE(o.stopped) << o.stopErr;
  EXPECT_EQ(o.stats.audioHow, "sck-sys");
  rectest::ExpectSoundThroughout(path, r.ElapsedMs() / 1000.0);
}

// A start that fails before making its file leaves a file already at the path alone.
TEST(X11Recording, UnknownDisplayKeepsExistingFile) {
  if (!Have("DISPLAY")) GTEST_SKIP() << "no test display";
  const std::string path = rectest::TempDir() + "/keep.mp4";
  std::ofstream(path) << "precious";
  zibmac::Recorder r;
  zibmac::RecSpec s;
  s.source.display = 0xFFFFFF;
  s.path = path;
  std::string err;
  EXPECT_FALSE(r.Start(s, err));
  EXPECT_EQ(err, TRA("화면을 찾지 못했습니다."));
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  s.source.window = 0x7FFFFFF;
  EXPECT_FALSE(r.Start(s, err));
  EXPECT_EQ(err, TRA("창을 찾지 못했습니다."));
}
