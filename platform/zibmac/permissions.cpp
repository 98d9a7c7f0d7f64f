// The microphone permission. PulseAudio asks nobody, so this answers what the session can
// actually deliver. (Screen access is the capture backend's: backend.h.)
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>

#include <zib/config.h>

#include "zibmac/capture.h"

namespace zibmac {

namespace {

// A test hook's value; nullptr unless test hooks are built in and the variable is set.
const char* Hook(const char* name) {
  if (!zib::TestHooksEnabled()) return nullptr;
  return std::getenv(name);
}

bool HookIs(const char* name, const char* value) {
  const char* v = Hook(name);
  return v && std::strcmp(v, value) == 0;
}

// Asks the sound server about its default source: 1 a real input, 2 none, a monitor of a
// sink, or no server at all.
class PulseQuery {
 public:
  int Run() {
    pa_mainloop* ml = pa_mainloop_new();
    if (!ml) return 2;
    ctx_ = pa_context_new(pa_mainloop_get_api(ml), "Jorvane Zib");
    int answer = 2;
    if (ctx_ && pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!done_ && std::chrono::steady_clock::now() < deadline) {
        if (pa_mainloop_iterate(ml, 0, nullptr) < 0) break;
        Step();
        if (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (done_) answer = answer_;
      pa_context_disconnect(ctx_);
    }
    if (ctx_) pa_context_unref(ctx_);
    pa_mainloop_free(ml);
    return answer;
  }

 private:
  void Step() {
    pa_context_state_t st = pa_context_get_state(ctx_);
    if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
      Done(2);
    } else if (st == PA_CONTEXT_READY && !asked_) {
      asked_ = true;
      pa_operation* op = pa_context_get_server_info(ctx_, &PulseQuery::OnServer, this);
      if (op) pa_operation_unref(op);
      else Done(2);
    }
  }
  void Done(int a) {
    answer_ = a;
    done_ = true;
  }
  static void OnServer(pa_context* c, const pa_server_info* info, void* self) {
    auto* q = static_cast<PulseQuery*>(self);
    if (!info || !info->default_source_name || !*info->default_source_name) return q->Done(2);
    pa_operation* op = pa_context_get_source_info_by_name(c, info->default_source_name, &PulseQuery::OnSource, q);
    if (op) pa_operation_unref(op);
    else q->Done(2);
  }
  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* q = static_cast<PulseQuery*>(self);
    if (q->done_) return;
    if (info) return q->Done(info->monitor_of_sink == PA_INVALID_INDEX ? 1 : 2);
    if (eol) q->Done(2);  // no such source
  }

  pa_context* ctx_ = nullptr;
  bool asked_ = false;
  bool done_ = false;
  int answer_ = 2;
};

}  // namespace

// Says nothing about the backend in use: the session may be Wayland while Qt runs on X11.
bool WaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (wl && *wl);
}

int MicAuthorization() {
  if (HookIs("JV_ZIB_MIC", "deny")) return 2;
  if (HookIs("JV_ZIB_MIC", "synth")) return 1;
  return PulseQuery().Run();
}

void RequestMic(void (*fn)(bool granted, void* context), void* context) {
  if (!fn) return;
  if (Hook("JV_ZIB_MIC")) {
    fn(MicAuthorization() == 1, context);
    return;
  }
  // The sound server is asked off the main thread; the answer is posted back to it.
  std::thread([fn, context] {
    bool granted = MicAuthorization() == 1;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [fn, context, granted] { fn(granted, context); }, Qt::QueuedConnection);
  }).detach();
}

}  // namespace zibmac
