#!/usr/bin/env bash
# Builds and runs the SIP agent benchmark: register and call set-up of the agent against a local
# kamailio, beside an already-running baresip (driven through ctrl_tcp) and a SIPp floor, medians
# and p90, the ratios, the agent's CPU per call and its idle CPU.
# Usage: bench/run_sip_agent_bench.sh [samples]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-$(pwd)/build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sip_agent_bench
exec "$build/bench/sip_agent_bench" "${1:-30}"
