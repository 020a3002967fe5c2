// Hex helpers shared by the crypto tests, and the cipher known-answer checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : s) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;  // spaces and line breaks in the tables
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string tohex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string tohex(const std::vector<uint8_t>& v) { return tohex(v.data(), v.size()); }

inline std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

#include "crypto/cipher.h"

// Runs one freshly keyed context of alg over data; returns the hex result,
// or "error: ..." if any step refused.
inline std::string run_cipher(const CipherAlg& alg, const std::string& key_hex, const std::string& iv_hex,
                              const std::string& data_hex, bool encrypt)
{
    auto ctx = alg.new_context();
    std::vector<uint8_t> key = unhex(key_hex), iv = unhex(iv_hex), data = unhex(data_hex);
    if (const char* e = alg.set_key(ctx.get(), key.data(), key.size()))
        return std::string("error: ") + e;
    if (const char* e = alg.set_iv(ctx.get(), iv.data(), iv.size()))
        return std::string("error: ") + e;
    const char* e = encrypt ? alg.encrypt(ctx.get(), data.data(), data.size())
                            : alg.decrypt(ctx.get(), data.data(), data.size());
    if (e)
        return std::string("error: ") + e;
    return tohex(data);
}

struct CipherVector {
    const CipherAlg* alg;
    std::string key, iv, plain, cipher;
};

// Encrypts plain to cipher and decrypts cipher back to plain, in one call
// and again split into two calls at a block boundary (the chaining value
// carries over between calls).
inline void check_cipher_vector(const CipherVector& v)
{
    SCOPED_TRACE(std::string(v.alg->name) + " key " + v.key);
    EXPECT_EQ(v.cipher, run_cipher(*v.alg, v.key, v.iv, v.plain, true));
    EXPECT_EQ(v.plain, run_cipher(*v.alg, v.key, v.iv, v.cipher, false));

    std::vector<uint8_t> key = unhex(v.key), iv = unhex(v.iv), data = unhex(v.plain);
    size_t split = (data.size() / v.alg->block_size / 2) * v.alg->block_size;
    if (split == 0)
        return;
    for (int pass = 0; pass < 2; ++pass) {
        bool enc = pass == 0;
        std::vector<uint8_t> buf = enc ? unhex(v.plain) : unhex(v.cipher);
        auto ctx = v.alg->new_context();
        ASSERT_EQ(nullptr, v.alg->set_key(ctx.get(), key.data(), key.size()));
        ASSERT_EQ(nullptr, v.alg->set_iv(ctx.get(), iv.data(), iv.size()));
        auto op = enc ? v.alg->encrypt : v.alg->decrypt;
        ASSERT_EQ(nullptr, op(ctx.get(), buf.data(), split));
        ASSERT_EQ(nullptr, op(ctx.get(), buf.data() + split, buf.size() - split));
        EXPECT_EQ(enc ? v.cipher : v.plain, tohex(buf)) << (enc ? "encrypt" : "decrypt") << " in two calls";
    }
}
