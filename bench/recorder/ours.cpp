#include "ours.h"

#include <zibmac/rec.h>
#include <zibmac/xscreen.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zibbench {

namespace {

// The display id of the first monitor (the platform's listing order).
uint32_t FirstMonitor() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  uint32_t id = 0;
  if (xcb_connection_has_error(c) == 0) {
    std::string err;
    const auto mons = zibmac::x11::Monitors(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, err);
    if (!mons.empty()) id = mons.front().atom;
  }
  xcb_disconnect(c);
  return id;
}

}  // namespace

int RecordWithOurs(int fps, double seconds, const std::string& path) {
  const uint32_t display = FirstMonitor();
  if (display == 0) {
    std::fprintf(stderr, "no monitor on $DISPLAY\n");
    return 1;
  }
  zibmac::RecSpec spec;
  spec.source.display = display;
  spec.fps = fps;
  spec.quality = 1;
  spec.cursor = true;
  spec.sysAudio = true;
  spec.mic = false;
  spec.path = path;
  zibmac::Recorder rec;
  std::string err;
  if (!rec.Start(spec, err)) {
    std::fprintf(stderr, "start: %s\n", err.c_str());
    return 1;
  }
  const auto want = int64_t(seconds * 1000);
  while (rec.ElapsedMs() < want) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const bool stopped = rec.Stop(err);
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

}  // namespace zibbench
