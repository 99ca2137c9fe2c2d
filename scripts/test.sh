#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (offscreen, in parallel).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
jobs=$(nproc)
build="${BUILD_DIR:-$root/build}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"

# The other brand and variant must keep building too (only the application, from the cache).
other="$build-corvadial-chat"
cmake -S . -B "$other" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPP_BRAND=corvadial -DAPP_VARIANT=chat \
      -DAPP_BUILD_TESTS=OFF -DAPP_BUILD_BENCH=OFF >/dev/null
cmake --build "$other" -j"$jobs" --target fernio_client

cd "$build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$jobs" --timeout 600
