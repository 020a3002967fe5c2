#include "crypto/mlkem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/sha3.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kem {
    Bytes ek = Bytes(MLKEM768_PUBLIC_BYTES), dk = Bytes(MLKEM768_SECRET_BYTES);
    Bytes ct = Bytes(MLKEM768_CIPHERTEXT_BYTES), key = Bytes(32);
};

Bytes counting(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

std::string sha256_hex(const Bytes& b)
{
    uint8_t h[SHA256_LENGTH];
    sha256_oneshot(b.data(), b.size(), h);
    return tohex(h, sizeof h);
}

Bytes decapsulated(const Bytes& ct, const Bytes& dk)
{
    Bytes key(32);
    EXPECT_TRUE(mlkem768_decapsulate(key.data(), ct.data(), dk.data()));
    return key;
}

// d = 00..1f, z = 20..3f, m = 40..5f through key generation, encapsulation
// and the rejection of a ciphertext with its last bit flipped. The expected
// values were computed with the independent implementation the cross-check
// below runs (digests of the long outputs, the keys in full).
TEST(MlKem768, KnownAnswers)
{
    Kem k;
    Bytes d = counting(0, 32), z = counting(32, 32), m = counting(64, 32);
    mlkem768_keypair(k.ek.data(), k.dk.data(), d.data(), z.data());
    ASSERT_TRUE(mlkem768_encapsulate(k.ct.data(), k.key.data(), k.ek.data(), m.data()));
    EXPECT_EQ(sha256_hex(k.ek), "0b7934c83125c788995e2ba6bd761e33046b3e40571be53e023309a29f398cc9");
    EXPECT_EQ(sha256_hex(k.dk), "dac268bde6a8dd238e9887117d6b664e7a7a9350ad6b7c08a948e504809572a5");
    EXPECT_EQ(sha256_hex(k.ct), "dbf4e9aa48b078ad46ec1c9c47bda8c2d2fec9d0e7a21bd48d2238a2abedb856");
    EXPECT_EQ(tohex(k.key), "9cddd089ffe70e3996e76f7c8d06746df34d07e8657bc0fcf2bb0e1c3084aea1");
    EXPECT_EQ(tohex(decapsulated(k.ct, k.dk)), tohex(k.key));
    k.ct.back() ^= 0x80;
    EXPECT_EQ(tohex(decapsulated(k.ct, k.dk)), "7d194c520c0dc58f59ee1712f1242d3cbfbf8cee04bf1d7b64b56904cca784f0");
}

// A damaged ciphertext, in its u part or its v part, is answered with
// SHAKE256(z || c) and not with an error or the real key.
TEST(MlKem768, DamagedCiphertextGivesRejectionKey)
{
    Kem k;
    Bytes d = counting(9, 32), z = counting(77, 32), m = counting(200, 32);
    mlkem768_keypair(k.ek.data(), k.dk.data(), d.data(), z.data());
    ASSERT_TRUE(mlkem768_encapsulate(k.ct.data(), k.key.data(), k.ek.data(), m.data()));
    EXPECT_EQ(decapsulated(k.ct, k.dk), k.key);
    for (size_t at : {size_t(0), size_t(500), MLKEM768_CIPHERTEXT_BYTES - 1}) {
        SCOPED_TRACE(at);
        Bytes bad = k.ct;
        bad[at] ^= 1;
        Bytes want(32), zc = z;
        zc.insert(zc.end(), bad.begin(), bad.end());
        shake256(zc.data(), zc.size(), want.data(), want.size());
        EXPECT_EQ(tohex(decapsulated(bad, k.dk)), tohex(want));
    }
}

// The encapsulation key's modulus check: a 12-bit field holding q or more
// is refused wherever it sits; q - 1 is accepted.
TEST(MlKem768, EncapsulationKeyModulusCheck)
{
    Kem k;
    Bytes seed = counting(1, 32);
    mlkem768_keypair(k.ek.data(), k.dk.data(), seed.data(), seed.data());
    struct Case {
        size_t byte;  // first byte of a pair of coefficients
        bool high;    // the second coefficient of the pair
        uint16_t value;
        bool accepted;
    };
    const Case cases[] = {
        {0, false, 3328, true},
        {0, false, 3329, false},
        {0, true, 4095, false},
        {1149, true, 3329, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.byte << " " << c.high << " " << c.value);
        Bytes ek = k.ek;
        uint8_t* p = ek.data() + c.byte;
        if (c.high) {
            p[1] = uint8_t((p[1] & 0x0f) | ((c.value & 0x0f) << 4));
            p[2] = uint8_t(c.value >> 4);
        } else {
            p[0] = uint8_t(c.value);
            p[1] = uint8_t((p[1] & 0xf0) | (c.value >> 8));
        }
        EXPECT_EQ(mlkem768_encapsulate(k.ct.data(), k.key.data(), ek.data(), seed.data()), c.accepted);
    }
}

TEST(MlKem768, InconsistentDecapsulationKeyRefused)
{
    Kem k;
    Bytes seed = counting(5, 32);
    mlkem768_keypair(k.ek.data(), k.dk.data(), seed.data(), seed.data());
    k.dk[1152 + 7] ^= 1;  // inside its copy of ek, so the stored hash no longer fits
    EXPECT_FALSE(mlkem768_decapsulate(k.key.data(), k.ct.data(), k.dk.data()));
}

#ifndef _WIN32
// The independent implementation, run with node from the project's own
// install folder (scripts/install.sh puts it there): the command line up
// to the script's arguments.
std::string node_command(const std::string& script)
{
    const char* src = std::getenv("VIREO_SOURCE_DIR");
    std::string dir = std::string(src ? src : ".") + "/tools/npm";
    return "cd '" + dir + "' && node --input-type=module -e '" + script + "'";
}

// Arguments: d || z, m, and a damaged ciphertext, in hex. Prints its key
// pair, its encapsulation with m, one with a message of its own, and its
// decapsulation of the damaged ciphertext.
const char kCrossCheckScript[] =
    "import {ml_kem768 as K} from \"@noble/post-quantum/ml-kem.js\";"
    "const [dz, m, bad] = process.argv.slice(1).map(s => Uint8Array.from(Buffer.from(s, \"hex\")));"
    "const x = b => Buffer.from(b).toString(\"hex\");"
    "const kp = K.keygen(dz);"
    "const e = K.encapsulate(kp.publicKey, m);"
    "const f = K.encapsulate(kp.publicKey);"
    "console.log(x(kp.publicKey), x(kp.secretKey), x(e.cipherText), x(e.sharedSecret),"
    " x(f.cipherText), x(f.sharedSecret), x(K.decapsulate(bad, kp.secretKey)));";

bool node_kem_available()
{
    return run_command(node_command("import {ml_kem768} from \"@noble/post-quantum/ml-kem.js\";"
                                    "console.log(ml_kem768 ? \"yes\" : \"no\")") +
                       " 2>/dev/null")
               .find("yes") == 0;
}

Bytes random_bytes(size_t n)
{
    Bytes b(n);
    FILE* f = std::fopen("/dev/urandom", "rb");
    EXPECT_TRUE(f && std::fread(b.data(), 1, n, f) == n);
    if (f)
        std::fclose(f);
    return b;
}
#endif

// Fresh seeds every run. The other side makes its key pair from the same
// d || z and encapsulates to our key with the same m; then it encapsulates
// with a message of its own, which we decapsulate, and it decapsulates a
// damaged ciphertext, whose rejection key must match ours.
TEST(MlKem768, AgreesWithIndependentImplementation)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs node on the host";
#else
    if (!node_kem_available())
        SKIP_FOR_MISSING_TOOL("node or @noble/post-quantum missing (run scripts/install.sh)");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Bytes d = random_bytes(32), z = random_bytes(32), m = random_bytes(32);
        Kem k;
        mlkem768_keypair(k.ek.data(), k.dk.data(), d.data(), z.data());
        ASSERT_TRUE(mlkem768_encapsulate(k.ct.data(), k.key.data(), k.ek.data(), m.data()));
        Bytes bad = k.ct;
        bad[size_t(round) * 400] ^= 0x10;
        Bytes ours_bad = decapsulated(bad, k.dk);
        std::string out = run_command(node_command(kCrossCheckScript) + " " + tohex(d) + tohex(z) + " " + tohex(m) +
                                      " " + tohex(bad) + " 2>&1");
        std::vector<std::string> w;
        for (size_t i = 0, j; i < out.size(); i = j + 1) {
            j = out.find_first_of(" \n", i);
            if (j == std::string::npos)
                j = out.size();
            if (j > i)
                w.push_back(out.substr(i, j - i));
        }
        ASSERT_EQ(w.size(), 7u) << out;
        EXPECT_EQ(w[0], tohex(k.ek));
        EXPECT_EQ(w[1], tohex(k.dk));
        EXPECT_EQ(w[2], tohex(k.ct));
        EXPECT_EQ(w[3], tohex(k.key));
        EXPECT_EQ(tohex(decapsulated(unhex(w[4]), k.dk)), w[5]);
        EXPECT_EQ(w[6], tohex(ours_bad));
    }
#endif
}

}  // namespace
