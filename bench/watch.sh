#!/usr/bin/env bash
# A folder watch under load: 500 small documents dropped into the watched
# folder in bursts; prints how many were converted, how many times each, and
# the median delay from a file's close to its page being written.
# Usage: bench/watch.sh [BUILD_DIR] [--files N] [--burst B] [--interval-ms MS]
exec "$(dirname "$0")/run-bench.sh" bench_watch "$@"
