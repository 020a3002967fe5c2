# Helpers for end-to-end tests of vireo.exe under Wine on a private X
# display. Source after setting $root; provides $exe, $tmp, pass/fail and
# bounded waits for processes, windows and keys. Every wait is bounded.
exe="${VIREO_WIN32_BUILD:-$root/build/win32}/vireo.exe"
[ -f "$exe" ] || { echo "no $exe"; exit 1; }

source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb.sh"
vireo_wine_prefix
vireo_xvfb_start || exit 1

tmp=$(mktemp -d)
wine_lib_cleanup() {
    for f in "$tmp"/pid.*; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
    vireo_xvfb_stop
    rm -rf "$tmp"
}
trap wine_lib_cleanup EXIT

failures=0
passes=0
pass() { echo "ok: $1"; passes=$((passes + 1)); }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
check() { if eval "$2"; then pass "$1"; else fail "$1"; fi; }

# Starts vireo.exe in the background; $vpid names the run, whose exit code
# lands in $tmp/rc.$vpid.
runs=0
start_vireo() {
    runs=$((runs + 1))
    vpid=$runs
    local n=$runs
    ( wine "$exe" "$@" >/dev/null 2>&1 &
      echo $! >"$tmp/pid.$n"
      wait $!
      echo $? >"$tmp/rc.$n.tmp" && mv "$tmp/rc.$n.tmp" "$tmp/rc.$n"
      rm -f "$tmp/pid.$n" ) &
}

# Waits up to $2 tenths of a second for a window named exactly $1; prints its id.
wait_window() {
    local name=$1 tries=${2:-150} w
    for ((i = 0; i < tries; i++)); do
        w=$(xdotool search --name "^${name}\$" 2>/dev/null | head -1)
        if [ -n "$w" ]; then echo "$w"; return 0; fi
        sleep 0.1
    done
    return 1
}

# Exit code of run $1, waiting up to 15 s.
exit_code() {
    local run=$1
    for ((i = 0; i < 150; i++)); do
        if [ -f "$tmp/rc.$run" ]; then cat "$tmp/rc.$run"; return 0; fi
        sleep 0.1
    done
    echo timeout
}

# Presses a key on a window until the window goes away (a box that has just
# been mapped may not take keys yet); at most five tries.
press_until_gone() {
    local w=$1 key=$2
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

wine_lib_summary() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
