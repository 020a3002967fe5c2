// HMAC over MD5, SHA-1, SHA-256 and SHA-512. A context holds the inner and outer
// hash states, each having absorbed one padded key block, so a MAC costs
// two state copies and no key hashing. Computing never changes the
// context: one context serves any number of messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"
#include "utils/secret.h"

template <class State, void (*Init)(State&), void (*Update)(State&, const void*, size_t),
          void (*Final)(State&, uint8_t*), void (*Oneshot)(const void*, size_t, uint8_t*), size_t Len,
          size_t Block = 64>
struct HmacContext {
    static constexpr size_t length = Len;
    static constexpr size_t block = Block;

    State inner;
    State outer;

    HmacContext() { secure_wipe_object(*this); }
    HmacContext(const HmacContext&) = default;
    HmacContext& operator=(const HmacContext&) = default;
    ~HmacContext() { secure_wipe_object(*this); }

    // Keys longer than a block are first hashed, as HMAC is defined; a
    // shorter key is zero-padded to the block.
    void load_key(const void* key, size_t len)
    {
        uint8_t digest[Len];
        if (len > block) {
            Oneshot(key, len, digest);
            key = digest;
            len = Len;
        }
        const uint8_t* k = static_cast<const uint8_t*>(key);
        uint8_t pad[block];
        for (size_t i = 0; i < block; ++i)
            pad[i] = uint8_t((i < len ? k[i] : 0) ^ 0x36);
        Init(inner);
        Update(inner, pad, block);
        for (size_t i = 0; i < block; ++i)
            pad[i] = uint8_t((i < len ? k[i] : 0) ^ 0x5c);
        Init(outer);
        Update(outer, pad, block);
        secure_wipe(pad, sizeof pad);
        secure_wipe(digest, sizeof digest);
    }

    // MAC of prefix (may be empty) followed by data.
    void compute(const void* prefix, size_t prefix_len, const void* data, size_t len, uint8_t out[Len]) const
    {
        State s = inner;
        if (prefix_len)
            Update(s, prefix, prefix_len);
        Update(s, data, len);
        uint8_t mid[Len];
        Final(s, mid);
        s = outer;
        Update(s, mid, Len);
        Final(s, out);
        secure_wipe(mid, sizeof mid);
    }
};

using HmacMd5Context = HmacContext<Md5State, md5_init, md5_update, md5_final, md5_oneshot, MD5_LENGTH>;
using HmacSha1Context = HmacContext<Sha1State, sha1_init, sha1_update, sha1_final, sha1_oneshot, SHA1_LENGTH>;
using HmacSha256Context =
    HmacContext<Sha256State, sha256_init, sha256_update, sha256_final, sha256_oneshot, SHA256_LENGTH>;
using HmacSha512Context =
    HmacContext<Sha512State, sha512_init, sha512_update, sha512_final, sha512_oneshot, SHA512_LENGTH, 128>;

// HMAC-MD5 of one buffer with no sequence number (SOCKS 5 CHAP).
void hmac_md5_load_key(HmacMd5Context& ctx, const void* key, size_t len);
void hmac_md5_compute(const HmacMd5Context& ctx, const void* data, size_t len, uint8_t out[MD5_LENGTH]);

// HMAC of one buffer with a key of any length (the key-file MAC).
void hmac_sha1_oneshot(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[SHA1_LENGTH]);
void hmac_sha256_oneshot(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[SHA256_LENGTH]);
