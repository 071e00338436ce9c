#!/usr/bin/env bash
# How long a command-line run of one file takes, and what it costs, when the
# service converts it, when the run starts its own office, and when the
# office's own batch mode ("soffice --headless --convert-to html" with a
# profile of its own) converts it; then four scripts converting 25 files each
# at once, one file per run, through the service and with offices of their own.
#
# Usage: bench/latency.sh [BUILD_DIR] [--set DIR] [--file DOCX] [--runs N]
#                         [--scripts N] [--per-script N]
#   BUILD_DIR       where the program is (default: $BUILD_DIR, else build); the
#                   script does not build it
#   --set DIR       the benchmark set's cache folder (default build/bench-set,
#                   made there by bench/make-bench-set.py when missing); its
#                   .docx closest to 17 KB is the document
#   --file DOCX     this document instead
#   --runs N        one-file runs of each side (default 20)
#   --scripts N     scripts converting at once (default 4)
#   --per-script N  one-file runs of each script (default 25)
#
# The program has a data folder, temporary folder and runtime folder of its
# own under the run's private folder; "quillmark --serve" is started there
# once, waited for with "quillmark --status" (exit 0) and stopped with SIGTERM
# at the end, or by the trap when the script ends early. The runs with their
# own office pass --no-service. A program that does not know --status (exit
# code other than 0 or 3; 2 is a usage error) has no service: the served runs
# are skipped and the others are plain runs.
#
# One-file runs: a warm-up per side (profiles made, files in the page cache),
# then N rounds, the side that goes first rotating. Each run's wall time is
# taken around the command alone; its CPU time is that of every process the
# command started (the script's runner is their subreaper, so offices that
# leave their parent are still counted), and for a served run also the CPU
# the service and its offices used meanwhile. Printed: the median wall time
# and CPU time of each side, the ratios of the medians to the office's, and
# the goals. Every run must exit 0 and write its page; a run that does not is
# printed and counts as failed (the script then exits 1).
#
# The figures are wall times on a shared machine: note what else was running.
#
# Most of a start of the office's batch mode is its check of its drawing back
# end, which it runs at every start of a version its profile has not recorded;
# a headless office never records it, so the office's side pays it every run.
# The program's offices record the version in their profiles and skip it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build}"
set_dir="$repo/build/bench-set"
document="" runs=20 scripts=4 per_script=25
usage() {
    echo "usage: $0 [BUILD_DIR] [--set DIR] [--file DOCX] [--runs N] [--scripts N]" \
        "[--per-script N]" >&2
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
    --set | --file | --runs | --scripts | --per-script)
        [ $# -ge 2 ] || usage
        case "$1" in
        --set) set_dir="$2" ;;
        --file) document="$2" ;;
        --runs) positive "$1" "$2" && runs="$2" ;;
        --scripts) positive "$1" "$2" && scripts="$2" ;;
        --per-script) positive "$1" "$2" && per_script="$2" ;;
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

if [[ -z $document ]]; then
    set_dir="$(readlink -m -- "$set_dir")"
    /usr/bin/python3 "$repo/bench/make-bench-set.py" "$set_dir" >&2
    document="$(find "$set_dir" -maxdepth 1 -name 'bench-*.docx' -printf '%s %p\n' |
        awk '{ d = $1 - 17 * 1024; d = d < 0 ? -d : d; print d, $2 }' | sort -n |
        head -n 1 | cut -d ' ' -f 2-)"
fi
if [[ ! -f $document ]]; then
    echo "$0: no document ${document:-in $set_dir}" >&2
    exit 2
fi
document="$(readlink -f -- "$document")"
name="$(basename -- "$document")"
stem="${name%.*}"

make_work_folder latency-bench
service_pid=""
# SIGTERM to the service, SIGKILL after 30 s; prints how it ended.
stop_service() {
    local start status=0
    [[ -n $service_pid ]] || return 0
    start=$(date +%s.%N)
    kill -TERM "$service_pid" 2>/dev/null || true
    for _ in $(seq 300); do
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -9 "$service_pid" 2>/dev/null; then
        echo "the service did not end within 30 s of SIGTERM and was killed"
    fi
    wait "$service_pid" 2>/dev/null || status=$?
    echo "service stopped: exit code $status, $(awk -v a="$start" -v b="$(date +%s.%N)" \
        'BEGIN { printf "%.2f", b - a }') s after SIGTERM"
    service_pid=""
}
# The service, then lib.sh's clean-up, which ends every process naming the
# work folder (the service's offices do).
# shellcheck disable=SC2317 # called by the trap
end_all() {
    local status=$?
    stop_service >&2
    end_work_folder
    exit "$status"
}
trap end_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The program's side keeps its home, temporary and runtime folder under
# quillmark/, the office's profile and temporary folder under office/; every
# office of a side names its folder on its command line.
mkdir -p "$work"/{quillmark/home,quillmark/tmp,quillmark/run,office/tmp,results}
chmod 700 "$work/quillmark/run"
unset DISPLAY WAYLAND_DISPLAY
program_env=(env QUILLMARK_HOME="$work/quillmark/home" TMPDIR="$work/quillmark/tmp"
    XDG_RUNTIME_DIR="$work/quillmark/run")
quill() { # ARG...
    "${program_env[@]}" "$program" "$@"
}

# Runs a command as the subreaper of everything it starts, its output going
# to LOG; waits for it and for whatever it left behind (killed after 30 s and
# counted), and appends "wall_s cpu_s tree_cpu_s exit_code left_over" to
# RESULTS: the wall time of the command alone, the CPU time of all of it, and
# the CPU time that the process tree of PID (the service) used meanwhile (0
# without --tree).
cat >"$work/runner.py" <<'EOF'
import ctypes, os, resource, subprocess, sys, time
results, log, args = sys.argv[1], sys.argv[2], sys.argv[3:]
tree = None
if args[0] == "--tree":
    tree, args = int(args[1]), args[2:]
if args[0] == "--":
    args = args[1:]
ticks = os.sysconf("SC_CLK_TCK")

def processes():
    """{pid: (parent pid, CPU seconds of the process and its reaped children)}"""
    found = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found[int(pid)] = (int(fields[1]), sum(int(value) for value in fields[11:15]) / ticks)
    return found

def tree_cpu(root):
    found = processes()
    children = {}
    for pid, (parent, _) in found.items():
        children.setdefault(parent, []).append(pid)
    total, pending = 0.0, [root]
    while pending:
        pid = pending.pop()
        total += found[pid][1] if pid in found else 0.0
        pending += children.get(pid, [])
    return total

ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
before = tree_cpu(tree) if tree else 0.0
start = time.monotonic()
with open(log, "ab") as output:
    status = subprocess.call(args, stdout=output, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
wall = time.monotonic() - start
tree_used = tree_cpu(tree) - before if tree else 0.0
left, deadline = set(), time.monotonic() + 30
while True:
    try:
        pid, _ = os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        break
    if pid:
        continue
    for pid, (parent, _) in processes().items():
        if parent == os.getpid():
            left.add(pid)
            if time.monotonic() > deadline:
                os.kill(pid, 9)
    time.sleep(0.05)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(results, "a") as f:
    f.write("%.3f %.3f %.3f %d %d\n" % (wall, usage.ru_utime + usage.ru_stime, tree_used,
                                        status, len(left)))
EOF
timed() { # RESULTS LOG [--tree PID] -- COMMAND...
    /usr/bin/python3 "$work/runner.py" "$@"
}

failures=0
# Reports a run that failed (an exit code other than 0, no page, processes
# left over) and counts it in results/SIDE.failed.
check_run() { # SIDE LABEL PAGE LOG
    local side="$1" label="$2" page="$3" log="$4" status left
    read -r _ _ _ status left < <(tail -n 1 "$work/results/$side")
    : >>"$work/results/$side.failed"
    if [[ $status != 0 || ! -s $page || $left != 0 ]]; then
        failures=$((failures + 1))
        echo "$label" >>"$work/results/$side.failed"
        printf 'FAILED %s run %s: exit code %s, page %s, %s process(es) left over\n' "$side" \
            "$label" "$status" "$([[ -s $page ]] && echo written || echo missing)" "$left"
        tail -n 5 "$log" | sed 's/^/    /'
    fi
}

# The service, when the program has one.
served=yes own_options=() skip_reason=""
status=0
quill --status >"$work/status.log" 2>&1 || status=$?
if [[ $status != 0 && $status != 3 ]]; then
    served=""
    skip_reason="quillmark --status exits with $status (2: the option is unknown): no service"
else
    own_options=(--no-service)
    # env runs the program in its own place: $! is the service.
    "${program_env[@]}" "$program" --serve >"$work/service.log" 2>&1 &
    service_pid=$!
    for _ in $(seq 600); do
        status=0
        quill --status >"$work/status.log" 2>&1 || status=$?
        [[ $status == 0 ]] && break
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ $status != 0 ]]; then
        served=""
        skip_reason="the service did not come up (quillmark --status exits with $status)"
        kill -0 "$service_pid" 2>/dev/null ||
            skip_reason+="; it ended: $(tail -n 3 "$work/service.log" | tr '\n' ' ')"
        stop_service >/dev/null
    fi
fi

version="$(quill --version 2>/dev/null | head -n 1)"
printf 'Measured: one-file runs of %s (%d bytes), %d per side after a warm-up each, %s;\n' \
    "$document" "$(stat -c %s -- "$document")" "$runs" "the side going first rotating"
printf 'then %d scripts at once, each a loop of %d one-file runs\n' "$scripts" "$per_script"
printf 'program: %s (%s); office: %s; load average before: %s\n' "$program" "$version" \
    "$("$office" --version 2>/dev/null | head -n 1)" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
if [[ -n $served ]]; then
    echo "service: pid $service_pid; $(head -n 1 "$work/status.log")"
else
    echo "served runs skipped: $skip_reason"
fi

# One one-file run of SIDE (served, own, office) into a fresh folder; appends
# its figures to results/SIDE.
one_run() { # SIDE LABEL
    local side="$1" label="$2" out="$work/$1-out" page
    local results="$work/results/$1" log="$work/$1-$2.log"
    rm -rf "$out"
    mkdir -p "$out"
    page="$out/$stem.htm"
    case "$side" in
    served)
        timed "$results" "$log" --tree "$service_pid" -- "${program_env[@]}" "$program" \
            "$document" --dest="$out"
        ;;
    own)
        timed "$results" "$log" -- "${program_env[@]}" "$program" "$document" --dest="$out" \
            "${own_options[@]}"
        ;;
    office)
        page="$out/$stem.html"
        timed "$results" "$log" -- env TMPDIR="$work/office/tmp" "$office" --headless \
            --norestore "-env:UserInstallation=file://$work/office/profile" \
            --convert-to html --outdir "$out" "$document"
        ;;
    esac
    check_run "$side" "$label" "$page" "$log"
}

sides=(own office)
[[ -n $served ]] && sides=(served own office)
for side in "${sides[@]}"; do
    one_run "$side" warm-up
    : >"$work/results/$side"
    : >"$work/results/$side.failed"
done
for ((round = 1; round <= runs; round++)); do
    count=${#sides[@]}
    for ((i = 0; i < count; i++)); do
        one_run "${sides[(round + i) % count]}" "$round"
    done
done

# Median of a column of a results file.
median() { # FILE COLUMN
    sort -n -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { k = int((NR + 1) / 2); printf "%.3f", NR % 2 ? v[k] : (v[k] + v[k + 1]) / 2 }'
}
# CPU of each run: its own processes' and, for a served run, the service's.
for side in "${sides[@]}"; do
    awk '{ print $1, $2 + $3 }' "$work/results/$side" >"$work/results/$side.cpu"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo
echo "one-file runs ($runs per side):"
printf '%-8s %10s %10s %18s %7s\n' side "median s" "CPU s/run" "of it the service" failed
for side in "${sides[@]}"; do
    file="$work/results/$side"
    printf '%-8s %10s %10s %18s %7s\n' "$side" "$(median "$file" 1)" "$(median "$file.cpu" 2)" \
        "$([[ $side == served ]] && median "$file" 3 || echo -)" \
        "$(wc -l <"$file.failed")"
done
office_wall="$(median "$work/results/office" 1)"
office_cpu="$(median "$work/results/office.cpu" 2)"
own_wall="$(median "$work/results/own" 1)"
own_cpu="$(median "$work/results/own.cpu" 2)"
own_ratio="$(ratio "$own_wall" "$office_wall")"
# A goal is met when its comparison holds and no run of the sides failed.
goal() { # TEXT HOLDS DETAILS SIDE...
    local text="$1" holds="$2" details="$3" side failed=0 verdict=met
    shift 3
    for side; do failed=$((failed + $(wc -l <"$work/results/$side.failed"))); done
    [[ $holds == yes ]] || verdict="not met"
    [[ $failed == 0 ]] || verdict="not met" details+="; $failed run(s) failed"
    echo "goal: $text: $verdict ($details)"
}
holds() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo yes; fi; }
if [[ -n $served ]]; then
    served_ratio="$(ratio "$(median "$work/results/served" 1)" "$office_wall")"
    echo "ratios of the median wall times: served/office $served_ratio, own/office $own_ratio"
    goal "served one-file run <= 0.15 x office" "$(holds "$served_ratio" 0.15)" \
        "$served_ratio" served office
else
    echo "ratios of the median wall times: own/office $own_ratio (served: skipped)"
    echo "goal: served one-file run <= 0.15 x office: not measured (no service)"
fi
goal "own-office CPU <= office CPU" "$(holds "$own_cpu" "$office_cpu")" \
    "$own_cpu s against $office_cpu s" own office

# SCRIPTS loops at once, each converting its own copies of the document one
# run at a time into its own folder; each run's exit code goes to a list.
mkdir -p "$work/scripts-in"
for ((n = 1; n <= per_script; n++)); do
    cp -- "$document" "$work/scripts-in/$stem-$n.docx"
done
cat >"$work/scripts.sh" <<'EOF'
# SIDE_FOLDER SCRIPTS PER_SCRIPT STEM PROGRAM [OPTION...]
folder="$1" scripts="$2" per_script="$3" stem="$4"
shift 4
for ((s = 1; s <= scripts; s++)); do
    mkdir -p "$folder/$s"
    (
        for ((n = 1; n <= per_script; n++)); do
            status=0
            "$@" "$folder/../scripts-in/$stem-$n.docx" --dest="$folder/$s" \
                >>"$folder/$s.log" 2>&1 || status=$?
            echo "$n $status" >>"$folder/$s.status"
        done
    ) &
done
wait
EOF
scripts_run() { # SIDE [--tree PID] [OPTION...]
    local side="$1" folder="$work/scripts-$1" tree=()
    shift
    if [[ ${1:-} == --tree ]]; then
        tree=("$1" "$2")
        shift 2
    fi
    mkdir -p "$folder"
    timed "$work/results/scripts-$side" "$folder/runner.log" "${tree[@]}" -- \
        "${program_env[@]}" bash "$work/scripts.sh" "$folder" "$scripts" "$per_script" "$stem" \
        "$program" "$@"
    local s n status failed=0
    for ((s = 1; s <= scripts; s++)); do
        for ((n = 1; n <= per_script; n++)); do
            status="$(awk -v n="$n" '$1 == n { print $2 }' "$folder/$s.status" 2>/dev/null)"
            if [[ $status != 0 || ! -s $folder/$s/$stem-$n.htm ]]; then
                failed=$((failed + 1))
                printf 'FAILED %s script %d run %d: exit code %s, page %s\n' "$side" "$s" "$n" \
                    "${status:-none}" "$([[ -s $folder/$s/$stem-$n.htm ]] && echo written ||
                        echo missing)"
            fi
        done
    done
    failures=$((failures + failed))
    echo "$failed" >"$work/results/scripts-$side.failed"
}
echo
echo "$scripts scripts of $per_script one-file runs at once:"
scripts_run own "${own_options[@]}"
[[ -n $served ]] && scripts_run served --tree "$service_pid"
printf '%-8s %10s %10s %8s\n' side "wall s" "CPU s" failed
script_sides=(own)
[[ -n $served ]] && script_sides=(served own)
for side in "${script_sides[@]}"; do
    read -r wall cpu tree _ <"$work/results/scripts-$side"
    printf '%-8s %10.2f %10.2f %8s\n' "$side" "$wall" "$(awk -v a="$cpu" -v b="$tree" \
        'BEGIN { print a + b }')" "$(cat "$work/results/scripts-$side.failed")"
done
if [[ -n $served ]]; then
    read -r served_wall _ <"$work/results/scripts-served"
    read -r own_wall _ <"$work/results/scripts-own"
    echo "ratio of the wall times: served/own $(ratio "$served_wall" "$own_wall")"
else
    echo "served scripts skipped: $skip_reason"
fi

if [[ -n $served ]]; then
    echo "service at the end: $(quill --status 2>&1 | tr '\n' ' ')"
    stop_service
fi
if [[ $failures -gt 0 ]]; then
    echo "$failures run(s) failed"
    exit 1
fi
