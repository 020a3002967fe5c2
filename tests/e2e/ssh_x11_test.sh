#!/usr/bin/env bash
# X11 forwarding against OpenSSH's sshd (X11Forwarding yes, X11UseLocalhost
# yes; its xauth stores our fake cookie on the server side), with Xvfb as
# the local display and a cookie only its authority file (made by xauth)
# knows. On the server, xdpyinfo and xwininfo through the forwarded
# display reach that Xvfb: vireo-cli -X over the display's socket with
# each kind of fake (the XDM-AUTHORIZATION-1 authenticator computed by the
# server's own X library), and vireo.exe -X under Wine over TCP. A client
# with a wrong cookie of either kind, one with a 15-byte cookie and one
# that sends half a set-up and then nothing (tests/e2e/x11_client.py) are
# refused with our reason and the session goes on; a set-up sent in three
# pieces is taken.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=150 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
for tool in Xvfb xauth xdpyinfo xwininfo; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
peers_account
peers_host_keys
# The scripted client runs as the test account on the server side.
cp "$(dirname "$0")/x11_client.py" "$T/x11_client.py"
chmod 644 "$T/x11_client.py"
mkdir -p "$T/remote" && chown "$PEERS_UID:$PEERS_UID" "$T/remote"

# The local display, with a cookie only its authority file knows.
XAUTH_FILE=$T/local.xauth
e2e_start_xvfb "$XAUTH_FILE" || exit 1
COOKIE=$XVFB_COOKIE
export DISPLAY=":$XNUM" XAUTHORITY=$XAUTH_FILE
e2e_check "the local display wants its cookie" \
    eval '! XAUTHORITY=/dev/null timeout 10 xdpyinfo >/dev/null 2>&1 && timeout 10 xdpyinfo >/dev/null 2>&1'

peers_start_sshd sshd default -o X11Forwarding=yes -o X11UseLocalhost=yes || exit 1
SSHD=$PEERS_PORT

# What the remote side runs; R names its output files. With STALL set a
# client sends half a set-up and waits; the session cannot end before our
# side has refused it (about ten seconds).
remote_script() {
    local R=$T/remote/$1 stall=${2:-0}
    cat <<EOF
echo "display=\$DISPLAY" >$R.display
[ $stall = 1 ] && python3 $T/x11_client.py stall "\$DISPLAY" 30 >$R.stall 2>&1 &
xdpyinfo >$R.xdpyinfo 2>&1; echo "rc=\$?" >>$R.xdpyinfo
kind=\$(xauth list "\$DISPLAY" | awk '{print \$2}' | head -1)
cookie=\$(xauth list "\$DISPLAY" | awk '{print \$3}' | head -1)
echo "\$kind" >$R.kind
python3 $T/x11_client.py split "\$DISPLAY" "\$cookie" >$R.split 2>&1
python3 $T/x11_client.py short "\$DISPLAY" "\$cookie" >$R.short 2>&1
xauth -q -f $R.bad.xauth add "\$DISPLAY" "\$kind" 00112233445566778899aabbccddeeff
XAUTHORITY=$R.bad.xauth xdpyinfo >$R.wrong 2>&1; echo "rc=\$?" >>$R.wrong
xwininfo -root >$R.after 2>&1; echo "rc=\$?" >>$R.after
wait
echo remote-done >$R.done
EOF
}

# run NAME [vireo-cli options]: vireo-cli -X runs the remote script;
# sets RC and OUT.
run() {
    local name=$1 start
    shift
    remote_script "$name" "$STALL" >"$T/$name.command"
    start=$(date +%s%N)
    python3 "$DRIVER" 60 y /dev/null "$T/$name.out" "$T/$name.tty" "$E2E_CLI" -ssh -v -X -l "$PEERS_USER" \
        -pw "$PEERS_PASSWORD" -P "$SSHD" -m "$T/$name.command" "$@" 127.0.0.1
    RC=$?
    OUT=$(tr -d '\r' <"$T/$name.out")
    echo "  ($name: $((($(date +%s%N) - start) / 1000000)) ms)"
}
# has FILE PATTERN: the remote side's file holds a line matching PATTERN.
has() { grep -q -- "$2" "$T/remote/$1" 2>/dev/null; }
hasx() { grep -qx -- "$2" "$T/remote/$1" 2>/dev/null; }

# The checks every run makes of the remote side's files. A wrong cookie
# of either kind is refused by our side with its reason; the scripted
# client speaks MIT-MAGIC-COOKIE-1 only, so under the other kind its
# set-up is refused as the wrong protocol.
remote_checks() {
    local name=$1 kind=$2 wrong split
    case $kind in
    MIT-MAGIC-COOKIE-1) wrong="MIT-MAGIC-COOKIE-1 data did not match" split=accepted ;;
    *) wrong="XDM-AUTHORIZATION-1 data failed check" split="refused: Vireo X11 proxy: wrong authentication protocol attempted" ;;
    esac
    e2e_check "$name: xdpyinfo reaches the local Xvfb" \
        eval 'hasx $name.xdpyinfo rc=0 && has $name.xdpyinfo "dimensions: *640x480 pixels"'
    e2e_check "$name: the display is the server's forwarded one" has $name.display "^display=localhost:[0-9]"
    e2e_check "$name: the server got a $kind fake" hasx $name.kind "$kind"
    e2e_check "$name: a set-up in three pieces: $split" hasx $name.split "$split"
    e2e_check "$name: a wrong cookie is refused: $wrong" \
        eval 'has $name.wrong "Vireo X11 proxy: $wrong" && ! hasx $name.wrong rc=0'
    e2e_check "$name: the session goes on: xwininfo -root afterwards" \
        eval 'has $name.after "Width: 640" && hasx $name.after rc=0'
    if [ "${STALL:-0}" = 1 ]; then
        e2e_check "$name: a half set-up does not hold the session (refused, bounded)" \
            has $name.stall "^refused: Vireo X11 proxy: .* after "
    fi
    e2e_check "$name: the remote script ran to its end" hasx $name.done remote-done
}

STALL=1
run cli_mit
remote_checks cli_mit MIT-MAGIC-COOKIE-1
e2e_check "cli_mit: the session ends cleanly" [ $RC -eq 0 ]
e2e_check "cli_mit: a 15-byte cookie gets the wrong length reason" \
    hasx cli_mit.short "refused: Vireo X11 proxy: MIT-MAGIC-COOKIE-1 data was wrong length"
e2e_check "cli_mit: the Event Log lines" eval 'grep -q "X11 forwarding enabled" "$T/cli_mit.tty" &&
    grep -q "Received X11 connect request from 127.0.0.1:" "$T/cli_mit.tty" &&
    grep -q "Opening X11 forward connection succeeded" "$T/cli_mit.tty"'

# XDM-AUTHORIZATION-1: the server's X library builds the authenticator
# from our fake, with the address and port sshd names in the channel
# open; Xvfb still gets its own MIT cookie.
STALL=0
e2e_cli_session xdm X11AuthType:i:2
run cli_xdm -load xdm
remote_checks cli_xdm XDM-AUTHORIZATION-1
e2e_check "cli_xdm: the session ends cleanly" [ $RC -eq 0 ]

# vireo.exe under Wine: no local sockets and no authority file there, so
# it reaches the same Xvfb over TCP with no authentication; the display
# lets 127.0.0.1 in by its host list (set with the display's cookie).
source "$E2E_ROOT/scripts/wine-env.sh"
vireo_wine_prefix
e2e_check "wine: Xvfb lets 127.0.0.1 in without a cookie" \
    timeout 10 python3 "$T/x11_client.py" allow "localhost:$XNUM" "$COOKIE"
remote_script wine 0 >"$T/wine.command"
echo 'sleep 1; exit' >>"$T/wine.command"
start=$(date +%s%N)
wine "$VIREO_EXE" -ssh -X -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$SSHD" \
    -m "$(winepath -w "$T/wine.command" 2>/dev/null)" 127.0.0.1 >/dev/null 2>&1 &
VPID=$!
trap 'kill "$VPID" 2>/dev/null; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT
# The server's key is new to this prefix: the security box asks.
box=$(wait_window "Vireo Security Alert" 300)
[ -n "$box" ] && press_until_gone "$box" y
e2e_wait 300 test -s "$T/remote/wine.done"
echo "  (wine: $((($(date +%s%N) - start) / 1000000)) ms)"
kill "$VPID" 2>/dev/null
wait "$VPID" 2>/dev/null
remote_checks wine MIT-MAGIC-COOKIE-1

e2e_finish
