#!/bin/bash
# Fails when a file outside gui/ includes a widget header. The entry
# (app/main.cpp), which picks the window or the command line, is the one
# exception.
# Usage: check-widget-includes.sh SOURCE_DIR
cd "$1" || exit 2
headers=$(find /usr/include -path '*/QtWidgets/Q*' -type f -printf '%f\n' 2>/dev/null | sort -u)
if [ -z "$headers" ]; then
    echo "no QtWidgets headers found" >&2
    exit 2
fi
pattern="#include[[:space:]]*<(QtWidgets/)?($(paste -sd'|' <<< "$headers"))>"
found=$(grep -rnE "$pattern" --include='*.cpp' --include='*.h' \
    support jobs engine watcher app | grep -v '^app/main\.cpp:')
if [ -n "$found" ]; then
    echo "widget headers outside gui/:"
    echo "$found"
    exit 1
fi
echo "no widget header outside gui/"
