#!/usr/bin/env bash
# vireo-cli -telnet against real Telnet servers on 127.0.0.1: inetutils
# telnetd (which negotiates nearly every option there is) in active and
# passive mode, and busybox telnetd. A real login as a test account must
# reach a shell that sees the configured terminal type, window size and
# environment, and bytes (255 included) must round-trip.
set -uo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/telnet_account.sh"
e2e_init
account_setup

INET_PORT=$(e2e_free_port)
e2e_start inetutils account_ns socat TCP-LISTEN:$INET_PORT,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:"/usr/sbin/telnetd -h --accept-env=VIREO_E2E",nofork
BUSY_PORT=$(e2e_free_port)
e2e_start busybox account_ns socat TCP-LISTEN:$BUSY_PORT,bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:"busybox telnetd -i -l /bin/login",nofork
e2e_wait_port $INET_PORT || exit 1
e2e_wait_port $BUSY_PORT || exit 1

common=(TerminalType:s:vt220 TermWidth:i:101 TermHeight:i:37 "Environment:s:VIREO_E2E=hello-env,")
e2e_cli_session active "${common[@]}"
e2e_cli_session passive "${common[@]}" PassiveTelnet:i:1

# The login, then one line of commands whose answers are checked, and a
# line holding a 255 byte read back by the shell.
cat >"$E2E_TMP/steps" <<EOF
expect login: \$
send $ACCOUNT_USER\\r
expect [Pp]assword: ?\$
send $ACCOUNT_PASSWORD\\r
expect \\\$ \$
send echo "T=[\$TERM]"; stty size; echo "E=[\$VIREO_E2E]"; id -un; printf 'X\\\\377Y\\\\n'\\r
expect X\\xffY
send IFS= read -r v; printf %s "\$v" | od -An -tx1; exit\\r
send a\\xffb\\r
EOF

# run NAME PORT SESSION: one session through the driver; output and event
# log in NAME.out and NAME.err.
run() {
    e2e_drive "$1" "$E2E_TMP/steps" "logged in, ran the commands and the session ended" \
        -v -load "$3" -telnet -P "$2" 127.0.0.1
}
# Byte-wise matching: the output holds a 255 byte.
has() { LC_ALL=C grep -Eaq -- "$2" "$E2E_TMP/$1.out"; }
logged() { LC_ALL=C grep -Faq -- "$(printf "$2")" "$E2E_TMP/$1.err"; }

for mode in active passive; do
    run inetutils-$mode $INET_PORT $mode
    o=inetutils-$mode
    e2e_check "$o: \$TERM is the configured terminal type" has $o 'T=\[vt220\]'
    e2e_check "$o: stty size is the configured window size" has $o '^37 101'
    e2e_check "$o: the Environment variable arrived" has $o 'E=\[hello-env\]'
    e2e_check "$o: the shell runs as the test account" has $o "^$ACCOUNT_USER"
    e2e_check "$o: a 255 byte from the server arrives once" has $o $'X\xffY'
    e2e_check "$o: a typed 255 byte reaches the shell once" has $o '61 ff 62 *'$'\r'
    e2e_check "$o: terminal type sent in capitals" logged $o 'client:\tSB TTYPE IS VT220'
    e2e_check "$o: window size sent" logged $o 'client:\tSB NAWS 101,37'
    e2e_check "$o: environment sent" logged $o 'client:\tSB NEW_ENVIRON IS <stuff>'
    e2e_check "$o: the server's LINEMODE request refused" logged $o 'client:\tWONT LINEMODE'
    e2e_check "$o: the server echoes" logged $o 'server:\tWILL ECHO'
done
# Active mode asks first; passive mode waits for the server.
first_is() { grep -m1 -E '^(client|server):' "$E2E_TMP/$1.err" | grep -q "^$2"; }
e2e_check "active: the client spoke first" first_is inetutils-active $'client:\tWILL NAWS'
e2e_check "passive: the server spoke first" first_is inetutils-passive 'server:' 

run busybox $BUSY_PORT active
e2e_check "busybox: stty size is the configured window size" has busybox '^37 101'
e2e_check "busybox: the shell runs as the test account" has busybox "^$ACCOUNT_USER"
e2e_check "busybox: a 255 byte from the server arrives once" has busybox $'X\xffY'
e2e_check "busybox: a typed 255 byte reaches the shell once" has busybox '61 ff 62 *'$'\r'
e2e_check "busybox: the server's DO ECHO refused" logged busybox 'client:\tWONT ECHO'

e2e_finish
