# Helpers for end-to-end tests of vireo.exe under Wine on a private X
# display, on top of lib.sh (temp folder, servers, checks):
#
#   source "$(dirname "$0")/wine_lib.sh"
#   wine_init                      # lib.sh's folder and trap, prefix, Xvfb
#   start_vireo ARGS...            # run number in $vpid
#   w=$(wait_window "TITLE"); press_until_gone "$w" KEY; exit_code $vpid
#   wine_raw_session NAME HOST PORT "REG LINES"; wine_open NAME; wine_end $vpid
#   wine_marker_shown SHOT.png     # a magenta marker ten cells wide is drawn
#
# wine_setup alone gives the prefix and the display to a script that keeps
# its own folder. Every wait is bounded.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
VIREO_EXE=$E2E_WIN32_BUILD/vireo.exe

wine_init() {
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vireo-e2e.XXXXXX")
    wine_setup
    trap wine_cleanup EXIT
}

wine_setup() {
    [ -f "$VIREO_EXE" ] || { echo "FAIL: $VIREO_EXE is not built" >&2; exit 1; }
    source "$E2E_ROOT/scripts/wine-env.sh"
    source "$E2E_ROOT/scripts/xvfb.sh"
    vireo_wine_prefix
    vireo_xvfb_start || exit 1
}

wine_cleanup() {
    local f
    for f in "$E2E_TMP"/vireo.pid.*; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    vireo_xvfb_stop
    e2e_cleanup
}

# Starts vireo.exe in the background; $vpid names the run, whose exit code
# lands in $E2E_TMP/vireo.rc.$vpid.
vireo_runs=0
start_vireo() {
    vireo_runs=$((vireo_runs + 1))
    vpid=$vireo_runs
    local n=$vireo_runs
    ( wine "$VIREO_EXE" "$@" >/dev/null 2>&1 &
      echo $! >"$E2E_TMP/vireo.pid.$n"
      wait $!
      echo $? >"$E2E_TMP/vireo.rc.$n.tmp" && mv "$E2E_TMP/vireo.rc.$n.tmp" "$E2E_TMP/vireo.rc.$n"
      rm -f "$E2E_TMP/vireo.pid.$n" ) &
}

# Ends run $1 if it still runs.
stop_vireo() {
    local f="$E2E_TMP/vireo.pid.$1"
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
    return 0
}

# Waits up to $2 tenths of a second for a window named exactly $1; prints its id.
wait_window() {
    local name=$1 tries=${2:-150} w i
    for ((i = 0; i < tries; i++)); do
        w=$(xdotool search --name "^${name}\$" 2>/dev/null | head -1)
        if [ -n "$w" ]; then echo "$w"; return 0; fi
        sleep 0.1
    done
    return 1
}

# Exit code of run $1, waiting up to 15 s.
exit_code() {
    local i
    for ((i = 0; i < 150; i++)); do
        if [ -f "$E2E_TMP/vireo.rc.$1" ]; then cat "$E2E_TMP/vireo.rc.$1"; return 0; fi
        sleep 0.1
    done
    echo timeout
}

# Presses a key on a window until the window goes away (a box that has just
# been mapped may not take keys yet); at most five tries.
press_until_gone() {
    local w=$1 key=$2 t i
    for ((t = 0; t < 5; t++)); do
        timeout 3 xdotool windowfocus --sync "$w" 2>/dev/null
        timeout 3 xdotool key "$key"
        for ((i = 0; i < 10; i++)); do
            xdotool getwindowname "$w" >/dev/null 2>&1 || return 0
            sleep 0.1
        done
    done
    return 1
}

# Keys go to the focused X window: waits until that is window $1 (at most
# 30 tries).
wine_focus() {
    local i
    for ((i = 0; i < 30; i++)); do
        timeout 3 xdotool windowfocus --sync "$1" 2>/dev/null
        [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# Imports a registry file written in REGEDIT4 form.
wine_reg_import() {
    timeout 30 wine regedit /S "$1" >/dev/null 2>&1
}

wine_dword() { printf 'dword:%08x' "$1"; }

# wine_raw_session NAME HOST PORT "REG LINES": a saved raw session to
# HOST:PORT that logs all output to NAME.log (overwriting it), echoes and
# edits nothing locally, keeps its window when the connection ends and is
# titled NAME; the REG LINES add to it.
wine_raw_session() {
    local name=$1 host=$2 port=$3 extra=$4 log_win
    log_win=$(winepath -w "$E2E_TMP/$name.log" 2>/dev/null | sed 's/\\/\\\\/g')
    cat >"$E2E_TMP/$name.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Marrowby\\Vireo\\Sessions\\$name]
"HostName"="$host"
"Protocol"="raw"
"PortNumber"=$(wine_dword "$port")
"WinTitle"="$name"
"WarnOnClose"=dword:00000000
"CloseOnExit"=dword:00000000
"LocalEcho"=dword:00000001
"LocalEdit"=dword:00000001
"LogType"=dword:00000002
"LogFileClash"=dword:00000001
"LogFileName"="$log_win"
$extra
REG
    wine_reg_import "$E2E_TMP/$name.reg"
}

# wine_raw_server NAME BYTES: a raw server for one connection on a free
# port ($port) that sends BYTES (printf %b) and writes what it receives to
# NAME.got; the bytes are kept in NAME.send.
wine_raw_server() {
    local name=$1
    printf '%b' "$2" >"$E2E_TMP/$name.send"
    port=$(e2e_free_port)
    e2e_start "server-$name" socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr \
        SYSTEM:"cat $E2E_TMP/$name.send; cat >$E2E_TMP/$name.got"
    e2e_wait_port "$port" || exit 1
}

wine_session_delete() {
    timeout 30 wine reg delete "HKCU\\Software\\Marrowby\\Vireo\\Sessions\\$1" /f >/dev/null 2>&1
}

# True when NAME.log, after the log's header line, holds exactly FILE.
wine_log_matches() {
    [ -f "$E2E_TMP/$1.log" ] && sed '1d' "$E2E_TMP/$1.log" | cmp -s "$2" -
}

# wine_open NAME: runs the saved session NAME ($vpid) and waits for its
# window ($vwin). When none opens that is a failed check, and the run is
# ended.
wine_open() {
    start_vireo -load "$1"
    if ! vwin=$(wait_window "$1"); then
        e2e_check "$1: window opens" false
        stop_vireo $vpid
        return 1
    fi
}

# Ends run $1 and waits for it.
wine_end() {
    stop_vireo "$1"
    exit_code "$1" >/dev/null
}

# Whether a screenshot shows magenta background cells at least 40 pixels
# wide: the marker the SSH tests' shell profile prints (SHELL-MARK on
# background 45, ten cells, wide enough for any usable font).
wine_marker_shown() {
    convert "$1" -depth 8 ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, px = int(parts[1]), int(parts[2]), parts[4]
box = [x for y in range(h) for x in range(w)
       if px[3 * (y * w + x)] > 150 and px[3 * (y * w + x) + 1] < 60 and px[3 * (y * w + x) + 2] > 150]
sys.exit(0 if box and max(box) - min(box) >= 40 else 1)
'
}

# wine_key_login_server PUBLIC_KEY_FILE...: for the key-login window tests
# (ssh_peers.sh sourced, account made): the account's shell profile prints
# the marker above, the keys are authorised, and sshd takes keys only and
# logs an accepted offer ("Postponed publickey") before the signature.
wine_key_login_server() {
    printf 'printf "\\033[45mSHELL-MARK\\033[0m\\n"\nPS1="$ "\n' >"$PEERS_HOME/.profile"
    cat "$@" >"$PEERS_HOME/.ssh/authorized_keys"
    chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME"
    chmod 600 "$PEERS_HOME/.ssh/authorized_keys"
    peers_start_sshd sshd default -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no \
        -o LogLevel=VERBOSE
}

# wine_wait_sshd_log PATTERN [TENTHS]: waits for that sshd to log the
# pattern (10 s by default).
wine_wait_sshd_log() {
    local i
    for ((i = 0; i < ${2:-100}; i++)); do
        grep -q "$1" "$PEERS_TMP/sshd.log" && return 0
        sleep 0.1
    done
    return 1
}

# wine_passphrase_login WINDOW PASSPHRASE: the key-login window tests'
# last step. The passphrase is typed in the window, the login must go
# through, and the shell's marker must be drawn; then run $VPID ends.
wine_passphrase_login() {
    local w=$1 shown=false i
    if [ -n "$w" ] && wine_focus "$w"; then
        timeout 5 xdotool type --delay 20 "$2"
        timeout 3 xdotool key Return
    fi
    e2e_check "the passphrase typed in the window logs in" wine_wait_sshd_log "Accepted publickey for $PEERS_USER"
    for ((i = 0; i < 40; i++)); do
        [ -n "$w" ] || break
        import -window "$w" "$PEERS_TMP/shot.png" 2>/dev/null && wine_marker_shown "$PEERS_TMP/shot.png" &&
            { shown=true; break; }
        sleep 0.25
    done
    e2e_check "the shell's marker is drawn in the window" $shown
    kill "$VPID" 2>/dev/null
    wait "$VPID" 2>/dev/null
    VPID=
}
