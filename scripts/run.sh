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
# The "app" preset (CMakePresets.json), with the build settings from the environment.
cmake --preset app -B "$build" \
      -DAPP_BRAND="${APP_BRAND:-fernio}" -DAPP_VARIANT="${APP_VARIANT:-sip}" -DHUB_HOST="${HUB_HOST:-}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fernio_client
exec "$build/src/fernio-client" "$@"
