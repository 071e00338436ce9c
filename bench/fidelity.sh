#!/usr/bin/env bash
# Whether the program's pages say what the office's own export says: every
# .doc, .docx, .rtf and .txt file below FOLDER (sub-folders included) is
# converted by the program's command line (one run with /s) and by
# "soffice --headless --convert-to html", and the pages both sides made are
# compared by bench/fidelity.py.
# Usage: bench/fidelity.sh FOLDER [--build DIR] [--show N]
#   --build DIR  where the program is (default: $BUILD_DIR, else build); the
#                script does not build it
#   --show N     differing pages printed in full (default 10)
#
# Measures, per page both sides made: the visible text of the body (character
# references decoded, blanks folded; a differing page shows its differing
# words), the tables (rows and cells per row, nested tables too), the pictures
# (how many, and every picture a page links exists on disk) and the links (the
# list of a href addresses). Printed: the files in FOLDER, the pages each side
# made, the files only one side converted (with the program's line on the
# ones it did not), per measure how many pages are equal, and the first N
# differing pages with both values. Differences the two sides make on purpose
# are normalised, and the summary says which: the program writes its pictures
# into NAME_files/ and the office beside the page under other names (so
# pictures are counted and looked for on disk, not compared by name; a link to
# a page's own picture counts as a picture), and the program takes
# javascript:, vbscript: and data: links out of its pages (they are left out
# of the office's list, and counted).
#
# Both sides convert copies in the run's work folder, each named after its
# source with the extension once more (report.doc and report.docx of one
# folder make two pages). The office gets one call per sub-folder, of at most
# 200 files: a file that crashes the office ends the rest of that call without
# a word, and its launcher drops the arguments past about 250. The two pages
# folders lie at the same depth in the work folder, so that a relative link
# to another file comes out the same on both sides. Each side has its own
# profile and temporary folder; no display is used. FIDELITY_TIMEOUT
# (seconds, default 3600) bounds the program's run and each office call.
#
# Exit status: 0 when every compared page is equal on every measure and the
# program converted every file the office converted; 1 otherwise; 2 on a
# usage error.
set -euo pipefail

usage() {
    echo "usage: $0 FOLDER [--build DIR] [--show N]" >&2
    exit 2
}
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$repo/build}"
folder="" show=10
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build | --show)
        [[ $# -ge 2 ]] || usage
        if [[ $1 == --build ]]; then
            build_dir="$2"
        elif [[ $2 =~ ^[0-9]+$ ]]; then
            show="$2"
        else
            echo "$0: --show needs a number" >&2
            exit 2
        fi
        shift 2
        ;;
    -*) usage ;;
    *)
        [[ -z $folder ]] || usage
        folder="$1"
        shift
        ;;
    esac
done
[[ -n $folder ]] || usage
if [[ ! -d $folder ]]; then
    echo "$0: no folder $folder" >&2
    exit 2
fi
folder="$(readlink -f -- "$folder")"
# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
find_program "$build_dir"
find_office
limit="${FIDELITY_TIMEOUT:-3600}"

make_work_folder fidelity
mkdir -p "$work"/{in,quillmark/home,quillmark/tmp,quillmark/run,quillmark/pages} \
    "$work"/{office/tmp,office/pages}
chmod 700 "$work/quillmark/run"
unset DISPLAY WAYLAND_DISPLAY
profile="$(/usr/bin/python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).as_uri())' \
    "$work/office/profile")"

# The copies: sub/report.docx as in/sub/report.docx.docx.
count=0
while IFS= read -r -d '' rel; do
    [[ $rel != */* ]] || mkdir -p -- "$work/in/${rel%/*}"
    cp -- "$folder/$rel" "$work/in/$rel.${rel##*.}"
    count=$((count + 1))
done < <(cd "$folder" && find . -type f \( -iname '*.doc' -o -iname '*.docx' \
    -o -iname '*.rtf' -o -iname '*.txt' \) -printf '%P\0' | LC_ALL=C sort -z)

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }

program_status=0
start=$(seconds)
if [[ $count -gt 0 ]]; then
    QUILLMARK_HOME="$work/quillmark/home" TMPDIR="$work/quillmark/tmp" \
        XDG_RUNTIME_DIR="$work/quillmark/run" timeout -k 10 "$limit" \
        "$program" "$work/in/*.doc;*.docx;*.rtf;*.txt" /s "/d:$work/quillmark/pages" \
        >"$work/quillmark.log" 2>&1 || program_status=$?
fi
program_time=$(elapsed "$start")

# One office call per sub-folder and 200 files; "STATUS FILES SUB-FOLDER" and
# a NUL per call into office-calls (a folder's name may hold a line break).
: >"$work/office-calls"
start=$(seconds)
while IFS= read -r -d '' dir; do
    mapfile -d '' files < <(find "$work/in/$dir" -mindepth 1 -maxdepth 1 -type f -print0 |
        LC_ALL=C sort -z)
    mkdir -p -- "$work/office/pages/$dir"
    for ((first = 0; first < ${#files[@]}; first += 200)); do
        chunk=("${files[@]:first:200}") status=0
        TMPDIR="$work/office/tmp" timeout -k 10 "$limit" "$office" --headless --norestore \
            "-env:UserInstallation=$profile" --convert-to html \
            --outdir "$work/office/pages/$dir" "${chunk[@]}" \
            >>"$work/office.log" 2>&1 || status=$?
        printf '%s %s %s\0' "$status" "${#chunk[@]}" "$dir" >>"$work/office-calls"
    done
done < <(cd "$work/in" && find . -type d -printf '%P\0' | LC_ALL=C sort -z)
office_time=$(elapsed "$start")

result=0
/usr/bin/python3 "$repo/bench/fidelity.py" "$work/in" "$work/quillmark/pages" \
    "$work/office/pages" --show "$show" --folder "$folder" \
    --program-log "$work/quillmark.log" --program-status "$program_status" \
    --office-calls "$work/office-calls" --times "$program_time" "$office_time" || result=$?
exit "$result"
