#!/usr/bin/env bash
# Builds one benchmark program and runs it.
# Usage: bench/run-bench.sh TARGET [BUILD_DIR] [program options, e.g. --runs 7]
# BUILD_DIR may also come from the environment; default "build".
set -euo pipefail
target="$1"
shift
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [[ $# -gt 0 && $1 != --* ]]; then
    build_dir="$1"
    shift
fi
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j2 --target "$target" >/dev/null
"$build_dir/bench/$target" "$@"
