#!/usr/bin/env bash
# Builds bench_scan and runs it: a recursive ThhFindFile scan against find(1)
# on a generated tree of 100,000 files in 1,000 folders.
# Usage: bench/scan.sh [BUILD_DIR] [bench_scan options, e.g. --runs 7]
# BUILD_DIR may also come from the environment; default "build".
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [[ $# -gt 0 && $1 != --* ]]; then
    build_dir="$1"
    shift
fi
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j2 --target bench_scan >/dev/null
"$build_dir/bench/bench_scan" "$@"
