#!/usr/bin/env bash
# Receives 1 GB (`head -c 1000000000 /dev/zero`) from a local sshd with
# OpenSSH's client and with vireo-cli, once per cipher and MAC pair, and
# prints both times and the ratio vireo-cli / OpenSSH.
#
# The sshd offers exactly the one cipher and the one MAC under test, so
# both clients necessarily use the same pair; each client's own verbose log
# is checked to confirm it. Both clients run under the same harness: the
# controlling terminal is a pseudo-terminal (where vireo-cli asks about the
# host key and gets "y"), the received data goes down a pipe and is counted.
# The time is from start to exit, login included.
#
# vireo-cli comes from a non-sanitised release tree, build/bench.
#
#   bench/ssh_throughput.sh [BYTES]      (default 1000000000)
#
# VIREO_BENCH_CLI_OPTS: extra vireo-cli options, for instance "-load NAME"
# of a saved session, should the client ever need settings of its own for
# a pair. Empty: the server's offer alone decides.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/tests/e2e/ssh_peers.sh"
bench_dir=$root/build/bench
VIREO_CLI=$bench_dir/vireo-cli
BYTES=${1:-1000000000}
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
export XDG_CONFIG_HOME=$T/config  # no saved settings of the user

# run_counted LOG COMMAND...: runs the command with a pseudo-terminal as
# its controlling terminal, standard input and standard error, and its
# standard output on a pipe that is counted. Prints "ZEROS OTHER SECONDS
# STATUS": the NUL bytes received, the other bytes (messages the client
# writes to its output, such as the user name it logs in with), the time
# and the exit status.
run_counted() {
    python3 - "$@" <<'EOF'
import fcntl, os, pty, select, signal, sys, termios, time
log_path, argv = sys.argv[1], sys.argv[2:]
limit = float(os.environ.get("BENCH_RUN_LIMIT", "600"))
master, slave = pty.openpty()
out_r, out_w = os.pipe()
try:
    fcntl.fcntl(out_r, 1031, 1 << 20)  # F_SETPIPE_SZ: fewer wake-ups
except OSError:
    pass
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    os.dup2(slave, 0)
    os.dup2(out_w, 1)
    os.dup2(slave, 2)
    for fd in (master, slave, out_r, out_w):
        os.close(fd)
    os.execvp(argv[0], argv)
os.close(slave)
os.close(out_w)
count = zeros = 0
tty = b""
asked = refused = 0
status = None
deadline = start + limit
fds = [out_r, master]
while fds:
    left = deadline - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        break
    r, _, _ = select.select(fds, [], [], min(left, 1.0))
    if out_r in r:
        data = os.read(out_r, 1 << 20)
        if data:
            zeros += data.count(0)
            count += len(data)
        else:
            fds.remove(out_r)
    if master in r:
        try:
            data = os.read(master, 65536)
        except OSError:
            data = b""
        if not data:
            fds.remove(master)
            continue
        tty += data
        # Host-key question: yes. A password prompt means the one given
        # was refused: end of file.
        if tty.count(b"(y/n)") > asked:
            asked = tty.count(b"(y/n)")
            os.write(master, b"y\n")
        if tty.count(b"password: ") > refused:
            refused = tty.count(b"password: ")
            os.write(master, b"\x04")
_, st = os.waitpid(pid, 0)
elapsed = time.monotonic() - start
with open(log_path, "wb") as f:
    f.write(tty)
code = os.waitstatus_to_exitcode(st)
print(zeros, count - zeros, "%.3f" % elapsed, code if code >= 0 else 128 - code)
EOF
}

pairs=("aes128-ctr hmac-sha1" "aes256-ctr hmac-sha2-256")
# What vireo-cli's event log calls them.
declare -A display=([aes128-ctr]="AES-128 SDCTR" [aes256-ctr]="AES-256 SDCTR" [hmac-sha1]="HMAC-SHA1"
    [hmac-sha2-256]="HMAC-SHA-256")
command="head -c $BYTES /dev/zero"
printf '%s\n' "$command" >"$T/command"
failures=0
results=()

for pair in "${pairs[@]}"; do
    read -r cipher mac <<<"$pair"
    name=sshd_${cipher}_${mac}
    peers_start_sshd "$name" default -o "Ciphers=$cipher" -o "MACs=$mac" || exit 1
    port=$PEERS_PORT

    # Standard input from /dev/null, as vireo-cli's would be with -m and
    # nothing typed.
    PEERS_SSH_LIMIT=${BENCH_RUN_LIMIT:-600} peers_ssh_command "$port" -n -v -- "$command"
    read -r ossh_bytes ossh_other ossh_time ossh_rc < <(run_counted "$T/openssh.log" "${PEERS_SSH_CMD[@]}")
    ossh_ok=1
    if [ "$ossh_rc" != 0 ] || [ "$ossh_bytes" != "$BYTES" ] || [ "$ossh_other" -gt 1000 ]; then
        echo "OpenSSH $pair: status $ossh_rc, $ossh_bytes of $BYTES bytes, $ossh_other others" >&2
        tail -5 "$T/openssh.log" | sed 's/^/  ssh: /' >&2
        ossh_ok=0
        failures=$((failures + 1))
    elif ! tr -d '\r' <"$T/openssh.log" | grep -q "kex: server->client cipher: $cipher MAC: $mac "; then
        echo "OpenSSH $pair: its log does not show that pair" >&2
        ossh_ok=0
        failures=$((failures + 1))
    fi

    # shellcheck disable=SC2086
    read -r vireo_bytes vireo_other vireo_time vireo_rc < <(BENCH_RUN_LIMIT=${BENCH_RUN_LIMIT:-600} \
        run_counted "$T/vireo.log" "$VIREO_CLI" -ssh -v -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$port" \
        -m "$T/command" ${VIREO_BENCH_CLI_OPTS:-} 127.0.0.1)
    vireo_ok=1
    if [ "$vireo_rc" != 0 ] || [ "$vireo_bytes" != "$BYTES" ] || [ "$vireo_other" -gt 1000 ]; then
        vireo_ok=0
        vireo_why="status $vireo_rc, $vireo_bytes of $BYTES bytes, $vireo_other others"
    elif ! tr -d '\r' <"$T/vireo.log" | grep -q "Initialised ${display[$cipher]} server->client encryption" ||
        ! tr -d '\r' <"$T/vireo.log" | grep -q "Initialised ${display[$mac]} server->client MAC algorithm"; then
        vireo_ok=0
        vireo_why="its event log does not show ${display[$cipher]} with ${display[$mac]}"
    fi
    e2e_stop "$name"

    if [ "$vireo_ok" = 1 ]; then
        ratio=$(awk -v a="$vireo_time" -v b="$ossh_time" 'BEGIN { printf "%.2f", a / b }')
        results+=("$(printf '%-28s %10ss %10ss %8s' "$cipher + $mac" "$ossh_time" "$vireo_time" "$ratio")")
    else
        echo "vireo-cli $pair: cannot receive the data over SSH yet ($vireo_why)" >&2
        tr -d '\r' <"$T/vireo.log" | tail -8 | sed 's/^/  vireo-cli: /' >&2
        results+=("$(printf '%-28s %10ss %11s %8s' "$cipher + $mac" "$ossh_time" "(failed)" "-")")
    fi
    [ "$ossh_ok" = 1 ] || results[-1]="$(printf '%-28s %11s %10s %8s' "$cipher + $mac" "(failed)" "-" "-")"
done

echo "Receiving $BYTES bytes from sshd on 127.0.0.1 (time from start to exit, login included)"
printf '%-28s %11s %11s %8s\n' "cipher + MAC" "OpenSSH" "vireo-cli" "ratio"
printf '%s\n' "${results[@]}"
echo "ratio = vireo-cli time / OpenSSH time (above 1: vireo-cli is slower)"
# OpenSSH failing means the set-up is broken; vireo-cli failing is what the
# table reports.
[ "$failures" -eq 0 ]
