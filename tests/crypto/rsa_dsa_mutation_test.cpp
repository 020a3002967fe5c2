// Every parser that takes key or signature bytes from outside, fed with
// systematically damaged copies of valid input: truncated at each length,
// single bytes changed, and length fields made huge. Nothing may crash or
// read out of bounds (the host build runs this under AddressSanitizer),
// and damaged signatures must never verify.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/bignum_blob.h"
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "tests/crypto/rsa_dsa_kat_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

BigInt hex(const char* s) { return *bigint_from_hex(s); }
const uint8_t* msg() { return reinterpret_cast<const uint8_t*>(kKatMessage); }
const size_t kMsgLen = sizeof kKatMessage - 1;

// Truncations at every length, every byte flipped in turn, and 32-bit
// words overwritten with huge values.
std::vector<Bytes> damaged(const Bytes& good)
{
    std::vector<Bytes> out;
    for (size_t n = 0; n < good.size(); ++n)
        out.emplace_back(good.begin(), good.begin() + long(n));
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= uint8_t(0x80 >> (i % 8));
        out.push_back(b);
    }
    for (size_t i = 0; i + 4 <= good.size(); i += 3) {
        for (uint32_t v : {0xFFFFFFFFu, 0x80000000u, uint32_t(good.size())}) {
            Bytes b = good;
            b[i] = uint8_t(v >> 24), b[i + 1] = uint8_t(v >> 16), b[i + 2] = uint8_t(v >> 8), b[i + 3] = uint8_t(v);
            out.push_back(b);
        }
    }
    return out;
}

TEST(KeyParsers, DamagedRsaInputIsRejectedSafely)
{
    Bytes pub;
    blob_put_string(pub, "ssh-rsa");
    blob_put_mpint(pub, hex(kRsaE));
    blob_put_mpint(pub, hex(kRsaN));
    Bytes priv;
    for (const char* v : {kRsaD, kRsaP, kRsaQ, kRsaIqmp})
        blob_put_mpint(priv, hex(v));
    auto key = rsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
    ASSERT_TRUE(key);
    Bytes sig = rsa_sign(*key, RsaSignatureHash::Sha256, msg(), kMsgLen);
    ASSERT_TRUE(rsa_verify(*key, RsaSignatureHash::Sha256, sig.data(), sig.size(), msg(), kMsgLen));

    for (const Bytes& b : damaged(sig))
        EXPECT_FALSE(rsa_verify(*key, RsaSignatureHash::Sha256, b.data(), b.size(), msg(), kMsgLen));
    for (const Bytes& b : damaged(pub)) {
        auto k = rsa_new_from_public_blob(b.data(), b.size());
        if (k) {  // a change inside n or e can still leave a valid public key
            EXPECT_FALSE(rsa_verify(*k, RsaSignatureHash::Sha256, sig.data(), sig.size(), msg(), kMsgLen));
        }
        rsa_public_bits(b.data(), b.size());
    }
    for (const Bytes& b : damaged(priv))
        EXPECT_FALSE(rsa_new_from_blobs(pub.data(), pub.size(), b.data(), b.size()));

    Bytes openssh(rsa_openssh_private_blob(*key, nullptr, 0));
    rsa_openssh_private_blob(*key, openssh.data(), openssh.size());
    for (const Bytes& b : damaged(openssh)) {
        const uint8_t* cur = b.data();
        size_t left = b.size();
        auto k = rsa_new_from_openssh(&cur, &left);
        EXPECT_LE(left, b.size());
        if (k) {
            EXPECT_TRUE(rsa_check_private(*k));
        }
    }

    Bytes ssh1 = rsa_ssh1_key_blob(*key);
    for (const Bytes& b : damaged(ssh1)) {
        RsaKey k;
        const uint8_t* mod = nullptr;
        int n = rsa_read_ssh1_public(b.data(), b.size(), &k, &mod, 0);
        EXPECT_LE(n, int(b.size()));
        if (n > 0) {
            EXPECT_GE(mod, b.data());
            EXPECT_LE(mod + k.bytes, b.data() + b.size());
        }
        BigInt v;
        EXPECT_LE(bigint_ssh1_read(b.data(), b.size(), &v), int(b.size()));
        EXPECT_LE(bigint_mpint_read(b.data(), b.size(), &v), int(b.size()));
    }
}

TEST(KeyParsers, DamagedDsaInputIsRejectedSafely)
{
    Bytes pub;
    blob_put_string(pub, "ssh-dss");
    for (const char* v : {kDsaP, kDsaQ, kDsaG, kDsaY})
        blob_put_mpint(pub, hex(v));
    Bytes priv;
    blob_put_mpint(priv, hex(kDsaX));
    auto key = dsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
    ASSERT_TRUE(key);
    Bytes sig = dsa_sign(*key, msg(), kMsgLen);

    for (const Bytes& b : damaged(sig)) {
        // Cutting the trailing string short or dropping only the header can
        // leave 40 intact signature bytes in an accepted layout.
        bool same_rs = b.size() >= 40 && std::equal(sig.end() - 40, sig.end(), b.end() - 40);
        if (!same_rs) {
            EXPECT_FALSE(dsa_verify(*key, b.data(), b.size(), msg(), kMsgLen));
        } else {
            dsa_verify(*key, b.data(), b.size(), msg(), kMsgLen);
        }
    }
    size_t parsed = 0;
    for (const Bytes& b : damaged(pub)) {
        auto k = dsa_new_from_public_blob(b.data(), b.size());
        // A change inside p, g or y can leave a well-formed key, but never
        // one the signature fits (checked on a sample: each costs two
        // exponentiations).
        if (k && parsed++ % 5 == 0) {
            EXPECT_FALSE(dsa_verify(*k, sig.data(), sig.size(), msg(), kMsgLen));
        }
        dsa_public_bits(b.data(), b.size());
    }
    for (const Bytes& b : damaged(priv))
        EXPECT_FALSE(dsa_new_from_blobs(pub.data(), pub.size(), b.data(), b.size()));
}

}  // namespace
