#!/usr/bin/env bash
# Compares the screens vireo-replay produces for the streams in
# tests/terminal/xterm with the screens xterm showed for the same bytes
# (NAME.screen, made by tests/terminal/xterm/record.sh). Rows are compared
# as text with trailing blanks dropped. The deliberate differences below
# name the rows that must differ, so the list stays true.
set -uo pipefail
root=${VIREO_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
replay=${VIREO_REPLAY:-$root/build/host/vireo-replay}
dir=$root/tests/terminal/xterm

if [ ! -x "$replay" ]; then
    echo "vireo-replay not found at $replay (build the host target first)" >&2
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

declare -A differs=(
    # The line-drawing diamond is U+2666 here, U+25C6 there.
    [line_drawing_utf8]="5"
    # A wide character in the last column with auto wrap off takes the
    # last two columns here; xterm drops it.
    [wide_nowrap]="1,3,24"
)

pass=0
fail=0
for f in "$dir"/*.vt; do
    name=$(basename "$f" .vt)
    "$replay" "$f" | sed 's/ *$//' > "$tmp/our.txt"
    got=$(awk 'NR==FNR { a[FNR]=$0; next } a[FNR] != $0 { printf "%s%d", (n++ ? "," : ""), FNR }' \
              "$dir/$name.screen" "$tmp/our.txt")
    want=${differs[$name]:-}
    if [ "$got" = "$want" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL $name: rows differing '$got', expected '$want'"
        diff "$dir/$name.screen" "$tmp/our.txt" | head -20
    fi
done
echo "terminal_xterm: $pass passed, $fail failed"
[ "$pass" -gt 0 ] && [ "$fail" -eq 0 ]
