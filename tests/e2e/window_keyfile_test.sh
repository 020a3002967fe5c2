#!/usr/bin/env bash
# vireo.exe -i under Wine against a sshd that refuses passwords: the key
# (openssh-key-v1, aes256-ctr) is offered, the passphrase prompt appears in
# the terminal window once the server has accepted the key, the passphrase
# is typed there, and the login completes (the shell's marker is drawn).
# Then an ed25519 key without a passphrase logs in on its own.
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
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; vireo_xvfb_stop; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

peers_account
peers_host_keys
ssh-keygen -q -t rsa -b 2048 -N 'window pass' -C windowkey -f "$T/userkey" || exit 1
ssh-keygen -q -t ed25519 -N '' -C windowed -f "$T/edkey" || exit 1
wine_key_login_server "$T/userkey.pub" "$T/edkey.pub" || exit 1

key=$(winepath -w "$T/userkey" 2>/dev/null)
wine "$VIREO_EXE" -ssh -l "$PEERS_USER" -P "$PEERS_PORT" -i "$key" 127.0.0.1 >/dev/null 2>&1 &
VPID=$!
box=$(wait_window "Vireo Security Alert" 150)
[ -n "$box" ] && press_until_gone "$box" y
w=$(wait_window "127.0.0.1 - Vireo" 100)
e2e_check "the session window is titled" [ -n "$w" ]
e2e_check "the server accepted the offered key before any passphrase" wine_wait_sshd_log "Postponed publickey for $PEERS_USER"
e2e_check "no login yet: the passphrase is awaited" eval "! grep -q 'Accepted publickey' '$T/sshd.log'"
wine_passphrase_login "$w" 'window pass'

# The host key is known by now: no question this time.
key=$(winepath -w "$T/edkey" 2>/dev/null)
wine "$VIREO_EXE" -ssh -l "$PEERS_USER" -P "$PEERS_PORT" -i "$key" 127.0.0.1 >/dev/null 2>&1 &
VPID=$!
fp=$(ssh-keygen -l -E sha256 -f "$T/edkey.pub" | awk '{print $2}')
e2e_check "the ed25519 key logs in ($fp)" wine_wait_sshd_log "Accepted publickey for $PEERS_USER .* ED25519 $fp" 250
kill "$VPID" 2>/dev/null
wait "$VPID" 2>/dev/null
VPID=
e2e_finish
