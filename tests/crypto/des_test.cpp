#include <gtest/gtest.h>

#include "crypto/cipher.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {
const std::string zero_iv = "0000000000000000";
const std::string pattern48 =  // bytes 00..2f
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
const std::string k3 = "0123456789abcdef23456789abcdef01456789abcdef0123";
}  // namespace

TEST(Des, PublishedSingleBlocks)
{
    // Classic published DES examples, the NBS variable-plaintext and
    // variable-key known answers, and the same key with every parity bit
    // flipped (parity bits are ignored).
    // clang-format off
    const CipherVector v[] = {
        {&cipher_des_cbc, "0123456789abcdef", zero_iv, "4e6f772069732074", "3fa40e8a984d4815"},
        {&cipher_des_cbc, "0022446688aaccee", zero_iv, "4e6f772069732074", "3fa40e8a984d4815"},
        {&cipher_des_cbc, "133457799bbcdff1", zero_iv, "0123456789abcdef", "85e813540f0ab405"},
        {&cipher_des_cbc, "0101010101010101", zero_iv, "95f8a5e5dd31d900", "8000000000000000"},
        {&cipher_des_cbc, "8001010101010101", zero_iv, "0000000000000000", "95a8d72813daa94d"},
        {&cipher_des_cbc_alias, "0123456789abcdef", zero_iv, "4e6f772069732074", "3fa40e8a984d4815"},
    };
    // clang-format on
    for (const auto& x : v)
        check_cipher_vector(x);
}

TEST(Des, TripleDesPublishedAndChainedModes)
{
    // clang-format off
    const CipherVector v[] = {
        // SP 800-67 example (three blocks of ECB, run here as three
        // independent single-block CBC operations below).
        {&cipher_3des_cbc, k3, zero_iv, tohex(bytes_of("The qufc")), "a826fd8ce53b855f"},
        {&cipher_3des_cbc, k3, zero_iv, tohex(bytes_of("k brown ")), "cce21c8112256fe6"},
        {&cipher_3des_cbc, k3, zero_iv, tohex(bytes_of("fox jump")), "68d5c05dd9b6b900"},
        // Outer-chained CBC and SDCTR over six blocks: expected values from
        // openssl (des-ede3-cbc, and des-ede3 over counter blocks for SDCTR)
        // on this machine.
        {&cipher_3des_cbc, k3, "f0e1d2c3b4a59687", pattern48,
         "1d488bcc489ce4c4239645043865b7c3c3a70042eb47f13da4389fe044535497"
         "cd63a35f3bdf0edc59e3518c58b722de"},
        {&cipher_3des_ctr, k3, "f0e1d2c3b4a59687", pattern48,
         "0f9bcaf60aea574dc25f3683aa966c0d67b010a1957ee8f9a96ec322dc377294"
         "6cb2aa3532cff5e490e0405c543d9907"},
        {&cipher_des_cbc, "0123456789abcdef", "f0e1d2c3b4a59687", pattern48,
         "28550e4badab155b88e2fb32ae53f3cd1ae956ff5eaebc331ad6b14501223cb9"
         "47d84f386c79fffd1fcdb13d65f3e3e5"},
    };
    // clang-format on
    for (const auto& x : v)
        check_cipher_vector(x);
    // 64-bit counter wrap: the second block uses counter zero
    // (openssl des-ede3 of the all-zero block).
    std::string ks = run_cipher(cipher_3des_ctr, k3, "ffffffffffffffff", std::string(32, '0'), true);
    EXPECT_EQ("4eba739c998bcb60", ks.substr(16));
}

TEST(Des, Ssh1InnerCbcSessionCiphers)
{
    // Expected values: three openssl des-cbc passes (encrypt K1, decrypt
    // K2, encrypt K3, each from a zero IV) on this machine.
    std::vector<uint8_t> session(32);
    for (int i = 0; i < 32; ++i)
        session[i] = uint8_t(0x80 + i);
    struct Row {
        const Ssh1CipherAlg* alg;
        const char* want;
    } rows[] = {
        {&ssh1_triple_des,
         "21e5a40fff6e51734e655901e7aaafc74870df57c519fb5faac561f6e500a98a507a2d175d822c35854c011f59aab7d8"},
        {&ssh1_des, "eba42132032cbda77ff6feacb1f40038bec4e2daea05f778a8c50c528b2a3fd3734460fafadba72c15d2c9cd8e9d902f"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg->display_name);
        EXPECT_EQ(8u, r.alg->block_size);
        auto tx = r.alg->new_context();
        auto rx = r.alg->new_context();
        ASSERT_EQ(nullptr, r.alg->set_session_key(tx.get(), session.data(), 32));
        ASSERT_EQ(nullptr, r.alg->set_session_key(rx.get(), session.data(), 32));
        std::vector<uint8_t> buf = unhex(pattern48);
        // Two packets in two calls make one continuous stream.
        ASSERT_EQ(nullptr, r.alg->encrypt(tx.get(), buf.data(), 16));
        ASSERT_EQ(nullptr, r.alg->encrypt(tx.get(), buf.data() + 16, 32));
        EXPECT_EQ(r.want, tohex(buf));
        ASSERT_EQ(nullptr, r.alg->decrypt(rx.get(), buf.data(), 40));
        ASSERT_EQ(nullptr, r.alg->decrypt(rx.get(), buf.data() + 40, 8));
        EXPECT_EQ(pattern48, tohex(buf));
        EXPECT_NE(nullptr, r.alg->set_session_key(tx.get(), session.data(), 31));
        EXPECT_NE(nullptr, r.alg->encrypt(tx.get(), buf.data(), 12));
    }
    EXPECT_STREQ("triple-DES inner-CBC", ssh1_triple_des.display_name);
    EXPECT_STREQ("single-DES CBC", ssh1_des.display_name);
}

TEST(Des, KeyFileAndXdmRoutines)
{
    // Key-file triple DES is inner-CBC with K3 = K1; expected value from
    // openssl des-cbc passes on this machine.
    uint8_t key[24];
    std::vector<uint8_t> k = unhex("00112233445566778899aabbccddeeff");
    std::copy(k.begin(), k.end(), key);
    for (int i = 16; i < 24; ++i)
        key[i] = uint8_t(0xA5);
    std::vector<uint8_t> buf = unhex(pattern48);
    ASSERT_EQ(nullptr, des3_keyfile_encrypt(key, buf.data(), buf.size()));
    EXPECT_EQ("5d990787b06737878ecaf466d5dfe24f1efdce7b110d5835be79199c995bcec1"
              "6869dee2eb71c4b5bd787b5b9016976b",
              tohex(buf));
    for (int i = 16; i < 24; ++i)
        key[i] = 0;  // bytes past the first 16 play no part
    ASSERT_EQ(nullptr, des3_keyfile_decrypt(key, buf.data(), buf.size()));
    EXPECT_EQ(pattern48, tohex(buf));
    EXPECT_NE(nullptr, des3_keyfile_decrypt(key, buf.data(), 20));

    // XDM: the 56-bit key 01234567 89abcd spreads to 0090d0ac784cae9a;
    // expected plaintext from openssl des-cbc -d with that key.
    std::vector<uint8_t> k7 = unhex("0123456789abcd");
    std::vector<uint8_t> data = unhex(pattern48.substr(0, 48));
    des_xdm_decrypt(k7.data(), data.data());
    EXPECT_EQ("b2cd5e63a7c3eda2e4a2f80988a65d61a84fde114ea930ea", tohex(data));
}
