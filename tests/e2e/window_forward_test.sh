#!/usr/bin/env bash
# vireo.exe -ssh with -L, -R and -D under Wine against OpenSSH's sshd:
# the host key is accepted in the security box, then curl downloads from a
# local HTTP server through the window's local forwarding, the server's
# listener of the remote forwarding reaches a local echo server, and curl
# and a SOCKS client of our own reach both servers through the dynamic
# forwarding. Change Settings then adds a second local forwarding, which
# works at once, and removes the first, which stops listening, on the same
# connection.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed" >&2; exit 1; }
wine_setup
VPID=
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; vireo_xvfb_stop; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

peers_account
peers_host_keys
peers_start_sshd sshd default -o AllowTcpForwarding=yes || exit 1
PORT=$PEERS_PORT
WEB=$(e2e_free_port)
mkdir -p "$T/www"
head -c 100000 /dev/urandom >"$T/www/blob"
(cd "$T/www" && exec python3 -m http.server --bind 127.0.0.1 "$WEB") >"$T/web.log" 2>&1 &
echo $! >"$T/web.pid"
E2E_NAMES+=(web)
ECHO=$(e2e_free_port)
e2e_start echo python3 "$(dirname "$0")/forward_peer.py" echo "$ECHO"
e2e_wait_port "$WEB" || exit 1
e2e_wait_port "$ECHO" || exit 1

LPORT=$(e2e_free_port)
RPORT=$(e2e_free_port)
DYN=$(e2e_free_port)
wine "$VIREO_EXE" -ssh -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$PORT" -L "$LPORT:127.0.0.1:$WEB" \
    -R "$RPORT:127.0.0.1:$ECHO" -D "$DYN" 127.0.0.1 >/dev/null 2>&1 &
VPID=$!
box=$(wait_window "Vireo Security Alert" 150)
[ -n "$box" ] && press_until_gone "$box" y
e2e_check "the session window opens" eval '[ -n "$(wait_window "127.0.0.1 - Vireo" 150)" ]'
e2e_check "the forwarding listens" e2e_wait_port "$LPORT" 20
curl -s --max-time 20 -o "$T/blob.got" "http://127.0.0.1:$LPORT/blob"
e2e_check "curl downloads through the window's -L" cmp -s "$T/blob.got" "$T/www/blob"

# The server's listener (on its side of the connection) back to our echo
# server: several connections at once, every byte checked both ways.
e2e_check "the server listens for -R" e2e_wait_port "$RPORT" 20
e2e_check "-R: the server's port reaches the local echo server" \
    python3 "$(dirname "$0")/forward_peer.py" load "$RPORT" 4 100000
e2e_check "the SOCKS listener of -D is up" e2e_wait_port "$DYN" 20
for how in socks5-hostname socks4a; do
    rm -f "$T/blob.got"
    curl -s --max-time 20 "--$how" "127.0.0.1:$DYN" -o "$T/blob.got" "http://localhost:$WEB/blob"
    e2e_check "-D: curl --$how downloads through it" cmp -s "$T/blob.got" "$T/www/blob"
done
e2e_check "-D: SOCKS 5 to the echo server, bytes checked both ways" \
    python3 "$(dirname "$0")/forward_peer.py" socks "$DYN" "$ECHO" 4 100000

CHANGE=$(dirname "$VIREO_EXE")/change-settings.exe
LPORT2=$(e2e_free_port)
logins=$(grep -cE "Accepted [a-z/-]+ for $PEERS_USER " "$T/sshd.log")
timeout 30 wine "$CHANGE" "127.0.0.1 - Vireo" add "$LPORT2" "127.0.0.1:$WEB" >"$T/change1.log" 2>&1
e2e_check "Change Settings adds a forwarding" [ $? -eq 0 ]
e2e_check "the added forwarding listens" e2e_wait_port "$LPORT2" 20
rm -f "$T/blob.got"
curl -s --max-time 20 -o "$T/blob.got" "http://127.0.0.1:$LPORT2/blob"
e2e_check "curl downloads through the added forwarding" cmp -s "$T/blob.got" "$T/www/blob"
timeout 30 wine "$CHANGE" "127.0.0.1 - Vireo" remove-first >"$T/change2.log" 2>&1
e2e_check "Change Settings removes the first forwarding" [ $? -eq 0 ]
e2e_check "the removed forwarding stops listening" e2e_wait 100 eval '! e2e_listening "$LPORT"'
e2e_check "the other one still works" curl -s --max-time 20 -o /dev/null "http://127.0.0.1:$LPORT2/blob"
now=$(grep -cE "Accepted [a-z/-]+ for $PEERS_USER " "$T/sshd.log")
e2e_check "no new connection was made ($logins login, now $now)" [ "$logins" -ge 1 -a "$now" -eq "$logins" ]
[ "$E2E_FAILURES" -eq 0 ] || cat "$T/change1.log" "$T/change2.log" >&2
kill "$VPID" 2>/dev/null
wait "$VPID" 2>/dev/null
VPID=
e2e_finish
