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

session() {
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
common=(TerminalType:s:vt220 TerminalSpeed:s:9600 TermWidth:i:101 TermHeight:i:37 UserName:s:$ACCOUNT_USER)
session trusted "${common[@]}" LocalUserName:s:trusted
session stranger "${common[@]}" LocalUserName:s:stranger

commands='send echo "T=[$TERM]"; stty size; id -un; printf '"'X\\\\377Y\\\\n'"'; exit\r'
printf '%s\n' 'expect \$ $' "$commands" >"$E2E_TMP/trusted.steps"
printf '%s\n' 'expect [Pp]assword: ?$' "send $ACCOUNT_PASSWORD\\r" 'expect \$ $' "$commands" \
    >"$E2E_TMP/stranger.steps"

run() {
    local name=$1
    timeout 40 python3 "$here/telnet_driver.py" 30 "$E2E_TMP/$name.out" "$E2E_TMP/$name.steps" -- \
        "$E2E_CLI" -v -load "$name" -rlogin -P $PORT 127.0.0.1 2>"$E2E_TMP/$name.err"
    local rc=$?
    e2e_check "$name: reached a shell, ran the commands and the session ended (driver status $rc)" [ $rc -eq 0 ]
    if [ $rc -ne 0 ]; then
        sed 's/^/  output: /' "$E2E_TMP/$name.out" | tail -20 >&2
        sed 's/^/  client: /' "$E2E_TMP/$name.err" | tail -20 >&2
    fi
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
