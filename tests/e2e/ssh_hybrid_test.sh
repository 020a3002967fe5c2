#!/usr/bin/env bash
# The mlkem768x25519-sha256 key exchange against a scripted server. This
# distribution's sshd has no ML-KEM method, so the peer is a small SSH-2
# server (scripts/peers/kex_hybrid_server.py) that runs the exchange with
# an independent ML-KEM implementation under node and python3's X25519,
# then proves both sides derived the same keys by one encrypted packet
# each way. It also sends a reply one byte short and one with an all-zero
# X25519 value, which the client must refuse.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

if ! e2e_have node; then
    e2e_finish
    exit $?
fi
NODE_DIR=$E2E_ROOT/tools/npm
if [ ! -f "$NODE_DIR/node_modules/@noble/post-quantum/package.json" ]; then
    if [ -n "${CI:-}" ]; then
        echo "FAIL: tools/npm is not installed (run scripts/install.sh)" >&2
        exit 1
    fi
    echo "skip: tools/npm is not installed (run scripts/install.sh)" >&2
    e2e_finish
    exit $?
fi

T=$E2E_TMP
PORT=$(e2e_free_port)
REPORT=$T/report
e2e_start hybrid python3 "$E2E_PEERS/kex_hybrid_server.py" "$PORT" "$NODE_DIR" "$REPORT" good short zero
e2e_wait_port "$PORT" 10 || { cat "$T/hybrid.log" >&2; exit 1; }

# run_client NAME: one connection, output in $T/NAME.out.
run_client() {
    python3 "$(dirname "$0")/ssh_driver.py" 20 "$T/$1.out" "$E2E_CLI" -ssh -l user -pw secret -P "$PORT" -v \
        127.0.0.1
    tr -d '\r' <"$T/$1.out" >"$T/$1.txt"
}

run_client good
e2e_check "ML-KEM hybrid: method chosen" grep -q "Doing ML-KEM-768 / Curve25519 hybrid key exchange" "$T/good.txt"
e2e_check "ML-KEM hybrid: server decrypted our first packet and the one after its reply" grep -q "^ok good$" "$REPORT"
e2e_check "ML-KEM hybrid: we decrypted the server's packets" grep -q "hybrid key exchange agreed" "$T/good.txt"

run_client short
e2e_check "ML-KEM hybrid: short reply refused" grep -q "key exchange reply has the wrong length" "$T/short.txt"
run_client zero
e2e_check "ML-KEM hybrid: all-zero X25519 value refused" grep -q "all-zero shared secret" "$T/zero.txt"
e2e_check "ML-KEM hybrid: no error in the scripted server" eval '! grep -q "^error" "$REPORT"'
if grep -q "^error" "$REPORT" || ! grep -q "^ok good$" "$REPORT"; then
    sed 's/^/  server: /' "$REPORT" "$T/hybrid.log" >&2
    sed 's/^/  client: /' "$T/good.txt" >&2
fi
e2e_finish
