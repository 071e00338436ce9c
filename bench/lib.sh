# shellcheck shell=bash
# Shared by the bench scripts; sourced, not run.

# Makes the run's private work folder in $work (named after NAME) and ends,
# at exit, whatever office or program of this run is still there (their
# command lines name the work folder), then removes the folder.
make_work_folder() { # NAME
    work="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-$1.XXXXXX")"
    trap end_work_folder EXIT
}

# shellcheck disable=SC2317 # called by the trap
end_work_folder() {
    local entry pid args
    for entry in /proc/[0-9]*; do
        pid="${entry#/proc/}"
        [[ $pid != "$$" ]] || continue
        mapfile -d '' args 2>/dev/null <"$entry/cmdline" || continue
        [[ "${args[*]}" == *"$work"* ]] && kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$work"
}

# Sets $program to the program built in BUILD_DIR, or ends the script when
# there is none.
find_program() { # BUILD_DIR
    program="$(readlink -f -- "$1")/quillmark"
    if [[ ! -x $program ]]; then
        echo "$0: no program $program (build it first)" >&2
        exit 2
    fi
}

# Sets $office to the office's soffice script (the one beside soffice.bin).
find_office() {
    office="$(command -v soffice || echo /usr/lib/libreoffice/program/soffice)"
    office="$(dirname "$(readlink -f "$office")")/soffice"
}
