#!/usr/bin/env bash
# vireo.exe with no destination under Wine: the configuration dialog opens;
# the host, SSH and the port are chosen with the keyboard there, Open
# connects to sshd, and the login goes through with the user name and key
# file of Default Settings (the key's passphrase typed in the terminal
# window once the server has accepted the key). Then the shell's marker
# is drawn in the window.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
for tool in xdotool import convert winepath; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
wine_setup
VPID=
DEFAULTS='HKCU\Software\Marrowby\Vireo\Sessions\Default%20Settings'
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; timeout 30 wine reg delete "$DEFAULTS" /f >/dev/null 2>&1;
    vireo_xvfb_stop; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

peers_account
peers_host_keys
ssh-keygen -q -t rsa -b 2048 -N 'dialog pass' -C dialogkey -f "$T/userkey" || exit 1
wine_key_login_server "$T/userkey.pub" || exit 1

# The dialog starts from Default Settings: Telnet, so that choosing SSH
# must change both the protocol and the port box.
key=$(winepath -w "$T/userkey" 2>/dev/null)
timeout 30 wine reg add "$DEFAULTS" /v Protocol /t REG_SZ /d telnet /f >/dev/null 2>&1
timeout 30 wine reg add "$DEFAULTS" /v PortNumber /t REG_DWORD /d 23 /f >/dev/null 2>&1
timeout 30 wine reg add "$DEFAULTS" /v UserName /t REG_SZ /d "$PEERS_USER" /f >/dev/null 2>&1
timeout 30 wine reg add "$DEFAULTS" /v PublicKeyFile /t REG_SZ /d "$key" /f >/dev/null 2>&1

wine "$VIREO_EXE" >/dev/null 2>&1 &
VPID=$!
dlg=$(wait_window "Vireo Configuration" 150)
e2e_check "no destination: the configuration dialog opens" [ -n "$dlg" ]
if [ -n "$dlg" ] && wine_focus "$dlg"; then
    # The focus starts on the host box. Alt+S chooses SSH (the port box
    # becomes 22), Alt+P moves to the port box, Alt+O is Open.
    timeout 5 xdotool type --delay 20 127.0.0.1
    timeout 3 xdotool key alt+s
    timeout 3 xdotool key alt+p ctrl+a
    timeout 5 xdotool type --delay 20 "$PEERS_PORT"
    timeout 3 xdotool key alt+o
fi
box=$(wait_window "Vireo Security Alert" 150)
[ -n "$box" ] && press_until_gone "$box" y
w=$(wait_window "127.0.0.1 - Vireo" 100)
e2e_check "Open: the session window is titled" [ -n "$w" ]
e2e_check "the dialog's destination is SSH: the server accepted the offered key" \
    wine_wait_sshd_log "Postponed publickey for $PEERS_USER"
wine_passphrase_login "$w" 'dialog pass'
e2e_finish
