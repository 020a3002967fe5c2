#!/usr/bin/env bash
# Prints our modular-exponentiation rates next to the system openssl's
# RSA-2048 and finite-field DH figures, for comparison only. Builds the
# benchmark in a non-sanitised release tree first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/cryptopk-bench"
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$dir" bench_bignum_speed >/dev/null
echo "== ours (BM_ModPow2048Full: one full-exponent 2048-bit exponentiation;"
echo "   BM_Rsa2048Sign/Verify compare with openssl's rsa2048 sign/verify columns;"
echo "   BM_DhGroup14Exchange is both exponentiations of one client exchange)"
"$dir/bench_bignum_speed" --benchmark_min_time=0.5
if command -v openssl >/dev/null; then
    echo "== openssl speed rsa2048 (sign uses CRT: two 1024-bit exponentiations)"
    openssl speed -seconds 2 rsa2048 2>/dev/null | tail -2
    echo "== openssl speed ffdh2048 (shared-secret derivations)"
    openssl speed -seconds 2 ffdh2048 2>/dev/null | tail -2 || true
fi
