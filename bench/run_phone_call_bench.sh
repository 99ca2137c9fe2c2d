#!/usr/bin/env bash
# Builds and runs the phone screen benchmark: from the call key on the dial pad to the INVITE at
# the called peer, and from the peer's 200 OK to the card showing the connected call, over
# kamailio on 127.0.0.1, beside the same call placed by baresip; medians and p90.
# Usage: bench/run_phone_call_bench.sh [calls]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build phone_call_bench
exec "$build/bench/phone_call_bench" "${1:-20}"
