#!/usr/bin/env bash
# Builds and runs the SIP agent benchmark: register and call set-up of the agent against a local
# kamailio, beside an already-running baresip (driven through ctrl_tcp) and a SIPp floor, the calls
# timed on the wire at a SIPp answerer (to its INVITE, to its ACK and from its 200 to the ACK), the
# command round trip beside a bare socket's, medians and p90, the ratios, the agent's CPU per call,
# its memory over the calls and its idle CPU and wake-ups. It builds in build-bench (or BUILD_DIR),
# keeping that folder's build type.
# Usage: bench/run_sip_agent_bench.sh [samples]   (default 30)
# SIP_AGENT_BENCH_BEFORE=<path of another build's sip_agent_bench>: that build's agent is measured
# first in the same run (its agent rows only), e.g. a build of an earlier version of the agent.
# Read by sip_agent_bench itself:
#   SIP_AGENT_BENCH_PROGRAM=<agent executable or wrapper>: another agent driven by this build (an
#     earlier build's fernio-sip-agent, or a script that starts this one under strace or heaptrack);
#   SIP_AGENT_BENCH_DEVICES=1: the agent's audio through a sound server of the bench's own;
#   SIP_AGENT_BENCH_CALLS=<n>, SIP_AGENT_BENCH_REST_EVERY=<k>: n calls (not one per sample), with
#     34 s without a call after every k of them (the agent's memory is read after each rest);
#   SIP_AGENT_BENCH_NO_IDLE=1: without the idle phases.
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
