# Helpers for the end-to-end tests: a private temp folder, servers started
# in the background with pid files and logs there, bounded waits, and
# clean-up of every server by pid when the script ends.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_init                       # temp folder in $E2E_TMP, trap set
#   port=$(e2e_free_port)
#   e2e_start NAME command args... # log in $E2E_TMP/NAME.log
#   e2e_wait_port PORT [seconds]
#   e2e_stop NAME
#   e2e_check "what" test-command...; e2e_finish
#   e2e_wait TENTHS command...     # until the command succeeds
#   e2e_cli_session NAME key:type:value...
#   e2e_drive NAME STEPS "what" vireo-cli-args...
#   if e2e_have TOOL; then ...     # checks that need TOOL
#   e2e_start_xvfb AUTHFILE        # Xvfb wanting a cookie: XNUM, XVFB_COOKIE

# Sourced once, whichever of the libraries sources it.
[ -n "${E2E_LIB_LOADED:-}" ] && return 0
E2E_LIB_LOADED=1
# The peers' shared module is imported from scripts/peers: no cache folder
# there.
export PYTHONDONTWRITEBYTECODE=1

E2E_ROOT=${VIREO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
E2E_HOST_BUILD=${VIREO_HOST_BUILD:-$E2E_ROOT/build/host}
E2E_WIN32_BUILD=${VIREO_WIN32_BUILD:-$E2E_ROOT/build/win32}
E2E_CLI=${VIREO_CLI:-$E2E_HOST_BUILD/vireo-cli}
E2E_PEERS=$E2E_ROOT/scripts/peers
E2E_FAILURES=0
E2E_NAMES=()

e2e_init() {
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vireo-e2e.XXXXXX")
    # No saved settings of the user leak into a test.
    export XDG_CONFIG_HOME=$E2E_TMP/config
    trap e2e_cleanup EXIT
    if [ ! -x "$E2E_CLI" ]; then
        echo "FAIL: $E2E_CLI is not built" >&2
        exit 1
    fi
}

e2e_cleanup() {
    local name
    for name in "${E2E_NAMES[@]}"; do
        e2e_stop "$name"
    done
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "kept $E2E_TMP" >&2
    else
        rm -rf "$E2E_TMP"
    fi
}

# A TCP port on 127.0.0.1 that nothing listens on now.
e2e_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts a server in the background; its output goes to NAME.log and its
# pid to NAME.pid.
e2e_start() {
    local name=$1
    shift
    "$@" >"$E2E_TMP/$name.log" 2>&1 &
    echo $! >"$E2E_TMP/$name.pid"
    E2E_NAMES+=("$name")
}

# Waits until something listens on the port, at most the given seconds
# (default 10). Reads the kernel's socket table rather than connecting, so
# servers that serve a single connection are not used up by the check.
e2e_listening() {
    local hex
    hex=$(printf ':%04X ' "$1")
    awk -v p="$hex" 'NR > 1 && index($2 " ", p) && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

e2e_wait_port() {
    local port=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        e2e_listening "$port" && return 0
        sleep 0.05
    done
    echo "FAIL: nothing listens on port $port after ${limit}s" >&2
    return 1
}

# Stops the server by its pid: TERM, then KILL after a second.
e2e_stop() {
    local name=$1 pidfile="$E2E_TMP/$1.pid" pid i
    [ -f "$pidfile" ] || return 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    kill "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 20; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Records a check: prints ok/FAIL with the description.
e2e_check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what" >&2
        E2E_FAILURES=$((E2E_FAILURES + 1))
    fi
}

# Runs the command every tenth of a second until it succeeds, at most
# TENTHS times; fails when it never did.
e2e_wait() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# A saved session of vireo-cli for -load, in this run's settings folder:
# e2e_cli_session NAME key:type:value ...
e2e_cli_session() {
    local name=$1 dir=$XDG_CONFIG_HOME/vireo/sessions kv k t v
    shift
    mkdir -p "$dir"
    chmod 700 "$XDG_CONFIG_HOME/vireo" "$dir"
    : >"$dir/$name"
    for kv in "$@"; do
        IFS=: read -r k t v <<<"$kv"
        printf '%s\t%s\t%s\n' "$k" "$t" "$v" >>"$dir/$name"
    done
    chmod 600 "$dir/$name"
}

# e2e_drive NAME STEPS "what" ARGS...: vireo-cli ARGS in a terminal run by
# telnet_driver.py through the STEPS file (30 s a step); the session's
# output lands in NAME.out, the client's messages in NAME.err. Checks that
# the driver got through every step and the session ended.
e2e_drive() {
    local name=$1 steps=$2 what=$3 rc
    shift 3
    timeout 40 python3 "$E2E_ROOT/tests/e2e/telnet_driver.py" 30 "$E2E_TMP/$name.out" "$steps" -- \
        "$E2E_CLI" "$@" 2>"$E2E_TMP/$name.err"
    rc=$?
    e2e_check "$name: $what (driver status $rc)" [ $rc -eq 0 ]
    if [ $rc -ne 0 ]; then
        sed 's/^/  output: /' "$E2E_TMP/$name.out" | tail -20 >&2
        sed 's/^/  client: /' "$E2E_TMP/$name.err" | tail -20 >&2
    fi
}

# True when the tool is on PATH. When it is not, the checks that need it
# are skipped with a note; under CI (where every tool is meant to be
# installed) the missing tool is a failure, so nothing is switched off
# silently.
e2e_have() {
    command -v "$1" >/dev/null && return 0
    if [ -n "${CI:-}" ]; then
        echo "FAIL: $1 is not installed (CI is set)" >&2
        E2E_FAILURES=$((E2E_FAILURES + 1))
    else
        echo "skip: $1 is not installed" >&2
    fi
    return 1
}

# True when the file contains the (extended) regular expression.
e2e_log_has() {
    grep -Eq -- "$2" "$1"
}

e2e_finish() {
    if [ "$E2E_FAILURES" -ne 0 ]; then
        echo "$E2E_FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# e2e_start_xvfb AUTHFILE: an Xvfb (server name xvfb) on a free display
# that wants a cookie only AUTHFILE holds (made here, in XVFB_COOKIE);
# sets XNUM. Xvfb takes every cookie in the file, whatever display the
# entry names; the entry for its own number lets clients find it. It
# listens on TCP too; -noreset keeps a host list set later when the last
# client leaves.
e2e_start_xvfb() {
    local file=$1
    XVFB_COOKIE=$(openssl rand -hex 16)
    xauth -q -f "$file" add :0 . "$XVFB_COOKIE" 2>/dev/null || return 1
    rm -f "$E2E_TMP/displayfd"
    mkfifo "$E2E_TMP/displayfd"
    exec 4<>"$E2E_TMP/displayfd"
    e2e_start xvfb Xvfb -displayfd 3 -auth "$file" -listen tcp -noreset -screen 0 640x480x24 3>"$E2E_TMP/displayfd"
    read -r -t 20 -u 4 XNUM || { echo "FAIL: Xvfb did not start" >&2; exec 4<&-; return 1; }
    exec 4<&-
    xauth -q -f "$file" add ":$XNUM" . "$XVFB_COOKIE"
}
