#!/usr/bin/env bash
# Image-tag removal (load, clean, save) on a generated page of about 20 MB with
# 20,000 image tags and on one twice that size, with the ratio of the two times.
# Usage: bench/htmlclean.sh [BUILD_DIR] [--runs N]
exec "$(dirname "$0")/run-bench.sh" bench_htmlclean "$@"
