#!/usr/bin/env bash
# Builds and runs the phone screen benchmark over kamailio on 127.0.0.1, beside the same call placed
# by baresip, timed on the wire at the called peer: from the call key on the dial pad to the INVITE
# there and from its 200 OK to the caller's ACK; beside them, from the 200 OK to the card showing
# the connected call. Medians and p90. A new build folder (BUILD_DIR, by default build-bench) is
# configured as the shipped application is built (the app preset: static libraries,
# RelWithDebInfo), with the benchmarks and the test support library they drive the peers with.
# Usage: bench/run_phone_call_bench.sh [calls] [phone]   (default 20; "phone": the phone's calls alone)
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${BUILD_DIR:-$(pwd)/build-bench}"
if [[ ! -f "$folder/CMakeCache.txt" ]]; then
    cmake --preset app -B "$folder" -DAPP_BUILD_BENCH=ON -DAPP_BUILD_TESTS=ON >/dev/null
fi
source bench/bench_build.sh
bench_build phone_call_bench
exec "$build/bench/phone_call_bench" "${1:-20}" ${2:+"$2"}
