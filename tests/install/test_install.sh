#!/bin/bash
# The installed copy: installs the build into a temporary prefix, checks what
# landed where, then converts one document with the installed program as a user
# would. Its data must go to $XDG_DATA_HOME/quillmark and nothing may be written
# into the prefix.
#
# Usage: test_install.sh CMAKE BUILD_DIR SOURCE_DIR
set -u

cmake=$1
build=$2
source=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-install.XXXXXX") || exit 1
prefix=$work/prefix
resources=$prefix/share/quillmark
helpers=$prefix/libexec/quillmark
data=$work/data/quillmark
failures=0

# Offices left running by an interrupted run, found by our folder on their
# command line and ended by their process id.
stop_offices() {
    local cmdline pid args
    for cmdline in /proc/[0-9]*/cmdline; do
        pid=${cmdline#/proc/}
        pid=${pid%/cmdline}
        args=$( { tr '\0' ' ' < "$cmdline"; } 2> /dev/null)
        if [[ $args == *soffice* && $args == *"$work"* ]]; then
            kill "$pid" 2> /dev/null
        fi
    done
}

cleanup() {
    stop_offices
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        fail "$what"
    fi
}

# True for a PNG file whose header says it is SIZE by SIZE pixels.
is_png_of_size() {
    local header
    header=$(od -An -tx1 -N24 "$1" 2> /dev/null | tr -d ' \n')
    [ "${header:0:16}" = 89504e470d0a1a0a ] && [ "${header:24:8}" = 49484452 ] &&
        [ $((16#${header:32:8})) -eq "$2" ] && [ $((16#${header:40:8})) -eq "$2" ]
}

# Every file and folder of the prefix with its size and time.
snapshot() {
    find "$prefix" -printf '%p %s %T@\n' | sort
}

if ! "$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

# The layout.
check "bin/quillmark is executable" test -x "$prefix/bin/quillmark"
check "quillmark.dat" test -s "$resources/quillmark.dat"
check "the table converter is executable in libexec/quillmark" \
    test -x "$helpers/quillmark-tableconv"
check "help.htm" test -s "$resources/help.htm"
check "help.de.htm" test -s "$resources/help.de.htm"
check "German catalogue" test -s "$resources/locale/de/LC_MESSAGES/default.mo"
check "icon" test -s "$prefix/share/icons/hicolor/scalable/apps/quillmark.svg"
for size in 16 24 32 48 64 128 256; do
    check "the ${size}x$size icon is a PNG of that size" \
        is_png_of_size "$prefix/share/icons/hicolor/${size}x$size/apps/quillmark.png" "$size"
done
desktop=$prefix/share/applications/io.github.quillmark.Quillmark.desktop
check "desktop entry" test -s "$desktop"
if command -v desktop-file-validate > /dev/null; then
    check "desktop entry is valid" desktop-file-validate "$desktop"
else
    echo "skip: desktop-file-validate is not installed"
fi
check "the desktop entry opens the window with the chosen files" grep -qx "Exec=quillmark --add %F" "$desktop"
check "the window's entry claims no document type" bash -c "! grep -q '^MimeType=' '$desktop'"
open_with=$prefix/share/applications/quillmark-open-with.desktop
check "the open-with entry" test -s "$open_with"
if command -v desktop-file-validate > /dev/null; then
    check "the open-with entry is valid" desktop-file-validate "$open_with"
fi
check "the open-with entry stays out of the menus" grep -qx "NoDisplay=true" "$open_with"
check "the open-with entry opens the window with the chosen files" \
    grep -qx "Exec=quillmark --add %F" "$open_with"
document_types=(application/msword
    application/vnd.openxmlformats-officedocument.wordprocessingml.document
    application/rtf text/rtf)
mime_types=$(sed -n 's/^MimeType=//p' "$open_with")
for type in "${document_types[@]}"; do
    check "Quillmark is offered for opening $type" grep -qF ";$type;" <<< ";$mime_types"
done
check "Quillmark is not offered for plain text" bash -c "! grep -qF ';text/plain;' <<< ';$mime_types'"

# Installing changes no default program: the desktop's choice for each type is
# the same with Quillmark's entries beside the system's as without them.
defaults_of() {
    local apps=$1 type
    update-desktop-database "$apps" 2> /dev/null
    for type in "${document_types[@]}" text/plain; do
        printf '%s=' "$type"
        env -i PATH="$PATH" HOME="$work/mime-home" XDG_DATA_HOME="$work/mime-home/data" \
            XDG_CONFIG_HOME="$work/mime-home/config" XDG_CONFIG_DIRS="$work/mime-home/none" \
            XDG_DATA_DIRS="${apps%/applications}" xdg-mime query default "$type"
    done
}
if command -v xdg-mime > /dev/null && command -v update-desktop-database > /dev/null; then
    mime_apps=$work/mime/applications
    mkdir -p "$mime_apps" "$work/mime-home"
    cp /usr/share/applications/*.desktop "$mime_apps"/ 2> /dev/null
    before=$(defaults_of "$mime_apps")
    cp "$desktop" "$open_with" "$mime_apps"/
    after=$(defaults_of "$mime_apps")
    check "installing changes no default program (before: ${before//$'\n'/ }; after: ${after//$'\n'/ })" \
        test "$before" = "$after"
    check "Quillmark is a choice for .docx files" \
        grep -q "^application/vnd.openxmlformats-officedocument.wordprocessingml.document=.*quillmark-open-with.desktop" \
        "$mime_apps/mimeinfo.cache"
else
    echo "skip: xdg-mime or update-desktop-database is not installed"
fi
check "the desktop entry offers its action" grep -qE "^Actions=(.*;)?convert-here;" "$desktop"
action=$(sed -n '/^\[Desktop Action convert-here\]$/,/^\[Desktop Entry\]$/p' "$desktop")
check "the action is named" grep -qx "Name=Convert to HTML here" <<< "$action"
# Without a destination the pages go beside the sources.
check "the action converts the chosen files" grep -qx "Exec=quillmark %F" <<< "$action"
metainfo=$prefix/share/metainfo/io.github.quillmark.Quillmark.metainfo.xml
check "metainfo" test -s "$metainfo"
check "the metainfo names the desktop entry" \
    grep -qF "<launchable type=\"desktop-id\">${desktop##*/}</launchable>" "$metainfo"
version=$(sed -nE 's/^project\(Quillmark VERSION ([0-9.]+).*/\1/p' "$source/CMakeLists.txt")
latest=$(grep -m 1 -oE '<release version="[^"]*"' "$metainfo")
check "the metainfo's latest release is the project's version $version (got: $latest)" \
    test "$latest" = "<release version=\"$version\""
if command -v appstreamcli > /dev/null; then
    check "the metainfo is valid" appstreamcli validate --no-net "$metainfo"
else
    echo "skip: appstreamcli is not installed"
fi
# The manual page renders without a warning; the completion offers the long options.
manual=$prefix/share/man/man1/quillmark.1.gz
check "manual page" test -s "$manual"
check "the manual page renders without warnings" \
    test -z "$(gzip -dc "$manual" | groff -man -Tutf8 -ww -z 2>&1)"
check "copyright and change log" test -s "$prefix/share/doc/quillmark/copyright" -a \
    -s "$prefix/share/doc/quillmark/changelog.gz"
completion=$prefix/share/bash-completion/completions/quillmark
check "bash completion" test -s "$completion"
offered=$(bash -c 'source "$1"; COMP_WORDS=(quillmark --de); COMP_CWORD=1; _quillmark
    printf "%s " "${COMPREPLY[@]}"' _ "$completion" 2>&1)
check "the completion offers --dest=, --dest-file= and --dest-format= (got: $offered)" \
    test "$offered" = "--dest= --dest-file= --dest-format= "
unit=$prefix/lib/systemd/user/quillmark-watch.service
check "watch service unit" test -s "$unit"
check "the unit starts the installed program's watch service" \
    grep -qx "ExecStart=$prefix/bin/quillmark --watch" "$unit"
check "the unit restarts on failure" grep -qx "Restart=on-failure" "$unit"
check "the unit waits for the service to say it is ready" grep -qx "Type=notify" "$unit"
check "the unit reloads with SIGHUP" grep -qx 'ExecReload=kill -HUP $MAINPID' "$unit"
check "the unit has a watchdog" grep -qE "^WatchdogSec=[1-9]" "$unit"
system_unit=$prefix/lib/systemd/system/quillmark-watch@.service
check "system-wide watch service unit" test -s "$system_unit"
check "the system unit starts the installed program's watch service" \
    grep -qx "ExecStart=$prefix/bin/quillmark --watch" "$system_unit"
check "the system unit runs as the user its instance names" grep -qx "User=%i" "$system_unit"
check "the system unit waits for the service to say it is ready" \
    grep -qx "Type=notify" "$system_unit"
check "the system unit reloads with SIGHUP" \
    grep -qx 'ExecReload=kill -HUP $MAINPID' "$system_unit"
if command -v systemd-analyze > /dev/null; then
    check "the unit is valid" systemd-analyze verify --man=no "$unit"
    check "the system unit is valid" systemd-analyze verify --man=no "$system_unit"
else
    echo "skip: systemd-analyze is not installed"
fi

# Where the user unit goes for other prefixes: where systemd's user manager
# looks for it. Each row: prefix, DESTDIR, XDG_DATA_HOME, the unit's folder.
home=$work/home
unit_places=(
    "$home/.local|||$home/.local/share/systemd/user"
    "$work/xdg||$work/xdg/share|$work/xdg/share/systemd/user"
    "$home/apps|||$home/apps/lib/systemd/user"
    "/usr|$work/stage-usr||$work/stage-usr/usr/lib/systemd/user"
    "/usr/local|$work/stage-local||$work/stage-local/usr/local/lib/systemd/user"
)
for row in "${unit_places[@]}"; do
    IFS='|' read -r place_prefix place_destdir place_xdg place_dir <<< "$row"
    log=$work/install-place.log
    if ! env -u XDG_DATA_HOME HOME="$home" ${place_xdg:+XDG_DATA_HOME="$place_xdg"} \
        DESTDIR="$place_destdir" "$cmake" --install "$build" --prefix "$place_prefix" \
        > "$log" 2>&1; then
        cat "$log"
        fail "cmake --install --prefix $place_prefix"
        continue
    fi
    check "prefix $place_prefix${place_xdg:+ (XDG_DATA_HOME=$place_xdg)}: the user unit in $place_dir" \
        test -s "$place_dir/quillmark-watch.service"
    check "prefix $place_prefix: the unit starts $place_prefix/bin/quillmark" \
        grep -qx "ExecStart=$place_prefix/bin/quillmark --watch" "$place_dir/quillmark-watch.service"
    check "prefix $place_prefix: the install step names the unit where it put it" \
        grep -qF "Installing: $place_dir/quillmark-watch.service" "$log"
done
check "a home prefix has no user unit in lib/" test ! -e "$home/.local/lib/systemd/user"
rm -rf "$home" "$work/xdg" "$work/stage-usr" "$work/stage-local"

expected="bin/quillmark
lib/systemd/system/quillmark-watch@.service
lib/systemd/user/quillmark-watch.service
libexec/quillmark/quillmark-tableconv
share/applications/io.github.quillmark.Quillmark.desktop
share/applications/quillmark-open-with.desktop
share/bash-completion/completions/quillmark
share/doc/quillmark/changelog.gz
share/doc/quillmark/copyright
share/icons/hicolor/128x128/apps/quillmark.png
share/icons/hicolor/16x16/apps/quillmark.png
share/icons/hicolor/24x24/apps/quillmark.png
share/icons/hicolor/256x256/apps/quillmark.png
share/icons/hicolor/32x32/apps/quillmark.png
share/icons/hicolor/48x48/apps/quillmark.png
share/icons/hicolor/64x64/apps/quillmark.png
share/icons/hicolor/scalable/apps/quillmark.svg
share/man/man1/quillmark.1.gz
share/metainfo/io.github.quillmark.Quillmark.metainfo.xml
share/quillmark/help.de.htm
share/quillmark/help.htm
share/quillmark/quillmark.dat"
installed=$(cd "$prefix" && find . -type f ! -path './share/quillmark/locale/*' | sed 's|^\./||' |
    LC_ALL=C sort)
check "nothing else is installed" test "$installed" = "$expected"

# The installed table converter turns a dBASE table into an HTML table.
"$helpers/quillmark-tableconv" "$source/tests/engine/fixtures/data.dbf" "$work/table.htm"
check "the installed table converter writes the table's rows" \
    grep -qF "<td>Kirschen</td><td>12</td>" "$work/table.htm"

# A conversion run by the installed program, as a user without a screen.
mkdir -p "$work/home" "$work/data" "$work/tmp" "$work/run" "$work/src" "$work/cwd"
chmod 700 "$work/run"
cp "$source/tests/engine/fixtures/report.docx" "$work/src/"
before=$(snapshot)
(
    cd "$work/cwd" &&
        env -u QUILLMARK_HOME -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
            HOME="$work/home" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" \
            XDG_RUNTIME_DIR="$work/run" BROWSER=true \
            timeout 150 "$prefix/bin/quillmark" "$work/src/*.docx" "/d:$work/out"
) > "$work/run.log" 2>&1
status=$?
check "the run ends with exit code 0 (got $status)" test "$status" -eq 0
check "the page is written" test -s "$work/out/report.htm"
check "the day log is in the data folder" test -n "$(compgen -G "$data/[0-3][0-9].log")"
check "the office profile is in the data folder" test -d "$data/office"
check "set.ini is in the data folder" test -s "$data/set.ini"
check "nothing in the default data folder" test ! -e "$work/home/.local/share/quillmark"

# The German help page and catalogue of the installed copy.
help=$(cd "$work/cwd" &&
    env -u QUILLMARK_HOME -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME \
        HOME="$work/home" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp" \
        XDG_RUNTIME_DIR="$work/run" BROWSER=true LANG=de_DE.UTF-8 \
        timeout 60 "$prefix/bin/quillmark" "/?" 2>&1)
check "the German help page of the installed copy, named in German" \
    grep -qF "Hilfeseite: file://$resources/help.de.htm#Faq" <<< "$help"
check "nothing is written into the prefix" test "$(snapshot)" = "$before"

if [ "$failures" -gt 0 ]; then
    echo "--- program output"
    cat "$work/run.log"
    echo "--- prefix"
    snapshot
    echo "--- data folder"
    find "$work/data" -maxdepth 3
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
