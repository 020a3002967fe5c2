#!/usr/bin/env bash
# vireo.exe -1 under Wine against the scripted SSH-1 server: the unknown
# host key is asked about and accepted, the password logs in, the command
# draws its marker in the window, and its exit status reaches us (the
# server sees it confirmed). Then satchel.exe holds the SSH-1 key made by
# ssh-keygen1 and vireo.exe logs in through it with no password.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init
for tool in xdotool import convert winepath ssh-keygen1; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
T=$E2E_TMP
HERE=$(cd "$(dirname "$0")" && pwd)
ssh-keygen1 -q -t rsa1 -N '' -C tester@ssh1 -f "$T/id" || exit 1
PORT=$(e2e_free_port)
e2e_start server /usr/bin/python3 "$HERE/ssh1_server.py" "$PORT" "$T/id.pub" "$T/hostkey"
e2e_wait_port "$PORT" 30 || exit 1

printf 'printf "\\033[45mSHELL-MARK\\033[0m\\n"; sleep 3; exit 6\n' >"$T/command"
start_vireo -ssh -1 -l tester -pw pw1secret -P "$PORT" -m "$(winepath -w "$T/command" 2>/dev/null)" 127.0.0.1
box=$(wait_window "Vireo Security Alert" 150)
e2e_check "the unknown SSH-1 host key is asked about" [ -n "$box" ]
[ -n "$box" ] && press_until_gone "$box" y
w=$(wait_window "127.0.0.1 - Vireo" 100)
e2e_check "the session window is titled" [ -n "$w" ]
shown=false
for ((i = 0; i < 40; i++)); do
    [ -n "$w" ] || break
    import -window "$w" "$T/shot.png" 2>/dev/null && wine_marker_shown "$T/shot.png" && { shown=true; break; }
    sleep 0.25
done
e2e_check "the command's marker is drawn in the window" $shown
e2e_check "the password logged in" grep -q "password accepted" "$T/server.log"
e2e_check "the exit status 6 was sent and confirmed" \
    e2e_wait 100 sh -c "grep -qx 'exit 6' '$T/server.log' && grep -qx 'exit confirmed' '$T/server.log'"
stop_vireo $vpid

# RSA through satchel.exe: its window lists the SSH-1 key.
SATCHEL_EXE=$E2E_WIN32_BUILD/satchel.exe
SPID=
trap '[ -n "$SPID" ] && kill "$SPID" 2>/dev/null; wine_cleanup' EXIT
wine "$SATCHEL_EXE" "$(winepath -w "$T/id" 2>/dev/null)" >/dev/null 2>&1 &
SPID=$!
e2e_check "satchel's window is up once the SSH-1 key is loaded" [ -n "$(wait_window "Satchel" 200)" ]
printf 'exit 8\n' >"$T/command8"
start_vireo -ssh -1 -l tester -P "$PORT" -m "$(winepath -w "$T/command8" 2>/dev/null)" 127.0.0.1
box=$(wait_window "Vireo Security Alert" 50)
[ -n "$box" ] && press_until_gone "$box" y
e2e_check "vireo.exe logs in with the SSH-1 key satchel holds" \
    e2e_wait 150 grep -q "rsa response accepted" "$T/server.log"
e2e_check "... and the command's exit status 8 is confirmed" \
    e2e_wait 100 sh -c "grep -qx 'exit 8' '$T/server.log' && grep -qx 'exit confirmed' '$T/server.log'"
e2e_check "no password was asked for" sh -c "[ \$(grep -c 'password accepted' '$T/server.log') -eq 1 ]"
stop_vireo $vpid
kill "$SPID" 2>/dev/null
wait "$SPID" 2>/dev/null
SPID=
e2e_finish
