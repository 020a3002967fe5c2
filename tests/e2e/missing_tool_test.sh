#!/usr/bin/env bash
# A check that needs a missing host tool is skipped, but fails when CI is
# set: for the unit tests' cross-checks (run here with a PATH that has no
# python3 or openssl) and for the end-to-end tests' e2e_have.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

crypto=$E2E_HOST_BUILD/test_crypto
if [ ! -x "$crypto" ]; then
    echo "FAIL: $crypto is not built" >&2
    exit 1
fi
mkdir -p "$E2E_TMP/empty"
cross_check() {
    env -u CI "$@" PATH="$E2E_TMP/empty" "$crypto" --gtest_filter='*CrossCheck.*' >"$E2E_TMP/crypto.log" 2>&1
}

cross_check
rc=$?
e2e_check "cross-checks without their tools, CI unset: pass (status $rc)" [ $rc -eq 0 ]
e2e_check "cross-checks without their tools, CI unset: skipped" grep -q "SKIPPED" "$E2E_TMP/crypto.log"

cross_check CI=true
rc=$?
e2e_check "cross-checks without their tools, CI set: fail (status $rc)" [ $rc -ne 0 ]
e2e_check "cross-checks without their tools, CI set: say why" grep -q "missing tool (CI is set)" "$E2E_TMP/crypto.log"

# e2e_have in a subshell, so its failure count stays there.
have() { (unset CI; [ -n "$1" ] && export CI=$1; e2e_have "$2"; echo "$? $E2E_FAILURES") 2>/dev/null; }
e2e_check "e2e_have finds a tool that is there" [ "$(have "" sh)" = "0 0" ]
e2e_check "e2e_have under CI finds a tool that is there" [ "$(have true sh)" = "0 0" ]
e2e_check "e2e_have skips a missing tool" [ "$(have "" vireo-no-such-tool)" = "1 0" ]
e2e_check "e2e_have under CI counts a missing tool as a failure" [ "$(have true vireo-no-such-tool)" = "1 1" ]
e2e_finish
