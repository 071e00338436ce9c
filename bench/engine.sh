#!/usr/bin/env bash
# The same small .docx files converted through the engine in one process and
# by "soffice --headless --convert-to html" given all files in one invocation.
# Usage: bench/engine.sh [BUILD_DIR] [--files N]
exec "$(dirname "$0")/run-bench.sh" bench_engine "$@"
