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

# Tests build without optimisation or debug information: compiling is most of the run's time.
# The build also links the application under the other brand and variant, so both keep building.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
      -DAPP_BUILD_OTHER_CONFIGURATION=ON -DAPP_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

cd "$build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$jobs" --timeout 600
