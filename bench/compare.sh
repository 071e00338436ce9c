#!/usr/bin/env bash
# Which files does each side convert: the program's command line against
# "soffice --headless --convert-to html", both given every .doc, .docx, .rtf
# and .txt file below FOLDER (sub-folders included). Prints the number of
# files, the pages each side wrote and the time it took, and the files that
# one side converted and the other did not.
# Usage: bench/compare.sh FOLDER [BUILD_DIR]
#
# Both sides work on copies. Each copy keeps its sub-folder and is named
# NAME.EXT (the program names a page after the source without its last
# extension, so report.doc and report.docx would both become report.htm);
# the office, whose --outdir is flat, gets the copies numbered in one folder.
# A page counts when its file exists and is not empty. Each side first
# converts one small text file untimed, so both start with a ready profile.
# COMPARE_TIMEOUT (seconds, default 3600) bounds each side's run.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || $1 == -* ]]; then
    echo "usage: $0 FOLDER [BUILD_DIR]" >&2
    exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(readlink -f -- "$1")"
build_dir="$(readlink -f -- "${2:-${BUILD_DIR:-$repo/build}}")"
program="$build_dir/quillmark"
limit="${COMPARE_TIMEOUT:-3600}"
if [[ ! -d $folder ]]; then
    echo "$0: no folder $1" >&2
    exit 2
fi
if [[ ! -x $program ]]; then
    echo "$0: no program $program (build it first)" >&2
    exit 2
fi
office="$(command -v soffice || echo /usr/lib/libreoffice/program/soffice)"
office="$(dirname "$(readlink -f "$office")")/soffice"

# shellcheck source=bench/lib.sh
source "$repo/bench/lib.sh"
make_work_folder compare
mkdir -p "$work"/{in1,in2,out1,out2,home,tmp,run,warm,warm-out1,warm-out2}
chmod 700 "$work/run"
export QUILLMARK_HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
unset DISPLAY WAYLAND_DISPLAY
profile="file://$work/profile"

# The sources, as paths below FOLDER, and their copies.
mapfile -d '' sources < <(cd "$folder" && find . -type f \( -iname '*.doc' -o -iname '*.docx' \
    -o -iname '*.rtf' -o -iname '*.txt' \) -printf '%P\0' | sort -z)
count=${#sources[@]}
page1=() page2=() copy1=()
for i in "${!sources[@]}"; do
    rel="${sources[$i]}"
    name="${rel##*/}"
    dir=""
    [[ $rel == */* ]] && dir="${rel%/*}/"
    copy1[i]="$work/in1/$dir$name.${name##*.}"
    copy2="$work/in2/$(printf '%05d' "$i")-$name"
    mkdir -p "$work/in1/$dir"
    cp -- "$folder/$rel" "${copy1[i]}"
    ln -- "${copy1[i]}" "$copy2"
    page1[i]="$work/out1/$dir$name.htm"
    page2[i]="${copy2%.*}.html"
    page2[i]="$work/out2/${page2[i]##*/}"
done

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f", b - a }'; }
run_program() { # IN OUT LOG; returns the program's exit code
    timeout -k 10 "$limit" "$program" "$1/*.doc;*.docx;*.rtf;*.txt" /s "/d:$2" >"$3" 2>&1
}
run_office() { # IN OUT LOG
    (cd "$1" && find . -type f -print0 | sort -z |
        timeout -k 10 "$limit" xargs -0 -r "$office" --headless --norestore \
            "-env:UserInstallation=$profile" --convert-to html --outdir "$2") >"$3" 2>&1
}

echo "warm-up note" >"$work/warm/warm.txt"
run_program "$work/warm" "$work/warm-out1" "$work/warm1.log" || true
run_office "$work/warm" "$work/warm-out2" "$work/warm2.log" || true

failures=0
start=$(seconds)
if [[ $count -gt 0 ]]; then
    run_program "$work/in1" "$work/out1" "$work/out1.log" || failures=$?
fi
time1=$(elapsed "$start")
start=$(seconds)
office_status=0
if [[ $count -gt 0 ]]; then
    run_office "$work/in2" "$work/out2" "$work/out2.log" || office_status=$?
fi
time2=$(elapsed "$start")

written1=0 written2=0 only1=() only2=() neither=()
for i in "${!sources[@]}"; do
    ok1=0 ok2=0
    if [[ -s ${page1[i]} ]]; then ok1=1 written1=$((written1 + 1)); fi
    if [[ -s ${page2[i]} ]]; then ok2=1 written2=$((written2 + 1)); fi
    case $ok1$ok2 in
    10) only1+=("$i") ;;
    01) only2+=("$i") ;;
    00) neither+=("$i") ;;
    esac
done

# The program's own words on a file it did not convert: its last line that
# names the copy, without the time in front and the path.
program_says() {
    local line
    line="$(grep -F -- "${copy1[$1]}" "$work/out1.log" 2>/dev/null |
        grep -v 'successfully convert' | tail -n 1 | sed -e 's/^[0-9:]* *//')" || true
    printf '%s' "${line//"${copy1[$1]}"/<file>}"
}

printf 'folder: %s\n' "$folder"
printf '%d file(s) (*.doc, *.docx, *.rtf, *.txt, sub-folders included)\n' "$count"
printf '%-28s %5s pages  %8s s' "quillmark (command line):" "$written1" "$time1"
printf '  (exit code %d)\n' "$failures"
printf '%-28s %5s pages  %8s s' "soffice --convert-to html:" "$written2" "$time2"
[[ $office_status -ne 0 ]] && printf '  (exit status %d)' "$office_status"
printf '\n'
[[ $failures -ge 124 && $failures -le 137 ]] &&
    echo "note: the program's run ended with status $failures (timed out or killed?)"
[[ $office_status -ge 124 && $office_status -le 137 ]] &&
    echo "note: the office's run ended with status $office_status (timed out or killed?)"

echo
echo "converted by the office, not by quillmark (${#only2[@]}):"
for i in "${only2[@]}"; do
    said="$(program_says "$i")"
    printf '  %s%s\n' "${sources[i]}" "${said:+   [$said]}"
done
echo "converted by quillmark, not by the office (${#only1[@]}):"
for i in "${only1[@]}"; do
    printf '  %s\n' "${sources[i]}"
done
echo "converted by neither (${#neither[@]}):"
for i in "${neither[@]}"; do
    said="$(program_says "$i")"
    printf '  %s%s\n' "${sources[i]}" "${said:+   [$said]}"
done
echo
echo "quillmark misses ${#only2[@]} file(s) the office converts; the office misses ${#only1[@]} file(s) quillmark converts"
exit 0
