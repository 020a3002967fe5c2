// DSA on a fixed key: a reference signature, our deterministic signatures,
// the two signature layouts, blob parsing and private-key checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/bignum_blob.h"
#include "crypto/dsa.h"
#include "tests/crypto/rsa_dsa_kat_test.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The parse result is dereferenced untested, so this is only for constants known to be valid hex.
BigInt hex(const char* s) { return *bigint_from_hex(s); }

const uint8_t* msg() { return reinterpret_cast<const uint8_t*>(kKatMessage); }
// sizeof counts the terminating NUL of the string literal, which is not part of the signed
// message.
const size_t kMsgLen = sizeof kKatMessage - 1;

// Writes a length-prefixed type name and then p, q, g and y as mpints, in that order. The values
// go in unchecked and the name can be replaced, which lets the rejection tests build blobs that
// are wrong in one place only.
Bytes public_blob(const BigInt& p, const BigInt& q, const BigInt& g, const BigInt& y, const char* type = "ssh-dss")
{
    Bytes b;
    blob_put_string(b, type);
    for (const BigInt* v : {&p, &q, &g, &y})
        blob_put_mpint(b, *v);
    return b;
}

Bytes kat_public() { return public_blob(hex(kDsaP), hex(kDsaQ), hex(kDsaG), hex(kDsaY)); }

// Wraps the bare r and s bytes as two length-prefixed strings. With "ssh-dss" and 40 bytes of r
// and s the result is 4 + 7 + 4 + 40 = 55 bytes.
Bytes sig_blob(const Bytes& rs, const char* type = "ssh-dss")
{
    Bytes b;
    blob_put_string(b, type);
    blob_put_string(b, rs.data(), rs.size());
    return b;
}

// The private blob holds x alone; the optional hash after it is exercised in PrivateBlobChecks.
std::unique_ptr<DsaKey> kat_key()
{
    Bytes pub = kat_public();
    Bytes priv;
    blob_put_mpint(priv, hex(kDsaX));
    return dsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
}

TEST(Dsa, ReferenceSignatureVerifiesInBothLayouts)
{
    Bytes pub = kat_public();
    auto key = dsa_new_from_public_blob(pub.data(), pub.size());
    ASSERT_TRUE(key);
    Bytes rs = unhex(kDsaSig);
    Bytes wrapped = sig_blob(rs);
    EXPECT_TRUE(dsa_verify(*key, rs.data(), rs.size(), msg(), kMsgLen));
    EXPECT_TRUE(dsa_verify(*key, wrapped.data(), wrapped.size(), msg(), kMsgLen));
    // Dropping the last message byte changes the digest, so the same r and s must fail.
    EXPECT_FALSE(dsa_verify(*key, rs.data(), rs.size(), msg(), kMsgLen - 1));
    EXPECT_EQ(dsa_fingerprint(*key), kDsaFingerprint);
    // This compares text, so the constants have to be spelled exactly as the function prints them.
    EXPECT_EQ(dsa_cache_text(*key), std::string("0x") + kDsaP + ",0x" + kDsaQ + ",0x" + kDsaG + ",0x" + kDsaY);
    EXPECT_EQ(dsa_export_public_blob(*key), pub);
    EXPECT_EQ(dsa_public_bits(pub.data(), pub.size()), 1024);
    EXPECT_TRUE(dsa_sign(*key, msg(), kMsgLen).empty());  // public only
}

TEST(Dsa, OurSignaturesVerifyAndRepeat)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    Bytes a = dsa_sign(*key, msg(), kMsgLen);
    EXPECT_EQ(a.size(), 4 + 7 + 4 + 40u);
    EXPECT_EQ(dsa_sign(*key, msg(), kMsgLen), a);
    EXPECT_TRUE(dsa_verify(*key, a.data(), a.size(), msg(), kMsgLen));
    const uint8_t other[] = "another message";
    Bytes b = dsa_sign(*key, other, sizeof other - 1);
    // Each blob ends in 20 bytes of r and 20 of s, so these slices are the two r values. r depends
    // on the nonce and not directly on the message; an equal r would mean one nonce served two
    // messages, which is enough to compute x.
    EXPECT_NE(Bytes(a.end() - 40, a.end() - 20), Bytes(b.end() - 40, b.end() - 20));  // fresh r
    EXPECT_TRUE(dsa_verify(*key, b.data(), b.size(), other, sizeof other - 1));
}

TEST(Dsa, BadSignaturesAreRejected)
{
    auto key = kat_key();
    ASSERT_TRUE(key);
    Bytes rs = unhex(kDsaSig);
    // q has 160 bits, so its minimal form is 20 bytes and fills one half of the signature exactly.
    Bytes q = bigint_to_minimal_bytes(hex(kDsaQ));
    // Overwrites a copy of the good signature from offset at: 0 is the start of r, 20 the start of
    // s. The part must fit within the 40 bytes, as nothing is resized.
    auto with = [&](size_t at, const Bytes& part) {
        Bytes v = rs;
        std::copy(part.begin(), part.end(), v.begin() + long(at));
        return v;
    };
    Bytes flipped = rs;
    flipped[5] ^= 1;
    Bytes short_body(rs.begin(), rs.end() - 1);
    // r and s must lie in 1 to q - 1, so 0 and q are the nearest values outside. The other half
    // stays genuine in those rows, which leaves the altered half as the cause of refusal. The last
    // row announces seven characters but carries three.
    const std::vector<Bytes> bad = {
        sig_blob(with(20, Bytes(20, 0))),  // s = 0
        sig_blob(with(0, Bytes(20, 0))),   // r = 0
        sig_blob(with(20, q)),             // s = q
        sig_blob(with(0, q)),              // r = q
        sig_blob(flipped),
        sig_blob(short_body),
        sig_blob(rs, "ssh-rsa"),
        sig_blob(rs, "ssh-dssx"),
        Bytes(rs.begin(), rs.end() - 1),  // 39 bare bytes
        Bytes(),
        Bytes{0, 0, 0, 7, 's', 's', 'h'},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(dsa_verify(*key, bad[i].data(), bad[i].size(), msg(), kMsgLen));
    }
    // A key with no parameters filled in has to give a plain refusal, even for a well-formed
    // signature.
    DsaKey empty;
    EXPECT_FALSE(dsa_verify(empty, rs.data(), rs.size(), msg(), kMsgLen));
}

TEST(Dsa, MalformedPublicBlobsAreRejected)
{
    BigInt p = hex(kDsaP), q = hex(kDsaQ), g = hex(kDsaG), y = hex(kDsaY);
    // An mpint travels as a length-prefixed byte string, so blob_put_string can place raw bytes in
    // the q position.
    Bytes negative_q;
    blob_put_string(negative_q, "ssh-dss");
    blob_put_mpint(negative_q, p);
    Bytes qb = {0x80, 0x01};  // top bit set: a negative mpint
    blob_put_string(negative_q, qb.data(), qb.size());
    blob_put_mpint(negative_q, g);
    blob_put_mpint(negative_q, y);
    Bytes good = kat_public();
    Bytes trailing = good;
    trailing.push_back(1);
    // The size rows sit just outside the limits. 2^160 + 1 has 161 bits and 2^158 + 1 has 159.
    // 2^1087 + 1 has 1088 bits, a multiple of 64 but over 1024, while 2^999 + 1 has 1000 bits,
    // within the range but not a multiple of 64. Adding one keeps these numbers odd, so evenness
    // cannot be the reason for refusal.
    const std::vector<Bytes> bad = {
        public_blob(p, q, g, y, "ssh-dssx"),  // eight characters starting "ssh-dss"
        public_blob(p, q, g, y, "ssh-ds"),
        negative_q,
        public_blob(bigint_zero(), q, g, y),
        public_blob(p, bigint_zero(), g, y),
        public_blob(p, q, bigint_one(), y),
        public_blob(p, q, g, p),
        public_blob(hex("f1234567"), hex("b"), hex("3"), hex("5")),  // tiny p
        // q must be exactly 160 bits, p 512 to 1024 bits in steps of 64.
        public_blob(p, bigint_add(bigint_power_of_two(160), bigint_one()), g, y),
        public_blob(p, bigint_add(bigint_power_of_two(158), bigint_one()), g, y),
        public_blob(p, bigint_sub(p, bigint_from_u32(2)).value(), g, y),
        public_blob(bigint_add(bigint_power_of_two(1087), bigint_one()), q, g, y),
        public_blob(bigint_add(bigint_power_of_two(999), bigint_one()), q, g, y),
        Bytes(good.begin(), good.end() - 1),
        trailing,
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(dsa_new_from_public_blob(bad[i].data(), bad[i].size()));
        EXPECT_EQ(dsa_public_bits(bad[i].data(), bad[i].size()), -1);
    }
}

TEST(Dsa, PrivateBlobChecks)
{
    Bytes pub = kat_public();
    BigInt x = hex(kDsaX);
    Bytes hash = unhex(kDsaHash);
    // Builds a private blob from xv, followed by the hash only when h is not null, and parses it
    // with the matching public blob.
    auto make = [&](const BigInt& xv, const Bytes* h) {
        Bytes priv;
        blob_put_mpint(priv, xv);
        if (h)
            blob_put_string(priv, h->data(), h->size());
        return dsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
    };
    EXPECT_TRUE(make(x, nullptr));
    EXPECT_TRUE(make(x, &hash));
    Bytes wrong = hash;
    wrong[0] ^= 1;
    EXPECT_FALSE(make(x, &wrong));
    // x + 1 would give y * g mod p, which differs from y because g is not 1.
    EXPECT_FALSE(make(bigint_add(x, bigint_one()), nullptr));  // does not produce y
    EXPECT_FALSE(make(bigint_zero(), nullptr));

    auto key = make(x, nullptr);
    SecretBytes exported = dsa_export_private_blob(*key);
    Bytes xb;
    blob_put_mpint(xb, x);
    EXPECT_EQ(Bytes(exported.begin(), exported.end()), xb);

    // The call with a null buffer returns the size needed; the second call then fills a buffer of
    // that size.
    size_t need = dsa_openssh_private_blob(*key, nullptr, 0);
    Bytes buf(need);
    dsa_openssh_private_blob(*key, buf.data(), buf.size());
    const uint8_t* cur = buf.data();
    size_t left = buf.size();
    auto back = dsa_new_from_openssh(&cur, &left);
    ASSERT_TRUE(back);
    // The parser moves cur and left past what it reads, so zero here means the whole blob was
    // consumed.
    EXPECT_EQ(left, 0u);
    // Signing is deterministic, so equal signatures show that x survived the round trip.
    EXPECT_EQ(dsa_sign(*back, msg(), kMsgLen), dsa_sign(*key, msg(), kMsgLen));
    buf.back() ^= 1;  // x no longer matches y
    // The first parse moved both variables, so they are set back to the start of the buffer.
    cur = buf.data();
    left = buf.size();
    EXPECT_FALSE(dsa_new_from_openssh(&cur, &left));
}

}  // namespace
