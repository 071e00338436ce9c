#!/usr/bin/env bash
# The office's resident memory over a long command-line run, with the office
# never restarted ("Office Restart After=0") and restarted after every 200
# conversions. N documents (default 1000) are copies of the fixtures
# report.docx, report.doc, report.rtf and commented.docx, in turn.
# Usage: bench/office-memory.sh [BUILD_DIR] [--files N]
#
# Every 0.2 s the script notes the pages written so far and the summed VmRSS
# of the soffice.bin processes whose command line names the run's own
# QUILLMARK_HOME (the program keeps its office profiles there). It prints the
# office's memory at every 100 conversions (the first sample at or past the
# count in which an office runs), then each run's peak, time, exit code and
# the office processes it saw (an office on a new profile restarts itself once
# at its first start, so a run without restarts shows two).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build}"
files=1000
usage() {
    echo "usage: $0 [BUILD_DIR] [--files N]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
    --files)
        [ $# -ge 2 ] || usage
        files="$2"
        shift 2
        ;;
    -*) usage ;;
    *)
        build_dir="$1"
        shift
        ;;
    esac
done
if ! [[ $files =~ ^[1-9][0-9]*$ ]]; then
    echo "$0: --files needs a positive number" >&2
    exit 2
fi
program="$(readlink -f -- "$build_dir")/quillmark"
if [[ ! -x $program ]]; then
    echo "$0: no program $program (build it first)" >&2
    exit 2
fi
fixtures="$repo/tests/engine/fixtures"
models=(report.docx report.doc report.rtf commented.docx)
for model in "${models[@]}"; do
    if [[ ! -f $fixtures/$model ]]; then
        echo "$0: no fixture $fixtures/$model (tests/engine/fixtures/make-fixtures.py makes it)" >&2
        exit 2
    fi
done

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
make_work_folder memory
mkdir -p "$work/in"
for ((i = 0; i < files; i++)); do
    model="${models[i % ${#models[@]}]}"
    cp "$fixtures/$model" "$(printf '%s/in/doc%05d.%s' "$work" "$i" "${model##*.}")"
done
unset DISPLAY WAYLAND_DISPLAY

seconds() { date +%s.%N; }

# Sums VmRSS (kB) of this run's soffice.bin processes into $rss and lists
# their ids in $offices; only builtins, so sampling costs no processes.
office_rss() { # HOME
    local entry comm args lines line
    rss=0 offices=""
    for entry in /proc/[0-9]*; do
        read -r comm 2>/dev/null <"$entry/comm" || continue
        [[ $comm == soffice.bin ]] || continue
        mapfile -d '' args 2>/dev/null <"$entry/cmdline" || continue
        [[ "${args[*]}" == *"$1"* ]] || continue
        # Read whole: a line-by-line read of a /proc file that changes between
        # reads can miss the line.
        mapfile -t lines 2>/dev/null <"$entry/status" || continue
        for line in "${lines[@]}"; do
            if [[ $line =~ ^VmRSS:[[:space:]]+([0-9]+) ]]; then
                rss=$((rss + BASH_REMATCH[1]))
                offices+="${entry#/proc/},"
                break
            fi
        done
    done
}

# One run with "Office Restart After=EVERY"; writes NAME.samples (seconds,
# pages, kB, office ids) and NAME.result (seconds and exit code).
measure() { # NAME EVERY
    local name="$1" home="$work/$1/home" out="$work/$1/out" start pid status=0 pages
    mkdir -p "$home" "$out" "$work/$1/tmp" "$work/$1/run"
    chmod 700 "$work/$1/run"
    printf '[Velmora\\Quillmark]\r\nOffice Restart After=%s\r\n' "$2" >"$home/set.ini"
    start=$(seconds)
    QUILLMARK_HOME="$home" TMPDIR="$work/$1/tmp" XDG_RUNTIME_DIR="$work/$1/run" \
        "$program" "$work/in/*.docx;*.doc;*.rtf" "/d:$out" >"$work/$1/log" 2>&1 &
    pid=$!
    shopt -s nullglob
    while kill -0 "$pid" 2>/dev/null; do
        pages=("$out"/*.htm)
        office_rss "$home"
        printf '%s %d %d %s\n' "$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')" \
            "${#pages[@]}" "$rss" "${offices:--}" >>"$work/$name.samples"
        sleep 0.2
    done
    wait "$pid" || status=$?
    pages=("$out"/*.htm)
    shopt -u nullglob
    printf '%s %d %d\n' "$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { print b - a }')" \
        "${#pages[@]}" "$status" >"$work/$name.result"
}

echo "$files documents (${models[*]} in turn); office memory while the command line runs"
echo "run 1: Office Restart After=0 (never) ..."
measure never 0
echo "run 2: Office Restart After=200 ..."
measure every200 200
echo

# The office's memory at each 100 conversions (and at N): the first sample at
# or past the count in which an office runs. A count reached when no office
# runs any more (the program has ended it) takes the last office sample.
at_counts() { # SAMPLES
    awk -v n="$files" '
        BEGIN { count = 0; i = 0; last = "-"
                for (k = 100; k < n; k += 100) want[count++] = k
                want[count++] = n }
        $3 > 0 { last = $3
                 while (i < count && $2 >= want[i]) print want[i++], $3 }
        END { for (; i < count; i++) print want[i], last }
    ' "$1"
}
at_counts "$work/never.samples" >"$work/never.table"
at_counts "$work/every200.samples" >"$work/every200.table"
printf '%8s  %10s  %13s\n' 'done' 'never(MB)' 'every200(MB)'
paste -d ' ' "$work/never.table" "$work/every200.table" |
    awk '{ printf "%8d  %10s  %13s\n", $1, mb($2), mb($4) }
         function mb(kb) { return kb == "-" ? "-" : sprintf("%.0f", kb / 1024) }'
echo
for name in never every200; do
    read -r total pages status <"$work/$name.result"
    awk -v name="$name" -v total="$total" -v pages="$pages" -v status="$status" '
        { if ($3 > peak) peak = $3
          count = split($4, ids, ",")
          for (i = 1; i <= count; i++) if (ids[i] != "" && ids[i] != "-") seen[ids[i]] = 1 }
        END { offices = 0; for (id in seen) offices++
              printf "%-9s peak %5.0f MB, %7.1f s, %d pages, exit code %d, %d office process(es) seen\n",
                     name, peak / 1024, total, pages, status, offices }
    ' "$work/$name.samples"
done
