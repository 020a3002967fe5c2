#!/usr/bin/env bash
# Key re-exchange under load against a real sshd: with a data limit of 1M
# set in a saved session, a large download and an upload go through a
# re-exchange every megabyte and arrive intact (checksums compared); with
# the server's own limit set low, the server starts the re-exchanges and
# all of the output still arrives.
#
# The download runs through a build without the sanitizers (build/ssh-rekey,
# made here), which would make it take minutes; the other checks use the
# sanitized client. VIREO_REKEY_MB sets the size of the download (default
# 200); VIREO_REKEY_CLI names another client for it.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
if [ "${PEERS_NS:-}" != 1 ] && [ -z "${VIREO_REKEY_CLI:-}" ]; then
    fast=$E2E_ROOT/build/ssh-rekey
    if [ ! -f "$fast/build.ninja" ]; then
        cmake -S "$E2E_ROOT" -B "$fast" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null ||
            { echo "FAIL: cannot configure $fast" >&2; exit 1; }
    fi
    ninja -C "$fast" vireo-cli >/dev/null || { echo "FAIL: cannot build vireo-cli in $fast" >&2; exit 1; }
    export VIREO_REKEY_CLI=$fast/vireo-cli
fi
PEERS_TIME_LIMIT=120 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
MB=${VIREO_REKEY_MB:-200}
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME/vireo/sessions"
chmod 700 "$XDG_CONFIG_HOME/vireo"
printf 'RekeyBytes\ts\t1M\n' >"$XDG_CONFIG_HOME/vireo/sessions/rekey"
chmod 600 "$XDG_CONFIG_HOME/vireo/sessions/rekey"
peers_account
peers_host_keys

# run NAME LIMIT INFILE COMMAND [options...]: the client $CLI with -v, its
# terminal answering "y" (the host key), standard input from INFILE and
# standard output into $T/NAME.out; sets RC and LOG (the terminal's text,
# also in $T/NAME.tty).
run() {
    local name=$1 limit=$2 infile=$3 start
    printf '%s\n' "$4" >"$T/command"
    shift 4
    start=$(date +%s%N)
    python3 "$DRIVER" "$limit" y "$infile" "$T/$name.out" "$T/$name.tty" "$CLI" -ssh -v -l "$PEERS_USER" \
        -pw "$PEERS_PASSWORD" -P "$PORT" -m "$T/command" "$@" 127.0.0.1
    RC=$?
    LOG=$(cat "$T/$name.tty")
    SHOW=$T/$name.tty
    echo "  ($name: $((($(date +%s%N) - start) / 1000000)) ms)"
}
count() { grep -c -- "$1" <<<"$LOG"; }
not_crashed() { ! grep -Eq "runtime error|AddressSanitizer" <<<"$LOG"; }
show() { grep -v "re-exchange\|Initialised\|Diffie-Hellman" "$SHOW" | sed "s/^/  tty: /" | tail -20 >&2; }

peers_start_sshd sshd default || exit 1
PORT=$PEERS_PORT

# Download: random data read by the account from a file of ours.
head -c "${MB}M" /dev/urandom >"$T/bulk" || exit 1
chmod 644 "$T/bulk"
want=$(sha256sum <"$T/bulk")
CLI=$VIREO_REKEY_CLI
run down 40 /dev/null "cat $T/bulk" -load rekey
got=$(sha256sum <"$T/down.out")
n=$(count "Initiating key re-exchange (too much data received)")
e2e_check "${MB} MB download with a 1M limit: status 0 (got $RC)" [ "$RC" -eq 0 ]
e2e_check "${MB} MB download with a 1M limit: checksum matches" [ "$got" = "$want" ]
e2e_check "${MB} MB download: a re-exchange for every megabyte or so (got $n)" [ "$n" -ge $((MB * 9 / 10)) ]
e2e_check "${MB} MB download: each re-exchange completed" \
    [ "$(count "Initialised .* server->client encryption")" -eq $((n + 1)) ]
e2e_check "${MB} MB download: no crash" not_crashed
[ "$RC" -eq 0 ] || show
CLI=$E2E_CLI

# Upload: the server hashes what it gets.
head -c 20M /dev/urandom >"$T/up"
want=$(sha256sum <"$T/up" | awk '{ print $1 }')
run up "${VIREO_REKEY_UPLIMIT:-40}" "$T/up" "sha256sum" -load rekey
n=$(count "Initiating key re-exchange (too much data sent)")
e2e_check "20 MB upload with a 1M limit: status 0 (got $RC)" [ "$RC" -eq 0 ]
e2e_check "20 MB upload with a 1M limit: the server's checksum matches" grep -q "^$want " "$T/up.out"
e2e_check "20 MB upload: a re-exchange at least every 2 MB (got $n)" [ "$n" -ge 10 ]
e2e_check "20 MB upload: no crash" not_crashed
[ "$RC" -eq 0 ] || show
e2e_stop sshd

# The server re-keys every 64K on its own.
peers_start_sshd sshd_limit default -o RekeyLimit=64K || exit 1
PORT=$PEERS_PORT
run server 30 /dev/null 'head -c 400000 /dev/zero | tr "\\0" x; echo; echo rekey-end'
xs=$(tr -cd x <"$T/server.out" | wc -c)
n=$(count "Server initiated key re-exchange")
e2e_check "server re-keying every 64K: status 0 (got $RC)" [ "$RC" -eq 0 ]
e2e_check "server re-keying every 64K: 400000 bytes arrive (got $xs)" [ "$xs" -eq 400000 ]
e2e_check "server re-keying every 64K: output complete" grep -qx rekey-end "$T/server.out"
e2e_check "server re-keying every 64K: at least 3 server-initiated re-exchanges (got $n)" [ "$n" -ge 3 ]
e2e_check "server re-keying every 64K: no crash" not_crashed
[ "$RC" -eq 0 ] || show

e2e_finish
