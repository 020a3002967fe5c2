#!/usr/bin/env bash
# Serial lines on a pseudo-terminal pair made by socat: vireo-cli -serial
# sets its end to the speed and framing asked for (the peer script reads
# back what a pseudo-terminal keeps, the traced system call shows the
# rest), bytes pass both ways, SIGUSR1 holds a break on the line for
# the break's time (seen as the system calls, since a pseudo-terminal
# carries no break to the far end), and the line going away ends the
# session with the read error. Then a local proxy command's standard error
# reaches the Event Log a line at a time.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

for tool in socat strace; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
PEER=$E2E_ROOT/tests/e2e/serial_peer.py

# pty_pair NAME: a fresh pair, NAME.a for the client and NAME.b for the peer.
pty_pair() {
    e2e_start "socat-$1" socat -d -d pty,raw,echo=0,link="$E2E_TMP/$1.a" pty,raw,echo=0,link="$E2E_TMP/$1.b"
    e2e_wait 50 test -e "$E2E_TMP/$1.a" -a -e "$E2E_TMP/$1.b"
}

has() { grep -q -- "$2" "$E2E_TMP/$1" 2>/dev/null; }


# serial_case NAME SPEED BITS PARITY STOP FLOW
serial_case() {
    local name=$1 speed=$2 bits=$3 parity=$4 stop=$5 flow=$6 cli_pid rc
    pty_pair "$name" || { e2e_check "$name: pty pair" false; return; }
    e2e_start "peer-$name" python3 "$PEER" "$E2E_TMP/$name.b" "$E2E_TMP/$name.a" "$speed" "$bits" "$parity" \
        "$stop" "$flow" "$E2E_TMP/$name.got" "$E2E_TMP/$name.status"
    mkfifo "$E2E_TMP/$name.in"
    strace -f -v -tt -e trace=ioctl -o "$E2E_TMP/$name.strace" \
        "$E2E_CLI" -v -serial -sercfg "$speed,$bits,$parity,$stop,$flow" "$E2E_TMP/$name.a" \
        <"$E2E_TMP/$name.in" >"$E2E_TMP/$name.out" 2>"$E2E_TMP/$name.err" &
    cli_pid=$!
    exec 3>"$E2E_TMP/$name.in"

    e2e_wait 100 test -s "$E2E_TMP/$name.status"
    e2e_check "$name: the line is set to $speed $bits$parity$stop $flow ($(cat "$E2E_TMP/$name.status" 2>/dev/null))" \
        has "$name.status" "line ok"
    e2e_check "$name: with $bits data bits and parity $parity" \
        python3 "$PEER" --line-set "$E2E_TMP/$name.strace" "$speed" "$bits" "$parity" "$stop"
    e2e_check "$name: the Event Log has each step" \
        e2e_wait 50 has "$name.err" "Configuring baud rate $speed"
    e2e_check "$name: the peer's greeting arrives" e2e_wait 100 has "$name.out" "PEER-HELLO"
    printf 'ping-%s\r' "$name" >&3
    e2e_check "$name: typed bytes reach the peer" e2e_wait 100 has "$name.got" "ping-$name"
    e2e_check "$name: and come back" e2e_wait 100 has "$name.out" "ping-$name"

    # strace -f: the client is strace's child; its pid is in the trace.
    local vpid
    vpid=$(pgrep -P "$cli_pid" -f vireo-cli | head -1)
    kill -USR1 "${vpid:-$cli_pid}" 2>/dev/null
    e2e_check "$name: a break starts and ends in the Event Log" \
        e2e_wait 50 has "$name.err" "Finished serial break"
    e2e_check "$name: the break is held on the line for its time" \
        python3 "$PEER" --break-held "$E2E_TMP/$name.strace"

    printf 'BYE\r' >&3
    e2e_stop "socat-$name"
    e2e_wait 100 sh -c "! kill -0 $cli_pid 2>/dev/null"
    exec 3>&-
    wait "$cli_pid"
    rc=$?
    e2e_check "$name: the line going away ends the session with an error (status $rc)" [ "$rc" = 1 ]
    e2e_check "$name: and says so" grep -Eq "(Error|End of file) reading from serial device" "$E2E_TMP/$name.err"
    if [ "$E2E_FAILURES" -ne 0 ]; then
        sed 's/^/  client: /' "$E2E_TMP/$name.err" | tail -20 >&2
    fi
}

serial_case slow 19200 8 n 1 N
serial_case fast 115200 7 e 2 X
serial_case odd 4800 8 o 1 R

# Opening errors name the line's trouble.
"$E2E_CLI" -serial "$E2E_TMP/no-such-line" </dev/null >/dev/null 2>"$E2E_TMP/missing.err"
e2e_check "a missing line cannot be opened" grep -q "Unable to open serial port" "$E2E_TMP/missing.err"
pty_pair stop
"$E2E_CLI" -serial -sercfg 1.5 "$E2E_TMP/stop.a" </dev/null >/dev/null 2>"$E2E_TMP/stop.err"
e2e_check "one and a half stop bits need five data bits" \
    grep -q "Unable to configure serial port" "$E2E_TMP/stop.err"
e2e_stop socat-stop

# The local proxy command's standard error, a line at a time, in the
# Event Log (-v prints it), while the session goes on through the command.
port=$(e2e_free_port)
e2e_start echo-server socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr SYSTEM:"echo proxied-greeting; cat >/dev/null"
e2e_wait_port "$port" || exit 1
cat >"$E2E_TMP/noisy.sh" <<'SH'
printf 'first note\nsecond\r\n' >&2
exec socat - TCP:"$1":"$2"
SH
e2e_cli_session proxied ProxyMethod:i:5 ProxyLocalhost:i:1 "ProxyTelnetCommand:s:sh $E2E_TMP/noisy.sh %host %port"
mkfifo "$E2E_TMP/proxy.in"
timeout 20 "$E2E_CLI" -v -load proxied -raw -P "$port" 127.0.0.1 \
    <"$E2E_TMP/proxy.in" >"$E2E_TMP/proxy.out" 2>"$E2E_TMP/proxy.err" &
proxy_cli=$!
exec 3>"$E2E_TMP/proxy.in"
e2e_check "the proxied session works" e2e_wait 100 has proxy.out proxied-greeting
e2e_check "the command's lines are Event Log lines" \
    e2e_wait 50 sh -c "grep -qx 'first note' '$E2E_TMP/proxy.err' && grep -qx 'second' '$E2E_TMP/proxy.err'"
exec 3>&-
wait "$proxy_cli"
e2e_check "the session ends when its input does" [ $? = 0 ]
if ! grep -qx "second" "$E2E_TMP/proxy.err"; then
    sed 's/^/  client: /' "$E2E_TMP/proxy.err" | tail -20 >&2
fi

e2e_finish
