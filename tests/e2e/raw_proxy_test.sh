#!/usr/bin/env bash
# vireo-cli -raw against a socat server on 127.0.0.1, directly and through
# every kind of proxy: dante (SOCKS 4 and 5, with and without user name and
# password), microsocks (SOCKS 5 with password), twisted (SOCKS 4A),
# tinyproxy (HTTP CONNECT with and without Basic authorisation), our CHAP
# SOCKS 5 peer, our Telnet-style proxy stand-in and a local proxy command
# (socat). Bytes must cross both
# ways intact, and the proxies' logs must show the requests.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

for tool in socat danted microsocks twist3 tinyproxy openssl unshare; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

N=200000
head -c $N /dev/urandom >"$E2E_TMP/client_send"
head -c 150000 /dev/urandom >"$E2E_TMP/server_send"
# Daemons that drop privileges write their logs here.
chmod 755 "$E2E_TMP"

SP=$(e2e_free_port)
# Each connection: send our file while reading exactly what the client
# sends, then close.
e2e_start server socat TCP-LISTEN:$SP,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:"cat $E2E_TMP/server_send & head -c $N >$E2E_TMP/server_got; wait"
e2e_wait_port $SP || exit 1

# A saved session holding proxy settings (the command line has none):
# session NAME key:type:value ...
session() {
    local name=$1
    shift
    # Proxy the loopback destination too.
    e2e_cli_session "$name" ProxyLocalhost:i:1 "$@"
}

# exchange DESCRIPTION [vireo-cli options...]: one connection, checked.
exchange() {
    local what=$1
    shift
    rm -f "$E2E_TMP/server_got" "$E2E_TMP/client_got"
    timeout 20 "$E2E_CLI" "$@" -raw -P $SP 127.0.0.1 <"$E2E_TMP/client_send" >"$E2E_TMP/client_got" \
        2>"$E2E_TMP/client.err"
    local rc=$?
    e2e_check "$what: exit status 0" [ $rc -eq 0 ]
    e2e_check "$what: server received the client's bytes" cmp -s "$E2E_TMP/client_send" "$E2E_TMP/server_got"
    e2e_check "$what: client received the server's bytes" cmp -s "$E2E_TMP/server_send" "$E2E_TMP/client_got"
    if [ $rc -ne 0 ]; then sed 's/^/  client: /' "$E2E_TMP/client.err" >&2; fi
}

# refused DESCRIPTION EXPECTED-TEXT [options...]: the connection fails
# with that message and exit status 1.
refused() {
    local what=$1 text=$2
    shift 2
    timeout 20 "$E2E_CLI" "$@" -raw -P $SP 127.0.0.1 </dev/null >/dev/null 2>"$E2E_TMP/client.err"
    local rc=$?
    e2e_check "$what: exit status 1" [ $rc -eq 1 ]
    e2e_check "$what: message" grep -qF -- "$text" "$E2E_TMP/client.err"
    if [ $rc -ne 1 ]; then sed 's/^/  client: /' "$E2E_TMP/client.err" >&2; fi
}

exchange "direct"

# --- dante: SOCKS 4 and 5, no authentication or the system's passwords.
# The test account exists only in a private mount namespace.
DP=$(e2e_free_port)
cp /etc/passwd "$E2E_TMP/passwd"
cp /etc/shadow "$E2E_TMP/shadow" 2>/dev/null || : >"$E2E_TMP/shadow"
echo "vireotest:x:4242:4242::/nonexistent:/usr/sbin/nologin" >>"$E2E_TMP/passwd"
echo "vireotest:$(openssl passwd -6 vt-pass-1):19000:0:99999:7:::" >>"$E2E_TMP/shadow"
chmod 644 "$E2E_TMP/passwd"
chmod 600 "$E2E_TMP/shadow"
cat >"$E2E_TMP/danted.conf" <<EOF
logoutput: $E2E_TMP/danted.out
internal: 127.0.0.1 port = $DP
external: 127.0.0.1
clientmethod: none
socksmethod: username none
user.privileged: root
user.unprivileged: nobody
client pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
    log: connect error
}
socks pass {
    from: 127.0.0.0/8 to: 0.0.0.0/0
    command: connect
    log: connect error
}
EOF
e2e_start danted unshare -m sh -c "mount --bind $E2E_TMP/passwd /etc/passwd && \
    mount --bind $E2E_TMP/shadow /etc/shadow && exec danted -f $E2E_TMP/danted.conf"
e2e_wait_port $DP || exit 1

session dante4 ProxyMethod:i:1 ProxyHost:s:127.0.0.1 ProxyPort:i:$DP
exchange "dante SOCKS 4" -load dante4
session dante5 ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$DP
exchange "dante SOCKS 5" -load dante5
session dante5u ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$DP ProxyUsername:s:vireotest \
    ProxyPassword:s:vt-pass-1
exchange "dante SOCKS 5 with password" -load dante5u
session dante5bad ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$DP ProxyUsername:s:vireotest \
    ProxyPassword:s:wrong
refused "dante SOCKS 5 with a wrong password" "Proxy error: SOCKS proxy refused password authentication" \
    -load dante5bad
sleep 0.2
e2e_check "dante logged the unauthenticated SOCKS 4 and 5 requests" \
    [ "$(grep -Ec "tcp/connect \[: 127\.0\.0\.1\.[0-9]+ .*-> .*127\.0\.0\.1\.$SP" "$E2E_TMP/danted.out")" -ge 2 ]
e2e_check "dante logged the authenticated user's request" \
    e2e_log_has "$E2E_TMP/danted.out" "tcp/connect \[: username%vireotest@.*127\.0\.0\.1\.$SP"

# --- microsocks: SOCKS 5 with user name and password.
MP=$(e2e_free_port)
e2e_start microsocks microsocks -i 127.0.0.1 -p $MP -u mu -P mpass
e2e_wait_port $MP || exit 1
session micro ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$MP ProxyUsername:s:mu ProxyPassword:s:mpass
exchange "microsocks SOCKS 5 with password" -load micro
sleep 0.2
e2e_check "microsocks logged the connection" e2e_log_has "$E2E_TMP/microsocks.log" "connected to 127\.0\.0\.1:$SP"

# --- twisted: SOCKS 4A, the proxy resolves the name.
TP=$(e2e_free_port)
e2e_start twisted twist3 socks -i 127.0.0.1 -p $TP
e2e_wait_port $TP 20 || exit 1
# ProxyDNS stored 2 is "Yes": the name goes to the proxy.
session socks4a ProxyMethod:i:1 ProxyHost:s:127.0.0.1 ProxyPort:i:$TP ProxyDNS:i:2
rm -f "$E2E_TMP/server_got" "$E2E_TMP/client_got"
timeout 20 "$E2E_CLI" -load socks4a -raw -P $SP localhost <"$E2E_TMP/client_send" >"$E2E_TMP/client_got" \
    2>"$E2E_TMP/client.err"
rc=$?
e2e_check "twisted SOCKS 4A: exit status 0" [ $rc -eq 0 ]
e2e_check "twisted SOCKS 4A: server received the client's bytes" cmp -s "$E2E_TMP/client_send" "$E2E_TMP/server_got"
e2e_check "twisted SOCKS 4A: client received the server's bytes" cmp -s "$E2E_TMP/server_send" "$E2E_TMP/client_got"
sleep 0.2
# The client sent only the name "localhost": the proxy resolved it.
e2e_check "twisted logged the request it resolved" \
    e2e_log_has "$E2E_TMP/twisted.log" "connection to 127\.0\.0\.1:$SP \(user b''\) authorized"

# --- tinyproxy: HTTP CONNECT, without and with Basic authorisation.
tiny() {
    local name=$1 port=$2 auth=$3
    touch "$E2E_TMP/$name.out"
    chmod 666 "$E2E_TMP/$name.out"
    cat >"$E2E_TMP/$name.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 30
LogFile "$E2E_TMP/$name.out"
LogLevel Info
MaxClients 10
Allow 127.0.0.1
ConnectPort $SP
$auth
EOF
    e2e_start "$name" tinyproxy -d -c "$E2E_TMP/$name.conf"
    e2e_wait_port "$port" || exit 1
}
HP=$(e2e_free_port)
tiny tinyproxy $HP ""
session http ProxyMethod:i:3 ProxyHost:s:127.0.0.1 ProxyPort:i:$HP
exchange "tinyproxy HTTP CONNECT" -load http
HA=$(e2e_free_port)
tiny tinyproxy-auth $HA "BasicAuth hu hpass"
session httpauth ProxyMethod:i:3 ProxyHost:s:127.0.0.1 ProxyPort:i:$HA ProxyUsername:s:hu ProxyPassword:s:hpass
exchange "tinyproxy HTTP CONNECT with Basic authorisation" -load httpauth
session httpnoauth ProxyMethod:i:3 ProxyHost:s:127.0.0.1 ProxyPort:i:$HA
refused "tinyproxy without the password it wants" "Proxy error: 407" -load httpnoauth
sleep 0.2
e2e_check "tinyproxy logged the CONNECT" e2e_log_has "$E2E_TMP/tinyproxy.out" "CONNECT 127\.0\.0\.1:$SP"
e2e_check "tinyproxy with authorisation logged the CONNECT" \
    e2e_log_has "$E2E_TMP/tinyproxy-auth.out" "CONNECT 127\.0\.0\.1:$SP"

# --- our CHAP peer: SOCKS 5 with CHAP (HMAC-MD5).
CP=$(e2e_free_port)
e2e_start chap python3 "$E2E_PEERS/socks5_chap_server.py" $CP cu "chap secret" "$E2E_TMP/chap.out"
e2e_wait_port $CP || exit 1
session chap ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$CP ProxyUsername:s:cu "ProxyPassword:s:chap secret"
exchange "SOCKS 5 CHAP" -load chap
session chapbad ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$CP ProxyUsername:s:cu ProxyPassword:s:nope
refused "SOCKS 5 CHAP with a wrong password" "Proxy error: SOCKS proxy refused CHAP authentication" -load chapbad
e2e_check "CHAP peer logged the authenticated request" e2e_log_has "$E2E_TMP/chap.out" "CONNECT 127\.0\.0\.1:$SP"
e2e_check "CHAP peer saw the wrong password refused" e2e_log_has "$E2E_TMP/chap.out" "CHAP failed for user cu"

# --- our Telnet-style proxy stand-in, with the command substitution.
XP=$(e2e_free_port)
e2e_start telnetproxy python3 "$E2E_PEERS/telnet_proxy.py" $XP "$E2E_TMP/telnetproxy.out"
e2e_wait_port $XP || exit 1
session tproxy ProxyMethod:i:4 ProxyHost:s:127.0.0.1 ProxyPort:i:$XP 'ProxyTelnetCommand:s:connect %host %port\n'
exchange "Telnet-style proxy" -load tproxy
e2e_check "Telnet-style proxy got the expanded command" \
    e2e_log_has "$E2E_TMP/telnetproxy.out" "command b'connect 127\.0\.0\.1 $SP\\\\n'"

# --- the local proxy command: socat carries the connection; a host name
# with shell syntax in it reaches the command as one word and runs
# nothing; a command that ends at once ends the session with a message.
session pcmd ProxyMethod:i:5 'ProxyTelnetCommand:s:socat - TCP:%host:%port'
exchange "local proxy command" -load pcmd -v
e2e_check "local proxy command: the Event Log shows it" \
    grep -qF "Starting local proxy command: socat - TCP:127.0.0.1:$SP" "$E2E_TMP/client.err"
session pcmdname ProxyMethod:i:5 ProxyDNS:i:2 "ProxyTelnetCommand:s:printf '%s\\n' %host >$E2E_TMP/cmd-host"
hostile='x;touch$IFS'"$E2E_TMP"'/pwned'
timeout 20 "$E2E_CLI" -load pcmdname -raw -P $SP "$hostile" </dev/null >/dev/null 2>"$E2E_TMP/client.err"
e2e_check "local proxy command: the host name ran nothing" [ ! -e "$E2E_TMP/pwned" ]
e2e_check "local proxy command: the command got the name as one word" \
    eval '[ "$(cat "$E2E_TMP/cmd-host" 2>/dev/null)" = "$hostile" ]'
session pcmdquit ProxyMethod:i:5 'ProxyTelnetCommand:s:true'
# (over SSH, which waits for the server's greeting: over raw an empty
# stream that ends is a clean end)
timeout 20 "$E2E_CLI" -load pcmdquit -ssh -P $SP 127.0.0.1 </dev/null >/dev/null 2>"$E2E_TMP/client.err"
rc=$?
e2e_check "local proxy command that exits at once: the session ends with an error, no hang" \
    eval '[ $rc -ne 0 ] && [ $rc -ne 124 ]'
e2e_check "local proxy command that exits at once: a message says so" grep -q "Server unexpectedly closed network connection" "$E2E_TMP/client.err"
[ $rc -ne 0 ] && [ $rc -ne 124 ] || sed 's/^/  client: /' "$E2E_TMP/client.err" >&2

# --- a proxy that is not there, and one that talks nonsense.
NP=$(e2e_free_port)
session gone ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$NP
refused "absent proxy" "Network error: Connection refused" -load gone
GP=$(e2e_free_port)
e2e_start garbage socat TCP-LISTEN:$GP,bind=127.0.0.1,reuseaddr,fork SYSTEM:"echo garbage-not-socks; echo more"
e2e_wait_port $GP || exit 1
session garbage ProxyMethod:i:2 ProxyHost:s:127.0.0.1 ProxyPort:i:$GP
refused "proxy answering garbage" "Proxy error: SOCKS proxy returned unexpected version" -load garbage
session garbagehttp ProxyMethod:i:3 ProxyHost:s:127.0.0.1 ProxyPort:i:$GP
refused "HTTP proxy answering garbage" "Proxy error: HTTP response was absent" -load garbagehttp

e2e_finish
