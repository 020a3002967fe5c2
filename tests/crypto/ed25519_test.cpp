// Ed25519: the published vectors, refusal of non-canonical and invalid
// encodings, and both directions against python3's cryptography module
// with fresh keys (host only).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

// All four fields are hex: 32 bytes of seed, 32 of public key, the message, which may be empty,
// and 64 of signature.
struct Vector {
    const char *seed, *pub, *msg, *sig;
};
// The messages are zero, one and two bytes long. NonCanonicalEncodingsAreRefused relies on the
// first entry having the empty message, as it passes null and length 0.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
};

TEST(Ed25519, PublishedVectorsSignAndVerify)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.seed);
        auto seed = unhex(v.seed), msg = unhex(v.msg), want = unhex(v.sig);
        uint8_t pub[32], sig[64];
        // The public key is derived first because signing takes it as an input along with the
        // seed.
        ed25519_public_key(pub, seed.data());
        EXPECT_EQ(tohex(pub, 32), v.pub);
        ed25519_sign(sig, seed.data(), pub, msg.data(), msg.size());
        EXPECT_EQ(tohex(sig, 64), v.sig);
        EXPECT_TRUE(ed25519_verify(want.data(), pub, msg.data(), msg.size()));
        // Any flipped bit of signature, key or message is refused.
        for (size_t bit : {0u, 255u, 256u, 500u}) {
            // Bits 0 to 255 lie in R and 256 to 511 in S, so both halves are hit at or near their
            // ends. Bit 500, for example, is byte 62, mask 1 << 4.
            auto bad = want;
            bad[bit / 8] ^= uint8_t(1 << (bit % 8));
            EXPECT_FALSE(ed25519_verify(bad.data(), pub, msg.data(), msg.size())) << bit;
        }
        uint8_t other[32];
        std::memcpy(other, pub, 32);
        // The changed bytes either decode to a different point or to none; both must end in
        // refusal.
        other[3] ^= 4;
        EXPECT_FALSE(ed25519_verify(want.data(), other, msg.data(), msg.size()));
        std::vector<uint8_t> longer = msg;
        // A trailing zero byte must count as message content, also when the message was empty
        // before.
        longer.push_back(0);
        EXPECT_FALSE(ed25519_verify(want.data(), pub, longer.data(), longer.size()));
    }
}

TEST(Ed25519, NonCanonicalEncodingsAreRefused)
{
    const Vector& v = kVectors[0];
    auto pub = unhex(v.pub), sig = unhex(v.sig);
    ASSERT_TRUE(ed25519_verify(sig.data(), pub.data(), nullptr, 0));

    // S + L verifies the same equation but is not the canonical scalar.
    static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    auto high_s = sig;
    // Adds L to S byte by byte, lowest byte first, since both are little-endian. The first step is
    // 0x5f + 0xed = 0x14c, which stores 0x4c and carries 1. The top byte becomes 0x0b + 0x10 =
    // 0x1b, so the sum still fits in 32 bytes and no carry is lost.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned t = high_s[32 + i] + L[i] + carry;
        high_s[32 + i] = uint8_t(t);
        carry = t >> 8;
    }
    // Accepting this would give one message and key a second valid signature that anyone could
    // derive from the first.
    EXPECT_FALSE(ed25519_verify(high_s.data(), pub.data(), nullptr, 0));

    // y = p + 1 (non-canonical encoding of y = 1), and a y with no x.
    auto y_over_p = unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    uint8_t x[32], y[32];
    EXPECT_FALSE(ed25519_point_coordinates(y_over_p.data(), x, y));
    auto no_x = unhex("0200000000000000000000000000000000000000000000000000000000000000");
    EXPECT_FALSE(ed25519_point_coordinates(no_x.data(), x, y));
    // y = 1 has x = 0 only: the negative x is not an encoding.
    auto minus_zero = unhex("0100000000000000000000000000000000000000000000000000000000000080");
    EXPECT_FALSE(ed25519_point_coordinates(minus_zero.data(), x, y));
    // The top bit of byte 31 holds the sign of x. Clearing it leaves the ordinary encoding of y =
    // 1, which must decode, so the refusal above was due to the sign alone.
    minus_zero[31] = 0;
    EXPECT_TRUE(ed25519_point_coordinates(minus_zero.data(), x, y));
    // Each bad encoding is tried in both places where a point is read: as R, the first 32 bytes of
    // the signature, and as the public key.
    for (const auto* bad : {&y_over_p, &no_x}) {
        auto with_r = sig;
        std::memcpy(with_r.data(), bad->data(), 32);
        EXPECT_FALSE(ed25519_verify(with_r.data(), pub.data(), nullptr, 0));
        EXPECT_FALSE(ed25519_verify(sig.data(), bad->data(), nullptr, 0));
    }
}

#ifndef _WIN32
TEST(Ed25519, AgreesWithPythonOnFreshKeys)
{
    // python makes a key and signs a random message; we check its
    // signature, sign the same message with its seed and must match
    // byte for byte (signatures are deterministic).
    const char* script = R"(
import os
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
for n in (0, 1, 100, 1000):
    k = Ed25519PrivateKey.generate()
    m = os.urandom(n)
    seed = k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption())
    pub = k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
    print(seed.hex(), pub.hex(), k.sign(m).hex(), m.hex() or '-')
)";
    // The shell sees the script in double quotes, so the Python text uses single quotes only. It
    // prints '-' for an empty message to keep four fields on that line.
    std::string out = run_command("python3 -c \"" + std::string(script) + "\" 2>/dev/null");
    if (out.empty())
        SKIP_FOR_MISSING_TOOL("python3 with the cryptography module is not available");
    size_t count = 0, pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        // The last line may lack a newline. Going straight to the end avoids npos + 1, which would
        // wrap to 0 and read the output again from the start.
        pos = eol == std::string::npos ? out.size() : eol + 1;
        // The shortest record is 64 + 64 + 128 hex digits, three spaces and a one-character
        // message field, 260 in all. Anything shorter would break the fixed offsets below.
        if (line.size() < 64 + 64 + 128 + 4)
            continue;
        // One space separates the fields, so they start at 0, 65, 130 and 259.
        auto seed = unhex(line.substr(0, 64)), pub = unhex(line.substr(65, 64)), theirs = unhex(line.substr(130, 128));
        std::string mhex = line.substr(259);
        auto msg = mhex == "-" ? std::vector<uint8_t>() : unhex(mhex);
        uint8_t mine_pub[32], mine[64];
        ed25519_public_key(mine_pub, seed.data());
        EXPECT_EQ(tohex(mine_pub, 32), tohex(pub));
        EXPECT_TRUE(ed25519_verify(theirs.data(), pub.data(), msg.data(), msg.size()));
        ed25519_sign(mine, seed.data(), pub.data(), msg.data(), msg.size());
        // Ed25519 takes its nonce from the seed and message rather than from chance, so two
        // correct implementations must agree on all 64 bytes.
        EXPECT_EQ(tohex(mine, 64), tohex(theirs));
        ++count;
    }
    // One record is due for each message length: 0, 1, 100 and 1000 bytes. A skipped line would
    // show up here.
    EXPECT_EQ(count, 4u);
}
#endif

}  // namespace
