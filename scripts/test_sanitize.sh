#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into a folder of its
# own (build-sanitize, or $SANITIZE_BUILD_DIR) and runs the unit tests under them. Not part of
# scripts/test.sh: the instrumented build and run take longer than the CI budget allows; run it
# before landing changes to memory handling, parsing or coroutine lifetimes.
#   scripts/test_sanitize.sh                # ctest -L unit
#   scripts/test_sanitize.sh -R base_tests  # further arguments go to ctest (in place of -L unit)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${JOBS:-$(nproc)}"

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The "sanitize" preset (CMakePresets.json): -O1 keeps the instrumented tests fast enough; frame
# pointers keep the reports' stacks whole. No -Werror: GCC 12 at -O1 with ASan warns "may be used
# uninitialized" inside std::optional (a false positive); the CI build keeps warnings as errors.
cmake --preset sanitize -B "$build" >/dev/null
cmake --build "$build" -j"$jobs"

# Qt, fontconfig and the other system libraries are not instrumented; what they keep until exit
# is no finding of ours (scripts/lsan.supp).
export ASAN_OPTIONS="detect_stack_use_after_return=0:strict_init_order=1:abort_on_error=0:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
cd "$build"
if [ $# -eq 0 ]; then
  set -- -L unit
fi
ctest --output-on-failure -j"$jobs" --timeout 1200 "$@"
