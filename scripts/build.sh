#!/usr/bin/env bash
# Configures (once) and builds the named targets: host, win32 or both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
for which in "${@:-host win32}"; do
    for t in $which; do
        dir="$root/build/$t"
        if [ ! -f "$dir/build.ninja" ]; then
            extra=()
            [ "$t" = win32 ] && extra=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake")
            cmake -S "$root" -B "$dir" -G Ninja "${extra[@]}" >/dev/null
        fi
        # Progress lines are dropped. With pipefail the pipeline's status
        # is ninja's, since the filter itself never fails.
        if ! ninja -C "$dir" -j "$jobs" | { grep -v -E '^\[[0-9]+/[0-9]+\] ' || true; }; then
            echo "build of $t failed" >&2
            exit 1
        fi
    done
done
