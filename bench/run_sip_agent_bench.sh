#!/usr/bin/env bash
# Builds and runs the SIP agent benchmark: register and call set-up of the agent against a local
# kamailio, beside an already-running baresip (driven through ctrl_tcp) and a SIPp floor, the calls
# timed on the wire at a SIPp answerer (to its INVITE and to its ACK), medians and p90, the ratios,
# the agent's CPU per call and its idle CPU and wake-ups. It builds in build-bench (or BUILD_DIR),
# keeping that folder's build type.
# Usage: bench/run_sip_agent_bench.sh [samples]   (default 30)
# SIP_AGENT_BENCH_BEFORE=<path of another build's sip_agent_bench>: that build's agent is measured
# first in the same run (its agent rows only), e.g. a build of an earlier version of the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build sip_agent_bench
samples="${1:-30}"
if [[ -n "${SIP_AGENT_BENCH_BEFORE:-}" ]]; then
    "$SIP_AGENT_BENCH_BEFORE" "$samples" --agent-only "other build ($SIP_AGENT_BENCH_BEFORE)"
    echo
fi
exec "$build/bench/sip_agent_bench" "$samples"
