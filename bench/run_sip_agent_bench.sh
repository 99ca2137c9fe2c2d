#!/usr/bin/env bash
# Builds and runs the SIP agent benchmark: register and call set-up of the agent against a local
# kamailio, beside an already-running baresip (driven through ctrl_tcp) and a SIPp floor, medians
# and p90, the ratios, the agent's CPU per call and its idle CPU and wake-ups.
# Usage: bench/run_sip_agent_bench.sh [samples]   (default 30)
# SIP_AGENT_BENCH_BEFORE=<path of another build's sip_agent_bench>: that build's agent is measured
# first in the same run (its agent rows only), e.g. a build of an earlier version of the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-$(pwd)/build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sip_agent_bench
samples="${1:-30}"
if [[ -n "${SIP_AGENT_BENCH_BEFORE:-}" ]]; then
    "$SIP_AGENT_BENCH_BEFORE" "$samples" --agent-only "other build ($SIP_AGENT_BENCH_BEFORE)"
    echo
fi
exec "$build/bench/sip_agent_bench" "$samples"
