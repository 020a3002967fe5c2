// The NIST curves: key agreement and ECDSA both ways against python3's
// cryptography module with fresh keys on every run (host only), and the
// refusal of points and signature values that are not valid.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crypto/ecc_nist.h"
#include "crypto/random.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The span only views the vector's storage, so the vector must stay alive and unresized while the
// span is in use.
std::span<const uint8_t> sp(const Bytes& b) { return std::span<const uint8_t>(b.data(), b.size()); }

// Each test body runs between opening and closing the random pool, so the key generation in it
// finds the pool open.
class EcNist : public ::testing::Test {
protected:
    void SetUp() override { random_pool_open(); }
    void TearDown() override { random_pool_close(); }
};

TEST_F(EcNist, InvalidPointsAndSignatureValuesAreRefused)
{
    for (const EcCurve* c : {&ec_p256(), &ec_p384(), &ec_p521()}) {
        // The length is 32, 48 or 66 bytes; P-521 rounds 521 bits up to 66. It also tells the
        // three curves apart in a failure trace.
        size_t fb = ec_field_bytes(*c);
        SCOPED_TRACE(fb);
        SecretBytes priv;
        Bytes pub;
        ec_make_key(*c, priv, pub);
        // An uncompressed point is the prefix byte 4, then x and y at full field length: 65, 97 or
        // 133 bytes.
        ASSERT_EQ(pub.size(), 1 + 2 * fb);
        ASSERT_TRUE(ec_point_valid(*c, sp(pub)));

        Bytes off_curve = pub;
        // For a given x only y and p - y are on the curve, so changing y by one leaves it, but for
        // a negligible chance.
        off_curve.back() ^= 1;
        // Prefix 2 with this x is a proper compressed encoding of the point or its negative, yet
        // only the uncompressed form is accepted.
        Bytes compressed(pub.begin(), pub.begin() + 1 + long(fb));
        compressed[0] = 2;
        Bytes wrong_prefix = pub;
        // The length stays that of a full point, so the prefix byte alone must cause the refusal.
        wrong_prefix[0] = 3;
        Bytes infinity(1 + 2 * fb, 0);
        infinity[0] = 4;
        Bytes x_too_big = pub;  // x = all ones is at least p
        std::fill(x_too_big.begin() + 1, x_too_big.begin() + 1 + long(fb), 0xff);
        Bytes short_point(pub.begin(), pub.end() - 1);
        SecretBytes shared;
        // ec_agree has to refuse these by itself, without a prior ec_point_valid call: multiplying
        // a private key by a point off the curve can leak bits of the key.
        for (const Bytes* bad : {&off_curve, &compressed, &wrong_prefix, &infinity, &x_too_big, &short_point}) {
            EXPECT_FALSE(ec_point_valid(*c, sp(*bad)));
            EXPECT_FALSE(ec_agree(*c, std::span<const uint8_t>(priv.data(), priv.size()), sp(*bad), shared));
        }

        // A signature of our own verifies; r or s of 0 or n never does.
        Bytes digest(32, 0x5a);
        Bytes r, s;
        ASSERT_TRUE(ecdsa_sign(*c, std::span<const uint8_t>(priv.data(), priv.size()), sp(digest), r, s));
        EXPECT_TRUE(ecdsa_verify(*c, sp(pub), sp(r), sp(s), sp(digest)));
        digest[0] ^= 1;
        EXPECT_FALSE(ecdsa_verify(*c, sp(pub), sp(r), sp(s), sp(digest)));
        // Restores the digest, so that each refusal below comes from the one argument that was
        // swapped.
        digest[0] ^= 1;
        Bytes zero(r.size(), 0);
        EXPECT_FALSE(ecdsa_verify(*c, sp(pub), sp(zero), sp(s), sp(digest)));
        EXPECT_FALSE(ecdsa_verify(*c, sp(pub), sp(r), sp(zero), sp(digest)));
        EXPECT_FALSE(ecdsa_verify(*c, sp(off_curve), sp(r), sp(s), sp(digest)));
    }
    // The group order itself as s (P-256's n).
    Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // A fresh key and a genuine r are needed so that s is the only wrong value in the check below.
    SecretBytes priv;
    Bytes pub, r, s, digest(32, 1);
    ec_make_key(ec_p256(), priv, pub);
    ASSERT_TRUE(ecdsa_sign(ec_p256(), std::span<const uint8_t>(priv.data(), priv.size()), sp(digest), r, s));
    // n is 0 modulo n and has no inverse, so it must be refused just like a zero s.
    EXPECT_FALSE(ecdsa_verify(ec_p256(), sp(pub), sp(r), sp(n), sp(digest)));
    // Private keys run from 1 to n - 1; n times the base point is infinity, which has no x and y
    // to export.
    EXPECT_FALSE(ec_public_key(ec_p256(), sp(n), pub));
}

#ifndef _WIN32
// The names are those the Python scripts print. An unknown name gives null, which the caller
// asserts against.
const EcCurve* curve_named(const std::string& name)
{
    if (name == "p256")
        return &ec_p256();
    if (name == "p384")
        return &ec_p384();
    if (name == "p521")
        return &ec_p521();
    return nullptr;
}

// Per curve: a private key, its public point, another party's point, the
// shared x, a digest and python's signature (r, s) of it.
const char kMakeScript[] = R"(
import os, hashlib
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives import hashes, serialization as z
for name, curve, h in (('p256', ec.SECP256R1(), 'sha256'), ('p384', ec.SECP384R1(), 'sha384'), ('p521', ec.SECP521R1(), 'sha512')):
    fb = (curve.key_size + 7) // 8
    a, b = ec.generate_private_key(curve), ec.generate_private_key(curve)
    pub = lambda k: k.public_key().public_bytes(z.Encoding.X962, z.PublicFormat.UncompressedPoint).hex()
    dg = hashlib.new(h, os.urandom(40)).digest()
    r, s = utils.decode_dss_signature(a.sign(dg, ec.ECDSA(utils.Prehashed(getattr(hashes, h.upper())()))))
    print(name, a.private_numbers().private_value.to_bytes(fb, 'big').hex(), pub(a), pub(b),
          a.exchange(ec.ECDH(), b.public_key()).hex(), dg.hex(), r.to_bytes(fb, 'big').hex(), s.to_bytes(fb, 'big').hex())
)";

// Checks our signatures: lines of curve, point, digest, r, s on stdin.
const char kVerifyScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives import hashes
curves = {'p256': (ec.SECP256R1(), hashes.SHA256()), 'p384': (ec.SECP384R1(), hashes.SHA384()), 'p521': (ec.SECP521R1(), hashes.SHA512())}
for line in sys.stdin:
    name, q, dg, r, s = line.split()
    curve, h = curves[name]
    key = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(q))
    try:
        key.verify(utils.encode_dss_signature(int(r, 16), int(s, 16)), bytes.fromhex(dg), ec.ECDSA(utils.Prehashed(h)))
        print('good')
    except Exception:
        print('bad')
)";

TEST_F(EcNist, AgreesWithPythonOnFreshKeys)
{
    // The script is placed inside shell double quotes, so its Python text must stay free of double
    // quotes, dollar signs, backticks and backslashes. With stderr discarded, a failed import
    // leaves the output empty and leads to the skip below.
    std::string out = run_command("python3 -c \"" + std::string(kMakeScript) + "\" 2>/dev/null");
    if (out.empty())
        SKIP_FOR_MISSING_TOOL("python3 with the cryptography module is not available");
    std::istringstream lines(out);
    std::string name, d, qa, qb, shared, dg, r, s, ours;
    int curves = 0;
    // Eight fields separated by white space make one curve's record. The loop stops at the first
    // incomplete record, and the count after it exposes truncated output.
    while (lines >> name >> d >> qa >> qb >> shared >> dg >> r >> s) {
        SCOPED_TRACE(name);
        const EcCurve* c = curve_named(name);
        ASSERT_TRUE(c);
        // The script pads the private value, r and s to the field length, so leading zero bytes
        // are kept.
        Bytes priv = unhex(d), pa = unhex(qa), pb = unhex(qb), digest = unhex(dg), rb = unhex(r), sb = unhex(s);
        Bytes pub;
        ASSERT_TRUE(ec_public_key(*c, sp(priv), pub));
        EXPECT_EQ(tohex(pub), qa);
        SecretBytes x;
        ASSERT_TRUE(ec_agree(*c, sp(priv), sp(pb), x));
        // The shared secret is the x coordinate alone, not a whole point.
        EXPECT_EQ(tohex(x.data(), x.size()), shared);
        EXPECT_TRUE(ecdsa_verify(*c, sp(pa), sp(rb), sp(sb), sp(digest)));
        Bytes other = digest;
        // None of the digests is longer than its curve's order (256, 384 and 512 bits against 256,
        // 384 and 521), so no bit is cut off and this flip counts.
        other.back() ^= 0x80;
        EXPECT_FALSE(ecdsa_verify(*c, sp(pa), sp(rb), sp(sb), sp(other)));
        Bytes myr, mys;
        ASSERT_TRUE(ecdsa_sign(*c, sp(priv), sp(digest), myr, mys));
        // The field order must match the line.split() in kVerifyScript.
        ours += name + " " + qa + " " + dg + " " + tohex(myr) + " " + tohex(mys) + "\n";
        ++curves;
    }
    EXPECT_EQ(curves, 3);
    // The collected text is only names, hex digits, spaces and newlines, so it can sit in single
    // quotes and serve as printf's format. One Python run judges all three signatures.
    std::string verdicts = run_command("printf '" + ours + "' | python3 -c \"" + std::string(kVerifyScript) + "\"");
    // A rejected signature, a missing line or a script failure each gives a different text.
    EXPECT_EQ(verdicts, "good\ngood\ngood\n");
}
#endif

}  // namespace
