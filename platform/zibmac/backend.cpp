// The one place that chooses the capture backend.
#include "zibmac/backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <QCoreApplication>
#include <QMetaObject>

#include <zib/config.h>

#include "zibmac/synth.h"
#include "zibmac/wlcapture.h"
#include "zibmac/x11capture.h"

namespace zibmac {

namespace {

bool Always() { return true; }

// The desktop backends, most particular first: the first whose session this is serves.
struct Choice {
  const char* name;
  bool (*fits)();  // whether this session is the backend's
  std::shared_ptr<CaptureBackend> (*make)();
};
constexpr Choice kChoices[] = {
    {"portal", &wayland::Active, &MakePortalBackend},  // Qt runs on Wayland
    {"x11", &Always, &MakeX11Backend},
};

std::shared_ptr<CaptureBackend> ChooseDesktop() {
  if (zib::TestHooksEnabled()) {
    if (const char* forced = std::getenv("JV_ZIB_BACKEND"); forced && *forced) {
      for (const Choice& c : kChoices)
        if (std::strcmp(c.name, forced) == 0) return c.make();
      qWarning("zibmac: JV_ZIB_BACKEND=%s names no capture backend; choosing by the session", forced);
    }
  }
  for (const Choice& c : kChoices)
    if (c.fits()) return c.make();
  return kChoices[std::size(kChoices) - 1].make();
}

std::mutex g_mu;
std::shared_ptr<CaptureBackend> g_chosen;    // made at the first call, kept for the process
std::shared_ptr<CaptureBackend> g_override;  // a test's backend, while it is set

}  // namespace

std::shared_ptr<CaptureBackend> Backend() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_override) return g_override;
  if (g_chosen) return g_chosen;
  std::shared_ptr<CaptureBackend> chosen = ChooseDesktop();
  if (SynthActive()) chosen = MakeSynthBackend(std::move(chosen));
  // Which platform Qt runs on is known once the application object exists: a choice made
  // before it is not kept.
  if (QCoreApplication::instance()) g_chosen = chosen;
  return chosen;
}

void SetBackend(std::shared_ptr<CaptureBackend> backend) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_override = std::move(backend);
}

bool ScreenDeniedByHook() { return Env("JV_ZIB_SCREEN", "deny"); }

void PostToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    qWarning("zibmac: no application object; a capture result is dropped");
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace zibmac
