#include <gtest/gtest.h>

#include "crypto/cipher.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {
const std::string pattern48 =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
std::string times(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}
}  // namespace

TEST(Blowfish, EricYoungEcbVectors)
{
    // Key bytes are cycled over the P-array, so an 8-byte key repeated to
    // 16 or 32 bytes schedules identically; this lets the published 8-byte
    // vectors run through both descriptors (one block, zero IV).
    struct Row {
        const char *key, *plain, *cipher;
    } rows[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const Row& r : rows) {
        check_cipher_vector({&cipher_blowfish_cbc, times(r.key, 2), "0000000000000000", r.plain, r.cipher});
        // As SDCTR the block function runs on the counter only.
        std::string ks = run_cipher(cipher_blowfish_ctr, times(r.key, 4), r.plain, "0000000000000000", true);
        EXPECT_EQ(r.cipher, ks) << r.key;
    }
}

TEST(Blowfish, ChainedModes)
{
    // Expected values from python3-cryptography's Blowfish (CBC, and ECB
    // over counter blocks for SDCTR) on this machine.
    std::string k32;
    for (int i = 0x20; i < 0x40; ++i)
        k32 += tohex(std::vector<uint8_t>{uint8_t(i)});
    // clang-format off
    const CipherVector v[] = {
        {&cipher_blowfish_cbc, "f0e1d2c3b4a5968778695a4b3c2d1e0f", "f0e1d2c3b4a59687", pattern48,
         "7f6ae86f826f11ba4237816dd1951b40e6a9a12d5d3772783ee3e31b01a79a22"
         "517967f8f4752cb4ad28b34f39d3a068"},
        {&cipher_blowfish_ctr, k32, "f0e1d2c3b4a59687", pattern48,
         "10c12e02d9f1003f2ed0f5864bf4c8629e25c0b65ed498012969f4db9dce31f0"
         "46ff0094368f0ca1172751c3d4ee1661"},
    };
    // clang-format on
    for (const auto& x : v)
        check_cipher_vector(x);
}

TEST(Blowfish, Ssh1LayoutIsLittleEndianCbcWithTheWholeSessionKey)
{
    std::vector<uint8_t> session(32);
    for (int i = 0; i < 32; ++i)
        session[i] = uint8_t(0x80 + i);
    // Expected: python3-cryptography Blowfish-CBC (32-byte key, zero IV)
    // over the data with each 4-byte word byte-reversed, reversed back.
    const std::string want = "e6db6151c44f8be328ef9f198bff8b0b6231bd75c641ca2037dc8c19bef187a1"
                             "087d9931ceeea2934c064973e50b84b8";
    auto tx = ssh1_blowfish.new_context();
    auto rx = ssh1_blowfish.new_context();
    ASSERT_EQ(nullptr, ssh1_blowfish.set_session_key(tx.get(), session.data(), 32));
    ASSERT_EQ(nullptr, ssh1_blowfish.set_session_key(rx.get(), session.data(), 32));
    std::vector<uint8_t> buf = unhex(pattern48);
    ASSERT_EQ(nullptr, ssh1_blowfish.encrypt(tx.get(), buf.data(), 24));
    ASSERT_EQ(nullptr, ssh1_blowfish.encrypt(tx.get(), buf.data() + 24, 24));
    EXPECT_EQ(want, tohex(buf));
    ASSERT_EQ(nullptr, ssh1_blowfish.decrypt(rx.get(), buf.data(), 48));
    EXPECT_EQ(pattern48, tohex(buf));

    // Against the SSH-2 code with the same 256-bit key: the first block is
    // the big-endian block function (reached through SDCTR with the block
    // as counter) applied to the word-reversed block, reversed back.
    auto reverse_words = [](std::vector<uint8_t> v) {
        for (size_t i = 0; i < v.size(); i += 4) {
            std::swap(v[i], v[i + 3]);
            std::swap(v[i + 1], v[i + 2]);
        }
        return v;
    };
    std::string counter = tohex(reverse_words(unhex(pattern48.substr(0, 16))));
    std::string be = run_cipher(cipher_blowfish_ctr, tohex(session), counter, "0000000000000000", true);
    EXPECT_EQ(want.substr(0, 16), tohex(reverse_words(unhex(be))));
    EXPECT_STREQ("Blowfish-128 CBC", ssh1_blowfish.display_name);
}
