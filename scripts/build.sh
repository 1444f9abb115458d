#!/usr/bin/env bash
# Installs the dependencies and builds the SDK library, libnorvane-rtc, and
# the denoise library, libQZAIDenoise (no tests); the audio engine library
# does not exist yet.
#   scripts/build.sh            -> build/
#   BUILD_DIR=out scripts/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DNORVANE_BUILD_TESTS=OFF ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
