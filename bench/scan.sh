#!/usr/bin/env bash
# A recursive folder scan against find(1) on a generated tree of 100,000 files
# in 1,000 folders. Usage: bench/scan.sh [BUILD_DIR] [--runs N]
exec "$(dirname "$0")/run-bench.sh" bench_scan "$@"
