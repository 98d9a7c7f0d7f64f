// Waiting in tests of the window code: the event loop runs until a condition holds.
#pragma once

#include <support/wait.h>

#include <functional>

// The shared wait with a generous bound.
inline bool waitFor(const std::function<bool()>& done, int boundMs = 15000) {
  return zibtest::runUntil(done, boundMs);
}
