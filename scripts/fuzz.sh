#!/usr/bin/env bash
# Runs libFuzzer targets for a long time, one after another, in the
# AddressSanitizer tree (build-asan/, the same one CI fuzzes in):
#   scripts/fuzz.sh TARGET... [SECONDS]     (default 600 seconds each)
#   scripts/fuzz.sh --list                  the targets there are
# Each run starts from the target's checked-in seeds and its corpus in the
# build tree. What a run finds (crash-*, timeout-*, slow-unit-*, oom-*) lands
# in build-asan/fuzz_finds/TARGET/: check each in beside the target's seeds
# as a regression input, which the bounded CTest run then replays.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
BUILD_DIR=${BUILD_DIR:-build-asan}

if [ "${1:-}" = "--list" ]; then
  grep -rho --include=CMakeLists.txt 'norvane_fuzzer([A-Za-z0-9_]*' . | sed 's/norvane_fuzzer(//' | sort
  exit 0
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/fuzz.sh TARGET... [SECONDS] | --list" >&2
  exit 2
fi

seconds=600
targets=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then seconds=$arg; else targets+=("$arg"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz.sh: no target named" >&2; exit 2; }

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  scripts/install-deps.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DNORVANE_BUILD_TESTS=ON -DNORVANE_UNITY_BUILD=ON \
    -DNORVANE_FUZZERS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  # The corpus folders CMake gave this target: the build tree's, then the seeds.
  corpus=$(ctest --test-dir "$BUILD_DIR" -N -V -R "^${target}\$" 2>/dev/null |
           sed -n 's/.*-print_final_stats=1"\{0,1\} //p' | head -n 1 | tr -d '"')
  [ -n "$corpus" ] || corpus="$BUILD_DIR/fuzz_corpus/$target"
  finds="$BUILD_DIR/fuzz_finds/$target"
  mkdir -p "$finds" "$BUILD_DIR/fuzz_corpus/$target"
  echo "fuzz.sh: $target for ${seconds}s (finds in $finds)"
  # -fork keeps running after a crash so one run reports every distinct find.
  binary=$(find "$BUILD_DIR" -name "$target" -type f -perm -u+x | head -n 1)
  if ! "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -report_slow_units=1 -print_final_stats=1 -artifact_prefix="$finds/" \
        -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 $corpus; then
    status=1
  fi
  if ls "$finds" 2>/dev/null | grep -q .; then
    echo "fuzz.sh: $target found inputs: $(ls "$finds" | tr '\n' ' ')"
    status=1
  fi
done
exit $status
