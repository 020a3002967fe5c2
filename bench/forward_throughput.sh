#!/usr/bin/env bash
# Moves BYTES (default 1 GB) through a local forwarding (-L) to a sink on
# this machine, with OpenSSH's client and with vireo-cli, against the same
# sshd offering a single cipher and MAC, and prints both times and the
# ratio vireo-cli / OpenSSH. Each time runs from the sender's connect to
# the sink's answer that every byte arrived.
#
# vireo-cli comes from a non-sanitised release tree, build/bench.
#
#   bench/forward_throughput.sh [BYTES]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/tests/e2e/ssh_peers.sh"
bench_dir=$root/build/bench
VIREO_CLI=$bench_dir/vireo-cli
BYTES=${1:-1000000000}
CIPHER=${BENCH_CIPHER:-aes128-ctr}
MAC=${BENCH_MAC:-hmac-sha2-256}
[[ "$BYTES" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [BYTES]" >&2; exit 2; }

if [ "${PEERS_NS:-}" != 1 ]; then
    if [ ! -f "$bench_dir/build.ninja" ]; then
        cmake -S "$root" -B "$bench_dir" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null ||
            { echo "cannot configure $bench_dir" >&2; exit 1; }
    fi
    ninja -C "$bench_dir" vireo-cli >/dev/null || { echo "cannot build vireo-cli in $bench_dir" >&2; exit 1; }
fi
PEERS_TIME_LIMIT=${VIREO_BENCH_LIMIT:-1800} peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
peers_account
peers_host_keys
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME"
peers_start_sshd sshd default -o AllowTcpForwarding=yes -o "Ciphers=$CIPHER" -o "MACs=$MAC" || exit 1
SSHD=$PEERS_PORT

# The sink takes one connection per run: reads BYTES, answers "ok".
SINK=$(e2e_free_port)
e2e_start sink python3 -c '
import socket, sys
total = int(sys.argv[2])
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(("127.0.0.1", int(sys.argv[1])))
ls.listen(4)
buf = bytearray(1 << 20)
while True:
    c, _ = ls.accept()
    n = 0
    while n < total:
        got = c.recv_into(buf)
        if not got:
            break
        n += got
    c.sendall(b"ok" if n == total else b"short")
    c.close()
' "$SINK" "$BYTES"
e2e_wait_port "$SINK" || exit 1

# send PORT: prints the seconds from connect to the sink's answer.
send() {
    python3 -c '
import socket, sys, time
port, total = int(sys.argv[1]), int(sys.argv[2])
chunk = bytes(1 << 20)
start = time.monotonic()
s = socket.create_connection(("127.0.0.1", port), timeout=600)
left = total
while left > 0:
    n = s.send(memoryview(chunk)[: min(left, len(chunk))])
    left -= n
answer = s.recv(10)
if answer != b"ok":
    sys.exit("sink answered %r" % answer)
print("%.2f" % (time.monotonic() - start))
' "$1" "$BYTES"
}

# run NAME COMMAND...: the client in the background with -L to the sink,
# one timed transfer, then the client stopped.
run() {
    local name=$1 port seconds
    shift
    port=$(e2e_free_port)
    e2e_start "$name" "${@//LPORT/$port}" </dev/null
    e2e_wait_port "$port" 30 || { sed 's/^/  /' "$T/$name.log" >&2; return 1; }
    seconds=$(send "$port") || { e2e_stop "$name"; return 1; }
    e2e_stop "$name"
    echo "$seconds"
}

# vireo-cli stores the host key once, in a terminal.
echo true >"$T/true"
python3 "$root/tests/e2e/ssh_hostkey_driver.py" 30 y /dev/null "$T/first.out" "$T/first.tty" "$VIREO_CLI" -ssh \
    -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$SSHD" -m "$T/true" 127.0.0.1 >/dev/null

PEERS_SSH_LIMIT=1800
peers_ssh_command "$SSHD" -N -L "LPORT:127.0.0.1:$SINK" -c "$CIPHER" -m "$MAC" --
theirs=$(run openssh "${PEERS_SSH_CMD[@]}") || { echo "OpenSSH run failed" >&2; exit 1; }
ours=$(run vireo "$VIREO_CLI" -ssh -N -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$SSHD" \
    -L "LPORT:127.0.0.1:$SINK" 127.0.0.1) || { echo "vireo-cli run failed" >&2; exit 1; }
echo "forwarded $BYTES bytes with $CIPHER / $MAC"
echo "OpenSSH ssh -L: ${theirs}s"
echo "vireo-cli -L:   ${ours}s"
python3 -c 'import sys; print("ratio vireo-cli / OpenSSH: %.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' \
    "$ours" "$theirs"
