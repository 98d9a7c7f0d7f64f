#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test inside the private
# test environment (tools/test-env.sh). Extra arguments go to ctest (e.g. -R GifEncoder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ZIB_BUILD_DIR:-build/test}

tools/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DZIB_TEST_HOOKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZIB_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "${ZIB_JOBS:-$(nproc)}"
tools/test-env.sh ctest --test-dir "$BUILD" --output-on-failure -j "${ZIB_TEST_JOBS:-$(nproc)}" "$@"
