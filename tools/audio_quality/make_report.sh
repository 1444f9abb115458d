#!/bin/sh
# Regenerates benchmarks/reports/audio_processing.md: makes the quality
# fixtures in a temporary folder, builds the report program and runs it.
#
#   tools/audio_quality/make_report.sh [build folder, default build-dev]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-dev}
fixtures=$(mktemp -d "${TMPDIR:-/tmp}/audio_quality_XXXXXX")
trap 'rm -rf "$fixtures"' EXIT
/usr/bin/python3 "$root/tools/audio_quality/make_quality_fixtures.py" "$fixtures" >/dev/null
ninja -C "$build" audio_quality_report >/dev/null
mkdir -p "$root/benchmarks/reports"
"$build/tools/audio_quality/audio_quality_report" "$fixtures" \
  "$root/benchmarks/reports/audio_processing.md"
echo "wrote benchmarks/reports/audio_processing.md"
