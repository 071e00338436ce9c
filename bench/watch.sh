#!/usr/bin/env bash
# A folder watch under load: 500 small documents dropped into the watched
# folder in bursts; prints how many were converted, how many times each, and
# the median delay from a file's close to its page being written.
# With --start-tree N (e.g. 20000): the start of a watch on a made tree of N
# folders instead: how long the start blocks the main thread, the longest gap
# between its timer ticks, and when the whole tree is watched.
# Usage: bench/watch.sh [BUILD_DIR] [--files N] [--burst B] [--interval-ms MS]
#        bench/watch.sh [BUILD_DIR] --start-tree N
exec "$(dirname "$0")/run-bench.sh" bench_watch "$@"
