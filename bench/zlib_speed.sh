#!/usr/bin/env bash
# Our deflate and inflate against Python's zlib module on the same text,
# in 32 KiB packets with a flush point after each (as SSH sends them):
# MB/s of plain text and the compressed size, and the ratios ours/theirs.
# Python's deflate runs at level 6 (what SSH peers use). Our inflate is
# also timed on Python's stream, which uses dynamic blocks.
#
#   bench/zlib_speed.sh [MEGABYTES]      (default 64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/zlib-bench"
MB=${1:-64}
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$dir" bench_zlib_speed >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$root/bench/make_text.py" "$tmp/text" "$MB"
python3 - "$tmp/text" "$tmp/theirs" >"$tmp/py.txt" <<'PYEOF'
import sys, time, zlib
plain = open(sys.argv[1], "rb").read()
P = 32768
c = zlib.compressobj(6)
t = time.perf_counter()
chunks = [c.compress(plain[i:i + P]) + c.flush(zlib.Z_SYNC_FLUSH) for i in range(0, len(plain), P)]
s = time.perf_counter() - t
size = sum(map(len, chunks))
print("python-deflate %.1f %.3f" % (len(plain) / 1e6 / s, size / len(plain)))
d = zlib.decompressobj()
t = time.perf_counter()
out = [d.decompress(x) for x in chunks]
s = time.perf_counter() - t
assert b"".join(out) == plain
print("python-inflate %.1f %.3f" % (len(plain) / 1e6 / s, size / len(plain)))
with open(sys.argv[2], "wb") as f:
    for x in chunks:
        f.write(len(x).to_bytes(4, "big") + x)
PYEOF
"$dir/bench_zlib_speed" "$tmp/text" "$tmp/theirs" >"$tmp/ours.txt"
val() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$tmp/py.txt" "$tmp/ours.txt"; }
echo "$MB MB of text in 32 KiB packets (MB/s of plain text; size = deflated / plain)"
printf '%-34s %10s %10s %8s\n' "" "Python" "ours" "ratio"
row() {
    printf '%-34s %10s %10s %8s\n' "$1" "$(val "$2" 2)" "$(val "$3" 2)" \
        "$(awk -v a="$(val "$3" 2)" -v b="$(val "$2" 2)" 'BEGIN { printf "%.2f", a / b }')"
}
row "deflate speed" python-deflate ours-deflate
printf '%-34s %10s %10s\n' "deflated size" "$(val python-deflate 3)" "$(val ours-deflate 3)"
row "inflate speed, each its own stream" python-inflate ours-inflate-own
row "inflate speed, Python's stream" python-inflate ours-inflate-theirs
echo "ratio = ours / Python (above 1: ours is faster)"
