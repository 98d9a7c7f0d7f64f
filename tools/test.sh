#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test: the X11 suite inside
# the private test environment (tools/test-env.sh), then the tests labelled wayland inside the
# headless Wayland desktops (tools/wayland/: sway, and KWin for those labelled kde as well).
# Extra arguments go to every ctest run (e.g. -R GifEncoder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZIB_BUILD_DIR:-build/test}
JOBS=${ZIB_TEST_JOBS:-$(nproc)}

tools/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DZIB_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZIB_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "${ZIB_JOBS:-$(nproc)}"

rc=0
# Listing the tests needs no display, so that `ctest -L pure` runs anywhere; checked first, while
# no earlier run has left the lists behind.
if ! env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$BUILD" -L pure -N >"$BUILD/pure-list.log" 2>&1; then
  cat "$BUILD/pure-list.log" >&2
  echo "test.sh: the tests cannot be listed without a display" >&2
  rc=1
fi
tools/test-env.sh ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -LE wayland "$@" || rc=1
# The desktops live in namespaces of their own, which takes root.
if [ "$(id -u)" -eq 0 ]; then
  tools/wayland/wayland-env.sh ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L wayland -LE kde "$@" || rc=1
  tools/wayland/kde-env.sh ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L kde "$@" || rc=1
else
  echo "test.sh: the Wayland tests need root (private namespaces); not run" >&2
fi
exit $rc
