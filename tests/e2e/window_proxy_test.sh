#!/usr/bin/env bash
# vireo.exe -raw under Wine against a socat server, directly and through a
# SOCKS 5 proxy with a password (microsocks), SOCKS 4A (twisted), HTTP
# CONNECT with Basic authorisation (tinyproxy) and our Telnet-style
# stand-in. What the server sends must reach the window (a session log of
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

dword() { printf 'dword:%08x' "$1"; }

# session NAME HOST "REG LINES": a saved raw session to the server that logs
# all output to NAME.log, edits and echoes nothing locally, keeps its window
# and is titled NAME.
session() {
    local name=$1 host=$2 extra=$3
    local log_win
    log_win=$(winepath -w "$E2E_TMP/$name.log" 2>/dev/null | sed 's/\\/\\\\/g')
    cat >"$E2E_TMP/$name.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Marrowby\\Vireo\\Sessions\\$name]
"HostName"="$host"
"Protocol"="raw"
"PortNumber"=$(dword $SP)
"WinTitle"="$name"
"WarnOnClose"=dword:00000000
"CloseOnExit"=dword:00000000
"LocalEcho"=dword:00000001
"LocalEdit"=dword:00000001
"LogType"=dword:00000002
"LogFileClash"=dword:00000001
"LogFileName"="$log_win"
"ProxyLocalhost"=dword:00000001
$extra
REG
    wine_reg_import "$E2E_TMP/$name.reg"
}

logged_matches() {
    [ -f "$E2E_TMP/$1.log" ] && sed '1d' "$E2E_TMP/$1.log" | cmp -s "$E2E_TMP/server_send" -
}

# The answerback, then a cursor position report of some row and column.
answers_arrived() {
    cat "$E2E_TMP"/got.* 2>/dev/null | grep -qaE $'^Vireo\e\\[[0-9]+;[0-9]+R$'
}

# exchange NAME: runs the session, checks both directions.
exchange() {
    local name=$1 w i
    rm -f "$E2E_TMP"/got.*
    start_vireo -load "$name"
    local run=$vpid
    if ! w=$(wait_window "$name"); then
        e2e_check "$name: window opens" false
        stop_vireo $run
        return
    fi
    # The log (after its header line) holds the bytes once the whole reply
    # has arrived.
    for ((i = 0; i < 100; i++)); do
        logged_matches "$name" && break
        sleep 0.1
    done
    e2e_check "$name: the window received exactly the server's bytes" logged_matches "$name"
    for ((i = 0; i < 100; i++)); do
        answers_arrived && break
        sleep 0.1
    done
    e2e_check "$name: the server received the terminal's answers" answers_arrived
    stop_vireo $run
    exit_code $run >/dev/null
}

session direct 127.0.0.1 ""
exchange direct

session socks5 127.0.0.1 "\"ProxyMethod\"=dword:00000002
\"ProxyHost\"=\"127.0.0.1\"
\"ProxyPort\"=$(dword $MP)
\"ProxyUsername\"=\"mu\"
\"ProxyPassword\"=\"mpass\""
exchange socks5
e2e_check "microsocks logged the connection" e2e_log_has "$E2E_TMP/microsocks.log" "connected to 127\.0\.0\.1:$SP"

# ProxyDNS stored 2 is "yes": the name goes to the proxy, which resolves it.
session socks4a localhost "\"ProxyMethod\"=dword:00000001
\"ProxyHost\"=\"127.0.0.1\"
\"ProxyPort\"=$(dword $TP)
\"ProxyDNS\"=dword:00000002"
exchange socks4a
e2e_check "twisted resolved and logged the request" \
    e2e_log_has "$E2E_TMP/twisted.log" "connection to 127\.0\.0\.1:$SP .*authorized"

session http 127.0.0.1 "\"ProxyMethod\"=dword:00000003
\"ProxyHost\"=\"127.0.0.1\"
\"ProxyPort\"=$(dword $HP)
\"ProxyUsername\"=\"hu\"
\"ProxyPassword\"=\"hpass\""
exchange http
e2e_check "tinyproxy logged the CONNECT" e2e_log_has "$E2E_TMP/tinyproxy.out" "CONNECT 127\.0\.0\.1:$SP"

session telnetproxy 127.0.0.1 "\"ProxyMethod\"=dword:00000004
\"ProxyHost\"=\"127.0.0.1\"
\"ProxyPort\"=$(dword $XP)
\"ProxyTelnetCommand\"=\"connect %host %port\\\\n\""
exchange telnetproxy

for n in direct socks5 socks4a http telnetproxy; do
    timeout 30 wine reg delete "HKCU\\Software\\Marrowby\\Vireo\\Sessions\\$n" /f >/dev/null 2>&1
done
e2e_finish
