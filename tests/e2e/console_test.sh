#!/usr/bin/env bash
# vireo-cli's own behaviour: usage, command-line errors, exit statuses,
# and a session running on a terminal (raw mode through a pty).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

"$E2E_CLI" >/dev/null 2>"$E2E_TMP/err"
e2e_check "no arguments: status 1 and the usage text" [ $? -eq 1 ]
e2e_check "usage names the form of the command" grep -q "^Usage: vireo-cli" "$E2E_TMP/err"
"$E2E_CLI" --help >"$E2E_TMP/out" 2>&1
e2e_check "--help: status 0" [ $? -eq 0 ]
e2e_check "--help prints the usage" grep -q -- "-raw" "$E2E_TMP/out"

"$E2E_CLI" -frobnicate host 2>"$E2E_TMP/err"
e2e_check "unknown option: status 1" [ $? -eq 1 ]
e2e_check "unknown option: message" grep -qF 'unknown option "-frobnicate"' "$E2E_TMP/err"
"$E2E_CLI" -P 2>"$E2E_TMP/err"
e2e_check "option without its argument: status 1" [ $? -eq 1 ]
e2e_check "option without its argument: message" grep -qF 'option "-P" requires an argument' "$E2E_TMP/err"

# Ports that would wrap or are not numbers are refused by name.
for bad in 108086 -1 abc 4294967297; do
    timeout 10 "$E2E_CLI" -raw -P "$bad" 127.0.0.1 </dev/null 2>"$E2E_TMP/err"
    e2e_check "-P $bad: status 1" [ $? -eq 1 ]
    e2e_check "-P $bad: message names the option" grep -qF -- "-P expects a port number from 1 to 65535" "$E2E_TMP/err"
done

# A saved session that does not exist is an error, in both forms.
"$E2E_CLI" -load no-such-session 2>"$E2E_TMP/err"
e2e_check "-load of a missing session: status 1" [ $? -eq 1 ]
e2e_check "-load of a missing session: message" grep -qF 'no saved session called "no-such-session"' "$E2E_TMP/err"
"$E2E_CLI" @no-such-session 2>"$E2E_TMP/err"
e2e_check "@ a missing session: status 1" [ $? -eq 1 ]
e2e_check "@ a missing session: message, no usage" \
    sh -c "grep -qF 'no saved session called' '$E2E_TMP/err' && ! grep -q '^Usage' '$E2E_TMP/err'"

PORT=$(e2e_free_port)
timeout 10 "$E2E_CLI" -raw -P "$PORT" 127.0.0.1 </dev/null 2>"$E2E_TMP/err"
e2e_check "refused connection: status 1" [ $? -eq 1 ]
e2e_check "refused connection: message" grep -qF "Network error: Connection refused" "$E2E_TMP/err"

# -v shows the event log.
timeout 10 "$E2E_CLI" -v -raw -P "$PORT" 127.0.0.1 </dev/null 2>"$E2E_TMP/err"
e2e_check "-v shows the lookup" grep -qF 'Looking up host "127.0.0.1"' "$E2E_TMP/err"
e2e_check "-v shows the attempt" grep -qF "Connecting to 127.0.0.1 port $PORT" "$E2E_TMP/err"
e2e_check "-v shows the failure" grep -qF "Failed to connect to 127.0.0.1: Network error: Connection refused" \
    "$E2E_TMP/err"

# Output that cannot be written ends with a failure status, not a clean exit.
FULL_PORT=$(e2e_free_port)
e2e_start full socat TCP-LISTEN:$FULL_PORT,bind=127.0.0.1,reuseaddr SYSTEM:"printf lost; sleep 0.2"
e2e_wait_port "$FULL_PORT" || exit 1
timeout 10 "$E2E_CLI" -raw -P "$FULL_PORT" 127.0.0.1 </dev/null >/dev/full 2>"$E2E_TMP/err"
e2e_check "unwritable standard output: status 1" [ $? -eq 1 ]
e2e_check "unwritable standard output: message" grep -qF "unable to write to standard output" "$E2E_TMP/err"

# End of input half-closes a raw connection: an echo server sees the end,
# answers and closes, and the session ends.
ECHO_PORT=$(e2e_free_port)
e2e_start echo socat TCP-LISTEN:$ECHO_PORT,bind=127.0.0.1,reuseaddr SYSTEM:"cat; printf done"
e2e_wait_port "$ECHO_PORT" || exit 1
printf 'ping' | timeout 10 "$E2E_CLI" -raw -P "$ECHO_PORT" 127.0.0.1 >"$E2E_TMP/out" 2>"$E2E_TMP/err"
e2e_check "raw end of input: the session ends with status 0" [ $? -eq 0 ]
e2e_check "raw end of input: echo, then the server's last word" [ "$(cat "$E2E_TMP/out")" = "pingdone" ]

# The reader of standard output goes away: the session ends, with an error.
FLOOD_PORT=$(e2e_free_port)
e2e_start flood socat TCP-LISTEN:$FLOOD_PORT,bind=127.0.0.1,reuseaddr SYSTEM:"yes"
e2e_wait_port "$FLOOD_PORT" || exit 1
timeout 10 "$E2E_CLI" -raw -P "$FLOOD_PORT" 127.0.0.1 </dev/null 2>"$E2E_TMP/err" | head -c 1000 >/dev/null
e2e_check "reader gone: status 1, not a timeout" [ "${PIPESTATUS[0]}" -eq 1 ]
e2e_check "reader gone: message" grep -qF "unable to write to standard output" "$E2E_TMP/err"

# On a terminal: the server's bytes come through and the session ends
# with the connection.
e2e_start server socat TCP-LISTEN:$PORT,bind=127.0.0.1,reuseaddr SYSTEM:"printf tty-ok; sleep 0.2"
e2e_wait_port "$PORT" || exit 1
if e2e_have script; then
    timeout 10 script -qec "$E2E_CLI -raw -P $PORT 127.0.0.1" /dev/null </dev/null >"$E2E_TMP/tty" 2>&1
    e2e_check "terminal session: status 0" [ $? -eq 0 ]
    e2e_check "terminal session: output" grep -q "tty-ok" "$E2E_TMP/tty"
fi
e2e_finish
