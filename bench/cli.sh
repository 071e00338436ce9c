#!/usr/bin/env bash
# The program's command line against the office's own batch mode,
# "soffice --headless --convert-to html" given all the files in one call (in
# calls of 200 files when there are more: the office's launcher hands only
# about 250 arguments on to the office and drops the rest without a word), on
# the benchmark set that bench/make-bench-set.py makes: .docx, .doc and .rtf
# documents of 1 to 8 pages with headings, lists, tables, pictures, footnotes,
# comments and a few tracked changes; some with a "Page N of M" footer, a table
# of contents, a page reference, text boxes or a horizontal rule, and four
# (in 90) of 30 pages and more.
#
# Usage: bench/cli.sh [BUILD_DIR] [--set DIR] [--files N] [--repeat K] [--runs N]
#                     [--jobs LIST]
#   BUILD_DIR   where the program is (default: $BUILD_DIR, else build); the
#               script does not build it
#   --set DIR   the set's cache folder (default build/bench-set); the set is
#               made there on the first run (about a minute) and kept
#   --files N   only the first N documents of the set (default: all 90)
#   --repeat K  the documents K times over, as copies in K sub-folders (the
#               program gets /s; the office gets every copy, renamed K-NAME,
#               in one folder)
#   --runs N    timed rounds (default 3)
#   --jobs LIST offices converting at once, comma-separated ("1,2,4"): each
#               round times the program once per count (/j:N) against the one
#               office batch of that round, and a table is printed per count
#               (default: the program's own "Parallel Conversions" setting)
#
# Each side converts the first three documents once untimed (its profile made,
# the office's files in the page cache), then the rounds run, the side that
# goes first alternating. Per round and as the median the script prints each
# side's wall time, the pages it wrote, how many of them hold their own
# document's "Bench document NNN" line, the ratio of the times (quillmark /
# office; on the median line the median of the rounds' ratios) and each
# side's peak resident memory: every 0.1 s the sum of VmRSS over the
# processes whose command line names that side's private folder (the program
# and the offices it starts; the office's oosplash and soffice.bin).
# /usr/bin/time -v is no help there: its figure is the largest single
# process, not the sum of the processes alive together.
#
# The figures are wall times on a shared machine: note what else was running.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build}"
set_dir="$repo/build/bench-set"
files="" repeat=1 runs=3 jobs_list=("")
usage() {
    echo "usage: $0 [BUILD_DIR] [--set DIR] [--files N] [--repeat K] [--runs N] [--jobs LIST]" >&2
    exit 2
}
positive() { # OPTION VALUE
    if ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
        echo "$0: $1 needs a positive number" >&2
        exit 2
    fi
}
while [ $# -gt 0 ]; do
    case "$1" in
    --set | --files | --repeat | --runs | --jobs)
        [ $# -ge 2 ] || usage
        case "$1" in
        --jobs)
            IFS=, read -r -a jobs_list <<<"$2"
            for count in "${jobs_list[@]}"; do positive "$1" "$count"; done
            ;;
        --set) set_dir="$2" ;;
        --files) positive "$1" "$2" && files="$2" ;;
        --repeat) positive "$1" "$2" && repeat="$2" ;;
        --runs) positive "$1" "$2" && runs="$2" ;;
        esac
        shift 2
        ;;
    -*) usage ;;
    *)
        build_dir="$1"
        shift
        ;;
    esac
done
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
find_program "$build_dir"
find_office
set_dir="$(readlink -m -- "$set_dir")"

/usr/bin/python3 "$repo/bench/make-bench-set.py" "$set_dir" >&2
mapfile -t set_files < <(cd "$set_dir" && printf '%s\n' bench-*.doc bench-*.docx bench-*.rtf |
    sort)
if [[ -z $files ]]; then
    files=${#set_files[@]}
elif [[ $files -gt ${#set_files[@]} ]]; then
    echo "$0: the set holds ${#set_files[@]} documents; --repeat converts more" >&2
    exit 2
fi
set_files=("${set_files[@]:0:files}")

make_work_folder cli-bench

# The program's sources: in/ (in/1 .. in/K with --repeat). The office's: the
# same files linked into one folder under unique names. Each side keeps its
# home, profile, temporary folder and pages under a folder of its own, which
# every process of the side names on its command line.
mkdir -p "$work"/{in,warm,quillmark/home,quillmark/tmp,quillmark/run,office/in,office/tmp}
chmod 700 "$work/quillmark/run"
office_files=()
for ((copy = 1; copy <= repeat; copy++)); do
    folder="$work/in" prefix=""
    if [[ $repeat -gt 1 ]]; then
        folder="$work/in/$copy" prefix="$copy-"
        mkdir -p "$folder"
    fi
    for name in "${set_files[@]}"; do
        cp -- "$set_dir/$name" "$folder/$name"
        ln -- "$folder/$name" "$work/office/in/$prefix$name"
        office_files+=("$work/office/in/$prefix$name")
    done
done
subfolders=()
[[ $repeat -gt 1 ]] && subfolders=(/s)
for name in "${set_files[@]:0:3}"; do
    cp -- "$set_dir/$name" "$work/warm/$name"
done
total=$((files * repeat))
batch=200
calls=$(((total + batch - 1) / batch))
unset DISPLAY WAYLAND_DISPLAY

# Samples until STOP exists: the peak sum of VmRSS (kB) over the processes
# whose command line holds PATTERN, how many such processes it saw in all and
# at the last sample (taken after the side has ended), and their names.
# Writes READY after the first sample. A child that runs the same program as
# its parent, or whose name is not its program's (the name of the thread that
# forked it), is a fork that has not yet started the program it is for (the
# office starts helpers so); its resident pages are its parent's, and it is
# left out.
cat >"$work/sampler.py" <<'EOF'
import collections, os, sys, time
pattern, ready, stop, result = sys.argv[1].encode(), sys.argv[2], sys.argv[3], sys.argv[4]
me = str(os.getpid())
peak, seen = 0, {}
while True:
    last = os.path.exists(stop)
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or pid == me:
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if pattern not in f.read():
                    continue
            with open("/proc/%s/status" % pid, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            fields = dict(line.split(":", 1) for line in lines if ":" in line)
            if "VmRSS" in fields:
                exe = os.readlink("/proc/%s/exe" % pid)
                if exe.endswith(" (deleted)"):  # the program was rebuilt meanwhile
                    exe = exe[:-len(" (deleted)")]
                found[pid] = (fields["PPid"].strip(), exe,
                              int(fields["VmRSS"].split()[0]), fields["Name"].strip())
        except (OSError, KeyError, ValueError):
            pass
    counted = {pid: entry for pid, entry in found.items()
               if not (entry[0] in found and found[entry[0]][1] == entry[1]) and
               os.path.basename(entry[1])[:15] == entry[3]}
    peak = max(peak, sum(entry[2] for entry in counted.values()))
    seen.update((pid, entry[3]) for pid, entry in counted.items())
    if not os.path.exists(ready):
        open(ready, "w").close()
    if last:
        break
    time.sleep(0.1)
names = collections.Counter(seen.values())
with open(result, "w") as f:
    f.write("%d %d %d %s\n" % (peak, len(seen), len(counted), ",".join(
        name if count == 1 else "%s*%d" % (name, count) for name, count in sorted(names.items()))))
EOF

seconds() { date +%s.%N; }
run_program() { # SOURCE_FOLDER PAGES LOG [OPTION...]
    local source="$1" pages="$2" log="$3"
    shift 3
    QUILLMARK_HOME="$work/quillmark/home" TMPDIR="$work/quillmark/tmp" \
        XDG_RUNTIME_DIR="$work/quillmark/run" \
        "$program" "$source/*.doc;*.docx;*.rtf" "$@" "/d:$pages" >"$log" 2>&1
}
run_office() { # PAGES LOG FILE...
    local pages="$1" log="$2" status=0
    shift 2
    : >"$log"
    while [[ $# -gt 0 ]]; do
        local count=$(($# < batch ? $# : batch))
        TMPDIR="$work/office/tmp" "$office" --headless --norestore \
            "-env:UserInstallation=file://$work/office/profile" \
            --convert-to html --outdir "$pages" "${@:1:count}" >>"$log" 2>&1 || status=$?
        shift "$count"
    done
    return "$status"
}

# Pages under FOLDER named *.EXT, and how many of them hold the line of the
# document they come from ("bench-007.htm" or "2-bench-007.html": "Bench
# document 007").
count_pages() { # FOLDER EXT
    local pages checked=0
    pages=$(find "$1" -name "*.$2" | wc -l)
    if [[ $pages -gt 0 ]]; then
        # shellcheck disable=SC2016 # the dollars are awk's
        checked=$(find "$1" -name "*.$2" -print0 | xargs -0 awk '
            FNR == 1 { n = FILENAME; sub(/.*bench-/, "", n); sub(/\..*/, "", n) }
            match($0, "Bench document " n "([^0-9]|$)") { ok++; nextfile }
            END { print ok + 0 }' | awk '{ sum += $1 } END { print sum + 0 }')
    fi
    echo "$pages $checked"
}

# One timed conversion; appends "seconds pages checked peak_kB processes
# left_over status" to SIDE[-jJOBS].results.
measure() { # SIDE ROUND [JOBS]
    local side="$1" round="$2" jobs="${3:-}" pages="$work/$1/out-$2" start status=0 time
    local tag="" options=("${subfolders[@]}")
    if [[ -n $jobs ]]; then
        tag="-j$jobs"
        options+=("/j:$jobs")
    fi
    rm -f "$work/ready" "$work/stop" "$work/memory"
    /usr/bin/python3 "$work/sampler.py" "$work/$side/" "$work/ready" "$work/stop" \
        "$work/memory" &
    local sampler=$!
    while [[ ! -e $work/ready ]] && kill -0 "$sampler" 2>/dev/null; do sleep 0.02; done
    start=$(seconds)
    if [[ $side == quillmark ]]; then
        run_program "$work/in" "$pages" "$work/$side/log-$round$tag" "${options[@]}" ||
            status=$?
    else
        run_office "$pages" "$work/$side/log-$round" "${office_files[@]}" || status=$?
    fi
    time=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }')
    touch "$work/stop"
    wait "$sampler"
    local ext=htm
    [[ $side == office ]] && ext=html
    read -r peak processes left names <"$work/memory"
    echo "$time $(count_pages "$pages" "$ext") $peak $processes $left $status" \
        >>"$work/$side$tag.results"
    echo "$names" >>"$work/$side$tag.names"
    rm -rf "$pages"
}

formats="$(printf '%s\n' "${set_files[@]}" | sed 's/.*\.//' | sort | uniq -c |
    awk '{ printf "%s%d .%s", (NR > 1 ? ", " : ""), $1, $2 }')"
copies=""
[[ $repeat -gt 1 ]] && copies=" $repeat times over"
printf '%s %s (%d call(s)) on %d files (%d from %s%s: %s), %s, %s\n' \
    "Measured: wall time, pages written and peak resident memory (all processes of a side)" \
    "of quillmark's command line and of \"soffice --headless --convert-to html\"" \
    "$calls" "$total" "$files" "$set_dir" "$copies" "$formats" \
    "$runs round(s) after one warm-up each" "the side going first alternating"
version="$(QUILLMARK_HOME="$work/quillmark/home" TMPDIR="$work/quillmark/tmp" \
    XDG_RUNTIME_DIR="$work/quillmark/run" "$program" --version 2>/dev/null | head -n 1)"
printf 'program: %s (%s); office: %s; load average before: %s\n' "$program" "$version" \
    "$("$office" --version 2>/dev/null | head -n 1)" "$(cut -d ' ' -f 1-3 /proc/loadavg)"

# With several offices the warm-up converts everything once at the largest
# count, so that every office's profile is made before the timed rounds.
most_jobs=$(printf '%s\n' "${jobs_list[@]}" | sort -n | tail -n 1)
if [[ -n $most_jobs && $most_jobs -gt 1 ]]; then
    run_program "$work/in" "$work/quillmark/warm-out" "$work/quillmark/warm.log" \
        "${subfolders[@]}" "/j:$most_jobs" || true
else
    run_program "$work/warm" "$work/quillmark/warm-out" "$work/quillmark/warm.log" || true
fi
run_office "$work/office/warm-out" "$work/office/warm.log" "$work"/warm/* || true

measure_program() { # ROUND
    for jobs in "${jobs_list[@]}"; do measure quillmark "$1" "$jobs"; done
}
for ((round = 1; round <= runs; round++)); do
    if ((round % 2)); then
        measure_program "$round"
        measure office "$round"
    else
        measure office "$round"
        measure_program "$round"
    fi
done

# The table: a line per round, then the medians (the mean of the middle two
# for an even number of rounds). Fields of a line: quillmark's results 1-7,
# the office's 8-14, in measure's order.
for jobs in "${jobs_list[@]}"; do
    tag=""
    if [[ -n $jobs ]]; then
        tag="-j$jobs"
        echo "quillmark with /j:$jobs (offices at once):"
    fi
    paste -d ' ' "$work/quillmark$tag.results" "$work/office.results" | awk -v total="$total" '
        function median(column,    v, i, j, t, k) {
            for (i = 1; i <= NR; i++) v[i] = value[i, column]
            for (i = 2; i <= NR; i++) {
                t = v[i]
                for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]
                v[j + 1] = t
            }
            k = int((NR + 1) / 2)
            return NR % 2 ? v[k] : (v[k] + v[k + 1]) / 2
        }
        function row(label, first, qt, qp, qc, qm, ot, op, oc, om, ratio) {
            printf "%-7s %-10s %8.2f %7s %7s %8.0f   %8.2f %7s %7s %8.0f   %6.2f\n",
                label, first, qt, qp, qc, qm / 1024, ot, op, oc, om / 1024, ratio
        }
        function note(text) { notes = notes text "\n" }
        BEGIN {
            printf "%-7s %-10s %8s %7s %7s %8s   %8s %7s %7s %8s   %6s\n", "round", "first",
                "quill s", "pages", "checked", "peak MB", "office s", "pages", "checked",
                "peak MB", "ratio"
        }
        {
            for (i = 1; i <= NF; i++) value[NR, i] = $i
            value[NR, 15] = $1 / $8
            row(NR, NR % 2 ? "quillmark" : "office", $1, $2, $3, $4, $8, $9, $10, $11, $1 / $8)
            if ($7 != 0) note(sprintf("round %d: quillmark exit code %d", NR, $7))
            if ($14 != 0) note(sprintf("round %d: office exit status %d", NR, $14))
            if ($6 != 0) note(sprintf("round %d: %d quillmark process(es) left after it ended", NR, $6))
            if ($13 != 0) note(sprintf("round %d: %d office process(es) left after it ended", NR, $13))
        }
        END {
            row("median", "", median(1), median(2), median(3), median(4), median(8), median(9),
                median(10), median(11), median(15))
            printf "files converted (pages holding their own line) of %d: quillmark %s, office %s\n",
                total, median(3), median(10)
            printf "%s", notes
        }'
    echo "processes seen per round: quillmark $(paste -s -d ' ' "$work/quillmark$tag.names");" \
        "office $(paste -s -d ' ' "$work/office.names")"
done
