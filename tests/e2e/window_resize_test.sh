#!/usr/bin/env bash
# vireo.exe under Wine, Telnet to a socat peer that asks for the window
# size (DO NAWS): resizing the window from outside resizes the terminal,
# and the new size reaches the peer; the host's CSI 8 ; rows ; cols t
# resizes the window and the peer hears that size too, while an
# impossible 100000x100000 request is clamped to what the screen shows; maximising
# and restoring at the host's request change the size and back; Alt+Enter
# (with FullScreenOnAltEnter) fills the screen without a caption and back;
# the host's CSI 3 t moves the window, and CSI 13 t and 14 t report it.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

for tool in socat xdotool xxd; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

# session NAME PORT: a saved Telnet session to 127.0.0.1:PORT.
session() {
    wine_raw_session "$1" 127.0.0.1 "$2" ""
    timeout 30 wine reg add "HKCU\\Software\\Marrowby\\Vireo\\Sessions\\$1" /v Protocol /t REG_SZ /d telnet /f \
        >/dev/null 2>&1
}

# The NAWS subnegotiation for COLS x ROWS, as hex.
naws() { printf 'fffa1f%04x%04xfff0' "$1" "$2"; }

# Waits up to 15 s for NAME.got to hold the NAWS report of COLS x ROWS.
heard() {
    local i want
    want=$(naws "$2" "$3")
    for ((i = 0; i < 150; i++)); do
        [ -f "$E2E_TMP/$1.got" ] && xxd -p "$E2E_TMP/$1.got" | tr -d '\n' | grep -q "$want" && return 0
        sleep 0.1
    done
    return 1
}

# The sizes NAME.got reports, one COLSxROWS a line.
reports() {
    [ -f "$E2E_TMP/$1.got" ] || return 0
    xxd -p "$E2E_TMP/$1.got" | tr -d '\n' | grep -oE 'fffa1f[0-9a-f]{8}fff0' |
        while read -r r; do echo "$((16#${r:6:4}))x$((16#${r:10:4}))"; done
}

# Waits up to 15 s for a report of more than 80 columns.
heard_wider() {
    local i
    for ((i = 0; i < 150; i++)); do
        reports "$1" | awk -Fx '$1 > 80 { found = 1 } END { exit !found }' && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to 15 s for the last report in NAME.got to be SIZE.
last_report_is() {
    local i
    for ((i = 0; i < 150; i++)); do
        [ "$(reports "$1" | tail -1)" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

width_of() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry:/ { split($2, g, "x"); print g[1] }'; }

# Resized from outside: the terminal follows and tells the peer.
wine_raw_server outside '\377\375\037'
session outside "$port"
if wine_open outside; then
    e2e_check "outside: the first size is 80x24" heard outside 80 24
    before=$(width_of "$vwin")
    timeout 5 xdotool windowsize "$vwin" $((before * 3 / 2)) 600
    e2e_check "outside: a wider window sends a size with more columns" heard_wider outside
    e2e_check "outside: the window grew" eval '[ "$(width_of "$vwin")" -gt "$before" ]'
    wine_end $vpid
fi

# Maximised at the host's request (CSI 9 ; 1 t) and restored (CSI 9 ; 0 t):
# the terminal fills the 1280 pixel wide screen, then is 80x24 again.
printf '\377\375\037\033[9;1t' >"$E2E_TMP/zoom.first"
printf '\033[9;0t' >"$E2E_TMP/zoom.then"
port=$(e2e_free_port)
e2e_start server-zoom socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr \
    SYSTEM:"cat $E2E_TMP/zoom.first; sleep 3; cat $E2E_TMP/zoom.then; cat >$E2E_TMP/zoom.got"
e2e_wait_port "$port" || exit 1
session zoom "$port"
if wine_open zoom; then
    e2e_check "maximised: the peer hears more than 80 columns" heard_wider zoom
    e2e_check "restored: the peer hears 80x24 again" last_report_is zoom 80x24
    wine_end $vpid
fi

# Asked by the host: an impossible size, clamped to the screen, then 100x30.
printf '\377\375\037\033[8;100000;100000t' >"$E2E_TMP/asked.first"
printf '\033[8;30;100t' >"$E2E_TMP/asked.then"
port=$(e2e_free_port)
e2e_start server-asked socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr \
    SYSTEM:"cat $E2E_TMP/asked.first; sleep 3; cat $E2E_TMP/asked.then; cat >$E2E_TMP/asked.got"
e2e_wait_port "$port" || exit 1
session asked "$port"
# Compares the window's width and height with the screen's: window_vs_screen
# <= (fits on it) or == (covers it).
window_vs_screen() {
    local sw sh
    read -r sw sh < <(xdotool getdisplaygeometry)
    xdotool getwindowgeometry "$vwin" | awk -v sw="$sw" -v sh="$sh" -v op="$1" '/Geometry:/ {
        split($2, g, "x")
        exit !(op == "==" ? g[1] == sw && g[2] == sh : g[1] <= sw && g[2] <= sh) }'
}
if wine_open asked; then
    e2e_check "asked: the impossible size is clamped to more than 80 columns" heard_wider asked
    e2e_check "asked: no report of the impossible size" eval '! reports asked | grep -q "^100000x"'
    e2e_check "asked: the clamped window fits the screen" window_vs_screen "<="
    e2e_check "asked: then the peer hears 100x30" heard asked 100 30
    e2e_check "asked: the window is still there" eval 'xdotool getwindowname "$vwin" >/dev/null 2>&1'
    wine_end $vpid
fi
# Full screen on Alt+Enter: the window covers the screen and the peer
# hears a larger size; Alt+Enter again gives 80x24 back.
wine_raw_server full '\377\375\037'
session full "$port"
timeout 30 wine reg add "HKCU\\Software\\Marrowby\\Vireo\\Sessions\\full" /v FullScreenOnAltEnter /t REG_DWORD \
    /d 1 /f >/dev/null 2>&1
if wine_open full; then
    e2e_check "full: the first size is 80x24" heard full 80 24
    wine_focus "$vwin"
    timeout 5 xdotool key alt+Return
    e2e_check "full: the peer hears a larger size" heard_wider full
    e2e_check "full: the window covers the screen" e2e_wait 100 window_vs_screen ==
    wine_focus "$vwin"
    timeout 5 xdotool key alt+Return
    e2e_check "full: 80x24 again after the second Alt+Enter" last_report_is full 80x24
    wine_end $vpid
fi
# Placed and asked by the host: CSI 3 t moves the window, CSI 13 t and
# CSI 14 t report its position and its size (height first).
wine_raw_server placed '\033[3;100;50t\033[13t\033[14t'
session placed "$port"
got_has() { [ -f "$E2E_TMP/$1.got" ] && grep -qF "$2" "$E2E_TMP/$1.got"; }
if wine_open placed; then
    e2e_check "placed: the position reply says 100,50" e2e_wait 100 got_has placed $'\033[3;100;50t'
    # The X window is the client area: the frame's border is half the width
    # difference, and the caption what the border leaves of the height's.
    placed_frame_matches() {
        local xin yin win hin hout wout b
        read -r xin yin win hin < <(xdotool getwindowgeometry "$vwin" | awk '
            /Position:/ { split($2, p, ","); x = p[1]; y = p[2] }
            /Geometry:/ { split($2, g, "x"); print x, y, g[1], g[2] }')
        read -r hout wout < <(grep -aoE $'\033\\[4;[0-9]+;[0-9]+t' "$E2E_TMP/placed.got" | tr -dc '0-9;' |
            awk -F';' '{ print $2, $3 }')
        b=$(((wout - win) / 2))
        echo "  client ${win}x$hin at $xin,$yin; reported ${wout}x$hout" >&2
        [ "$b" -ge 0 ] && [ $((xin - 100)) -eq "$b" ] && [ $((yin - 50 + b)) -eq $((hout - hin)) ]
    }
    e2e_check "placed: the size reply (height first) and the position fit the window" placed_frame_matches
    wine_end $vpid
fi
wine_session_delete outside
wine_session_delete asked
wine_session_delete zoom
wine_session_delete full
wine_session_delete placed
e2e_finish
