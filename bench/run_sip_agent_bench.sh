#!/usr/bin/env bash
# Builds and runs the SIP agent benchmark: median times of "register" -> REGISTERED and
# "call" -> CONFIRMED against a local kamailio and baresip, beside baresip's registration.
# Usage: bench/run_sip_agent_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-$(pwd)/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sip_agent_bench
exec "$build/bench/sip_agent_bench" "${1:-7}"
