#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
# Build settings can be passed through, e.g. APP_VARIANT=chat scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
build="${BUILD_DIR:-$root/build-app}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DAPP_BRAND="${APP_BRAND:-fernio}" -DAPP_VARIANT="${APP_VARIANT:-sip}" -DHUB_HOST="${HUB_HOST:-}" \
      -DAPP_BUILD_TESTS=OFF -DAPP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fernio_client
exec "$build/src/fernio-client" "$@"
