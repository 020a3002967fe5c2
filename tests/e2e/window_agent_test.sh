#!/usr/bin/env bash
# satchel.exe and vireo.exe -A under Wine against a sshd that takes keys
# only: satchel.exe loads an encrypted openssh-key-v1 key named on its
# command line (the passphrase typed into its dialog), vireo.exe logs in
# through it with no key file, and ssh-add -l on the server, through the
# forwarded agent, lists the key.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
SATCHEL_EXE=$E2E_WIN32_BUILD/satchel.exe
for tool in xdotool winepath; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
[ -f "$SATCHEL_EXE" ] || { echo "FAIL: $SATCHEL_EXE is not built" >&2; exit 1; }
wine_setup
VPID= SPID=
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; [ -n "$SPID" ] && kill "$SPID" 2>/dev/null; vireo_xvfb_stop; for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

peers_account
peers_host_keys
ssh-keygen -q -t rsa -b 2048 -N 'satchel pass' -C satchelkey -f "$T/userkey" || exit 1
cp "$T/userkey.pub" "$PEERS_HOME/.ssh/authorized_keys"
# The login shell reports what the forwarded agent holds.
printf 'ssh-add -l >"$HOME/agent-list" 2>&1\n' >"$PEERS_HOME/.profile"
chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME"
chmod 600 "$PEERS_HOME/.ssh/authorized_keys"
peers_start_sshd sshd default -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no \
    -o AllowAgentForwarding=yes || exit 1
fp=$(ssh-keygen -l -E sha256 -f "$T/userkey.pub" | awk '{print $2}')

key=$(winepath -w "$T/userkey" 2>/dev/null)
wine "$SATCHEL_EXE" "$key" >/dev/null 2>&1 &
SPID=$!
box=$(wait_window "Satchel: Enter Passphrase" 200)
e2e_check "satchel asks for the key's passphrase" [ -n "$box" ]
if [ -n "$box" ] && wine_focus "$box"; then
    timeout 5 xdotool type --delay 20 'satchel pass'
    timeout 3 xdotool key Return
fi
agent=$(wait_window "Satchel" 100)
e2e_check "satchel's window is up once the key is loaded" [ -n "$agent" ]
# Wine gives every process the same user, but keeps the owner an area is
# made with: one owned by another SID is not answered.
PROBE=$E2E_WIN32_BUILD/agent-area-probe.exe
e2e_check "satchel answers a request in an area this user owns" wine "$PROBE" user
e2e_check "satchel does not answer one in an area another SID owns" eval "wine '$PROBE' world; [ \$? -eq 1 ]"

wine "$VIREO_EXE" -ssh -A -l "$PEERS_USER" -P "$PEERS_PORT" 127.0.0.1 >/dev/null 2>&1 &
VPID=$!
box=$(wait_window "Vireo Security Alert" 150)
[ -n "$box" ] && press_until_gone "$box" y
w=$(wait_window "127.0.0.1 - Vireo" 100)
e2e_check "the session window is titled" [ -n "$w" ]
e2e_check "vireo.exe logs in with the key satchel holds" \
    e2e_wait 100 grep -q "Accepted publickey for $PEERS_USER" "$T/sshd.log"
e2e_check "ssh-add -l on the server lists the key ($fp)" \
    e2e_wait 100 grep -qs -- "$fp" "$PEERS_HOME/agent-list"
[ -f "$PEERS_HOME/agent-list" ] && sed 's/^/  agent-list: /' "$PEERS_HOME/agent-list"
kill "$VPID" 2>/dev/null
wait "$VPID" 2>/dev/null
VPID=
kill "$SPID" 2>/dev/null
wait "$SPID" 2>/dev/null
SPID=
e2e_finish
