// The ssh-ed25519 and ecdsa-sha2-nistp* host keys: blob and signature
// framing, and what the cache and the user see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/bignum_blob.h"
#include "crypto/ecc_nist.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "ssh/hostkey.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each field as an SSH string, a four-byte big-endian length and then the bytes, so even a
// wrong field in a test carries a length that matches it. The caller gives the sizes because keys
// and signatures may hold zero bytes.
Bytes framed(std::initializer_list<std::pair<const void*, size_t>> fields)
{
    Bytes out;
    for (const auto& f : fields)
        blob_put_string(out, f.first, f.second);
    return out;
}

TEST(HostKeyEd25519, BlobsAndSignaturesAreFramedExactly)
{
    auto seed = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    uint8_t pub[32], sig[64];
    ed25519_public_key(pub, seed.data());
    const uint8_t msg[] = {0x72};
    ed25519_sign(sig, seed.data(), pub, msg, 1);

    Bytes blob = framed({{"ssh-ed25519", 11}, {pub, 32}});
    auto key = hostkey_ed25519.from_public_blob(hostkey_ed25519, blob);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->verify(framed({{"ssh-ed25519", 11}, {sig, 64}}), msg));
    EXPECT_STREQ(key->cache_word(), "ssh-ed25519");
    // The coordinates, big-endian: x first, then y (the blob holds y).
    std::string text = key->cache_text();
    ASSERT_EQ(text.rfind("0x", 0), 0u);
    std::string y_hex = text.substr(text.find(",0x") + 3);
    uint8_t x[32], y[32];
    ASSERT_TRUE(ed25519_point_coordinates(pub, x, y));
    std::string want_y;
    // The coordinates come out little-endian, so going from y[31] down to y[0] gives the digits in
    // the big-endian order of the cache text. Leading zeros are stripped below because the cache
    // text has none: a y[31] of 0x0a is expected as "a", not "0a".
    for (int i = 31; i >= 0; --i)
        want_y += tohex(&y[i], 1);
    EXPECT_EQ(y_hex, want_y.substr(want_y.find_first_not_of('0')));
    EXPECT_EQ(key->fingerprint().rfind("ssh-ed25519 255 ", 0), 0u);

    Bytes trailing = blob;
    trailing.push_back(0);
    // The length prefix says 31 as well, so the framing holds and only the check on the key size
    // can refuse this blob.
    Bytes short_key = framed({{"ssh-ed25519", 11}, {pub, 31}});
    Bytes wrong_name = framed({{"ssh-ed448", 9}, {pub, 32}});
    // Read little-endian this is y = 2, for which the curve has no x. Name and sizes are right, so
    // the refusal has to come from decoding the point.
    uint8_t not_a_point[32] = {2};
    Bytes bad_point = framed({{"ssh-ed25519", 11}, {not_a_point, 32}});
    for (const Bytes* b : {&trailing, &short_key, &wrong_name, &bad_point})
        EXPECT_FALSE(hostkey_ed25519.from_public_blob(hostkey_ed25519, *b));

    Bytes sig_trailing = framed({{"ssh-ed25519", 11}, {sig, 64}});
    sig_trailing.push_back(0);
    for (const Bytes& s : {framed({{"ssh-rsa", 7}, {sig, 64}}), framed({{"ssh-ed25519", 11}, {sig, 63}}), sig_trailing})
        EXPECT_FALSE(key->verify(s, msg));
}

TEST(HostKeyEcdsa, EachCurveVerifiesItsOwnFraming)
{
    struct Row {
        const HostKeyAlg* alg;
        const char* curve_name;
        const EcCurve& (*curve)();
        const HashAlg* hash;
        // Ends in a space so that the bit count is matched whole.
        const char* fingerprint_start;
    };
    // SSH ties each curve to one hash. The test signs a digest but verify takes the data and
    // hashes it itself, so a wrong hash here would make good signatures fail.
    const Row rows[] = {
        {&hostkey_ecdsa_p256, "nistp256", ec_p256, &hash_sha256, "ecdsa-sha2-nistp256 256 "},
        {&hostkey_ecdsa_p384, "nistp384", ec_p384, &hash_sha384, "ecdsa-sha2-nistp384 384 "},
        {&hostkey_ecdsa_p521, "nistp521", ec_p521, &hash_sha512, "ecdsa-sha2-nistp521 521 "},
    };
    random_pool_open();
    // The array includes the closing zero byte, so 14 bytes are hashed and the same 14 reach
    // verify when the whole array is passed.
    const uint8_t data[] = "exchange hash";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.alg->name);
        std::string name = row.alg->name;
        SecretBytes priv;
        Bytes q;
        ec_make_key(row.curve(), priv, q);
        Bytes blob = framed({{name.data(), name.size()}, {row.curve_name, 8}, {q.data(), q.size()}});
        auto key = row.alg->from_public_blob(*row.alg, blob);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->fingerprint().rfind(row.fingerprint_start, 0), 0u);
        EXPECT_STREQ(key->cache_word(), row.alg->name);

        uint8_t digest[64];
        auto st = row.hash->init();
        row.hash->update(st.get(), data, sizeof data);
        row.hash->final(std::move(st), digest);
        Bytes r, s;
        ASSERT_TRUE(ecdsa_sign(row.curve(), std::span<const uint8_t>(priv.data(), priv.size()),
                               std::span<const uint8_t>(digest, row.hash->hash_length), r, s));
        Bytes rs;
        // Inside the signature string, r and s are mpints, whose length varies with the value:
        // leading zeros go, and a set top bit gains a zero byte in front.
        blob_put_mpint(rs, bigint_from_bytes(r.data(), r.size()));
        blob_put_mpint(rs, bigint_from_bytes(s.data(), s.size()));
        EXPECT_TRUE(key->verify(framed({{name.data(), name.size()}, {rs.data(), rs.size()}}), data));
        // The signature of other data, under another name, or with bytes
        // after s, does not verify.
        EXPECT_FALSE(key->verify(framed({{name.data(), name.size()}, {rs.data(), rs.size()}}),
                                 std::span<const uint8_t>(data, 3)));
        EXPECT_FALSE(key->verify(framed({{"ssh-ed25519", 11}, {rs.data(), rs.size()}}), data));
        Bytes rs_trailing = rs;
        // The outer length covers this extra byte, so the reader notices it only by checking that
        // nothing follows s.
        rs_trailing.push_back(0);
        EXPECT_FALSE(key->verify(framed({{name.data(), name.size()}, {rs_trailing.data(), rs_trailing.size()}}), data));

        // Blobs naming another curve, with a point off the curve, or with
        // trailing bytes are not keys.
        Bytes off = q;
        // The last byte belongs to y. For one x the curve has just y and p - y, so a neighbouring
        // y with the same x is practically certain to be off it.
        off.back() ^= 1;
        Bytes trailing = blob;
        trailing.push_back(0);
        Bytes other_curve = framed({{name.data(), name.size()}, {"nistp999", 8}, {q.data(), q.size()}});
        Bytes off_blob = framed({{name.data(), name.size()}, {row.curve_name, 8}, {off.data(), off.size()}});
        for (const Bytes* b : {&trailing, &other_curve, &off_blob})
            EXPECT_FALSE(row.alg->from_public_blob(*row.alg, *b));
    }
    random_pool_close();
}

// The 32 hash bytes make ten groups of three with two left over, which is 40 + 3 = 43 characters
// before any padding.
TEST(HostKeyEd25519, Sha256FingerprintIsUnpaddedBase64)
{
    // SHA-256 of "abc" is ba7816bf...15ad; its base64 ends in "=" when padded.
    EXPECT_EQ(key_fingerprint_sha256(reinterpret_cast<const uint8_t*>("abc"), 3),
              "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

}  // namespace
