#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the project's own sources in the compile
# database of a build folder (build, or $BUILD_DIR; build it first: the tests include the files
# moc generates). Not part of scripts/test.sh: a whole run takes several minutes.
#   scripts/tidy.sh                    # every file of src/ and tests/
#   scripts/tidy.sh src/feedback tests # only files under these folders
#   scripts/tidy.sh --fix src/base     # apply the checks' fixes
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-$root/build}"
fix=()
if [ "${1:-}" = "--fix" ]; then
  fix=(-fix)
  shift
fi
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json (configure the build first)" >&2; exit 2; }
command -v run-clang-tidy >/dev/null || { echo "tidy: run-clang-tidy not found (Debian package clang-tidy)" >&2; exit 2; }
# The build compiles with GCC; clang does not know GCC's -fcoroutines (C++20 turns coroutines on
# for clang anyway), GCC's -Werror is the build's gate, not clang's, and GCC's precompiled headers
# (-include .../cmake_pch.hxx beside its .gch, -Winvalid-pch, -fpch-preprocess) are no use to
# clang, which reads each file with what it includes itself: a copy of the database without them
# is what clang-tidy reads.
db="$build/tidy"
mkdir -p "$db"
sed -e 's/ -fcoroutines//g; s/ -Werror//g; s/ -Winvalid-pch//g; s/ -fpch-preprocess//g' \
    -e 's/ -include [^ ]*cmake_pch\.hxx//g' "$build/compile_commands.json" > "$db/compile_commands.json"
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(src tests)
pattern=$(printf '|%s' "${folders[@]}")
pattern="^$root/(${pattern:1})/.*\\.cpp\$"
jobs="${JOBS:-$(nproc)}"
run-clang-tidy -quiet -p "$db" -j "$jobs" "${fix[@]}" "$pattern" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g' |
  tee "$db/tidy.log" | grep -E '^/.*: (warning|error):' | sort -u || true
if grep -qE '^/.*: (warning|error):' "$db/tidy.log"; then
  echo "tidy: findings above (full output: $db/tidy.log)" >&2
  exit 1
fi
echo "tidy: no findings"
