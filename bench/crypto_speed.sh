#!/usr/bin/env bash
# Prints the throughput of our ciphers, MACs and hashes beside the system
# openssl's (`openssl speed -evp`, 16 KiB blocks) and the ratio ours/openssl,
# twice: with the hardware paths, and with them off on both sides (ours by
# VIREO_CRYPTO_PORTABLE, openssl's by OPENSSL_ia32cap masking AES-NI,
# PCLMULQDQ, SSSE3, AVX, AVX2, AVX-512 and the SHA extensions). The first
# table keeps openssl to the features we have paths for: AVX-512 and the
# vector AES and carry-less multiply are masked there too.
# Builds the benchmark in a non-sanitised release tree first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build/cryptosym-bench"
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DVIREO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$dir" bench_crypto_speed >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$dir/bench_crypto_speed" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null >"$tmp/hw.csv"
VIREO_CRYPTO_PORTABLE=1 "$dir/bench_crypto_speed" --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null \
    >"$tmp/portable.csv"
# CPUID.1 ECX bits 25, 1, 9, 28 (high half of the first word); CPUID.7 EBX
# bits 29 and 5 (second word's low half). AVX-512 is CPUID.7 EBX bits 16,
# 17, 21, 26-28, 30 and 31; VAES and VPCLMULQDQ CPUID.7 ECX bits 9 and 10
# (second word's high half).
same_features="~0x0:~0x00000600dc230000"
masked="~0x1200020200000000:~0x00000600fc230020"

# Our benchmark name -> openssl speed arguments (same algorithm and mode).
pairs=(
    "cipher/aes128-ctr/encrypt|-evp aes-128-ctr"
    "cipher/aes192-ctr/encrypt|-evp aes-192-ctr"
    "cipher/aes256-ctr/encrypt|-evp aes-256-ctr"
    "cipher/aes128-cbc/encrypt|-evp aes-128-cbc"
    "cipher/aes128-cbc/decrypt|-evp aes-128-cbc -decrypt"
    "cipher/aes256-cbc/encrypt|-evp aes-256-cbc"
    "cipher/aes256-cbc/decrypt|-evp aes-256-cbc -decrypt"
    "cipher/3des-cbc/encrypt|-evp des-ede3-cbc"
    "cipher/3des-cbc/decrypt|-evp des-ede3-cbc -decrypt"
    "cipher/des-cbc/encrypt|-provider legacy -provider default -evp des-cbc"
    "cipher/blowfish-cbc/encrypt|-provider legacy -provider default -evp bf-cbc"
    "cipher/blowfish-cbc/decrypt|-provider legacy -provider default -evp bf-cbc -decrypt"
    "cipher/arcfour128/encrypt|-provider legacy -provider default -evp rc4"
    "mac/hmac-sha1|-hmac sha1"
    "mac/hmac-md5|-hmac md5"
    "mac/hmac-sha2-256|-hmac sha256"
    "mac/hmac-sha2-512|-hmac sha512"
    "aead/chacha20-poly1305@openssh.com|-evp chacha20-poly1305"
    "aead/aes128-gcm@openssh.com|-evp aes-128-gcm"
    "aead/aes256-gcm@openssh.com|-evp aes-256-gcm"
    "primitive/chacha20|-evp chacha20"
    "hash/MD5|-evp md5"
    "hash/SHA-1|-evp sha1"
    "hash/SHA-256|-evp sha256"
    "hash/SHA-512|-evp sha512"
)

ours_mbs() {
    # csv: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
    awk -F, -v n="\"$1\"" '$1 == n { printf "%.1f", $6 / 1e6 }' "$tmp/$csv"
}

table() {
    local csv=$1 cap=$2
    printf "%-28s %12s %12s %8s\n" "algorithm" "ours MB/s" "openssl MB/s" "ratio"
    for p in "${pairs[@]}"; do
        name=${p%%|*}
        args=${p#*|}
        ours=$(ours_mbs "$name")
        # shellcheck disable=SC2086
        theirs=$(env ${cap:+OPENSSL_ia32cap=$cap} openssl speed $args -bytes 16384 -seconds 1 -mr 2>/dev/null |
            awk -F: '/^\+F:/ { printf "%.1f", $4 / 1e6 }')
        ratio="-"
        if [ -n "$ours" ] && [ -n "$theirs" ]; then
            ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
        fi
        printf "%-28s %12s %12s %8s\n" "$name" "${ours:--}" "${theirs:--}" "$ratio"
    done
}

echo "With the hardware paths this processor has (openssl: OPENSSL_ia32cap=$same_features):"
table hw.csv "$same_features"
echo
echo "Portable code on both sides (OPENSSL_ia32cap=$masked):"
table portable.csv "$masked"
echo
echo "SSH-specific modes without an openssl counterpart (ours only):"
csv=hw.csv
for name in cipher/3des-ctr/encrypt cipher/blowfish-ctr/encrypt cipher/arcfour256/encrypt mac/hmac-sha1-96; do
    printf "%-28s %12s\n" "$name" "$(ours_mbs "$name")"
done
