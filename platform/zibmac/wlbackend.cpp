// The Wayland capture backend: the portal functions of wlcapture.h behind backend.h.
#include "zibmac/backend.h"
#include "zibmac/wlcapture.h"

namespace zibmac {

namespace {

class PortalBackend : public CaptureBackend {
 public:
  const char* Name() const override { return "portal"; }
  // No window list on Wayland, and the screenshot portal has no pointer option.
  CaptureCaps Caps() const override { return {false, false, false}; }
  void List(ListCallback cb) override { wayland::List(std::move(cb)); }
  void CaptureDisplay(uint32_t displayId, bool cursor, CaptureCallback cb) override {
    wayland::CaptureDisplay(displayId, cursor, std::move(cb));
  }
  void CaptureWindow(uint32_t windowId, bool cursor, CaptureCallback cb) override {
    wayland::CaptureWindow(windowId, cursor, std::move(cb));
  }
  std::shared_ptr<void> HoldHidden() override { return wayland::HoldHidden(); }
  int ScreenAccess() override {
    if (ScreenDeniedByHook()) return 1;
    return wayland::ScreenAccess() == wayland::Access::kGranted ? 0 : 1;
  }
  // The portal asks at the next capture; the answer here is what holds until then.
  void RequestScreenAccess(AccessCallback done) override {
    wayland::RequestScreenAccess();
    if (done) PostToMain([done = std::move(done), granted = ScreenAccess() == 0] { done(granted); });
  }
  uint32_t DisplayIdOf(const QScreen* screen) override { return wayland::DisplayIdOf(screen); }
  QScreen* ScreenOf(uint32_t displayId) override { return wayland::ScreenOf(displayId); }
};

}  // namespace

std::shared_ptr<CaptureBackend> MakePortalBackend() { return std::make_shared<PortalBackend>(); }

}  // namespace zibmac
