#!/usr/bin/env bash
# The source folders are layered: layering_check.py passes on the tree and
# fails on small made-up trees with an include cycle between two folders
# and with an include that the library's DEPS do not cover.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init
check=$E2E_ROOT/tests/e2e/layering_check.py

python3 "$check" "$E2E_ROOT" >"$E2E_TMP/tree.log" 2>&1
rc=$?
e2e_check "the tree is layered (status $rc)" [ $rc -eq 0 ]
[ $rc -eq 0 ] || sed 's/^/  /' "$E2E_TMP/tree.log" >&2

# tree NAME: a folder with low/ and high/, high depending on low.
tree() {
    local t=$E2E_TMP/$1
    mkdir -p "$t/low" "$t/high"
    cat >"$t/CMakeLists.txt" <<'EOF'
vireo_subsystem(low)
vireo_subsystem(high DEPS vireo_low)
EOF
    printf '#pragma once\n' >"$t/low/low.h"
    printf '#include "high/high.h"\n#include "low/low.h"\n' >"$t/high/high.cpp"
    printf '#pragma once\n' >"$t/high/high.h"
    echo "$t"
}

t=$(tree good)
python3 "$check" "$t" >"$E2E_TMP/good.log" 2>&1
e2e_check "made-up tree, layered: passes" [ $? -eq 0 ]

t=$(tree cycle)
printf '#include "high/high.h"\n' >"$t/low/low.cpp"
python3 "$check" "$t" >"$E2E_TMP/cycle.log" 2>&1
e2e_check "made-up tree, include cycle: fails" [ $? -ne 0 ]
e2e_check "made-up tree, include cycle: named" grep -q "include cycle between folders: high -> low -> high" "$E2E_TMP/cycle.log"
e2e_check "made-up tree, include cycle: the include shown" grep -q "low/low.cpp -> high/high.h" "$E2E_TMP/cycle.log"

t=$(tree undeclared)
sed -i 's/ DEPS vireo_low//' "$t/CMakeLists.txt"
python3 "$check" "$t" >"$E2E_TMP/undeclared.log" 2>&1
e2e_check "made-up tree, dependency not declared: fails" [ $? -ne 0 ]
e2e_check "made-up tree, dependency not declared: named" grep -q "high includes low but does not depend on it" "$E2E_TMP/undeclared.log"
e2e_finish
