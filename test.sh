#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test:
# host tests, Windows tests under Wine in a private X display, then the
# end-to-end tests in tests/e2e.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install.sh
scripts/build.sh host win32

echo "== host tests"
ctest --test-dir build/host --output-on-failure -j "$jobs"

echo "== Windows tests under Wine"
source scripts/wine-env.sh
source scripts/xvfb.sh
vireo_wine_prefix
vireo_xvfb_start
cleanup() { wineserver -k 2>/dev/null || true; vireo_xvfb_stop; }
trap cleanup EXIT
ctest --test-dir build/win32 --output-on-failure -j "$jobs"

echo "== end-to-end tests"
export VIREO_ROOT="$root"
failed=0
for t in tests/e2e/*_test.sh; do
    [ -e "$t" ] || continue
    echo "-- $t"
    if ! timeout 900 bash "$t"; then
        echo "FAILED: $t"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "== all tests passed"
