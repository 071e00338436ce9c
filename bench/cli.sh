#!/usr/bin/env bash
# The program run from the command line on N small .docx files (one process,
# one office) against "soffice --headless --convert-to html" given the same
# files in one invocation. Both are warm: one run of each goes first.
# Usage: bench/cli.sh [BUILD_DIR] [--files N]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
files=80
while [ $# -gt 0 ]; do
    case "$1" in
    --files) files="$2"; shift 2 ;;
    *) build_dir="$1"; shift ;;
    esac
done
cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j2 --target quillmark >/dev/null
program="$PWD/$build_dir/quillmark"
[[ $build_dir = /* ]] && program="$build_dir/quillmark"
office="$(dirname "$(readlink -f "$(command -v soffice)")")/soffice"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/warm" "$work/tmp" "$work/run"
chmod 700 "$work/run"
for i in $(seq -w 1 "$files"); do
    cp tests/engine/fixtures/report.docx "$work/in/doc$i.docx"
done
cp tests/engine/fixtures/report.docx "$work/warm/warm.docx"
export QUILLMARK_HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
unset DISPLAY WAYLAND_DISPLAY
profile="file://$work/profile"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { print b - a }'; }
run_program() { "$program" "$1/*.docx" /s "/d:$2" >/dev/null; }
run_office() { "$office" --headless --norestore "-env:UserInstallation=$profile" \
    --convert-to html --outdir "$2" "$1"/*.docx >/dev/null 2>&1; }

# Warm-up: profiles made, the office's files in the page cache.
run_program "$work/warm" "$work/warm-out1"
run_office "$work/warm" "$work/warm-out2"

start=$(seconds)
failures=0
run_program "$work/in" "$work/out1" || failures=$?
program_time=$(elapsed "$start")
start=$(seconds)
run_office "$work/in" "$work/out2"
office_time=$(elapsed "$start")

pages1=$(find "$work/out1" -name '*.htm' | wc -l)
pages2=$(find "$work/out2" -name '*.html' | wc -l)
printf '%d small .docx files\n' "$files"
printf 'quillmark (command line):        %7.2f s  (%d pages, exit code %d)\n' \
    "$program_time" "$pages1" "$failures"
printf 'soffice --convert-to html:       %7.2f s  (%d pages)\n' "$office_time" "$pages2"
printf 'ratio quillmark / office batch:  %7.2f\n' "$(awk -v a="$program_time" -v b="$office_time" 'BEGIN { print a / b }')"
