#!/usr/bin/env bash
# vireo.exe -raw under Wine against a socat server, directly and through a
# SOCKS 5 proxy with a password (microsocks), SOCKS 4A (twisted), HTTP
# CONNECT with Basic authorisation (tinyproxy), our Telnet-style stand-in
# and a local proxy command (a relay program of ours). What the server sends must reach the window (a session log of
# all output holds exactly those bytes) and the terminal's answers to it
# (answerback and cursor position report) must reach the server.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

for tool in socat microsocks twist3 tinyproxy xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

# Printable lines with colour changes: arbitrary bytes would also hold
# control sequences that retitle the window or make the terminal answer.
head -c 2400 /dev/urandom | base64 -w 76 | awk '{ printf "\033[3%dm%s\033[0m\r\n", NR % 8, $0 }' \
    >"$E2E_TMP/server_send"
# Ask for the answerback and a cursor position report at the end.
printf '\005\033[6n' >>"$E2E_TMP/server_send"
SP=$(e2e_free_port)
# Each connection: the server's bytes, then whatever the client types
# until it goes away, into a file per connection.
e2e_start server socat TCP-LISTEN:$SP,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:"cat $E2E_TMP/server_send; cat >$E2E_TMP/got.\$\$"
e2e_wait_port $SP || exit 1

MP=$(e2e_free_port)
e2e_start microsocks microsocks -i 127.0.0.1 -p $MP -u mu -P mpass
TP=$(e2e_free_port)
e2e_start twisted twist3 socks -i 127.0.0.1 -p $TP
HP=$(e2e_free_port)
touch "$E2E_TMP/tinyproxy.out"
chmod 666 "$E2E_TMP/tinyproxy.out"
chmod 755 "$E2E_TMP"
cat >"$E2E_TMP/tinyproxy.conf" <<CONF
Port $HP
Listen 127.0.0.1
Timeout 30
LogFile "$E2E_TMP/tinyproxy.out"
LogLevel Info
MaxClients 10
Allow 127.0.0.1
ConnectPort $SP
BasicAuth hu hpass
CONF
e2e_start tinyproxy tinyproxy -d -c "$E2E_TMP/tinyproxy.conf"
XP=$(e2e_free_port)
e2e_start telnetproxy python3 "$E2E_PEERS/telnet_proxy.py" $XP "$E2E_TMP/telnetproxy.out"
for p in $MP $HP $XP; do e2e_wait_port $p || exit 1; done
e2e_wait_port $TP 20 || exit 1

# session NAME HOST "REG LINES": a saved raw session to the server, also
# when the proxy would be skipped for a local address (see
# wine_raw_session).
session() {
    wine_raw_session "$1" "$2" $SP "\"ProxyLocalhost\"=dword:00000001
$3"
}

# proxy METHOD PORT [USER PASSWORD]: the lines for a proxy on 127.0.0.1.
proxy() {
    printf '"ProxyMethod"=%s\n"ProxyHost"="127.0.0.1"\n"ProxyPort"=%s' "$(wine_dword "$1")" "$(wine_dword "$2")"
    [ $# -lt 4 ] || printf '\n"ProxyUsername"="%s"\n"ProxyPassword"="%s"' "$3" "$4"
}

logged_matches() { wine_log_matches "$1" "$E2E_TMP/server_send"; }

# The answerback, then a cursor position report of some row and column.
answers_arrived() {
    cat "$E2E_TMP"/got.* 2>/dev/null | grep -qaE $'^Vireo\e\\[[0-9]+;[0-9]+R$'
}

# exchange NAME: runs the session, checks both directions.
exchange() {
    local name=$1
    rm -f "$E2E_TMP"/got.*
    wine_open "$name" || return
    # The log (after its header line) holds the bytes once the whole reply
    # has arrived.
    e2e_wait 100 logged_matches "$name"
    e2e_check "$name: the window received exactly the server's bytes" logged_matches "$name"
    e2e_wait 100 answers_arrived
    e2e_check "$name: the server received the terminal's answers" answers_arrived
    wine_end $vpid
}

session direct 127.0.0.1 ""
exchange direct

session socks5 127.0.0.1 "$(proxy 2 $MP mu mpass)"
exchange socks5
e2e_check "microsocks logged the connection" e2e_log_has "$E2E_TMP/microsocks.log" "connected to 127\.0\.0\.1:$SP"

# ProxyDNS stored 2 is "yes": the name goes to the proxy, which resolves it.
session socks4a localhost "$(proxy 1 $TP)
\"ProxyDNS\"=dword:00000002"
exchange socks4a
e2e_check "twisted resolved and logged the request" \
    e2e_log_has "$E2E_TMP/twisted.log" "connection to 127\.0\.0\.1:$SP .*authorized"

session http 127.0.0.1 "$(proxy 3 $HP hu hpass)"
exchange http
e2e_check "tinyproxy logged the CONNECT" e2e_log_has "$E2E_TMP/tinyproxy.out" "CONNECT 127\.0\.0\.1:$SP"

session telnetproxy 127.0.0.1 "$(proxy 4 $XP)
\"ProxyTelnetCommand\"=\"connect %host %port\\\\n\""
exchange telnetproxy

# The local proxy command: a Windows program of ours that joins its
# standard input and output to the server. Its path's backslashes are
# written as the command's own escape (\\), then doubled for the file.
relay=$(winepath -w "$(dirname "$VIREO_EXE")/tcp-relay.exe" 2>/dev/null | sed 's/\\/\\\\\\\\/g')
session command 127.0.0.1 "\"ProxyMethod\"=dword:00000005
\"ProxyTelnetCommand\"=\"$relay %host %port\""
exchange command

for n in direct socks5 socks4a http telnetproxy command; do wine_session_delete $n; done
e2e_finish
