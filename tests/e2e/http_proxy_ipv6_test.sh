#!/usr/bin/env bash
# vireo-cli -raw through squid (HTTP CONNECT) to a server on the IPv6
# loopback: the request must bracket the literal ("CONNECT [::1]:port",
# and the same in Host:), which squid requires; bytes then cross both ways.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init
SQUID=/usr/sbin/squid
for tool in "$SQUID" socat; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
if ! python3 -c 'import socket; s = socket.socket(socket.AF_INET6); s.bind(("::1", 0))' 2>/dev/null; then
    echo "FAIL: no IPv6 loopback" >&2
    exit 1
fi

SP=$(e2e_free_port)
e2e_start server socat TCP6-LISTEN:$SP,bind=[::1],reuseaddr SYSTEM:"printf from-server; head -c 11 >&2"
e2e_wait_port "$SP" || exit 1

# squid drops root for its own user: its folder must be writable by it.
Q=$E2E_TMP/squid
mkdir -p "$Q"
chmod 777 "$Q"
chmod 755 "$E2E_TMP"
QP=$(e2e_free_port)
cat >"$Q/squid.conf" <<CONF
http_port 127.0.0.1:$QP
pid_filename $Q/squid.pid
access_log stdio:$Q/access.log
cache_log $Q/cache.log
cache_store_log none
cache deny all
coredump_dir $Q
acl to_test port $SP
http_access allow CONNECT to_test
http_access deny all
shutdown_lifetime 0 seconds
CONF
e2e_start squid "$SQUID" -N -f "$Q/squid.conf"
e2e_wait_port "$QP" 20 || { tail -5 "$E2E_TMP/squid.log" "$Q/cache.log" >&2; exit 1; }

e2e_cli_session squid6 ProxyLocalhost:i:1 ProxyMethod:i:3 ProxyHost:s:127.0.0.1 ProxyPort:i:$QP
# Input stays open (squid ends a tunnel at the first half-close); the
# server closes once it has the client's bytes.
timeout 20 "$E2E_CLI" -load squid6 -raw -P "$SP" ::1 < <(printf 'from-client'; sleep 3) >"$E2E_TMP/out" 2>"$E2E_TMP/err"
RC=$?
e2e_check "CONNECT to [::1] through squid: status 0 ($RC)" [ $RC -eq 0 ]
e2e_check "the server's bytes arrive" grep -qx from-server "$E2E_TMP/out"
e2e_check "the client's bytes arrive" grep -q from-client "$E2E_TMP/server.log"
[ $RC -eq 0 ] || sed 's/^/  client: /' "$E2E_TMP/err" >&2
e2e_wait 50 grep -q "CONNECT \[::1\]:$SP" "$Q/access.log"
e2e_check "squid logged the bracketed CONNECT" grep -q "CONNECT \[::1\]:$SP" "$Q/access.log"
e2e_finish
