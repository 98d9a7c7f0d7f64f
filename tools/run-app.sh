#!/usr/bin/env bash
# Installs what is missing, builds the application (test hooks off) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZIB_BUILD_DIR:-build/app}

tools/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DZIB_TEST_HOOKS=OFF -DZIB_BUILD_TESTS=OFF -DZIB_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "${ZIB_JOBS:-$(nproc)}"
APP="$BUILD/app/shell/jorvane-zib"
if [ ! -x "$APP" ]; then
  echo "The build finished without the program $APP." >&2
  exit 1
fi
exec "$APP" "$@"
