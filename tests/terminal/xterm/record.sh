#!/usr/bin/env bash
# Records xterm's screen for each NAME.vt given (all here when none) into
# NAME.screen: xterm -u8 at 80x24 under Xvfb shows the stream, then the
# stream's own media-copy request (CSI i) sends the whole screen, as text,
# to xterm's printer command. xterm writes the right half of a wide
# character as U+FFFF and pads rows with blanks; both are dropped, and
# the screen keeps its 24 rows. Needs xterm and Xvfb; not part of the
# test run (the .screen files are the fixtures).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "$here"/*.vt
tmp=$(mktemp -d)
Xvfb :93 -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb; rm -rf "$tmp"' EXIT
sleep 1
for stream in "$@"; do
    out=$tmp/print
    rm -f "$out"
    DISPLAY=:93 timeout 30 xterm -u8 -geometry 80x24 \
        -xrm "XTerm*printerCommand: cat > $out" -xrm 'XTerm*printAttributes: 0' \
        -xrm 'XTerm*printerExtent: true' -xrm 'XTerm*printerNewLine: true' \
        -e sh -c "stty -opost; cat '$stream'; printf '\033[i'; sleep 1" 2>/dev/null
    sed 's/\xef\xbf\xbf//g; s/ *$//' "$out" | head -n 24 > "${stream%.vt}.screen"
    while [ "$(wc -l < "${stream%.vt}.screen")" -lt 24 ]; do echo >> "${stream%.vt}.screen"; done
    echo "recorded $(basename "${stream%.vt}.screen")"
done
