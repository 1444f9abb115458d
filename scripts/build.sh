#!/usr/bin/env bash
# Installs the dependencies and builds the three libraries (no tests): the SDK
# library libnorvane-rtc, the audio engine library libovelo_engine and the
# denoise library libQZAIDenoise.
#   scripts/build.sh            -> build/
#   BUILD_DIR=out scripts/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DNORVANE_BUILD_TESTS=OFF ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
