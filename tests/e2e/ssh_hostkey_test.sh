#!/usr/bin/env bash
# vireo-cli's host-key cache against a real sshd: the first connection asks
# on the terminal and stores the key when told to; the next one asks
# nothing; once the server's key has been replaced the connection is
# refused with a warning unless the user accepts the new key. Without a
# terminal to ask, an unknown or changed key is never accepted. The
# question about an algorithm below the warning threshold follows the same
# rules. The cache lives in a private configuration folder.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME"
CACHE=$XDG_CONFIG_HOME/vireo/sshhostkeys
export ERRFILE=$T/stderr
peers_account

# An sshd on a fixed port with one RSA host key; started again with another
# key, the same host and port present a changed key.
PORT=$(e2e_free_port)
start_sshd() {
    local name=$1 key=$2
    shift 2
    {
        echo "ListenAddress 127.0.0.1:$PORT"
        echo "HostKey $key"
        echo "UsePAM yes"
        echo "PasswordAuthentication yes"
        echo "KbdInteractiveAuthentication no"
        echo "PubkeyAuthentication no"
        echo "PermitRootLogin no"
        echo "AllowUsers $PEERS_USER"
        echo "PrintMotd no"
        echo "LoginGraceTime 30"
    } >"$T/$name.sshd_config"
    e2e_start "$name" "$PEERS_SSHD" -f "$T/$name.sshd_config" -D -e -o "PidFile=$T/$name.sshd.pid" "$@"
    peers_wait "$name" "$PORT"
}
for k in old new; do
    ssh-keygen -q -t rsa -b 2048 -N '' -f "$T/hk_$k" || exit 1
done
# The fingerprint the client shows: "ssh-rsa 2048 " and the MD5 hex pairs.
fingerprint() { ssh-keygen -l -E md5 -f "$1.pub" | awk '{ sub(/^MD5:/, "", $2); print $2 }'; }
FP_OLD=$(fingerprint "$T/hk_old")
FP_NEW=$(fingerprint "$T/hk_new")

# run ANSWER [options...]: the client on a terminal that answers every
# question with ANSWER; sets RC, OUT (the session's output) and TTY (what
# the terminal showed, ending in "questions: N").
# "run ANSWER sh -c ... CLIENT" puts a wrapper in front of the client.
run() {
    local answer=$1 client=("$E2E_CLI")
    shift
    if [ "${1:-}" = sh ]; then
        client=("$1" "$2" "$3" "$4")
        shift 4
    fi
    printf 'echo hostkey-ok; exit 0\n' >"$T/command"
    python3 "$DRIVER" 30 "$answer" /dev/null "$T/out" "$T/tty" "${client[@]}" -ssh -l "$PEERS_USER" \
        -pw "$PEERS_PASSWORD" -P "$PORT" -m "$T/command" "$@" 127.0.0.1
    RC=$?
    OUT=$(cat "$T/out")
    TTY=$(cat "$T/tty")
}
# run_detached [options...]: the same without any controlling terminal.
run_detached() {
    printf 'echo hostkey-ok; exit 0\n' >"$T/command"
    timeout 30 setsid -w "$E2E_CLI" -ssh -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$PORT" -m "$T/command" \
        "$@" 127.0.0.1 </dev/null >"$T/out" 2>"$T/tty"
    RC=$?
    OUT=$(cat "$T/out")
    TTY=$(cat "$T/tty")
}
asked() { grep -qx "questions: $1" <<<"$TTY"; }
connected() { [ "$RC" -eq 0 ] && grep -qx hostkey-ok <<<"$OUT"; }
refused() { [ "$RC" -ne 0 ] && [ "$RC" -ne 124 ] && ! grep -q hostkey-ok <<<"$OUT"; }
not_crashed() { ! grep -Eq "runtime error|AddressSanitizer" <<<"$TTY"; }
cached_lines() { grep -c "^rsa2@$PORT:127.0.0.1	" "$CACHE" 2>/dev/null; }
show() { sed 's/^/  tty: /' "$T/tty" >&2; }

start_sshd sshd_old "$T/hk_old" || exit 1

# Unknown key, nobody to ask: refused (a failure status) and nothing stored.
run_detached
e2e_check "unknown key without a terminal: refused" refused
e2e_check "unknown key without a terminal: says why" grep -q "no terminal to ask" <<<"$TTY"
e2e_check "unknown key without a terminal: nothing cached" [ ! -s "$CACHE" ]
e2e_check "unknown key without a terminal: no crash" not_crashed

# Unknown key, the user says no.
run n
e2e_check "unknown key, answer n: one question" asked 1
e2e_check "unknown key, answer n: the question names host, type and fingerprint" \
    grep -q "127.0.0.1 port $PORT is not in the cache" <<<"$TTY"
e2e_check "unknown key, answer n: key type shown" grep -qx "Key type: rsa2" <<<"$TTY"
e2e_check "unknown key, answer n: fingerprint shown" grep -qx "Fingerprint: ssh-rsa 2048 $FP_OLD" <<<"$TTY"
e2e_check "unknown key, answer n: refused" refused
e2e_check "unknown key, answer n: nothing cached" [ ! -s "$CACHE" ]
refused || show

# Standard error elsewhere: the terminal that answers still shows the key.
run n sh -c 'exec "$0" "$@" 2>"$ERRFILE"' "$E2E_CLI"
e2e_check "standard error redirected: the question shows the fingerprint on the terminal" \
    grep -qx "Fingerprint: ssh-rsa 2048 $FP_OLD" <<<"$TTY"

# Unknown key, the user says yes: connected and stored.
run y
e2e_check "unknown key, answer y: connected (got $RC)" connected
e2e_check "unknown key, answer y: stored under type, port and host" [ "$(cached_lines)" = 1 ]
e2e_check "cache file is private to the user" [ "$(stat -c %a "$CACHE" 2>/dev/null)" = 600 ]
connected || show

# Known key: no question, also without a terminal.
run n
e2e_check "known key: no question" asked 0
e2e_check "known key: connected (got $RC)" connected
connected || show
run_detached
e2e_check "known key without a terminal: connected (got $RC)" connected
cp "$CACHE" "$T/cache_before"

# The server's key replaced.
e2e_stop sshd_old
start_sshd sshd_new "$T/hk_new" || exit 1

run_detached
e2e_check "changed key without a terminal: refused" refused
e2e_check "changed key without a terminal: warns" grep -q "DIFFERS from the one in the cache" <<<"$TTY"

run n
e2e_check "changed key, answer n: one question" asked 1
e2e_check "changed key, answer n: warns of a possible attack" grep -q "(an attack)" <<<"$TTY"
e2e_check "changed key, answer n: shows the new fingerprint" \
    grep -qx "New key fingerprint: ssh-rsa 2048 $FP_NEW" <<<"$TTY"
e2e_check "changed key, answer n: refused" refused
e2e_check "changed key, answer n: cache unchanged" cmp -s "$CACHE" "$T/cache_before"
refused || show

run y
e2e_check "changed key, answer y: connected (got $RC)" connected
e2e_check "changed key, answer y: the new key replaces the old one" \
    bash -c '[ "$1" = 1 ] && ! cmp -s "$2" "$3"' _ "$(cached_lines)" "$CACHE" "$T/cache_before"
connected || show
run n
e2e_check "new key now known: no question, connected (got $RC)" bash -c '[ "$1" = 0 ] && grep -qx "questions: 0" "$2" && grep -qx hostkey-ok "$3"' _ "$RC" "$T/tty" "$T/out"

# An algorithm below the warning threshold: a session whose cipher list
# puts the marker above AES, against a server that offers only AES.
e2e_stop sshd_new
start_sshd sshd_aes "$T/hk_new" -o Ciphers=aes128-ctr || exit 1
mkdir -p "$XDG_CONFIG_HOME/vireo/sessions"
printf 'Cipher\ts\t3des,WARN,aes,blowfish,arcfour,des\n' >"$XDG_CONFIG_HOME/vireo/sessions/weak"
chmod 600 "$XDG_CONFIG_HOME/vireo/sessions/weak"

run_detached -load weak
e2e_check "weak cipher without a terminal: refused" refused
e2e_check "weak cipher without a terminal: says why" grep -q "no terminal to ask whether to use aes128-ctr" <<<"$TTY"
run n -load weak
e2e_check "weak cipher, answer n: asked about it" grep -q "cipher supported by the server is aes128-ctr" <<<"$TTY"
e2e_check "weak cipher, answer n: refused" refused
run y -load weak
e2e_check "weak cipher, answer y: two questions (both directions), connected (got $RC)" \
    bash -c '[ "$1" = 0 ] && grep -qx "questions: 2" "$2"' _ "$RC" "$T/tty"
connected || show

# Keys of several types: with the RSA key cached, a server that also has
# an ed25519 key is asked for the RSA one, so nothing needs asking; a
# server with only the ed25519 key gets a question that says another
# type is known.
e2e_stop sshd_aes
ssh-keygen -q -t ed25519 -N '' -f "$T/hk_ed" || exit 1
start_sshd sshd_both "$T/hk_new" -h "$T/hk_ed" || exit 1
run n -v
e2e_check "cached RSA, server has ed25519 too: no question, connected (got $RC)" \
    bash -c '[ "$1" = 0 ] && grep -qx "questions: 0" "$2"' _ "$RC" "$T/tty"
e2e_check "cached RSA, server has ed25519 too: the cached type was agreed" \
    grep -q "Host key algorithm rsa-sha2-512" "$T/tty" "$T/out"
connected || show
e2e_stop sshd_both
start_sshd sshd_ed "$T/hk_ed" || exit 1
run n
e2e_check "cached RSA, server has only ed25519: one question" asked 1
e2e_check "cached RSA, server has only ed25519: the question says another type is cached" \
    grep -q "host key of another type (rsa2) for 127.0.0.1 port $PORT" <<<"$TTY"
e2e_check "cached RSA, server has only ed25519: refused on n" refused
refused || show
e2e_check "no crash in any run" not_crashed

e2e_finish
