#!/usr/bin/env bash
# Port forwarding through vireo-cli against OpenSSH's sshd: local (-L) to
# an echo server and an HTTP server, remote (-R) reached on the server
# side, dynamic (-D) used as a SOCKS 4A and 5 proxy, a listener whose port
# is taken; then, through a session with a shell, many short connections
# after which the client's memory is back where it was, and many
# connections at once with every byte checked while the shell keeps
# answering what is typed, after which its open descriptors are back where
# they were.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
HERE=$(dirname "$0")
PEER=$HERE/forward_peer.py
DRIVER=$HERE/ssh_hostkey_driver.py
peers_account
peers_host_keys
peers_start_sshd sshd default -o AllowTcpForwarding=yes || exit 1
SSHD=$PEERS_PORT
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME"

ECHO=$(e2e_free_port)
e2e_start echo python3 "$PEER" echo "$ECHO"
WEB=$(e2e_free_port)
mkdir -p "$T/www"
head -c 200000 /dev/urandom >"$T/www/blob"
(cd "$T/www" && exec python3 -m http.server --bind 127.0.0.1 "$WEB") >"$T/web.log" 2>&1 &
echo $! >"$T/web.pid"
E2E_NAMES+=(web)
e2e_wait_port "$ECHO" || exit 1
e2e_wait_port "$WEB" || exit 1

L_ECHO=$(e2e_free_port)
L_WEB=$(e2e_free_port)
R_ECHO=$(e2e_free_port)
DYN=$(e2e_free_port)
# The host key is accepted once in a terminal; the forwarding session then
# runs with its Event Log in a file.
echo true >"$T/true"
python3 "$DRIVER" 20 y /dev/null "$T/first.out" "$T/first.tty" "$E2E_CLI" -ssh -l "$PEERS_USER" \
    -pw "$PEERS_PASSWORD" -P "$SSHD" -m "$T/true" 127.0.0.1
# -N: no shell, the forwardings alone keep the session up. The taken port
# is the echo server's own.
e2e_start cli "$E2E_CLI" -ssh -v -N -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$SSHD" \
    -L "$L_ECHO:127.0.0.1:$ECHO" -L "$L_WEB:localhost:$WEB" -L "$ECHO:127.0.0.1:$ECHO" \
    -R "$R_ECHO:127.0.0.1:$ECHO" -D "$DYN" 127.0.0.1 </dev/null
CLI_PID=$(cat "$T/cli.pid")
e2e_wait 100 grep -q "Remote port forwarding from $R_ECHO enabled" "$T/cli.log"
if ! grep -q "Remote port forwarding from $R_ECHO enabled" "$T/cli.log"; then
    echo "FAIL: the forwarding session did not come up" >&2
    sed 's/^/  client: /' "$T/cli.log" "$T/first.tty" | tail -30 >&2
    exit 1
fi
e2e_check "the local forwarding is logged" grep -q "Local port $L_ECHO forwarding to 127.0.0.1:$ECHO$" "$T/cli.log"
e2e_check "the dynamic forwarding is logged" grep -q "Local port $DYN SOCKS dynamic forwarding$" "$T/cli.log"
e2e_check "the taken port is reported and the session goes on" \
    grep -q "Local port $ECHO forwarding to 127.0.0.1:$ECHO failed: " "$T/cli.log"

e2e_check "-L: echo through the forwarding" python3 "$PEER" load "$L_ECHO" 2 10000
curl -s --max-time 20 -o "$T/blob.L" "http://127.0.0.1:$L_WEB/blob"
e2e_check "-L: an HTTP download arrives whole" cmp -s "$T/blob.L" "$T/www/blob"
e2e_check "-R: the server's listener reaches our echo server" python3 "$PEER" load "$R_ECHO" 2 10000
for how in socks5 socks5-hostname socks4a; do
    host=127.0.0.1
    [ $how = socks5 ] || host=localhost
    rm -f "$T/blob.D"
    curl -s --max-time 20 "--$how" "127.0.0.1:$DYN" -o "$T/blob.D" "http://$host:$WEB/blob"
    e2e_check "-D: curl --$how downloads through it" cmp -s "$T/blob.D" "$T/www/blob"
done
# Garbage at the SOCKS port ends that connection only.
printf 'GET / HTTP/1.0\r\n\r\n' | timeout 5 python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(sys.stdin.buffer.read())
sys.exit(0 if s.recv(10) == b"" else 1)' "$DYN"
e2e_check "-D: garbage closes that connection" [ $? -eq 0 ]

e2e_check "the session is still up" kill -0 "$CLI_PID"

# The load goes through a second session, one with a shell whose input is
# a pipe: what is typed there must be answered while the data flows.
# Freed memory is reused at once (no quarantine), so that what the process
# keeps shows in its size.
L_LOAD=$(e2e_free_port)
mkfifo "$T/keys"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" \
    "$E2E_CLI" -ssh -t -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$SSHD" \
    -L "$L_LOAD:127.0.0.1:$ECHO" 127.0.0.1 <>"$T/keys" >"$T/shell.log" 2>&1 &
SHELL_PID=$!
echo $SHELL_PID >"$T/shell.pid"
E2E_NAMES+=(shell)
e2e_wait_port "$L_LOAD" 20 || exit 1
fds() { ls "/proc/$SHELL_PID/fd" | wc -l; }
rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$SHELL_PID/status"; }
# The first few hundred connections grow the allocator to its working
# size (by about 2 MB, then no more); what follows reuses it.
python3 "$PEER" short "$L_LOAD" 300 >/dev/null
before=$(fds)
rss_before=$(rss)
e2e_check "load: 1000 short connections all answered" python3 "$PEER" short "$L_LOAD" 1000
e2e_wait 50 eval '[ "$(fds)" -le "$before" ]'
rss_after=$(rss)
# A leak of 2 KiB a connection would add 2000 KiB.
e2e_check "load: memory after them within 1000 KiB of before ($rss_before KiB, now $rss_after KiB)" \
    [ "$rss_after" -le $((rss_before + 1000)) ]
e2e_check "load: 100 connections at once, 1 MB each way, all intact, the shell answering within 4 s" \
    python3 "$PEER" load "$L_LOAD" 100 1000000 --typing "$T/keys" "$T/shell.log" 4
e2e_wait 50 eval '[ "$(fds)" -le "$before" ]'
after=$(fds)
e2e_check "load: open descriptors back to $before (now $after)" [ "$after" -le "$before" ]
e2e_check "the shell session is still up" kill -0 "$SHELL_PID"

[ "$E2E_FAILURES" -eq 0 ] || sed 's/^/  tty: /' "$T/cli.log" | grep -v "Opening forwarded\|Forwarded port closed" | tail -30 >&2
[ "$E2E_FAILURES" -eq 0 ] || sed 's/^/  shell: /' "$T/shell.log" | tail -10 >&2
e2e_stop shell
e2e_stop cli
e2e_finish
