#!/usr/bin/env bash
# Compares the screens vireo-replay produces for the byte streams in
# tests/terminal/streams with those of an independent emulator library
# (libvterm, built here into a small reference runner). A stream named
# NAME-COLSxROWS.vt runs on a terminal of that size, others on 80x24.
# The vttest_*.vt streams are vttest's own output for its first screens,
# recorded with script(1) in an 80x24 tmux window.
#
# Every stream must give the same rows, and for streams without a listed
# difference the same attribute runs. The deliberate differences below name
# the rows that must differ, so the list stays true.
#
# Then the same for the streams in tests/terminal/xterm against the screens
# xterm showed for them (NAME.screen, made by record.sh there), where the
# reference library lacks the sequences: rows as text, trailing blanks
# dropped, with their own list of deliberate differences.
set -uo pipefail
root=${VIREO_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
replay=${VIREO_REPLAY:-$root/build/host/vireo-replay}
streams=$root/tests/terminal/streams

if [ ! -x "$replay" ]; then
    echo "vireo-replay not found at $replay (build the host target first)" >&2
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! cc -O2 -Wall -Wextra -o "$tmp/vterm_ref" "$root/tests/e2e/terminal_vterm_ref.c" -lvterm; then
    echo "cannot build the reference runner (is libvterm-dev installed?)" >&2
    exit 1
fi

# stream name -> rows (1-based, comma separated) that differ on purpose.
declare -A differs=(
    # CSI s / CSI u save and restore the cursor (the SCO pair). The
    # reference library does not restore on CSI u, so "O" lands after "N"
    # on row 10 there and on row 1 here.
    [cursor_motion]="1,10"
    # Backspace with a wrap pending only cancels the pending wrap and stays
    # in the last column, so "Z" replaces "Y"; the reference moves left.
    [wrap_edge]="6"
    # Line-drawing "y" and "z" are the VT100 glyphs U+2264 and U+2265 here;
    # the reference uses the slanted U+2A7D and U+2A7E.
    [line_drawing]="5"
    # vttest's 132-column frame: DECCOLM (CSI ? 3 h) clears the screen and
    # homes the cursor here before the frame is drawn; the reference
    # ignores the mode, so the clipped bottom edge differs.
    [vttest_cursor2]="22"
    # vttest's autowrap screen writes "B BS space b" from the last column:
    # as with wrap_edge, the backspace only cancels the pending wrap here,
    # so every such pair wraps one line further and the whole screen shifts.
    [vttest_cursor3]="1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,22,23,24"
)

# The rows (1-based, comma separated) whose text differs between two
# screens of one line a row.
differing_rows() {
    awk 'NR==FNR { a[FNR]=$0; next } a[FNR] != $0 { printf "%s%d", (n++ ? "," : ""), FNR }' "$1" "$2"
}

pass=0
fail=0
for f in "$streams"/*.vt; do
    name=$(basename "$f" .vt)
    size=()
    if [[ $name =~ -([0-9]+)x([0-9]+)$ ]]; then
        size=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
    fi
    "$tmp/vterm_ref" "$f" "${size[@]}" > "$tmp/ref.txt"
    "$replay" "$f" "${size[@]}" > "$tmp/our.txt"
    got=$(differing_rows "$tmp/ref.txt" "$tmp/our.txt")
    want=${differs[$name]:-}
    ok=1
    if [ "$got" != "$want" ]; then
        ok=0
        echo "FAIL $name: rows differing '$got', expected '$want'"
        diff "$tmp/ref.txt" "$tmp/our.txt" | head -20
    elif [ -z "$want" ]; then
        "$tmp/vterm_ref" "$f" "${size[@]}" --attrs > "$tmp/ref.txt"
        "$replay" "$f" "${size[@]}" --attrs > "$tmp/our.txt"
        if ! cmp -s "$tmp/ref.txt" "$tmp/our.txt"; then
            ok=0
            echo "FAIL $name: attributes differ"
            diff "$tmp/ref.txt" "$tmp/our.txt" | head -20
        fi
    fi
    if [ $ok = 1 ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
    fi
done

declare -A xterm_differs=(
    # The line-drawing diamond is U+2666 here, U+25C6 there.
    [line_drawing_utf8]="5"
    # A wide character in the last column with auto wrap off takes the
    # last two columns here; xterm drops it.
    [wide_nowrap]="1,3,24"
)
for f in "$root"/tests/terminal/xterm/*.vt; do
    name=$(basename "$f" .vt)
    "$replay" "$f" | sed 's/ *$//' > "$tmp/our.txt"
    got=$(differing_rows "${f%.vt}.screen" "$tmp/our.txt")
    want=${xterm_differs[$name]:-}
    if [ "$got" = "$want" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL xterm/$name: rows differing '$got', expected '$want'"
        diff "${f%.vt}.screen" "$tmp/our.txt" | head -20
    fi
done
echo "terminal_diff: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
