// X25519: the published vectors, the iterated ladder, and agreement with
// python3's cryptography module on fresh keys (host only).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/curve25519.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

// Both strings must decode to 32 bytes, because x25519 receives bare pointers with no lengths.
std::string x25519_hex(const std::string& scalar, const std::string& point)
{
    auto k = unhex(scalar), u = unhex(point);
    uint8_t out[32];
    x25519(out, k.data(), u.data());
    return tohex(out, 32);
}

TEST(X25519, PublishedVectors)
{
    struct {
        const char *scalar, *point, *out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // The point's top bit is set here and must be ignored.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        // Diffie-Hellman between two parties: each side's shared value.
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    // The last two cases are the two sides of one exchange, so they differ in scalar and point but
    // expect the same output.
    for (const auto& c : cases)
        EXPECT_EQ(x25519_hex(c.scalar, c.point), c.out) << c.scalar;

    // This is the scalar of the third case, and the public value expected here is the point of the
    // fourth, which ties x25519_base to the exchange above.
    auto alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    uint8_t pub[32];
    x25519_base(pub, alice.data());
    EXPECT_EQ(tohex(pub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(X25519, IteratedLadder)
{
    // k and u start as 9; each round k becomes x25519(k, u) and u the old k.
    uint8_t k[32] = {9}, u[32] = {9}, out[32];
    for (int i = 1; i <= 1000; ++i) {
        // The result goes to a separate buffer because the old k is still needed: it has to be
        // copied to u before out replaces it.
        x25519(out, k, u);
        std::memcpy(u, k, 32);
        std::memcpy(k, out, 32);
        // A mismatch after one round points to a plain error; one that appears only after 1000
        // rounds points to a rare case, such as a carry, met by one of the many inputs.
        if (i == 1) {
            EXPECT_EQ(tohex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(tohex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519, SmallOrderAndUnreducedPoints)
{
    uint8_t k[32], out[32];
    for (int i = 0; i < 32; ++i)
        k[i] = uint8_t(i * 7 + 1);
    // u = 0 and u = 1 are of small order: the clamped scalar sends them to 0.
    for (uint8_t low : {0, 1}) {
        // Coordinates are little-endian, so setting the first byte and leaving the rest zero gives
        // u = 0 or u = 1.
        uint8_t u[32] = {low};
        x25519(out, k, u);
        EXPECT_EQ(tohex(out, 32), std::string(64, '0'));
    }
    // p + 9 (not reduced) is the base point.
    auto p9 = unhex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    uint8_t base[32];
    // p is 2^255 - 19, whose lowest byte is ed, and ed + 9 = f6 explains the first byte of p9.
    // Reduced modulo p it is 9, so the result must equal that of x25519_base.
    x25519(out, k, p9.data());
    x25519_base(base, k);
    EXPECT_EQ(tohex(out, 32), tohex(base, 32));
}

#ifndef _WIN32
TEST(X25519, AgreesWithPythonOnFreshKeys)
{
    // The script is passed to the shell inside double quotes, so it must not contain a double
    // quote itself.
    const char* script = R"(
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization as s
raw = lambda k: k.private_bytes(s.Encoding.Raw, s.PrivateFormat.Raw, s.NoEncryption()).hex()
pub = lambda k: k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw).hex()
for _ in range(4):
    a, b = X25519PrivateKey.generate(), X25519PrivateKey.generate()
    print(raw(a), pub(a), pub(b), a.exchange(b.public_key()).hex())
)";
    // Error output is discarded, so a missing interpreter or module shows up as empty output and
    // leads to the skip.
    std::string out = run_command("python3 -c \"" + std::string(script) + "\" 2>/dev/null");
    if (out.empty())
        SKIP_FOR_MISSING_TOOL("python3 with the cryptography module is not available");
    size_t lines = 0, pos = 0;
    // A line is four fields of 64 hex digits, each followed by a space or the newline: 4 * 65 =
    // 260 characters, with fields at offsets 0, 65, 130 and 195. An incomplete last line is not
    // parsed.
    while (pos + 4 * 65 <= out.size()) {
        std::string a = out.substr(pos, 64), apub = out.substr(pos + 65, 64), bpub = out.substr(pos + 130, 64),
                    shared = out.substr(pos + 195, 64);
        auto ka = unhex(a);
        uint8_t mine[32];
        x25519_base(mine, ka.data());
        EXPECT_EQ(tohex(mine, 32), apub);
        EXPECT_EQ(x25519_hex(a, bpub), shared);
        pos += 4 * 65;
        ++lines;
    }
    // Catches output cut short, which the loop above would pass over in silence. The script prints
    // one line for each of its four rounds.
    EXPECT_EQ(lines, 4u);
}
#endif

}  // namespace
