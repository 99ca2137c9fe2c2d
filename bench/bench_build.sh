# Sourced by the bench scripts: bench_build <target> configures the benchmarks' build folder
# (BUILD_DIR, by default build-bench) and builds the target there. A folder configured before keeps
# its build type (Release, as some benchmarks want it for their figures); a new one is
# RelWithDebInfo.
bench_build() {
    build="${BUILD_DIR:-$(pwd)/build-bench}"
    if [[ -f "$build/CMakeCache.txt" ]]; then
        cmake -S . -B "$build" >/dev/null
    else
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target "$1"
}
