#!/usr/bin/env bash
# vireo-cli -ssh when the server's stream is damaged on the way: a relay
# between client and sshd flips one byte or cuts the stream. The client
# must end the session with a clear message and a failure status, and
# never crash (the host build runs under the sanitizers, which would say
# so in the output).
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
DRIVER=$(dirname "$0")/ssh_driver.py
peers_account
peers_host_keys
peers_start_sshd sshd default || exit 1
SSHD=$PEERS_PORT

# run_client PORT COMMAND: sets OUT and RC.
run_client() {
    printf '%s\n' "$2" >"$T/command"
    python3 "$DRIVER" 30 "$T/out" "$E2E_CLI" -ssh -v -l "$PEERS_USER" -pw "$PEERS_PASSWORD" -P "$1" \
        -m "$T/command" 127.0.0.1
    RC=$?
    OUT=$(tr -d '\r' <"$T/out")
}
not_crashed() { ! grep -Eq "runtime error|AddressSanitizer|Segmentation" <<<"$OUT"; }
lacks() { ! grep -q -- "$1" <<<"$OUT"; }
# The handshake takes the first 3 KB or so of the server's stream; the
# faults below fall into the encrypted part after it.
bulk='head -c 30000 /dev/zero | tr "\\0" z; echo; echo done'

# Undamaged through the relay: the relay itself is transparent.
peers_start_relay relay_clean "$SSHD" || exit 1
run_client "$PEERS_PORT" "$bulk"
e2e_check "relay without faults: session completes (got $RC)" eval '[ "$RC" -eq 0 ] && grep -q "^done$" <<<"$OUT"'
[ "$RC" -eq 0 ] || sed "s/zzzz*/<z>/" "$T/out" | tail -5 >&2
e2e_stop relay_clean

# One flipped byte deep in the encrypted output.
peers_start_relay relay_flip "$SSHD" --flip 9000:0x01 || exit 1
run_client "$PEERS_PORT" "$bulk"
e2e_check "flipped byte in session data: MAC failure reported" \
    grep -Eq "Incorrect MAC received on packet|Incoming packet was garbled on decryption" <<<"$OUT"
e2e_check "flipped byte in session data: failure status (got $RC)" eval '[ "$RC" -ne 0 ] && [ "$RC" -ne 124 ]'
e2e_check "flipped byte in session data: no crash" not_crashed
e2e_check "flipped byte in session data: damaged output not completed" lacks "^done$"
e2e_stop relay_flip

# A flipped byte in the server's key-exchange offer (plain text).
peers_start_relay relay_kex "$SSHD" --flip 60:0x20 || exit 1
run_client "$PEERS_PORT" 'echo never'
e2e_check "flipped byte in the handshake: failure status (got $RC)" eval '[ "$RC" -ne 0 ] && [ "$RC" -ne 124 ]'
e2e_check "flipped byte in the handshake: no crash" not_crashed
e2e_stop relay_kex

# An IGNORE slipped in before the server's NEWKEYS (the stream is still
# clear there) shifts every later sequence number by one; with strict key
# exchange agreed the client refuses it at once, by name.
peers_start_relay relay_insert "$SSHD" --insert-ignore 21 || exit 1
run_client "$PEERS_PORT" 'echo never'
e2e_check "IGNORE inserted before NEWKEYS: strict key exchange was agreed" \
    grep -q "Server supports strict key exchange" <<<"$OUT"
e2e_check "IGNORE inserted before NEWKEYS: refused by strict key exchange" \
    grep -q "Strict key exchange: unexpected SSH2_MSG_IGNORE from server during the first key exchange" <<<"$OUT"
e2e_check "IGNORE inserted before NEWKEYS: failure status (got $RC)" eval '[ "$RC" -ne 0 ] && [ "$RC" -ne 124 ]'
e2e_check "IGNORE inserted before NEWKEYS: no crash" not_crashed
e2e_check "IGNORE inserted before NEWKEYS: no session" lacks "^never$"
e2e_stop relay_insert

# The stream cut in the middle of the output.
peers_start_relay relay_cut "$SSHD" --cut 9000 || exit 1
run_client "$PEERS_PORT" "$bulk"
e2e_check "cut stream: reported as an unexpected close" \
    grep -q "Server unexpectedly closed network connection" <<<"$OUT"
e2e_check "cut stream: failure status (got $RC)" eval '[ "$RC" -ne 0 ] && [ "$RC" -ne 124 ]'
e2e_check "cut stream: no crash" not_crashed
e2e_stop relay_cut

e2e_finish
