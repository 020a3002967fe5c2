#!/usr/bin/env bash
# Receives 1 GB (`head -c 1000000000 /dev/zero`) from a local sshd and
# sends 1 GB to it (`wc -c` counts it there) with OpenSSH's client and with
# vireo-cli, per cipher and MAC pair, and prints the median times of
# BENCH_RUNS alternating runs (default 3), the speed of vireo-cli as the
# ratio of the medians OpenSSH / vireo-cli, and each client's peak resident
# size (its own, or that of the largest process under it that it waited
# for). Clients run on one core (BENCH_CLIENT_CPU, default 1) and the
# server on others, where taskset exists.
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
# Then two compressed lines: BYTES of text (bench/make_text.py, 16 MB
# repeated) received and sent through zlib@openssh.com, `ssh -C` against
# `vireo-cli -C`, one run each, from an sshd with compression on.
# Then the connection time: a key login that runs `true`, `ssh -o
# BatchMode=yes -i KEY` against `vireo-cli -i KEY`, the median of
# BENCH_CONNECT_RUNS alternating runs (default 9).
# BENCH_SECTIONS picks what runs: "plain compressed connect" (default), or
# any of them.
#
# BENCH_CIPHERS: only the pairs of these ciphers (names as sshd has them,
# separated by spaces), for instance "aes256-gcm@openssh.com".
# BENCH_WAYS: "receive send" (default), or either.
# VIREO_BENCH_CLI: another vireo-cli to time (another build of it, say).
# VIREO_BENCH_WRAP: a command line vireo-cli runs under in the transfers,
# for instance "perf record -g -o FILE --".
# VIREO_BENCH_CLI_OPTS: extra vireo-cli options, for instance "-load NAME"
# of a saved session, should the client ever need settings of its own for
# a pair. Empty: the server's offer alone decides.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$root/tests/e2e/ssh_peers.sh"
bench_dir=$root/build/bench
VIREO_CLI=${VIREO_BENCH_CLI:-$bench_dir/vireo-cli}
BYTES=${1:-1000000000}
[[ "$BYTES" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [BYTES]" >&2; exit 2; }

source "$here/release_cli.sh"
bench_release_cli "$bench_dir"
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
# writes to its output, such as the user name it logs in with), the time,
# the exit status, the client's peak resident size in KiB and its CPU
# seconds (user and system).
run_counted() {
    python3 - "$@" <<'EOF'
import fcntl, os, pty, select, signal, sys, termios, time
log_path, argv = sys.argv[1], sys.argv[2:]
limit = float(os.environ.get("BENCH_RUN_LIMIT", "600"))
send = int(os.environ.get("BENCH_SEND", "0"))
master, slave = pty.openpty()
out_r, out_w = os.pipe()
in_r = in_w = -1
if send:
    in_r, in_w = os.pipe()
    feeder = os.fork()
    if feeder == 0:
        os.close(in_r)
        # Zeros, or the text of BENCH_SEND_FILE over and over.
        name = os.environ.get("BENCH_SEND_FILE")
        block = memoryview(open(name, "rb").read() if name else bytes(1 << 20))
        left, pos = send, 0
        while left:
            n = os.write(in_w, block[pos:pos + min(left, len(block) - pos)])
            left -= n
            pos = (pos + n) % len(block)
        os._exit(0)
    os.close(in_w)
try:
    fcntl.fcntl(out_r, 1031, 1 << 20)  # F_SETPIPE_SZ: fewer wake-ups
except OSError:
    pass
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    os.dup2(in_r if send else slave, 0)
    os.dup2(out_w, 1)
    os.dup2(slave, 2)
    for fd in (master, slave, out_r, out_w, in_r):
        if fd > 2:
            os.close(fd)
    os.execvp(argv[0], argv)
os.close(slave)
os.close(out_w)
if send:
    os.close(in_r)
count = zeros = 0
text = b""
tty = b""
asked = refused = 0
status = None
deadline = start + limit
# Peak resident size (VmHWM, KiB) of the largest process in the client's
# tree (a wrapper such as timeout, the client, ssh's askpass), sampled
# while it runs. The rusage of a waited child would not do: its peak
# counts this interpreter's image, which the forked child holds until it
# executes the client. For the same reason a process still running as
# this interpreter is passed over.
with open("/proc/self/comm") as f:
    own_comm = f.read()
peak = 0
sampled = 0.0
def sample_peak():
    global peak
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/comm" % p) as f:
                comm = f.read()
            with open("/proc/%d/status" % p) as f:
                hwm = [l for l in f if l.startswith("VmHWM:")]
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            continue
        if comm != own_comm and hwm:
            peak = max(peak, int(hwm[0].split()[1]))
fds = [out_r, master]
while fds:
    left = deadline - time.monotonic()
    if left <= 0:
        os.kill(pid, signal.SIGKILL)
        break
    r, _, _ = select.select(fds, [], [], min(left, 0.05))
    now = time.monotonic()
    if now - sampled >= 0.02:
        sampled = now
        sample_peak()
    if out_r in r:
        data = os.read(out_r, 1 << 20)
        if data:
            zeros += data.count(0)
            count += len(data)
            if send and len(text) < 1000:
                text += data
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
# CPU time of the client and what it waited for; unlike the peak, the
# interpreter's share before the exec is negligible.
_, st, usage = os.wait4(pid, 0)
elapsed = time.monotonic() - start
with open(log_path, "wb") as f:
    f.write(tty)
code = os.waitstatus_to_exitcode(st)
if send:
    # The remote `wc -c` reports what arrived; anything else is "other".
    words = text.split()
    last = words[-1] if words else b""
    zeros = int(last) if last.isdigit() else 0
    count = zeros + len(text) - len(last)
if os.environ.get("BENCH_TEXT"):
    zeros = count  # text: every byte counts
print(zeros, count - zeros, "%.3f" % elapsed, code if code >= 0 else 128 - code, peak,
      "%.3f" % (usage.ru_utime + usage.ru_stime))
EOF
}

# "-" for the MAC of an authenticated cipher, which has none of its own.
pairs=("aes128-ctr hmac-sha1" "aes256-ctr hmac-sha2-256" "aes256-gcm@openssh.com -"
    "chacha20-poly1305@openssh.com -")
# What vireo-cli's event log calls them.
declare -A display=([aes128-ctr]="AES-128 SDCTR" [aes256-ctr]="AES-256 SDCTR" [hmac-sha1]="HMAC-SHA1"
    [hmac-sha2-256]="HMAC-SHA-256" [aes256-gcm@openssh.com]="AES-256 GCM"
    [chacha20-poly1305@openssh.com]="ChaCha20-Poly1305")
RUNS=${BENCH_RUNS:-3}
CPU=${BENCH_CLIENT_CPU:-1}
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -gt 1 ]; then
    pin=(taskset -c "$CPU")
fi
printf 'head -c %s /dev/zero\n' "$BYTES" >"$T/receive"
printf 'wc -c\n' >"$T/send"
failures=0
results=()

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_of() { [ -s "$1" ] && median <"$1"; }
# The largest peak of a file of them (KiB), in MiB; empty when none.
peak() { [ -s "$1" ] && sort -n "$1" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
# result_line NAME WAY OPENSSH_SECS VIREO_SECS OPENSSH_MIB VIREO_MIB [OPENSSH_CPU VIREO_CPU]
# (any may be empty)
result_line() {
    local speed=-
    [ -n "$3" ] && [ -n "$4" ] && speed=$(awk -v o="$3" -v v="$4" 'BEGIN { printf "%.2f", o / v }')
    printf '%-34s %-8s %10ss %10ss %7s %9s %9s %8s %8s' "$1" "$2" "${3:-(failed) }" "${4:-(failed) }" "$speed" \
        "${5:--}" "${6:--}" "${7:--}" "${8:--}"
}

# record WHO KEY: appends the run's $secs, $rss and $cpu to $T/WHO.KEY.*
record() {
    echo "$secs" >>"$T/$1.$2.times"
    echo "$rss" >>"$T/$1.$2.rss"
    echo "$cpu" >>"$T/$1.$2.cpu"
}
# summary NAME WAY KEY: the result line of both clients' runs under KEY.
summary() {
    results+=("$(result_line "$1" "$2" "$(median_of "$T/openssh.$3.times")" "$(median_of "$T/vireo.$3.times")" \
        "$(peak "$T/openssh.$3.rss")" "$(peak "$T/vireo.$3.rss")" "$(median_of "$T/openssh.$3.cpu")" \
        "$(median_of "$T/vireo.$3.cpu")")")
}

# one_run WHO DIRECTION PORT: appends the time to $T/WHO.DIRECTION.times,
# or reports why the run does not count.
one_run() {
    local who=$1 dir=$2 port=$3 send=0 got other secs rc
    [ "$dir" = send ] && send=$BYTES
    if [ "$who" = openssh ]; then
        local opts=(-v)
        [ "$dir" = receive ] && opts+=(-n)
        PEERS_SSH_LIMIT=${BENCH_RUN_LIMIT:-600} peers_ssh_command "$port" "${opts[@]}" -- "$(cat "$T/$dir")"
        read -r got other secs rc rss cpu < <(BENCH_SEND=$send run_counted "$T/$who.log" "${pin[@]}" "${PEERS_SSH_CMD[@]}")
    else
        # shellcheck disable=SC2086
        read -r got other secs rc rss cpu < <(BENCH_SEND=$send BENCH_RUN_LIMIT=${BENCH_RUN_LIMIT:-600} \
            run_counted "$T/$who.log" "${pin[@]}" ${VIREO_BENCH_WRAP:-} "$VIREO_CLI" -ssh -v -l "$PEERS_USER" -pw "$PEERS_PASSWORD" \
            -P "$port" -m "$T/$dir" ${VIREO_BENCH_CLI_OPTS:-} 127.0.0.1)
    fi
    if [ "$rc" != 0 ] || [ "$got" != "$BYTES" ] || [ "$other" -gt 1000 ]; then
        echo "$who $dir $pair: status $rc, $got of $BYTES bytes, $other others" >&2
        tr -d '\r' <"$T/$who.log" | tail -5 | sed "s/^/  $who: /" >&2
        return 1
    fi
    if [ "$who" = openssh ]; then
        tr -d '\r' <"$T/$who.log" | grep -qF "kex: server->client cipher: $cipher MAC: $ossh_mac " ||
            { echo "OpenSSH $pair: its log does not show that pair" >&2; return 1; }
    else
        # An authenticated cipher has no MAC of its own to show.
        { tr -d '\r' <"$T/$who.log" | grep -q "Initialised ${display[$cipher]} server->client encryption" &&
            { [ "$mac" = - ] ||
                tr -d '\r' <"$T/$who.log" | grep -q "Initialised ${display[$mac]} server->client MAC algorithm"; }; } ||
            { echo "vireo-cli $pair: its event log does not show ${display[$cipher]} with ${display[$mac]}" >&2; return 1; }
    fi
    record "$who" "$dir"
}

SECTIONS=${BENCH_SECTIONS:-plain compressed connect}
CONNECT_RUNS=${BENCH_CONNECT_RUNS:-9}
[[ " $SECTIONS " == *" plain "* ]] || pairs=()
for pair in "${pairs[@]}"; do
    read -r cipher mac <<<"$pair"
    [ -z "${BENCH_CIPHERS:-}" ] || [[ " $BENCH_CIPHERS " == *" $cipher "* ]] || continue
    name=sshd_${cipher%%@*}_${mac}
    mac_options=(-o "MACs=$mac")
    ossh_mac=$mac
    if [ "$mac" = - ]; then
        mac_options=()
        ossh_mac="<implicit>"
    fi
    peers_start_sshd "$name" default -o "Ciphers=$cipher" "${mac_options[@]}" || exit 1
    port=$PEERS_PORT
    if [ ${#pin[@]} -gt 0 ]; then
        # The server and its children on every core but the clients'.
        others=$(seq 0 $(($(nproc) - 1)) | grep -vx "$CPU" | paste -sd,)
        taskset -a -cp "$others" "$(cat "$E2E_TMP/$name.pid")" >/dev/null 2>&1 || true
    fi
    for dir in ${BENCH_WAYS:-receive send}; do
        rm -f "$T"/openssh.$dir.times "$T"/vireo.$dir.times "$T"/openssh.$dir.rss "$T"/vireo.$dir.rss \
            "$T"/openssh.$dir.cpu "$T"/vireo.$dir.cpu
        for ((i = 0; i < RUNS; i++)); do
            one_run openssh $dir "$port" || failures=$((failures + 1))
            one_run vireo $dir "$port" || failures=$((failures + 1))
        done
        summary "$cipher + $mac" "$dir" "$dir"
    done
    e2e_stop "$name"
done

# Compressed: text through the delayed method, one run each.
if [[ " $SECTIONS " == *" compressed "* ]]; then
    python3 "$root/bench/make_text.py" "$T/text" 16
    chmod 644 "$T/text"
    # Enough copies, then cut (a loop that never ends would outlive head).
    printf 'for i in $(seq %s); do cat %s; done | head -c %s\n' $((BYTES / 16000000 + 1)) "$T/text" "$BYTES" \
        >"$T/receive_text"
    cipher=aes128-ctr mac=hmac-sha1 ossh_mac=hmac-sha1 pair="$cipher + $mac, compressed"
    peers_start_sshd sshd_compressed default -o "Ciphers=$cipher" -o "MACs=$mac" -o Compression=yes || exit 1
    port=$PEERS_PORT
    if [ ${#pin[@]} -gt 0 ]; then
        others=$(seq 0 $(($(nproc) - 1)) | grep -vx "$CPU" | paste -sd,)
        taskset -a -cp "$others" "$(cat "$E2E_TMP/sshd_compressed.pid")" >/dev/null 2>&1 || true
    fi
    # compressed_run DIRECTION: one run of each client, a result line.
    compressed_run() {
        # Received text counts whole; sent text is counted by `wc -c`.
        local dir=$1 secs_o= secs_v= rss_o= rss_v= send=0 text=1 command=$T/receive_text opts=(-n) what=decompression
        if [ "$dir" = send ]; then
            send=$BYTES text= command=$T/send opts=() what=compression
        fi
        PEERS_SSH_LIMIT=${BENCH_RUN_LIMIT:-600} peers_ssh_command "$port" -v "${opts[@]}" -C -- "$(cat "$command")"
        read -r got other secs rc rss cpu < <(BENCH_TEXT=$text BENCH_SEND=$send BENCH_SEND_FILE=$T/text \
            run_counted "$T/openssh.log" "${pin[@]}" "${PEERS_SSH_CMD[@]}")
        if [ "$rc" = 0 ] && [ "$got" = "$BYTES" ] &&
            tr -d '\r' <"$T/openssh.log" | grep -qF "compression: zlib@openssh.com"; then
            secs_o=$secs
            rss_o=$(awk '{ printf "%.1f", $1 / 1024 }' <<<"$rss")
        else
            echo "OpenSSH compressed $dir: status $rc, $got of $BYTES bytes, or no zlib@openssh.com in its log" >&2
            failures=$((failures + 1))
        fi
        read -r got other secs rc rss cpu < <(BENCH_TEXT=$text BENCH_SEND=$send BENCH_SEND_FILE=$T/text \
            BENCH_RUN_LIMIT=${BENCH_RUN_LIMIT:-600} run_counted "$T/vireo.log" "${pin[@]}" "$VIREO_CLI" -ssh -C -v \
            -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$port" -m "$command" 127.0.0.1)
        if [ "$rc" = 0 ] && [ "$got" = "$BYTES" ] &&
            tr -d '\r' <"$T/vireo.log" | grep -qF "Initialised zlib (RFC1950, after authentication) $what"; then
            secs_v=$secs
            rss_v=$(awk '{ printf "%.1f", $1 / 1024 }' <<<"$rss")
        else
            echo "vireo-cli compressed $dir: status $rc, $got of $BYTES bytes, or no delayed zlib in its log" >&2
            tr -d '\r' <"$T/vireo.log" | tail -5 | sed "s/^/  vireo: /" >&2
            failures=$((failures + 1))
        fi
        results+=("$(result_line "$cipher + $mac, zlib" "$dir" "$secs_o" "$secs_v" "$rss_o" "$rss_v")")
    }
    compressed_run receive
    compressed_run send
    e2e_stop sshd_compressed
fi

# Connection time: start to exit of a key login that runs true.
if [[ " $SECTIONS " == *" connect "* ]]; then
    ssh-keygen -q -t ed25519 -N '' -f "$T/user_key" || exit 1
    cp "$T/user_key.pub" "$PEERS_HOME/.ssh/authorized_keys"
    chown "$PEERS_UID:$PEERS_UID" "$PEERS_HOME/.ssh/authorized_keys"
    chmod 600 "$PEERS_HOME/.ssh/authorized_keys"
    printf 'true\n' >"$T/true"
    peers_start_sshd sshd_connect default || exit 1
    port=$PEERS_PORT
    if [ ${#pin[@]} -gt 0 ]; then
        others=$(seq 0 $(($(nproc) - 1)) | grep -vx "$CPU" | paste -sd,)
        taskset -a -cp "$others" "$(cat "$E2E_TMP/sshd_connect.pid")" >/dev/null 2>&1 || true
    fi
    rm -f "$T"/openssh.connect.* "$T"/vireo.connect.*
    peers_ssh_command "$port" -n -o BatchMode=yes -o PubkeyAuthentication=yes -o IdentitiesOnly=yes \
        -i "$T/user_key" -- true
    # connect_run WHO COMMAND...: one timed login, recorded when it succeeds.
    connect_run() {
        local who=$1 got other secs rc rss cpu
        shift
        read -r got other secs rc rss cpu < <(run_counted "$T/$who.log" "${pin[@]}" "$@")
        if [ "$rc" = 0 ]; then
            record "$who" connect
            return 0
        fi
        echo "$who connect: status $rc" >&2
        tr -d '\r' <"$T/$who.log" | tail -5 | sed "s/^/  $who: /" >&2
        return 1
    }
    for ((i = 0; i < CONNECT_RUNS; i++)); do
        connect_run openssh "${PEERS_SSH_CMD[@]}" || failures=$((failures + 1))
        connect_run vireo "$VIREO_CLI" -ssh -l "$PEERS_USER" -i "$T/user_key" -P "$port" -m "$T/true" 127.0.0.1 ||
            failures=$((failures + 1))
    done
    summary "key login, true" connect connect
    e2e_stop sshd_connect
fi

echo "$BYTES bytes each way with sshd on 127.0.0.1, median of $RUNS alternating runs (start to exit, login included);"
echo "the zlib lines: text received and sent through zlib@openssh.com, one run each;"
echo "the connect line: key login running true, median of $CONNECT_RUNS alternating runs"
printf '%-34s %-8s %11s %11s %7s %9s %9s %8s %8s\n' "cipher + MAC" "way" "OpenSSH" "vireo-cli" "speed" "OpenSSH" \
    "vireo-cli" "OpenSSH" "vireo"
printf '%-34s %-8s %11s %11s %7s %9s %9s %8s %8s\n' "" "" "time" "time" "" "peak MiB" "peak MiB" "CPU s" "CPU s"
printf '%s\n' "${results[@]}"
echo "speed = OpenSSH median time / vireo-cli median time (above 1: vireo-cli is faster);"
echo "peak MiB = the largest peak resident size of the client over its runs; CPU s = the client's median CPU time"
[ "$failures" -eq 0 ]
