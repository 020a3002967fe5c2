#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer: scripts/fuzz.sh TARGET [SECONDS]
# (default 60). The fuzz build (clang, build/fuzz) is configured on first
# use. New inputs collect in build/fuzz/corpus/TARGET, beside the seeds of
# fuzz/corpus/TARGET; a crash is written to build/fuzz/crashes/TARGET/.
# Copy a crash into fuzz/corpus/TARGET once it is mended: ./test.sh replays
# that folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ ! -f "$root/fuzz/$1.cpp" ]; then
    echo "usage: scripts/fuzz.sh TARGET [SECONDS]; targets:" \
        $(cd "$root/fuzz" && ls *.cpp | grep -v replay_main | sed 's/\.cpp$//') >&2
    exit 2
fi
target=$1
seconds=${2:-60}
dir="$root/build/fuzz"
if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVIREO_FUZZ=ON >/dev/null
fi
ninja -C "$dir" "fuzz_$target" | { grep -v -E '^\[[0-9]+/[0-9]+\] ' || true; }
mkdir -p "$dir/corpus/$target" "$dir/crashes/$target"
exec "$dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$target/" "$dir/corpus/$target" "$root/fuzz/corpus/$target"
