#!/usr/bin/env bash
# vireo-cli -rlogin against a real rlogind on 127.0.0.1. The server only
# accepts connections from a privileged source port; it trusts the
# configured local user through the test account's .rhosts, so a login
# reaches a shell without a password, as the configured remote user, with
# the configured terminal type and the window size the client reports
# when the server asks for it. A local user the account does not trust
# gets a password prompt instead.
set -uo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/telnet_account.sh"
e2e_init
account_setup
if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL: a privileged source port needs root" >&2
    exit 1
fi

printf 'localhost trusted\n127.0.0.1 trusted\n' >"$ACCOUNT_HOME/.rhosts"
chown $ACCOUNT_UID:$ACCOUNT_UID "$ACCOUNT_HOME/.rhosts"
chmod 600 "$ACCOUNT_HOME/.rhosts"

PORT=$(e2e_free_port)
# nofork: rlogind must see the TCP connection itself (its peer's port and
# the urgent byte), not a pipe.
e2e_start rlogind account_ns socat TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:/usr/sbin/in.rlogind,nofork
e2e_wait_port $PORT || exit 1

common=(TerminalType:s:vt220 TerminalSpeed:s:9600 TermWidth:i:101 TermHeight:i:37 UserName:s:$ACCOUNT_USER)
e2e_cli_session trusted "${common[@]}" LocalUserName:s:trusted
e2e_cli_session stranger "${common[@]}" LocalUserName:s:stranger

commands='send echo "T=[$TERM]"; stty size; id -un; printf '"'X\\\\377Y\\\\n'"'; exit\r'
printf '%s\n' 'expect \$ $' "$commands" >"$E2E_TMP/trusted.steps"
printf '%s\n' 'expect [Pp]assword: ?$' "send $ACCOUNT_PASSWORD\\r" 'expect \$ $' "$commands" \
    >"$E2E_TMP/stranger.steps"

run() {
    e2e_drive "$1" "$E2E_TMP/$1.steps" "reached a shell, ran the commands and the session ended" \
        -v -load "$1" -rlogin -P $PORT 127.0.0.1
}
has() { LC_ALL=C grep -Eaq -- "$2" "$E2E_TMP/$1.out"; }

for who in trusted stranger; do
    run $who
    e2e_check "$who: \$TERM is the configured terminal type" has $who 'T=\[vt220\]'
    e2e_check "$who: stty size is the size reported on the server's request" has $who '^37 101'
    e2e_check "$who: the shell runs as the configured remote user" has $who "^$ACCOUNT_USER"
    e2e_check "$who: bytes pass unchanged (255 included)" has $who $'X\xffY'
done
e2e_check "trusted: no password was asked for" bash -c "! grep -qi password '$E2E_TMP/trusted.out'"
e2e_check "stranger: a password was asked for" has stranger '[Pp]assword:'

e2e_finish
