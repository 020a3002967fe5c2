#!/usr/bin/env bash
# vireo-cli against a scripted server on a real SSH library (paramiko, run
# by the system's Python, where the Debian package lives): terminal
# controls in the server's version line, DEBUG and DISCONNECT texts reach
# standard error as '?', and an UNIMPLEMENTED message is noted while the
# session goes on.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init
PY=/usr/bin/python3
if ! "$PY" -c 'import paramiko' 2>/dev/null; then
    echo "FAIL: python3-paramiko is not installed" >&2
    exit 1
fi
SERVER=$(dirname "$0")/ssh_hostile_server.py
mkdir -p "$XDG_CONFIG_HOME/vireo"
chmod 700 "$XDG_CONFIG_HOME/vireo"
ESC=$(printf '\033')

# run MODE: one server and one client; sets RC, and the client's output
# and messages in $E2E_TMP/MODE.out and MODE.err.
run() {
    local mode=$1 port
    port=$(e2e_free_port)
    rm -f "$E2E_TMP/$mode.key"
    e2e_start "$mode" "$PY" "$SERVER" "$port" "$mode" "$E2E_TMP/$mode.key"
    e2e_wait_port "$port" 20 || return 1
    cp "$E2E_TMP/$mode.key" "$XDG_CONFIG_HOME/vireo/sshhostkeys"
    timeout 30 "$E2E_CLI" -v -ssh -P "$port" -l tester -pw pw 127.0.0.1 </dev/null \
        >"$E2E_TMP/$mode.out" 2>"$E2E_TMP/$mode.err"
    RC=$?
}

run debug
e2e_check "unimplemented: the session goes on to its end (status $RC)" [ "$RC" -eq 0 ]
e2e_check "unimplemented: output after it arrives" grep -q still-here "$E2E_TMP/debug.out"
e2e_check "unimplemented: noted in the log" grep -qF "Server does not implement our packet 12345" "$E2E_TMP/debug.err"
e2e_check "debug message shown without controls" grep -qF "Remote debug message: look?]0;pwned??[2J" "$E2E_TMP/debug.err"
e2e_check "version line shown without controls" grep -qF "Server version: SSH-2.0-Evil?]0;pwned??[2J" "$E2E_TMP/debug.err"
e2e_check "no escape byte reaches standard error" sh -c "! grep -qF '$ESC' '$E2E_TMP/debug.err'"

run disconnect
e2e_check "disconnect: status 1" [ "$RC" -eq 1 ]
e2e_check "disconnect: its text without controls" grep -qF '"bye?]0;pwned??[2J"' "$E2E_TMP/disconnect.err"
e2e_check "disconnect: no escape byte reaches standard error" sh -c "! grep -qF '$ESC' '$E2E_TMP/disconnect.err'"
e2e_finish
