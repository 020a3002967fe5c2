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
