// RSA and DSA against an independent implementation, with keys made fresh
// on every run: python3's cryptography module makes the keys and its own
// signatures; python3 and the openssl command check ours. Host only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/bignum_blob.h"
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

#ifndef _WIN32

// Tells whether python3 with its cryptography module and the openssl command can both be run. The
// answer is kept in have, where -1 means not asked yet, so the commands start once per process
// however many tests ask. The output must begin with "yes"; when it is absent, find() gives npos,
// which is not 0, and the result is false.
bool oracle_available()
{
    static int have = -1;
    if (have < 0)
        have = run_command("python3 -c 'import cryptography' 2>/dev/null && openssl version >/dev/null 2>&1 "
                           "&& echo yes")
                   .find("yes") == 0;
    return have == 1;
}

// Splits command output at spaces and line ends. Runs of separators give no empty words, so "a
// b\r\n" yields just "a" and "b", and the tests can check the exact number of words before they
// index them.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of(" \r\n", i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // string literal. On failure path_ stays empty, which the tests check before they use the
        // folder.
        char tmpl[] = "/tmp/vireo_crypto_XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~TempDir()
    {
        // The empty check keeps a failed mkdtemp from turning into a removal of some other path.
        // Pass the object by reference: a copy would delete the folder when it goes out of scope.
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }
    void write(const char* name, const void* data, size_t len) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any command reads the file.
        std::ofstream(file(name), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(len));
    }

private:
    std::string path_;
};

// Makes a key, writes its public half as PEM, prints its numbers and its
// signatures of the message file.
const char kRsaScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import rsa, padding
from cryptography.hazmat.primitives import hashes, serialization
bits, d = int(sys.argv[1]), sys.argv[2]
k = rsa.generate_private_key(65537, bits)
pn = k.private_numbers()
open(d + '/pub.pem', 'wb').write(k.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
data = open(d + '/data.bin', 'rb').read()
p, q = max(pn.p, pn.q), min(pn.p, pn.q)
print('%x %x %x %x %x %x' % (pn.public_numbers.n, pn.public_numbers.e, pn.d, p, q, pow(q, -1, p)))
for h in (hashes.SHA1(), hashes.SHA256(), hashes.SHA512()):
    print(k.sign(data, padding.PKCS1v15(), h).hex())
)";

// Prints p, q, g, y and x on one line, then three signatures, which makes eight words. The library
// returns signatures in DER; they are unpacked to r and s as 20 big-endian bytes each, the 40-byte
// form dsa_verify takes. DSA signing draws a fresh number each time, so the three signatures of
// one message differ.
const char kDsaScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import dsa, utils
from cryptography.hazmat.primitives import hashes, serialization
d = sys.argv[1]
k = dsa.generate_private_key(1024)
open(d + '/pub.pem', 'wb').write(k.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
pn = k.private_numbers(); pp = pn.public_numbers.parameter_numbers
data = open(d + '/data.bin', 'rb').read()
print('%x %x %x %x %x' % (pp.p, pp.q, pp.g, pn.public_numbers.y, pn.x))
for i in range(3):
    r, s = utils.decode_dss_signature(k.sign(data, hashes.SHA1()))
    print((r.to_bytes(20, 'big') + s.to_bytes(20, 'big')).hex())
)";

// Takes p, q, g and y in hex, the path of the message and the 40 signature bytes in hex. A failed
// check is raised as an exception, which becomes "invalid". The key is built outside the try
// block, so unusable numbers give neither word and the comparison in the test fails.
const char kDsaVerifyScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import dsa, utils
from cryptography.hazmat.primitives import hashes
p, q, g, y = (int(v, 16) for v in sys.argv[1:5])
data = open(sys.argv[5], 'rb').read(); rs = bytes.fromhex(sys.argv[6])
key = dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g)).public_key()
try:
    key.verify(utils.encode_dss_signature(int.from_bytes(rs[:20], 'big'), int.from_bytes(rs[20:], 'big')),
               data, hashes.SHA1())
    print('valid')
except Exception:
    print('invalid')
)";

// Ties a signature hash to its openssl option. The table below must keep the order SHA-1, SHA-256,
// SHA-512 in which kRsaScript signs, because the test pairs the two by index.
struct RsaHash {
    RsaSignatureHash hash;
    const char* dgst;  // openssl dgst option
};
// clang-format off
const RsaHash kRsaHashes[] = {
    {RsaSignatureHash::Sha1, "-sha1"}, {RsaSignatureHash::Sha256, "-sha256"}, {RsaSignatureHash::Sha512, "-sha512"}};

// Expects pub.pem and data.bin in the folder already, and overwrites sig.bin on each call. Only
// the text "Verified OK" counts as acceptance; an error message from openssl gives false like a
// refused signature.
bool openssl_verifies(const TempDir& dir, const char* dgst, const Bytes& sig)
{
    dir.write("sig.bin", sig.data(), sig.size());
    std::string out = run_command("openssl dgst " + std::string(dgst) + " -verify " + dir.file("pub.pem") +
                                  " -signature " + dir.file("sig.bin") + " " + dir.file("data.bin") + " 2>&1");
    return out.find("Verified OK") != std::string::npos;
}
// clang-format on

// DER SEQUENCE of two INTEGERs, the form openssl wants a DSA signature in.
Bytes der_signature(const Bytes& rs)
{
    auto integer = [](const uint8_t* p, size_t n) {
        // DER wants the shortest form, so leading zeros go, but one byte always stays so that zero
        // itself is still encoded.
        while (n > 1 && p[0] == 0)
            ++p, --n;
        Bytes out = {0x02};
        // DER integers are signed: a set top bit would read as negative, so a zero byte goes in
        // front. A 20-byte value starting with 0x80 gets length 21, one starting with 0x7f keeps
        // 20.
        bool pad = p[0] & 0x80;
        out.push_back(uint8_t(n + pad));
        if (pad)
            out.push_back(0);
        out.insert(out.end(), p, p + n);
        return out;
    };
    Bytes r = integer(rs.data(), 20), s = integer(rs.data() + 20, 20);
    // One length byte is enough: each integer takes at most 2 + 21 = 23 bytes, so the total is at
    // most 46, below the 128 where DER switches to a longer length form.
    Bytes out = {0x30, uint8_t(r.size() + s.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

#endif

TEST(RsaCrossCheck, FreshKeysAgreeWithPythonAndOpenssl)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs python3 and openssl on the host";
#else
    if (!oracle_available())
        SKIP_FOR_MISSING_TOOL("python3 cryptography or openssl missing");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const char data[] = "session identifier and exchange hash stand-in";
    dir.write("data.bin", data, sizeof data - 1);
    std::ofstream(dir.file("rsa.py")) << kRsaScript;
    const uint8_t* msg = reinterpret_cast<const uint8_t*>(data);
    // Leaves out the terminating zero, matching what was written to data.bin, so both sides sign
    // the same bytes.
    size_t len = sizeof data - 1;

    // 1031 bits: a modulus that does not fill its top byte.
    for (int bits : {1024, 1031, 2048}) {
        SCOPED_TRACE(bits);
        auto w = words(run_command("python3 " + dir.file("rsa.py") + " " + std::to_string(bits) + " " + dir.path()));
        // Six numbers (n, e, d, p, q and the inverse of q modulo p) and three signatures.
        ASSERT_EQ(w.size(), 9u);
        Bytes pub, priv;
        blob_put_string(pub, "ssh-rsa");
        // The public blob holds e before n, the reverse of the order in which the script prints
        // them. The private blob takes words 2 to 5 as they come.
        blob_put_mpint(pub, *bigint_from_hex(w[1]));
        blob_put_mpint(pub, *bigint_from_hex(w[0]));
        for (int i = 2; i < 6; ++i)
            blob_put_mpint(priv, *bigint_from_hex(w[size_t(i)]));
        auto key = rsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
        ASSERT_TRUE(key);
        EXPECT_EQ(rsa_public_bits(pub.data(), pub.size()), bits);
        for (int i = 0; i < 3; ++i) {
            const RsaHash& h = kRsaHashes[i];
            SCOPED_TRACE(rsa_signature_name(h.hash));
            // Python returns the full modulus width, so this signature can begin with a zero byte,
            // and rsa_verify has to accept it in that form.
            Bytes theirs = unhex(w[size_t(6 + i)]);
            Bytes blob;
            blob_put_string(blob, rsa_signature_name(h.hash));
            blob_put_string(blob, theirs.data(), theirs.size());
            EXPECT_TRUE(rsa_verify(*key, h.hash, blob.data(), blob.size(), msg, len));
            Bytes corrupt = blob;
            // Seven bytes from the end lies inside the signature itself, so the name and the
            // length fields stay intact and the refusal comes from the signature check.
            corrupt[corrupt.size() - 7] ^= 0x40;
            EXPECT_FALSE(rsa_verify(*key, h.hash, corrupt.data(), corrupt.size(), msg, len));

            Bytes ours = rsa_sign(*key, h.hash, msg, len);
            WireReader r(ours.data(), ours.size());
            EXPECT_EQ(r.get_string(), rsa_signature_name(h.hash));
            std::string_view s = r.get_string();
            ASSERT_TRUE(r.finished());
            Bytes sig(s.begin(), s.end());
            // Minimal bytes: no leading zero; openssl wants the full width.
            ASSERT_FALSE(sig.empty());
            EXPECT_NE(sig[0], 0);
            // Puts back the zeros that were dropped: for 1024 bits the width is 128, so a 127-byte
            // signature gets one. This relies on sig being no longer than the modulus.
            Bytes full(size_t((bits + 7) / 8) - sig.size(), 0);
            full.insert(full.end(), sig.begin(), sig.end());
            EXPECT_EQ(full, theirs);  // PKCS #1 v1.5 is deterministic
            EXPECT_TRUE(openssl_verifies(dir, h.dgst, full));
            // A changed copy must be refused too, which shows that the acceptance above depended
            // on the signature.
            full[10] ^= 1;
            EXPECT_FALSE(openssl_verifies(dir, h.dgst, full));
        }
    }
#endif
}

TEST(DsaCrossCheck, FreshKeysAgreeWithPythonAndOpenssl)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs python3 on the host";
#else
    if (!oracle_available())
        SKIP_FOR_MISSING_TOOL("python3 cryptography or openssl missing");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const char data[] = "another exchange hash stand-in";
    dir.write("data.bin", data, sizeof data - 1);
    std::ofstream(dir.file("dsa.py")) << kDsaScript;
    std::ofstream(dir.file("dsaverify.py")) << kDsaVerifyScript;
    const uint8_t* msg = reinterpret_cast<const uint8_t*>(data);
    size_t len = sizeof data - 1;

    auto w = words(run_command("python3 " + dir.file("dsa.py") + " " + dir.path()));
    // Five key numbers and three signatures.
    ASSERT_EQ(w.size(), 8u);
    Bytes pub, priv;
    blob_put_string(pub, "ssh-dss");
    // Words 0 to 3 are p, q, g and y, already in the order of the public blob; x alone makes up
    // the private one.
    for (int i = 0; i < 4; ++i)
        blob_put_mpint(pub, *bigint_from_hex(w[size_t(i)]));
    blob_put_mpint(priv, *bigint_from_hex(w[4]));
    auto key = dsa_new_from_blobs(pub.data(), pub.size(), priv.data(), priv.size());
    ASSERT_TRUE(key);
    for (int i = 5; i < 8; ++i) {
        Bytes rs = unhex(w[size_t(i)]);
        EXPECT_TRUE(dsa_verify(*key, rs.data(), rs.size(), msg, len));
        // Byte 30 lies in s, which fills bytes 20 to 39; the change to our own signature further
        // down hits r instead.
        rs[30] ^= 4;
        EXPECT_FALSE(dsa_verify(*key, rs.data(), rs.size(), msg, len));
    }
    // Passes the key numbers as the script printed them, so python checks our signature without
    // relying on our blob encoding. The answer keeps its line end, hence "valid\n" below.
    auto python_says = [&](const Bytes& rs) {
        std::string hexrs;
        for (uint8_t b : rs) {
            char t[3];
            std::snprintf(t, sizeof t, "%02x", b);
            hexrs += t;
        }
        return run_command("python3 " + dir.file("dsaverify.py") + " " + w[0] + " " + w[1] + " " + w[2] + " " + w[3] +
                           " " + dir.file("data.bin") + " " + hexrs);
    };
    Bytes ours = dsa_sign(*key, msg, len);
    // The length prefix and "ssh-dss" take 4 + 7 bytes, the second prefix and the signature 4 +
    // 40, which gives 55. The last 40 bytes are therefore r and s.
    ASSERT_EQ(ours.size(), 55u);
    Bytes rs(ours.end() - 40, ours.end());
    EXPECT_EQ(python_says(rs), "valid\n");
    EXPECT_TRUE(openssl_verifies(dir, "-sha1", der_signature(rs)));
    rs[3] ^= 1;
    EXPECT_EQ(python_says(rs), "invalid\n");
    EXPECT_FALSE(openssl_verifies(dir, "-sha1", der_signature(rs)));
#endif
}

}  // namespace
