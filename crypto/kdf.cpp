// PBKDF2, bcrypt_pbkdf and the PEM MD5 derivation.
#include "crypto/kdf.h"

#include <algorithm>
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "utils/secret.h"

namespace {

// Each output block is the XOR of a chain: the first link is the HMAC of the salt and block
// number, and each later link is the HMAC of the link before it. The password is loaded into the
// context once, so the loops only copy its states.
template <class Ctx>
void pbkdf2_with(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len, uint32_t iterations,
                 uint8_t* out, size_t out_len)
{
    constexpr size_t L = Ctx::length;
    Ctx ctx;
    ctx.load_key(pass, pass_len);
    uint8_t u[L], t[L], index[4];
    // PBKDF2 numbers its blocks from 1. With SHA-1 (L = 20) and out_len 48, the three blocks give
    // 20, 20 and 8 bytes, and the rest of the last is dropped.
    for (uint32_t block = 1; out_len; ++block) {
        store_be32(index, block);
        ctx.compute(salt, salt_len, index, 4, u);
        std::memcpy(t, u, L);
        // The first link is already in t, so counting starts at 1; an iteration count of 0 gives
        // the same result as 1.
        for (uint32_t i = 1; i < iterations; ++i) {
            // u may be both input and output because compute absorbs its data before it writes
            // out.
            ctx.compute(nullptr, 0, u, L, u);
            for (size_t j = 0; j < L; ++j)
                t[j] ^= u[j];
        }
        size_t n = std::min(out_len, L);
        std::memcpy(out, t, n);
        out += n;
        out_len -= n;
    }
    secure_wipe(u, sizeof u);
    secure_wipe(t, sizeof t);
}

}  // namespace

void pbkdf2_hmac(Pbkdf2Hash hash, const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
                 uint32_t iterations, uint8_t* out, size_t out_len)
{
    if (hash == Pbkdf2Hash::Sha1)
        pbkdf2_with<HmacSha1Context>(pass, pass_len, salt, salt_len, iterations, out, out_len);
    else
        pbkdf2_with<HmacSha256Context>(pass, pass_len, salt, salt_len, iterations, out, out_len);
}

// Each 32-byte bcrypt output is spread across the key with a stride, so
// every output byte depends on every round.
void bcrypt_pbkdf(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len, uint32_t rounds,
                  uint8_t* out, size_t out_len)
{
    constexpr size_t H = 32;
    if (!out_len)
        return;
    // The stride is the number of 32-byte blocks needed and amount is the share taken from each.
    // For out_len 48 they are 2 and 24: block 1 fills offsets 0, 2 ... 46 and block 2 fills 1, 3
    // ... 47.
    size_t stride = (out_len + H - 1) / H;
    size_t amount = (out_len + stride - 1) / stride;
    uint8_t sha2pass[SHA512_LENGTH], sha2salt[SHA512_LENGTH], tmp[H], acc[H], count_be[4];
    sha512_oneshot(pass, pass_len, sha2pass);
    size_t left = out_len;
    for (uint32_t count = 1; left; ++count) {
        store_be32(count_be, count);
        Sha512State s;
        sha512_init(s);
        sha512_update(s, salt, salt_len);
        sha512_update(s, count_be, 4);
        sha512_final(s, sha2salt);
        bcrypt_hash(sha2pass, sha2salt, tmp);
        std::memcpy(acc, tmp, H);
        for (uint32_t r = 1; r < rounds; ++r) {
            // Later rounds take the digest of the previous output as their salt; the password
            // digest stays the same.
            sha512_oneshot(tmp, H, sha2salt);
            bcrypt_hash(sha2pass, sha2salt, tmp);
            for (size_t j = 0; j < H; ++j)
                acc[j] ^= tmp[j];
        }
        size_t n = std::min(amount, left), i = 0;
        for (; i < n; ++i) {
            size_t dest = i * stride + (count - 1);
            if (dest >= out_len)
                break;
            out[dest] = acc[i];
        }
        // Subtract i, not n, since the break can end a block early. For out_len 97 the stride is 4
        // and amount 25; block 2 stops after 24 bytes, as its next offset would be 97.
        left -= i;
    }
    secure_wipe(sha2pass, sizeof sha2pass);
    secure_wipe(sha2salt, sizeof sha2salt);
    secure_wipe(tmp, sizeof tmp);
    secure_wipe(acc, sizeof acc);
}

void pem_md5_derive(const void* pass, size_t pass_len, const uint8_t salt[8], uint8_t* out, size_t out_len)
{
    uint8_t d[MD5_LENGTH];
    for (bool first = true; out_len; first = false) {
        Md5State s;
        md5_init(s);
        // The first digest has no predecessor, and d is still uninitialised then. A 32-byte key
        // takes two digests, the second chained to the first.
        if (!first)
            md5_update(s, d, sizeof d);
        md5_update(s, pass, pass_len);
        md5_update(s, salt, 8);
        md5_final(s, d);
        size_t n = std::min(out_len, sizeof d);
        std::memcpy(out, d, n);
        out += n;
        out_len -= n;
    }
    secure_wipe(d, sizeof d);
}
