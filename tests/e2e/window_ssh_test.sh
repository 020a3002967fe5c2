#!/usr/bin/env bash
# vireo.exe -ssh under Wine against OpenSSH's sshd (test account inside a
# private mount namespace): a changed or unknown host key is asked about in
# the security box; Cancel abandons before logging in, No logs in without
# touching the cache, Yes logs in and caches the server's key, and the next
# login asks nothing; one such login is compressed (-C). Each login's
# shell profile prints a marker on a magenta background, which must show
# in the window.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
for tool in xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
wine_setup
VPID=
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; vireo_xvfb_stop; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

peers_account
peers_host_keys
printf 'printf "\\033[45mSHELL-MARK\\033[0m\\n"\nPS1="$ "\n' >"$PEERS_HOME/.profile"
chown "$PEERS_UID:$PEERS_UID" "$PEERS_HOME/.profile"
# Debug lines name the compression the server starts.
peers_start_sshd sshd default -o LogLevel=DEBUG1 || exit 1
PORT=$PEERS_PORT

HOSTKEYS='HKCU\Software\Marrowby\Vireo\SshHostKeys'
timeout 30 wine reg delete "$HOSTKEYS" /f >/dev/null 2>&1

cached() { timeout 30 wine reg query "$HOSTKEYS" 2>/dev/null | grep -q "@$PORT:127.0.0.1"; }

# The command line of a session to the server; LOGIN_ARGS may replace it.
login_args() {
    if [ -n "${LOGIN_ARGS:-}" ]; then echo "$LOGIN_ARGS"; else
        echo "-ssh -l $PEERS_USER -pw $PEERS_PASSWORD -P $PORT 127.0.0.1"; fi
}

# login ANSWER: starts a session; ANSWER is the key pressed in the
# security box, or "none" when no box may appear.
login() {
    local answer=$1 w box i shown=false logins
    logins=$(accepted)
    # shellcheck disable=SC2046
    wine "$VIREO_EXE" $(login_args) >/dev/null 2>&1 &
    VPID=$!
    box=$(wait_window "Vireo Security Alert" 100)
    if [ "$answer" = none ]; then
        e2e_check "known key: no security box" [ -z "$box" ]
    else
        e2e_check "the security box asks" [ -n "$box" ]
        [ -n "$box" ] && press_until_gone "$box" "$answer"
    fi
    w=$(wait_window "127.0.0.1 - Vireo" 100)
    e2e_check "after '$answer': the session window is titled" [ -n "$w" ]
    for ((i = 0; i < 40; i++)); do
        [ -n "$w" ] || break
        import -window "$w" "$T/shot.png" 2>/dev/null && wine_marker_shown "$T/shot.png" && { shown=true; break; }
        sleep 0.25
    done
    e2e_check "after '$answer': the shell's marker is drawn in the window" $shown
    e2e_check "after '$answer': the server accepted the login" [ "$(accepted)" -gt "$logins" ]
    kill "$VPID" 2>/dev/null
    wait "$VPID" 2>/dev/null
    VPID=
}

# abandon KEY: answers the security box with KEY (that abandons) and
# waits for the session's end.
abandon() {
    local key=$1 box i w
    # shellcheck disable=SC2046
    wine "$VIREO_EXE" $(login_args) >/dev/null 2>&1 &
    VPID=$!
    box=$(wait_window "Vireo Security Alert" 100)
    e2e_check "the security box asks" [ -n "$box" ]
    [ -n "$box" ] && press_until_gone "$box" "$key"
    e2e_check "abandoned with $key: the window shows the session ended" \
        eval '[ -n "$(wait_window "Vireo \\(inactive\\)" 100)" ]'
    kill "$VPID" 2>/dev/null
    wait "$VPID" 2>/dev/null
    VPID=
}

accepted() { grep -cE "Accepted [a-z/-]+ for $PEERS_USER " "$T/sshd.log"; }
cached_value() { timeout 30 wine reg query "$HOSTKEYS" /v "rsa2@$PORT:127.0.0.1" 2>/dev/null | tr -d '\r' |
    awk '$1 == "rsa2@'"$PORT"':127.0.0.1" { print $3 }'; }

# Another key in the cache: Cancel abandons before the password is sent,
# No logs in and leaves the cache alone, Yes puts the server's key there.
WRONG=0x10001,0x1234567
timeout 30 wine reg add "$HOSTKEYS" /v "rsa2@$PORT:127.0.0.1" /t REG_SZ /d "$WRONG" /f >/dev/null 2>&1
before=$(accepted)
abandon Escape
e2e_check "changed key, Cancel: no login happened" [ "$(accepted)" = "$before" ]
login n
e2e_check "changed key, No: the cache keeps the other key" [ "$(cached_value)" = "$WRONG" ]
login y
e2e_check "changed key, Yes: the cache holds the server's key" eval '[ -n "$(cached_value)" ] && [ "$(cached_value)" != "$WRONG" ]'
login none
# Compressed (-C): the server's delayed zlib starts once logged in.
compressed() { grep -c "Enabling compression" "$T/sshd.log"; }
before=$(compressed)
LOGIN_ARGS="-ssh -C -l $PEERS_USER -pw $PEERS_PASSWORD -P $PORT 127.0.0.1"
login none
LOGIN_ARGS=
e2e_check "-C: the server turned its delayed compression on" [ "$(compressed)" -ge $((before + 2)) ]

# Nothing cached: No logs in without caching, Yes caches.
timeout 30 wine reg delete "$HOSTKEYS" /f >/dev/null 2>&1
login n
e2e_check "unknown key, No: the key is not cached" eval '! cached'
login y
e2e_check "unknown key, Yes: the key is cached" cached
# A key exchange below the warning threshold (every one, with the
# threshold first in the list): No abandons before logging in, Yes goes on.
WEAK='HKCU\Software\Marrowby\Vireo\Sessions\weak'
timeout 30 wine reg add "$WEAK" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null 2>&1
timeout 30 wine reg add "$WEAK" /v Protocol /t REG_SZ /d ssh /f >/dev/null 2>&1
timeout 30 wine reg add "$WEAK" /v PortNumber /t REG_DWORD /d "$PORT" /f >/dev/null 2>&1
timeout 30 wine reg add "$WEAK" /v UserName /t REG_SZ /d "$PEERS_USER" /f >/dev/null 2>&1
# Every method is named, so none is added above the marker on loading.
timeout 30 wine reg add "$WEAK" /v KEX /t REG_SZ /d WARN,mlkem-curve25519,ntru-curve25519,curve25519,ecdh,dh-gex-sha1,dh-group14-sha1,dh-group1-sha1 \
    /f >/dev/null 2>&1
LOGIN_ARGS="-load weak -pw $PEERS_PASSWORD"
before=$(accepted)
abandon n
e2e_check "weak key exchange, No: no login happened" [ "$(accepted)" = "$before" ]
login y
LOGIN_ARGS=
timeout 30 wine reg delete "$WEAK" /f >/dev/null 2>&1
timeout 30 wine reg delete "$HOSTKEYS" /f >/dev/null 2>&1
e2e_finish
