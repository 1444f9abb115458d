#!/usr/bin/env bash
# Installs the dependencies, builds everything (libraries, tests, benchmarks)
# and runs every test through CTest.
#   scripts/test.sh                    -> build-test/
#   SANITIZER=tsan scripts/test.sh     -> build-tsan/, ThreadSanitizer
#   SANITIZER=asan scripts/test.sh     -> build-asan/, AddressSanitizer + UBSan,
#                                      coverage-instrumented so the same tree
#                                      also holds the libFuzzer targets (CTest
#                                      runs each briefly, label "libfuzzer")
#   SANITIZER=fuzz scripts/test.sh     -> the same tree, for running only the
#                                      libFuzzer targets (add -L libfuzzer)
#   BUILD_TARGET="threaded_tests" ...  builds only those targets (e.g. the
#                                      tests of one label) instead of all
#   CTEST_PARALLEL=N ...               runs N tests at once (default: one a core)
# Extra arguments go to ctest (e.g. -R Logging).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout let every clone share one compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
scripts/install-deps.sh

case "${SANITIZER:-}" in
  "") BUILD_DIR=${BUILD_DIR:-build-test}; SAN_ARGS=() ;;
  # The sanitizer builds use clang: GCC's UndefinedBehaviorSanitizer more
  # than doubles the compile time of a file (clang adds about a fifth), and
  # clang's ThreadSanitizer builds a quarter faster.
  # One AddressSanitizer tree serves the tests and the libFuzzer targets:
  # a separate fuzzing build compiled the libraries a third time.
  asan|fuzz) BUILD_DIR=${BUILD_DIR:-build-asan}
        SAN_ARGS=(-DNORVANE_FUZZERS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  tsan) BUILD_DIR=${BUILD_DIR:-build-tsan}
        SAN_ARGS=(-DNORVANE_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown SANITIZER=${SANITIZER}" >&2; exit 2 ;;
esac

# A clean build compiles each target's sources in batches (half the time);
# an incremental developer build may set NORVANE_UNITY_BUILD=OFF.
cmake -S . -B "$BUILD_DIR" -G Ninja -DNORVANE_BUILD_TESTS=ON -DNORVANE_UNITY_BUILD=${NORVANE_UNITY_BUILD:-ON} "${SAN_ARGS[@]}" ${CMAKE_ARGS:-}
# BUILD_TARGET may name several targets, separated by spaces.
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${BUILD_TARGET:+--target $BUILD_TARGET}
cd "$BUILD_DIR"
ctest --output-on-failure --parallel "${CTEST_PARALLEL:-$(nproc)}" "$@"
