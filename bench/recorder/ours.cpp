/*
 * Records the screen for a given time with the zibmac recorder, prints its statistics and turns
 * the outcome into an exit status. Both entry points build a spec, start a recorder, poll its own
 * elapsed time and end in the same stop-and-report step. The X11 one starts with a single call;
 * the Wayland one needs a Qt application and learns of success from a callback, so it keeps
 * handling Qt events until that has answered.
 */
#include "ours.h"

#include <zibmac/rec.h>
#include <zibmac/wlcapture.h>
#include <zibmac/xscreen.h>

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zibbench {

namespace {

// The display id of the first monitor (the platform's listing order).
uint32_t FirstMonitor() {
  // A null name takes the display from $DISPLAY. xcb_connect does not return null even on failure,
  // so the error is read from the connection, which has to be disconnected in either case.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  uint32_t id = 0;
  if (xcb_connection_has_error(c) == 0) {
    std::string err;
    const auto mons = zibmac::x11::Monitors(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, err);
    // Atom 0 means none in X, so 0 can stand for no monitor or no connection; RecordWithOurs tests
    // for it.
    if (!mons.empty()) id = mons.front().atom;
  }
  xcb_disconnect(c);
  return id;
}

// The whole display at quality 1 with the system sound and no microphone.
zibmac::RecSpec BenchSpec(uint32_t display, int fps, bool cursor, const std::string& path) {
  zibmac::RecSpec spec;
  spec.source.display = display;
  spec.fps = fps;
  spec.quality = 1;
  spec.cursor = cursor;
  spec.sysAudio = true;
  spec.mic = false;
  spec.path = path;
  return spec;
}

// Stops, then writes the recorder's statistics; the exit status.
int StopAndReport(zibmac::Recorder& rec) {
  std::string err;
  const bool stopped = rec.Stop(err);
  // The statistics are read after Stop and printed even when it failed, so exit status 1 can still
  // come with figures.
  const zibmac::RecStats s = rec.Stats();
  std::printf("written=%lld\nrepeated=%lld\nnotReady=%lld\nin=%lld\nidle=%lld\nchunks=%lld\ndropped=%lld\n"
              "trimmed=%lld\nunknown=%lld\nhow=%s\naudio=%s\n",
              (long long)s.framesWritten, (long long)s.framesRepeated, (long long)s.notReady,
              (long long)s.framesIn, (long long)s.framesIdle, (long long)s.audioChunks,
              (long long)s.audioDropped, (long long)s.audioTrimmed, (long long)s.audioUnknown, s.how.c_str(),
              s.audioHow.c_str());
  if (!stopped) {
    std::fprintf(stderr, "stop: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RecordWithOurs(int fps, double seconds, const std::string& path) {
  const uint32_t display = FirstMonitor();
  if (display == 0) {
    std::fprintf(stderr, "no monitor on $DISPLAY\n");
    return 1;
  }
  const zibmac::RecSpec spec = BenchSpec(display, fps, true, path);
  zibmac::Recorder rec;
  std::string err;
  if (!rec.Start(spec, err)) {
    std::fprintf(stderr, "start: %s\n", err.c_str());
    return 1;
  }
  const auto want = int64_t(seconds * 1000);
  while (rec.ElapsedMs() < want) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return StopAndReport(rec);
}

int RecordWithOursOnWayland(const std::string& output, int fps, double seconds, const std::string& path) {
  // Qt reads the platform name while the application object is built, so this has to come first.
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  int argc = 1;
  // QGuiApplication keeps references to argc and argv, so they must outlive it.
  char name[] = "zib_rec_bench";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QScreen* screen = nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == QString::fromStdString(output)) screen = s;
  if (screen == nullptr) {
    std::fprintf(stderr, "no output %s\n", output.c_str());
    return 1;
  }
  const zibmac::RecSpec spec = BenchSpec(zibmac::wayland::DisplayIdOf(screen), fps, false, path);
  zibmac::Recorder rec;
  // The portal's calls need this thread's events while the recorder's own thread starts.
  std::atomic<int> started{0};  // 1 running, -1 failed
  std::mutex mu;
  std::string err;
  if (!rec.Begin(spec,
                 [&](bool ok, const std::string& e) {
                   // The text is stored before the flag, under the lock, so whoever sees -1 and
                   // then locks finds it complete.
                   std::lock_guard<std::mutex> lk(mu);
                   err = e;
                   started = ok ? 1 : -1;
                 },
                 err)) {
    std::fprintf(stderr, "start: %s\n", err.c_str());
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (started == 0 && std::chrono::steady_clock::now() < until) app.processEvents(QEventLoop::AllEvents, 5);
  // 0 means that 60 seconds passed without an answer, -1 that the callback reported a failure.
  if (started != 1) {
    std::lock_guard<std::mutex> lk(mu);
    std::fprintf(stderr, "start: %s\n", started == 0 ? "no answer" : err.c_str());
    rec.Stop(err);
    return 1;
  }
  const auto want = int64_t(seconds * 1000);
  while (rec.ElapsedMs() < want) {
    app.processEvents(QEventLoop::AllEvents, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return StopAndReport(rec);
}

}  // namespace zibbench
