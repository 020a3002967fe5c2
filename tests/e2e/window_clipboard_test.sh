#!/usr/bin/env bash
# vireo.exe -raw under Wine: a drag over a known line puts exactly that
# line on the X clipboard (and, with PasteRTF, its RTF form with colours),
# a double click a word, a Ctrl+click opens an address, Copy All the whole
# text; text set on the X clipboard and pasted with Shift+Insert reaches
# the server byte for byte, in brackets only when the server asked for
# bracketed paste; a long paste arrives whole and in order; clicks and the
# wheel reach a server that asked for mouse reports, in both encodings.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

for tool in socat xdotool xclip import convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

# server NAME BYTES: one connection; sends BYTES, then writes what it
# receives to NAME.got.
server() { wine_raw_server "$@"; }

logged_matches() { wine_log_matches "$1" "$E2E_TMP/$1.send"; }
got_matches() { [ -f "$E2E_TMP/$1.got" ] && cmp -s "$E2E_TMP/$1.got" "$2"; }
got_some() { [ -s "$E2E_TMP/$1.got" ]; }

clipboard() { timeout 5 xclip -selection clipboard -o 2>/dev/null; }
clipboard_is() { [ "$(clipboard; echo .)" = "$1." ]; }

# Puts FILE on the X clipboard; xclip serves it from the foreground until
# the next owner takes it, and is stopped by its pid.
set_clipboard() {
    e2e_stop xclip
    e2e_start xclip xclip -selection clipboard -i -quiet "$1"
    e2e_wait 50 clipboard_holds "$1"
}
clipboard_holds() { clipboard | cmp -s - "$1"; }

# The magenta box of the nine cells of MARK-MARK at the top left gives the
# text origin and the cell size: "x0 y0 cell_w cell_h".
cell_geometry() {
    convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
pts = [(x, y) for y in range(h) for x in range(w)
       if 150 < px[3 * (y * w + x)] < 220 and px[3 * (y * w + x) + 1] < 60 and 150 < px[3 * (y * w + x) + 2] < 220]
if not pts:
    sys.exit(1)
x0, x1 = min(p[0] for p in pts), max(p[0] for p in pts)
y0, y1 = min(p[1] for p in pts), max(p[1] for p in pts)
print(x0, y0, (x1 - x0 + 1) / 9.0, y1 - y0 + 1)
'
}

# Pixel centre of a cell: cx COL, cy ROW.
cx() { python3 -c "print(int($gx + ($1 + 0.5) * $cw))"; }
cy() { python3 -c "print(int($gy + ($1 + 0.5) * $ch))"; }

# find_cells NAME: once the session's output is drawn, the text origin and
# cell size from the marker ($gx $gy $cw $ch).
find_cells() {
    local i geometry=""
    e2e_wait 100 logged_matches "$1"
    for ((i = 0; i < 20; i++)); do
        sleep 0.2
        import -window "$vwin" "$E2E_TMP/$1.png" 2>/dev/null &&
            geometry=$(cell_geometry "$E2E_TMP/$1.png") && break
    done
    e2e_check "$1: the marker line is drawn" [ -n "$geometry" ]
    read -r gx gy cw ch <<<"${geometry:-0 0 8 16}"
}

LINE='copy me: the quick brown fox'
# "quick" in red and "brown" in a colour given as red, green and blue: the
# RTF copy carries both.
server copy '\033[45mMARK-MARK\033[0m\r\ncopy me: the \033[31mquick\033[0m \033[38;2;1;2;3mbrown\033[0m fox\r\nsee www.example.org/x now\r\n'
# The system's way to open an address ends in xdg-open: a stand-in records
# what it was given.
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened"\n' "$E2E_TMP" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
export PATH="$E2E_TMP/bin:$PATH"
wine_raw_session copy 127.0.0.1 "$port" '"PasteRTF"=dword:00000001'
if wine_open copy; then
    w=$vwin
    find_cells copy
    last=$((${#LINE} - 1))

    # A drag from the first to the last character of row 1.
    timeout 5 xdotool mousemove --window "$w" "$(cx 0)" "$(cy 1)" mousedown 1 \
        mousemove --window "$w" "$(cx 10)" "$(cy 1)" sleep 0.1 \
        mousemove --window "$w" "$(cx $last)" "$(cy 1)" sleep 0.1 mouseup 1
    e2e_wait 30 clipboard_is "$LINE"
    e2e_check "copy: a drag over the line copies exactly the line" clipboard_is "$LINE"
    [ "$(clipboard)" = "$LINE" ] || echo "  clipboard: $(clipboard | od -An -c | tr -s ' ')" >&2
    # The RTF copy: the font, a colour table of the palette's red and the
    # given colour, and the two words in them.
    rtf_want='{\rtf1\ansi\deff0{\fonttbl\f0\fmodern Courier New;}\f0\fs20{\colortbl ;\red187\green0\blue0;\red1\green2\blue3;}'
    rtf_want+='copy me: the \cf1 quick\cf0  \cf2 brown\cf0  fox}'
    rtf_is() { [ "$(timeout 5 xclip -selection clipboard -t text/rtf -o | tr -d '\0')" = "$rtf_want" ]; }
    e2e_check "copy: the RTF copy has the colour table and the coloured words" e2e_wait 30 rtf_is

    # A double click on "quick" copies the word. It starts after the
    # double-click time: a press that soon after the drag's would count as
    # the drag's second click, and the pair would select the whole line.
    sleep 0.6
    timeout 5 xdotool mousemove --window "$w" "$(cx 15)" "$(cy 1)" click --repeat 2 --delay 80 1
    e2e_wait 30 clipboard_is quick
    e2e_check "copy: a double click copies the word" clipboard_is quick
    clipboard_is quick || echo "  clipboard: $(clipboard | od -An -c | tr -s ' ')" >&2

    # Ctrl+click on the address of row 2 opens it with its scheme (after the
    # double-click time, so that it is a click of its own).
    sleep 0.6
    timeout 5 xdotool mousemove --window "$w" "$(cx 8)" "$(cy 2)" keydown ctrl click 1 keyup ctrl
    opened_is() { [ "$(cat "$E2E_TMP/opened" 2>/dev/null)" = "$1" ]; }
    e2e_wait 100 opened_is http://www.example.org/x
    e2e_check "copy: Ctrl+click opens the address" opened_is http://www.example.org/x
    e2e_check "copy: and copies the word" clipboard_is www.example.org/x

    # Nothing of the mouse reached the server.
    e2e_check "copy: the mouse sent nothing" [ ! -s "$E2E_TMP/copy.got" ]
    wine_end $vpid
fi
wine_session_delete copy

# Mouse reports, when the server asks for them: a click on the cell at
# column 3 of row 1 and a wheel notch up there, in the normal encoding
# (1000) and in the decimal one (1002 with 1006).
mouse_case() {
    local name=$1 modes=$2 want=$3
    server "$name" '\033[45mMARK-MARK\033[0m\r\n'"$modes"
    wine_raw_session "$name" 127.0.0.1 "$port" ""
    if wine_open "$name"; then
        find_cells "$name"
        printf '%b' "$want" >"$E2E_TMP/$name.want"
        timeout 5 xdotool mousemove --window "$vwin" "$(cx 3)" "$(cy 1)" click 1 sleep 0.2 click 4
        e2e_wait 50 got_matches "$name" "$E2E_TMP/$name.want"
        e2e_check "$name: the server gets the reports" got_matches "$name" "$E2E_TMP/$name.want"
        got_matches "$name" "$E2E_TMP/$name.want" ||
            echo "  got: $(od -An -c "$E2E_TMP/$name.got" | tr -s ' ')" >&2
        wine_end $vpid
    fi
    wine_session_delete "$name"
}
mouse_case mouse-x10 '\033[?1000h' '\033[M $"\033[M#$"\033[M`$"'
mouse_case mouse-sgr '\033[?1002h\033[?1006h' '\033[<0;4;2M\033[<0;4;2m\033[<64;4;2M'

# paste NAME SERVER-BYTES CLIPBOARD-FILE EXPECTED-FILE: the server sends
# its bytes, the clipboard text is pasted with Shift+Insert, and the server
# must receive exactly the expected bytes.
paste_case() {
    local name=$1 tries=${5:-100}
    # Wine keeps its own copy of the X clipboard and may hand the last case's
    # text to a new window: each case starts with a fresh Wine server.
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    server "$name" "$2"
    wine_raw_session "$name" 127.0.0.1 "$port" '"LineCodePage"="UTF-8"'
    e2e_check "$name: the X clipboard holds the text" set_clipboard "$3"
    if wine_open "$name"; then
        e2e_wait 100 logged_matches "$name"
        # A key sent while the window is still settling can be lost on a
        # busy machine: press again while nothing at all has arrived.
        for ((k = 0; k < 3; k++)); do
            wine_focus "$vwin"
            timeout 5 xdotool key shift+Insert
            e2e_wait 30 got_some "$name" && break
        done
        e2e_wait "$tries" got_matches "$name" "$4"
        e2e_check "$name: the server received the pasted text byte for byte" got_matches "$name" "$4"
        got_matches "$name" "$4" || echo "  got: $(head -c 200 "$E2E_TMP/$name.got" | od -An -c | tr -s ' ')" >&2
        wine_end $vpid
    fi
    wine_session_delete "$name"
}

# The clipboard's line ends reach the host as CR; the bracket markers are
# text like any other when the host did not ask for brackets.
printf 'echo one\ntwo\tthree \xc3\xbc \033[201~end' >"$E2E_TMP/short.clip"
printf 'echo one\rtwo\tthree \xc3\xbc \033[201~end' >"$E2E_TMP/short.want"
paste_case plain 'ready\r\n' "$E2E_TMP/short.clip" "$E2E_TMP/short.want"

# The host asks for bracketed paste: the paste comes in brackets, and the
# markers inside the text are dropped.
printf '\033[200~echo one\rtwo\tthree \xc3\xbc end\033[201~' >"$E2E_TMP/bracketed.want"
paste_case bracketed 'ready\r\n\033[?2004h' "$E2E_TMP/short.clip" "$E2E_TMP/bracketed.want"

# A long paste of many lines goes out a line at a time (each waits for an
# echo this server never sends, so at most 450 ms) and arrives whole.
python3 -c '
import sys
sys.stdout.write("".join("line %02d %s\n" % (i, "x" * 60) for i in range(6)))' >"$E2E_TMP/lines.clip"
tr '\n' '\r' <"$E2E_TMP/lines.clip" >"$E2E_TMP/lines.want"
paste_case lines 'ready\r\n' "$E2E_TMP/lines.clip" "$E2E_TMP/lines.want" 100

# Two megabytes in one line go out as the connection takes them.
python3 -c '
import sys
sys.stdout.write("".join("%07d;" % i for i in range(262144)))' >"$E2E_TMP/big.clip"
cp "$E2E_TMP/big.clip" "$E2E_TMP/big.want"
paste_case big 'ready\r\n' "$E2E_TMP/big.clip" "$E2E_TMP/big.want" 300

e2e_stop xclip
e2e_finish
