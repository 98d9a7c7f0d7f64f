/*
 * Passes desktop calls on to the zibmac X11 layer, so callers here deal in Qt widgets and plain
 * values. Most functions forward their arguments unchanged; the two that take widgets first turn
 * them into the QWindow handles that layer works on. The claim class owns one x11::Claim from
 * construction to destruction and sends every call to it.
 */
#include "JVZibDesktop.h"

#include <zibmac/xdesktop.h>

#include <QWidget>
#include <QWindow>

namespace x11 = zibmac::x11;

bool JVZibDesktop::onX() { return x11::QtOnX(); }
bool JVZibDesktop::xConnectionBroken() { return x11::QtConnectionBroken(); }
void JVZibDesktop::syncX() { x11::SyncQt(); }

std::vector<uint16_t> JVZibDesktop::rootKeyLockStates() { return x11::RootKeyLockStates(); }
bool JVZibDesktop::grabRootKey(uint8_t code, const std::vector<uint16_t>& locks) {
  return x11::GrabRootKey(code, locks);
}
void JVZibDesktop::ungrabRootKey(uint8_t code, const std::vector<uint16_t>& locks) { x11::UngrabRootKey(code, locks); }
void JVZibDesktop::watchRootKeys(std::function<void(uint8_t, bool, uint32_t)> key) {
  x11::WatchRootKeys(std::move(key));
}

bool JVZibDesktop::xReachable(const QString& display) { return x11::Reachable(display); }
QString JVZibDesktop::xSessionKey(const QString& display) { return x11::SessionKey(display); }

// Does nothing for a null widget or when Qt is not on X. winId() has to come before
// windowHandle(), which is null while the widget has no native window.
void JVZibDesktop::markFloating(QWidget* window) {
  if (!window || !x11::QtOnX()) return;
  window->winId();  // the native window, made now if it is not yet
  x11::MarkFloating(window->windowHandle());
}

void JVZibDesktop::stackFrame(QWidget* frame, QWidget* owner) {
  if (!frame) return;
  // The owner may be a child widget, so its top-level window's handle is taken; it stays null
  // without an owner or before that window is created.
  const QWindow* started = owner ? owner->window()->windowHandle() : nullptr;
  // A plain raise() is the fallback, both for a frame without a native window and when StackFrame
  // returns false.
  if (!frame->windowHandle() || !x11::StackFrame(frame->windowHandle(), started)) frame->raise();
}

JVZibDisplayClaim::JVZibDisplayClaim(const QString& display, const QByteArray& selection,
                                     const QByteArray& addressProperty)
    : c_(std::make_unique<x11::Claim>(display, selection, addressProperty)) {}
// Defined here, where x11::Claim is a complete type, as unique_ptr needs to delete it.
JVZibDisplayClaim::~JVZibDisplayClaim() = default;
bool JVZibDisplayClaim::reached() const { return c_->reached(); }
bool JVZibDisplayClaim::ready() const { return c_->ready(); }
bool JVZibDisplayClaim::broken() const { return c_->broken(); }
uint32_t JVZibDisplayClaim::owner() const { return c_->owner(); }
uint32_t JVZibDisplayClaim::self() const { return c_->self(); }
bool JVZibDisplayClaim::take() { return c_->take(); }
void JVZibDisplayClaim::release() { c_->release(); }
QByteArray JVZibDisplayClaim::addressOf(uint32_t owner, uint32_t maxBytes) const {
  return c_->addressOf(owner, maxBytes);
}
void JVZibDisplayClaim::publish(const QByteArray& address) { c_->publish(address); }
