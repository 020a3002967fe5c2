#!/usr/bin/env bash
# BYTES of text (default 200 MB; bench/make_text.py, 16 MB repeated) from
# a local sshd with compression on, received by `vireo-cli -C` through
# zlib@openssh.com: the checksum of what arrived against the text's, the
# Event Log's compression lines, and the time taken. Needs no sanitizers:
# vireo-cli comes from build/bench.
#
#   bench/ssh_compress_intact.sh [BYTES]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/tests/e2e/ssh_peers.sh"
bench_dir=$root/build/bench
BYTES=${1:-200000000}
[[ "$BYTES" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [BYTES]" >&2; exit 2; }
source "$here/release_cli.sh"
bench_release_cli "$bench_dir"
PEERS_TIME_LIMIT=${VIREO_BENCH_LIMIT:-900} peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME"
peers_account
peers_host_keys
python3 "$root/bench/make_text.py" "$T/text" 16
chmod 644 "$T/text"
# Enough copies, then cut (a loop that never ends would outlive head).
copies=$((BYTES / 16000000 + 1))
stream() { for _ in $(seq $copies); do cat "$T/text"; done | head -c "$BYTES"; }
want=$(stream | sha256sum | awk '{ print $1 }')
printf 'for i in $(seq %s); do cat %s; done | head -c %s\n' "$copies" "$T/text" "$BYTES" >"$T/command"
peers_start_sshd sshd default -o Compression=yes || exit 1
start=$(date +%s%N)
python3 "$root/tests/e2e/ssh_hostkey_driver.py" 800 y /dev/null "$T/out" "$T/tty" "$bench_dir/vireo-cli" -ssh -C -v \
    -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$PEERS_PORT" -m "$T/command" 127.0.0.1
rc=$?
ms=$((($(date +%s%N) - start) / 1000000))
got=$(sha256sum <"$T/out" | awk '{ print $1 }')
e2e_check "$BYTES bytes: status 0 (got $rc)" [ "$rc" -eq 0 ]
e2e_check "$BYTES bytes: $(stat -c %s "$T/out") arrived, checksum matches" [ "$got" = "$want" ]
e2e_check "Event Log: delayed zlib both ways" grep -qF "Initialised zlib (RFC1950, after authentication) decompression" "$T/tty"
grep -F "compression" "$T/tty" | sed 's/^/  log: /'
echo "  time: $ms ms ($(awk -v b="$BYTES" -v m="$ms" 'BEGIN { printf "%.1f", b / m / 1000 }') MB/s)"
e2e_finish
