#!/usr/bin/env bash
# vireo-cli -ssh through a local proxy command that is OpenSSH's client
# used as a jump host (ssh -W %host:%port to the jump sshd, which connects
# on to the destination sshd): the login, the command and its exit status
# all go through the command's standard input and output.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=60 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
peers_account
peers_host_keys
peers_start_sshd jump default || exit 1
JUMP=$PEERS_PORT
peers_start_sshd target default || exit 1
TARGET=$PEERS_PORT

# The jump client, as the proxy command: OpenSSH's client with the
# account's password from the askpass helper.
peers_ssh_command "$JUMP" -W '%host:%port' --
jump_cmd=$(printf '%q ' "${PEERS_SSH_CMD[@]}")
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME/vireo/sessions"
chmod 700 "$XDG_CONFIG_HOME/vireo"
e2e_cli_session jump ProxyMethod:i:5 ProxyLocalhost:i:1 "ProxyTelnetCommand:s:$jump_cmd"

printf 'echo through-the-jump; exit 7\n' >"$T/command"
python3 "$DRIVER" 30 y /dev/null "$T/jump.out" "$T/jump.tty" "$E2E_CLI" -load jump -ssh -v -l "$PEERS_USER" \
    -pw "$PEERS_PASSWORD" -P "$TARGET" -m "$T/command" 127.0.0.1
rc=$?
e2e_check "jump: the remote command's exit status comes back" [ $rc -eq 7 ]
e2e_check "jump: its output comes back" grep -q through-the-jump "$T/jump.out"
e2e_check "jump: the Event Log names the command" grep -q "Starting local proxy command: env" "$T/jump.tty"
e2e_check "jump: the jump server was logged in to" grep -q "Accepted .* for $PEERS_USER" "$T/jump.log"
[ $rc -eq 7 ] || sed 's/^/  tty: /' "$T/jump.tty" | tail -20 >&2
e2e_finish
