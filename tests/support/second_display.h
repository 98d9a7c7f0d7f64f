// The two-monitor test server: a test program that runs there points DISPLAY at it before
// anything connects.
#pragma once

#include <cstdlib>

namespace zibtest {

// Points this program at the two-monitor server when the environment has one; answers
// whether it has. Call it before the application object or any connection is made.
inline bool UseSecondDisplay() {
  const char* d = std::getenv("ZIB_TEST_DISPLAY2");
  if (d == nullptr) return false;
  setenv("DISPLAY", d, 1);
  return true;
}

}  // namespace zibtest
