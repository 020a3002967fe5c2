#!/usr/bin/env bash
# vireo.exe -serial COM1 under Wine: COM1 is one end of a socat pseudo-
# terminal pair (the prefix's dosdevices link and its Ports entry name
# it). The peer script reads back the speed and framing the device-control
# block gave the line, its greeting reaches the window (the session log),
# typed keys reach the peer, Break in the Special Command menu holds a
# break on the line for its time (seen as the system calls), and a line
# that goes away ends the session with the read error in a box.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init
PEER=$E2E_ROOT/tests/e2e/serial_peer.py

for tool in socat xdotool strace; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

e2e_start socat socat -d -d pty,raw,echo=0,link="$E2E_TMP/line.a" pty,raw,echo=0,link="$E2E_TMP/line.b"
e2e_wait 50 test -e "$E2E_TMP/line.a" -a -e "$E2E_TMP/line.b" || { echo "FAIL: no pty pair" >&2; exit 1; }
dev=$(readlink -f "$E2E_TMP/line.a")
ln -sfn "$dev" "$WINEPREFIX/dosdevices/com1"
log_win=$(winepath -w "$E2E_TMP/serial.log" 2>/dev/null | sed 's/\\/\\\\/g')
cat >"$E2E_TMP/serial.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]
"COM1"="$dev"

[HKEY_CURRENT_USER\\Software\\Marrowby\\Vireo\\Sessions\\serialwin]
"WinTitle"="serialwin"
"WarnOnClose"=dword:00000000
"CloseOnExit"=dword:00000000
"LogType"=dword:00000002
"LogFileClash"=dword:00000001
"LogFileName"="$log_win"
REG
wine_reg_import "$E2E_TMP/serial.reg"
# A service started with the import may have made the links afresh.
ln -sfn "$dev" "$WINEPREFIX/dosdevices/com1"

e2e_start peer python3 "$PEER" "$E2E_TMP/line.b" "$E2E_TMP/line.a" 38400 7 o 2 N \
    "$E2E_TMP/serial.got" "$E2E_TMP/serial.status" 40

has() { grep -q -- "$2" "$E2E_TMP/$1" 2>/dev/null; }

# Traced from the start: the data bits and the parity enable are seen
# only in the calls (the pseudo-terminal does not keep them), and the
# break only there. strace ends (by pid) after what it traced.
strace -f -v -tt -e trace=ioctl -o "$E2E_TMP/serial.strace" \
    wine "$VIREO_EXE" -load serialwin -serial -sercfg 38400,7,o,2,N COM1 >/dev/null 2>&1 &
strace_pid=$!
has_child() { pgrep -P "$1" >/dev/null; }
e2e_wait 50 has_child "$strace_pid"
wpid=$(pgrep -P $strace_pid | head -1)
echo "$wpid" >"$E2E_TMP/vireo.pid.serial"
stop_all() {
    kill "$wpid" 2>/dev/null
    kill "$strace_pid" 2>/dev/null
    wait "$strace_pid" 2>/dev/null
}

if ! w=$(wait_window serialwin); then
    e2e_check "the serial session's window opens" false
    stop_all
    e2e_finish
fi
e2e_wait 100 test -s "$E2E_TMP/serial.status"
e2e_check "COM1 is set to 38400 7o2 ($(cat "$E2E_TMP/serial.status" 2>/dev/null))" has serial.status "line ok"
e2e_check "with 7 data bits and odd parity" \
    python3 "$PEER" --line-set "$E2E_TMP/serial.strace" 38400 7 o 2
e2e_check "the peer's greeting reaches the window" e2e_wait 100 has serial.log "PEER-HELLO"

wine_focus "$w"
timeout 5 xdotool type --delay 60 "ping-wine"
timeout 5 xdotool key Return
e2e_check "typed keys reach the peer" e2e_wait 100 has serial.got "ping-wine"
e2e_check "and its echo is drawn" e2e_wait 100 has serial.log "ping-wine"

# Break from the Special Command submenu of the pop-up menu (Ctrl+right
# click): its second entry, whose first entry is Break.
wine_focus "$w"
timeout 5 xdotool mousemove --window "$w" 100 100
timeout 5 xdotool keydown ctrl click 3 keyup ctrl
sleep 0.5  # the menu maps
timeout 5 xdotool key Down Down Right
sleep 0.5
timeout 5 xdotool key Return
e2e_check "Break holds a break on the line for its time" \
    e2e_wait 50 python3 "$PEER" --break-held "$E2E_TMP/serial.strace"

# The line goes away: the error is shown in a box, and the window stays.
e2e_stop socat
box=$(wait_window "Vireo Fatal Error")
e2e_check "a lost line shows the fatal error box" [ -n "$box" ]
if [ -n "$box" ]; then
    press_until_gone "$box" Return
    e2e_check "and the session's window stays, inactive" eval "wait_window 'Vireo \\(inactive\\)' 30 >/dev/null"
fi

stop_all
wine_session_delete serialwin
e2e_finish
