#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (offscreen, in parallel).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
scripts/check_format.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
build="${BUILD_DIR:-$root/build}"

# The "test" preset (CMakePresets.json): no optimisation or debug information, since compiling is
# most of the run's time; warnings as errors; the application also linked under the other brand and
# variant, so both keep building.
cmake --preset test -B "$build" >/dev/null
cmake --build "$build" -j"$jobs"

cd "$build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$jobs" --timeout 600
