#!/usr/bin/env bash
# vireo.exe under Wine on a private X display: command-line errors and
# start-up failures show boxes found by their captions and end with their
# exit codes; a Raw session to a local listener gets its titled window and
# closes after the exit confirmation. Every wait is bounded.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

failures=0
passes=0
pass() { echo "ok: $1"; passes=$((passes + 1)); }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

press() {
    timeout 3 xdotool windowfocus --sync "$1" 2>/dev/null
    timeout 3 xdotool key "$2"
}

# A box with this caption appears; Return dismisses it and the process
# ends with the expected code.
expect_box() {
    local what=$1 caption=$2 code=$3
    shift 3
    start_vireo "$@"
    local pid=$vpid w
    if ! w=$(wait_window "$caption"); then
        fail "$what: no box \"$caption\""
        stop_vireo "$pid"
        return
    fi
    press_until_gone "$w" Return
    local rc
    rc=$(exit_code "$pid")
    if [ "$rc" = "$code" ]; then pass "$what"; else fail "$what: exit code $rc, expected $code"; fi
}

expect_box "unknown option" "Vireo Command Line Error" 1 -frobnicate host
expect_box "missing argument" "Vireo Command Line Error" 1 host -l
expect_box "-nc without a port" "Vireo Command Line Error" 1 -nc nowhere host
expect_box "port 0" "Vireo Command Line Error" 1 -P 0 somehost
expect_box "port that would wrap" "Vireo Command Line Error" 1 -P 108086 somehost
# With no destination the configuration dialog opens; Escape cancels it.
start_vireo
if w=$(wait_window "Vireo Configuration"); then
    press_until_gone "$w" Escape
    rc=$(exit_code "$vpid")
    if [ "$rc" = 0 ]; then pass "no destination: dialog cancelled"; else fail "dialog cancel exit code $rc"; fi
else
    fail "no destination: no configuration dialog"
    stop_vireo "$vpid"
fi

# A Raw session to a listener on a free high port of 127.0.0.1.
port=$(e2e_free_port)
# The listener echoes what it gets (nothing here) and keeps the connection;
# it serves the saved session below too.
e2e_start socat socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" PIPE
e2e_wait_port "$port" 5

start_vireo -raw -P "$port" 127.0.0.1
session=$vpid
if w=$(wait_window "127.0.0.1 - Vireo"); then
    pass "session window titled from the host"
    # The default 80 x 24 terminal: the window is at least the text grid at
    # the smallest cell size, and no larger than the display.
    eval "$(timeout 5 xwininfo -id "$w" | awk '/Width:/{print "ww="$2} /Height:/{print "wh="$2}')"
    if [ "${ww:-0}" -ge 320 ] && [ "${wh:-0}" -ge 144 ] && [ "$ww" -le 1280 ] && [ "$wh" -le 1024 ]; then
        pass "session window size ${ww}x${wh}"
    else
        fail "session window size ${ww:-?}x${wh:-?}"
    fi
    if timeout 5 xprop -id "$w" WM_CLASS | grep -q 'vireo.exe'; then pass "window belongs to vireo.exe"; else fail "WM_CLASS"; fi
    # Closing asks first (WarnOnClose is on by default).
    press "$w" alt+F4
    if b=$(wait_window "Vireo Exit Confirmation" 50); then
        pass "exit confirmation"
        press_until_gone "$b" Return
        rc=$(exit_code "$session")
        if [ "$rc" = 0 ]; then pass "closed with exit code 0"; else fail "close exit code $rc"; fi
    else
        fail "no exit confirmation"
    fi
else
    fail "no session window"
fi

# A saved session from the registry: its title and its 100 x 30 grid
# (no scroll bar, a border of 3 pixels) give the window.
cat >"$E2E_TMP/session.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Marrowby\\Vireo\\Sessions\\e2e-frontend]
"HostName"="127.0.0.1"
"Protocol"="raw"
"PortNumber"=$(wine_dword "$port")
"TermWidth"=dword:00000064
"TermHeight"=dword:0000001e
"WindowBorder"=dword:00000003
"ScrollBar"=dword:00000000
"WarnOnClose"=dword:00000000
"WinTitle"="Saved e2e session"
REG
wine_reg_import "$E2E_TMP/session.reg"
start_vireo "@e2e-frontend"
saved=$vpid
if w=$(wait_window "Saved e2e session"); then
    pass "saved session window titled from WinTitle"
    eval "$(timeout 5 xwininfo -id "$w" | awk '/Width:/{print "ww="$2} /Height:/{print "wh="$2}')"
    # Without a window manager the X window is the client area.
    cw=$(( (ww - 6) / 100 )); ch=$(( (wh - 6) / 30 ))
    if [ $((6 + 100 * cw)) -eq "$ww" ] && [ $((6 + 30 * ch)) -eq "$wh" ] && [ "$cw" -ge 4 ] && [ "$ch" -ge 6 ]; then
        pass "saved session window ${ww}x${wh}: 100 x 30 cells of ${cw}x${ch}"
    else
        fail "saved session window ${ww}x${wh} is not 100 x 30 cells plus the border"
    fi
    # No exit confirmation without WarnOnClose.
    press "$w" alt+F4
    rc=$(exit_code "$saved")
    if [ "$rc" = 0 ]; then pass "saved session closed at once"; else fail "saved session close: $rc"; fi
else
    fail "no saved session window"
fi
timeout 30 wine reg delete 'HKCU\Software\Marrowby\Vireo\Sessions\e2e-frontend' /f >/dev/null 2>&1

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
