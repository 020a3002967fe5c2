// ChaCha20, Poly1305 and GCM: published known answers, and the same
// primitives against python3's cryptography module with values it draws
// fresh on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/cipher.h"
#include "crypto/gcm.h"
#include "tests/crypto/cpu_paths.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The text is 114 bytes without its terminator, so it needs one full 64-byte ChaCha20 block and a
// 50-byte tail. The split check below relies on it being longer than 64 bytes.
const char kSunscreen[] = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                          "future, sunscreen would be it.";

// Takes the data by value and XORs the copy in place, so the caller's buffer stays as it was.
// Passing zeros returns the bare key stream. Only pointers go to the primitives, so the caller
// must supply 32 key bytes and 12 nonce bytes.
Bytes chacha20(const Bytes& key, const Bytes& nonce, uint32_t counter, Bytes data)
{
    ChaCha20Key k;
    chacha20_load_key(k, key.data());
    chacha20_xor(k, nonce.data(), counter, data.data(), data.size());
    return data;
}

// The IETF AEAD composed from the two primitives: Poly1305 keyed by block
// 0 over aad, ciphertext, each padded to 16, and the two lengths.
Bytes chacha20_poly1305_seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain)
{
    // The one-time Poly1305 key is the first 32 bytes of key stream block 0, obtained by
    // encrypting zeros. The text starts at counter 1, so no key stream byte serves both as MAC key
    // and as mask.
    Bytes otk = chacha20(key, nonce, 0, Bytes(32));
    Bytes out = chacha20(key, nonce, 1, plain);
    Poly1305State s;
    poly1305_init(s, otk.data());
    const uint8_t zeros[16] = {};
    poly1305_update(s, aad.data(), aad.size());
    // The outer remainder turns a pad of 16 into none: 12 bytes of aad need 4 zeros, while 16
    // bytes or an empty aad need 0.
    poly1305_update(s, zeros, (16 - aad.size() % 16) % 16);
    poly1305_update(s, out.data(), out.size());
    poly1305_update(s, zeros, (16 - out.size() % 16) % 16);
    uint8_t lengths[16] = {};
    // Both lengths are byte counts written as 64-bit little-endian numbers. An aad of 12 and a
    // ciphertext of 114 set lengths[0] to 0x0c and lengths[8] to 0x72. This must run before the
    // tag is appended, because out.size() is the ciphertext length only until then.
    for (int i = 0; i < 8; ++i) {
        lengths[i] = uint8_t(uint64_t(aad.size()) >> (8 * i));
        lengths[8 + i] = uint8_t(uint64_t(out.size()) >> (8 * i));
    }
    poly1305_update(s, lengths, 16);
    uint8_t tag[16];
    poly1305_final(s, tag);
    out.insert(out.end(), tag, tag + 16);
    return out;
}

// Seals with a fresh context, then opens the result again; returns the
// sealed hex, or a note of what failed.
std::string gcm_round_trip(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plain)
{
    // Every key length other than 16 selects AES-256 here; set_key then gets the real length and
    // can refuse it.
    const CipherAlg& ctr = key.size() == 16 ? cipher_aes128_ctr : cipher_aes256_ctr;
    GcmContext g;
    // A refusal message becomes the return value, so the caller's comparison with the expected hex
    // fails and prints the reason.
    if (const char* e = g.set_key(ctr, key.data(), key.size()))
        return e;
    Bytes data = plain;
    uint8_t tag[16];
    // seal encrypts data in place and writes the tag separately. The hex has to be taken now,
    // because the open below turns data back into plaintext.
    g.seal(iv.data(), aad.data(), aad.size(), data.data(), data.size(), tag);
    std::string sealed = tohex(data) + tohex(tag, 16);
    // The order of the two conditions matters: open has to decrypt data before it is compared with
    // plain. A refusal ends the check without the comparison.
    if (!g.open(iv.data(), aad.data(), aad.size(), data.data(), data.size(), tag) || data != plain)
        return "did not open its own output";
    return sealed;
}

}  // namespace

// Each test runs on the portable code and on the vector paths.
class Aead : public OnCpuPath {};
// Every TEST_P on this fixture runs once for each entry of aead_paths, so the same expected values
// hold for all of them.
INSTANTIATE_TEST_SUITE_P(Paths, Aead, testing::ValuesIn(aead_paths), cpu_path_name);

TEST_P(Aead, ChaCha20PublishedVectors)
{
    Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // One block of key stream, counter 1.
    EXPECT_EQ(tohex(chacha20(key, unhex("000000090000004a00000000"), 1, Bytes(64))),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
              "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
    Bytes plain = bytes_of(kSunscreen);
    Bytes nonce = unhex("000000000000004a00000000");
    Bytes cipher = chacha20(key, nonce, 1, plain);
    EXPECT_EQ(tohex(cipher), "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
                             "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
                             "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
    // The stream continues across calls when the counter does.
    Bytes split(plain.begin(), plain.begin() + 64), rest(plain.begin() + 64, plain.end());
    // The first piece is exactly one block, so the rest begins at counter 2. Each call starts at
    // the beginning of a block, so a cut inside one would pair the second piece with the wrong key
    // stream bytes.
    split = chacha20(key, nonce, 1, split);
    rest = chacha20(key, nonce, 2, rest);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, cipher);
    // A long stream (four-block groups and a tail, the counter wrapping
    // past 2^32 - 1) is the same as one block at a time.
    Bytes zeros(64 * 9 + 5);
    // These 581 bytes are nine blocks and 5 bytes. Blocks 0 to 2 use counters 0xfffffffd to
    // 0xffffffff and block 3 uses 0, so the wrap falls inside the first group of four.
    Bytes whole = chacha20(key, nonce, 0xfffffffd, zeros);
    for (size_t b = 0; b * 64 < zeros.size(); ++b) {
        size_t n = std::min<size_t>(64, zeros.size() - 64 * b);
        // The cast reduces the sum modulo 2^32, giving block 3 counter 0. The last pass, b = 9,
        // asks for only the 5 bytes left.
        Bytes one = chacha20(key, nonce, uint32_t(0xfffffffd + b), Bytes(n));
        EXPECT_TRUE(std::equal(one.begin(), one.end(), whole.begin() + 64 * b)) << b;
    }
}

TEST_P(Aead, Poly1305PublishedVectorAndSplitUpdates)
{
    Bytes key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    Bytes msg = bytes_of("Cryptographic Forum Research Group");
    uint8_t tag[16];
    poly1305_oneshot(key.data(), msg.data(), msg.size(), tag);
    EXPECT_EQ(tohex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");
    // The message is 34 bytes, two blocks and 2 bytes over. The cuts leave a nearly empty block, a
    // nearly full one, an exact one and one just begun, and 33 leaves a single byte for the second
    // update. Buffering must not show in the tag.
    for (size_t cut : {1u, 15u, 16u, 17u, 33u}) {
        Poly1305State s;
        poly1305_init(s, key.data());
        poly1305_update(s, msg.data(), cut);
        poly1305_update(s, msg.data() + cut, msg.size() - cut);
        uint8_t t[16];
        poly1305_final(s, t);
        EXPECT_EQ(tohex(t, 16), "a8061dc1305136c6c22b8baf0c0127a9") << cut;
    }
    // Accumulators at the modulus edge: r = 0 with s all ones, and a key
    // whose r makes h wrap past 2^130 - 5.
    Bytes edge = unhex("0000000000000000000000000000000000000000000000000000000000000000");
    Bytes ones = unhex("ffffffffffffffffffffffffffffffff");
    // The first 16 key bytes are r and the last 16 are s. With r zero every product is zero, and
    // with s zero nothing is added at the end, so the tag is zero whatever the message.
    poly1305_oneshot(edge.data(), ones.data(), ones.size(), tag);
    EXPECT_EQ(tohex(tag, 16), "00000000000000000000000000000000");
    Bytes two = unhex("0200000000000000000000000000000000000000000000000000000000000000");
    // Here r = 2. The all-ones block with its extra top bit is 2^129 - 1, and doubling gives 2^130
    // - 2, which is 3 modulo 2^130 - 5. Without the final reduction the tag would start with fe
    // instead of 03.
    poly1305_oneshot(two.data(), ones.data(), ones.size(), tag);
    EXPECT_EQ(tohex(tag, 16), "03000000000000000000000000000000");
}

TEST_P(Aead, Poly1305LongRunsWithTheLargestLimbs)
{
    // The widest path takes 128 bytes at a time; all-ones keys and
    // messages push every limb to its bound. Expected: python3's
    // cryptography module on this machine.
    struct Row {
        size_t len;
        const char* tag;
    };
    // The lengths are one wide run, one run with a 15-byte tail, two runs, and seven runs followed
    // by 104 bytes, which is six blocks and a half.
    const Row rows[] = {{128, "f8aaa2240c6c4b3a9de57476ea806eb4"},
                        {143, "ec955f1a83ba126523df1a1b5f5e9ce7"},
                        {256, "c30c8c6a3af35fc6645a7e3a51df3f04"},
                        {1000, "de9406b10e7023bcd692ff687f4cbc7f"}};
    // Poly1305 clears certain bits of r, so an all-ones key gives the largest r it can use. It
    // also makes s equal to 2^128 - 1, so the final addition can overflow 128 bits and must be cut
    // to them.
    Bytes ones(32, 0xff), msg(1000, 0xff);
    for (const Row& r : rows) {
        uint8_t tag[16];
        poly1305_oneshot(ones.data(), msg.data(), r.len, tag);
        EXPECT_EQ(tohex(tag, 16), r.tag) << r.len;
    }
    // A running value carried into and out of the wide path at odd
    // offsets.
    Bytes key(32), mixed(1000);
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i + 1);
    // Since 13 is odd, the pattern passes through all 256 byte values before repeating, so blocks
    // taken in the wrong order within that span would differ.
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = uint8_t(i * 13 + 5);
    // Every split adds up to the same 1000 bytes, so one tag fits all. Cut 0 makes the first
    // update empty, 7 leaves a partial block waiting, 130 is one wide run and 2 bytes, and 300 is
    // two runs and 44 bytes.
    for (size_t cut : {0u, 7u, 130u, 300u}) {
        Poly1305State s;
        poly1305_init(s, key.data());
        poly1305_update(s, mixed.data(), cut);
        poly1305_update(s, mixed.data() + cut, 200);
        poly1305_update(s, mixed.data() + cut + 200, mixed.size() - cut - 200);
        uint8_t t[16];
        poly1305_final(s, t);
        EXPECT_EQ(tohex(t, 16), "cc493201ce8a84a761bd4ddb4b6565cd") << cut;
    }
}

TEST_P(Aead, ChaCha20Poly1305PublishedVector)
{
    Bytes out = chacha20_poly1305_seal(unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
                                       unhex("070000004041424344454647"), unhex("50515253c0c1c2c3c4c5c6c7"),
                                       bytes_of(kSunscreen));
    // Only the first 16 ciphertext bytes and the 16-byte tag are compared. The tag is computed
    // over the whole ciphertext, so a wrong byte in the middle would show there.
    EXPECT_EQ(tohex(out).substr(0, 32), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(tohex(out).substr(tohex(out).size() - 32), "1ae10b594f09e26a7e902ecbd0600691");
}

TEST_P(Aead, GcmPublishedTestCases)
{
    const std::string k3 = "feffe9928665731c6d6a8f9467308308", iv = "cafebabefacedbaddecaf888",
                      aad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
    const std::string p = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    const std::string c128 = "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                             "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
    const std::string c256 = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                             "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
    // All fields are hex. sealed is the ciphertext followed by the 16-byte tag, so for an empty
    // plain it is the tag alone.
    struct Case {
        std::string key, iv, plain, aad, sealed;
    };
    // The numbers in the names count bytes, and each byte takes two hex digits.
    const std::string z12(24, '0'), z16(32, '0'), z32(64, '0');
    // Doubling k3 makes the 32-byte key that selects AES-256. Cutting p to 120 digits leaves 60
    // bytes, so the last block holds 12. Counter mode encrypts each byte independently of those
    // after it, so the shortened cases reuse the start of the full ciphertext and need only a new
    // tag.
    const Case cases[] = {
        {z16, z12, "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {z16, z12, z16, "", "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
        {k3, iv, p, "", c128 + "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {k3, iv, p.substr(0, 120), aad, c128.substr(0, 120) + "5bc94fbc3221a5db94fae95ae7121a47"},
        {z32, z12, "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {z32, z12, z16, "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {k3 + k3, iv, p, "", c256 + "b094dac5d93471bdec1a502270e3cc6c"},
        {k3 + k3, iv, p.substr(0, 120), aad, c256.substr(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gcm_round_trip(unhex(c.key), unhex(c.iv), unhex(c.aad), unhex(c.plain)), c.sealed)
            << c.key << " " << c.plain.size() / 2;
}

TEST_P(Aead, GcmRefusesAnyChangedByteAndLeavesTheDataAlone)
{
    Bytes key = unhex("feffe9928665731c6d6a8f9467308308"), iv = unhex("cafebabefacedbaddecaf888");
    GcmContext g;
    ASSERT_EQ(g.set_key(cipher_aes128_ctr, key.data(), key.size()), nullptr);
    EXPECT_NE(g.set_key(cipher_aes128_ctr, key.data(), 15), nullptr);
    // The longer text takes the one-pass path, which decrypts before it
    // knows the tag and must put the data back.
    std::string longer;
    // Stops after twelve pieces, at 302 bytes, so the text also ends in a partial block.
    for (int i = 0; longer.size() < 300; ++i)
        longer += "line " + std::to_string(i) + " of a longer text. ";
    for (const std::string& text : {std::string("twenty-one byte text."), longer}) {
        Bytes aad = bytes_of("hdr!"), data = bytes_of(text);
        uint8_t tag[16];
        g.seal(iv.data(), aad.data(), aad.size(), data.data(), data.size(), tag);
        const Bytes sealed = data;
        // One index walks the aad, then the ciphertext, then the tag. For the 21-byte text, 0 to 3
        // are aad, 4 to 24 ciphertext and 25 to 40 tag.
        for (size_t i = 0; i < aad.size() + data.size() + 16; ++i) {
            // Fresh copies on each pass keep the input to exactly one flipped bit.
            Bytes a = aad, d = sealed;
            uint8_t t[16];
            std::memcpy(t, tag, 16);
            uint8_t* p = i < a.size()              ? &a[i]
                         : i < a.size() + d.size() ? &d[i - a.size()]
                                                   : &t[i - a.size() - d.size()];
            *p ^= 0x01;
            EXPECT_FALSE(g.open(iv.data(), a.data(), a.size(), d.data(), d.size(), t)) << i;
            // A refused open must leave d as it was passed in, which includes the flipped bit when
            // that was in the ciphertext. Undoing the flip lets one comparison with sealed serve
            // all three regions.
            if (i >= a.size() && i < a.size() + d.size())
                d[i - a.size()] ^= 0x01;
            EXPECT_EQ(d, sealed) << i;
        }
    }
}

#ifndef _WIN32
namespace {
// Draws keys, nonces and messages of many lengths, and prints each with
// the library's ChaCha20-Poly1305, AES-GCM and Poly1305 results.
const char kAeadScript[] = R"(
import os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.poly1305 import Poly1305
for n in (0, 1, 15, 16, 17, 63, 64, 65, 200, 1000, 4099):
    a = os.urandom(n % 23)
    m = os.urandom(n)
    k = os.urandom(32); iv = os.urandom(12)
    print('chacha', k.hex(), iv.hex(), a.hex() or '-', m.hex() or '-', ChaCha20Poly1305(k).encrypt(iv, m, a).hex())
    for size in (16, 32):
        k = os.urandom(size)
        print('gcm', k.hex(), iv.hex(), a.hex() or '-', m.hex() or '-', AESGCM(k).encrypt(iv, m, a).hex())
    k = os.urandom(32)
    print('poly', k.hex(), '-', '-', m.hex() or '-', Poly1305.generate_tag(k, m).hex())
)";

// Splitting on whitespace would make an empty field vanish and shift those after it, which is why
// the script prints '-' in its place.
std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}
}  // namespace
#endif

TEST_P(Aead, FreshValuesAgreeWithPython)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs python3 on the host";
#else
    // The echo runs only if the import succeeds. Empty output makes find return npos, which is
    // also not 0, so the test is skipped.
    if (run_command("python3 -c 'import cryptography' 2>/dev/null && echo yes").find("yes") != 0)
        SKIP_FOR_MISSING_TOOL("python3 cryptography missing");
    std::string path = testing::TempDir() + "vireo_aead_check.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(kAeadScript, f);
    std::fclose(f);
    std::string out = run_command("python3 " + path);
    // Removed before any output is checked, because a failing ASSERT below returns from the test
    // at once.
    std::remove(path.c_str());
    int lines = 0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        // If the last line has no newline, eol is npos; substr then takes all that remains, and
        // the next statement ends the loop.
        std::string line = out.substr(pos, eol - pos);
        pos = eol == std::string::npos ? out.size() : eol + 1;
        std::vector<std::string> w = split_words(line);
        ASSERT_EQ(w.size(), 6u) << line;
        auto field = [&](size_t i) { return w[i] == "-" ? Bytes() : unhex(w[i]); };
        Bytes key = field(1), iv = field(2), aad = field(3), msg = field(4);
        // The first 40 characters show the kind and the start of the key, which keeps messages of
        // thousands of bytes out of the failure text.
        SCOPED_TRACE(line.substr(0, 40));
        if (w[0] == "chacha") {
            EXPECT_EQ(tohex(chacha20_poly1305_seal(key, iv, aad, msg)), w[5]);
        } else if (w[0] == "gcm") {
            EXPECT_EQ(gcm_round_trip(key, iv, aad, msg), w[5]);
        } else {
            uint8_t tag[16];
            poly1305_oneshot(key.data(), msg.data(), msg.size(), tag);
            EXPECT_EQ(tohex(tag, 16), w[5]);
        }
        ++lines;
    }
    // Eleven lengths with four lines each: one chacha, two gcm and one poly. Without this count,
    // empty output from the script would pass with nothing compared.
    EXPECT_EQ(lines, 44);
#endif
}
