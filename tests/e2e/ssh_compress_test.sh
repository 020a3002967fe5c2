#!/usr/bin/env bash
# Compressed SSH sessions against three real servers. OpenSSH's sshd with
# compression on (it offers the delayed method only) and a data limit of
# 512K, so the server re-exchanges keys mid-transfer and both streams start
# afresh: text both ways with -C, checksums compared, the Event Log naming
# the method in each direction. A server on another SSH library (asyncssh)
# that offers plain "zlib": the same, and then a decompression bomb (one
# packet inflating to 30 MiB), which must end the connection with its
# message while the client's memory stays small. Dropbear (built with
# zlib, offering the delayed method): text both ways.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PY=/usr/bin/python3
if ! "$PY" -c 'import asyncssh' 2>/dev/null; then
    echo "FAIL: python3-asyncssh is not installed" >&2
    exit 1
fi
PEERS_TIME_LIMIT=120 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
SERVER=$(dirname "$0")/ssh_compress_server.py
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME/vireo"
chmod 700 "$XDG_CONFIG_HOME/vireo"
peers_account
peers_host_keys

# run NAME USER PASSWORD PORT INFILE COMMAND [options...]: vireo-cli -C -v
# with its terminal answering "y" (the host key), standard input from
# INFILE, standard output into $T/NAME.out and the terminal's text in
# $T/NAME.tty; sets RC, and PEAK (the client's peak resident size in KiB).
run() {
    local name=$1 user=$2 pw=$3 port=$4 infile=$5
    printf '%s\n' "$6" >"$T/command"
    shift 6
    "$PY" - "$T/$name.rss" python3 "$DRIVER" 40 y "$infile" "$T/$name.out" "$T/$name.tty" \
        "$E2E_CLI" -ssh -C -v -l "$user" -pw "$pw" -P "$port" -m "$T/command" "$@" 127.0.0.1 <<'PYEOF'
import resource, subprocess, sys
rc = subprocess.call(sys.argv[2:])
open(sys.argv[1], "w").write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(rc)
PYEOF
    RC=$?
    PEAK=$(cat "$T/$name.rss")
}
has() { grep -qF -- "$2" "$T/$1.tty"; }
count() { grep -cF -- "$2" "$T/$1.tty"; }
not_crashed() { ! grep -Eq "runtime error|AddressSanitizer" "$T/$1.tty"; }
show() { sed "s/^/  tty: /" "$T/$1.tty" | tail -25 >&2; }

# A few MB of text: compressible, and not a simple pattern.
"$PY" - "$T/text" <<'PYEOF'
import random, sys
r = random.Random(9)
words = [("".join(chr(97 + r.randrange(26)) for _ in range(r.randrange(2, 9)))) for _ in range(800)]
with open(sys.argv[1], "w") as f:
    for i in range(60000):
        f.write("%6d %s\n" % (i, " ".join(r.choice(words) for _ in range(8))))
PYEOF
chmod 644 "$T/text"
want=$(sha256sum <"$T/text" | awk '{ print $1 }')
echo "  (text: $(stat -c %s "$T/text") bytes)"

head -c 3000000 "$T/text" >"$T/up"

# both_ways WHO NAME PORT: the text down and part of it up, checksums
# compared, the delayed method agreed and started both ways. The
# download's terminal text is in $T/NAME-down.tty, its peak in DOWN_PEAK.
both_ways() {
    local who=$1 name=$2 port=$3
    run "$name-down" "$PEERS_USER" "$PEERS_PASSWORD" "$port" /dev/null "cat $T/text"
    e2e_check "$who download: status 0 (got $RC)" [ "$RC" -eq 0 ]
    e2e_check "$who download: checksum matches" \
        [ "$(sha256sum <"$T/$name-down.out" | awk '{ print $1 }')" = "$want" ]
    e2e_check "$who download: delayed method agreed both ways" \
        [ "$(count "$name-down" "zlib@openssh.com compression, to start after authentication")" -eq 2 ]
    e2e_check "$who download: compression and decompression started after authentication" \
        eval 'has "$name-down" "Initialised zlib (RFC1950, after authentication) compression" &&
              has "$name-down" "Initialised zlib (RFC1950, after authentication) decompression"'
    e2e_check "$who download: no crash" not_crashed "$name-down"
    [ "$RC" -eq 0 ] || show "$name-down"
    DOWN_PEAK=$PEAK
    run "$name-up" "$PEERS_USER" "$PEERS_PASSWORD" "$port" "$T/up" "sha256sum"
    e2e_check "$who upload: status 0 (got $RC)" [ "$RC" -eq 0 ]
    e2e_check "$who upload: the server's checksum matches" \
        grep -q "^$(sha256sum <"$T/up" | awk '{ print $1 }')" "$T/$name-up.out"
    e2e_check "$who upload: no crash" not_crashed "$name-up"
    [ "$RC" -eq 0 ] || show "$name-up"
}

peers_start_sshd sshd default -o Compression=yes -o RekeyLimit=512K || exit 1
both_ways sshd sshd "$PEERS_PORT"
n=$(count sshd-down "Server initiated key re-exchange")
e2e_check "sshd download: the server re-exchanged keys (got $n)" [ "$n" -ge 2 ]
e2e_check "sshd download: each re-exchange restarted the inflater" \
    [ "$(count sshd-down "Initialised zlib (RFC1950, after authentication) decompression")" -eq $((n + 1)) ]
BASE_PEAK=$DOWN_PEAK

# Dropbear, built with zlib here: it offers the delayed method too.
peers_start_dropbear dropbear || exit 1
both_ways dropbear dropbear "$PEERS_PORT"
e2e_stop dropbear

# The other library, plain zlib from the first packet after NEWKEYS.
APORT=$(e2e_free_port)
e2e_start asyncssh "$PY" "$SERVER" "$APORT" "$T/async.key"
e2e_wait_port "$APORT" 20 || { echo "FAIL: the asyncssh server did not start" >&2; cat "$T/asyncssh.log" >&2; exit 1; }
cp "$T/async.key" "$XDG_CONFIG_HOME/vireo/sshhostkeys"

run adown tester pw "$APORT" /dev/null "cat $T/text"
e2e_check "asyncssh download: status 0 (got $RC)" [ "$RC" -eq 0 ]
e2e_check "asyncssh download: checksum matches" [ "$(sha256sum <"$T/adown.out" | awk '{ print $1 }')" = "$want" ]
e2e_check "asyncssh download: zlib compression" has adown "Initialised zlib (RFC1950) compression"
e2e_check "asyncssh download: zlib decompression" has adown "Initialised zlib (RFC1950) decompression"
[ "$RC" -eq 0 ] || show adown

run aup tester pw "$APORT" "$T/up" "sha256sum"
e2e_check "asyncssh upload: the server's checksum matches" \
    grep -q "^$(sha256sum <"$T/up" | awk '{ print $1 }')" "$T/aup.out"
[ "$RC" -eq 0 ] || show aup

run bomb tester pw "$APORT" /dev/null "bomb"
e2e_check "bomb: the connection ends with an error (status $RC)" [ "$RC" -ne 0 ]
e2e_check "bomb: the message says why" has bomb "Zlib decompression of a packet went past the largest packet allowed"
e2e_check "bomb: no crash" not_crashed bomb
# 30 MiB inflated would show; the download's peak is the yardstick.
e2e_check "bomb: peak memory ${PEAK} KiB, within 8 MiB of a normal session's ${BASE_PEAK} KiB" \
    [ "$PEAK" -lt $((BASE_PEAK + 8192)) ]
[ "$RC" -ne 0 ] || show bomb
e2e_finish
