/*
 * Holds the cipher descriptors to one table of expected constants and puts each descriptor in that
 * table through the same refusals and round trips. Three of the four tests loop over the table, so
 * a descriptor with a row there is covered by all three; the family lists are spelled out
 * separately because their order matters. Contexts carry the key and the running chaining state,
 * while data is transformed in place, which is why the tests keep separate contexts and separate
 * copies of the plaintext.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

// The key size is stored twice because neither value gives the other: triple DES counts 168 key
// bits but takes 24 bytes (192 bits), and single DES counts 56 but takes 8 bytes, since DES
// ignores one parity bit in each byte.
struct Row {
    const CipherAlg* alg;
    const char* name;
    const char* display;
    // In bytes, and also the IV length the tests pass. Arcfour has 1 here, which turns off the
    // wrong-length checks below.
    size_t block;
    int key_bits;
    int is_cbc;
    size_t key_length;
};

// clang-format off
const Row rows[] = {
    {&cipher_aes128_ctr, "aes128-ctr", "AES-128 SDCTR", 16, 128, 0, 16},
    {&cipher_aes192_ctr, "aes192-ctr", "AES-192 SDCTR", 16, 192, 0, 24},
    {&cipher_aes256_ctr, "aes256-ctr", "AES-256 SDCTR", 16, 256, 0, 32},
    {&cipher_aes128_cbc, "aes128-cbc", "AES-128 CBC", 16, 128, 1, 16},
    {&cipher_aes192_cbc, "aes192-cbc", "AES-192 CBC", 16, 192, 1, 24},
    {&cipher_aes256_cbc, "aes256-cbc", "AES-256 CBC", 16, 256, 1, 32},
    {&cipher_aes256_cbc_alias, "rijndael-cbc@lysator.liu.se", "AES-256 CBC", 16, 256, 1, 32},
    {&cipher_blowfish_cbc, "blowfish-cbc", "Blowfish-128 CBC", 8, 128, 1, 16},
    {&cipher_blowfish_ctr, "blowfish-ctr", "Blowfish-256 SDCTR", 8, 256, 0, 32},
    {&cipher_3des_cbc, "3des-cbc", "triple-DES CBC", 8, 168, 1, 24},
    {&cipher_3des_ctr, "3des-ctr", "triple-DES SDCTR", 8, 168, 0, 24},
    {&cipher_des_cbc, "des-cbc", "single-DES CBC", 8, 56, 1, 8},
    {&cipher_des_cbc_alias, "des-cbc@ssh.com", "single-DES CBC", 8, 56, 1, 8},
    {&cipher_arcfour128, "arcfour128", "Arcfour-128", 1, 128, 0, 16},
    {&cipher_arcfour256, "arcfour256", "Arcfour-256", 1, 256, 0, 32},
};
// clang-format on

size_t key_bytes(const CipherAlg& a) { return a.key_length; }

}  // namespace

TEST(CipherAlg, DescriptorConstants)
{
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The string checks compare text, not pointers, so a descriptor may keep its own copy of a
        // name.
        EXPECT_STREQ(r.name, r.alg->name);
        EXPECT_STREQ(r.display, r.alg->display_name);
        EXPECT_EQ(r.block, r.alg->block_size);
        EXPECT_EQ(r.key_bits, r.alg->key_bits);
        EXPECT_EQ(r.is_cbc, r.alg->is_cbc);
        EXPECT_EQ(r.key_length, r.alg->key_length);
    }
}

TEST(CipherAlg, FamiliesInPreferenceOrder)
{
    // The order of members is part of the expectation, as they are compared index by index with
    // the family's list.
    struct F {
        const CipherFamily* family;
        std::vector<const CipherAlg*> members;
    } families[] = {
        {&aes_family,
         {&cipher_aes256_ctr, &cipher_aes256_cbc, &cipher_aes256_cbc_alias, &cipher_aes192_ctr, &cipher_aes192_cbc,
          &cipher_aes128_ctr, &cipher_aes128_cbc}},
        {&blowfish_family, {&cipher_blowfish_ctr, &cipher_blowfish_cbc}},
        {&triple_des_family, {&cipher_3des_ctr, &cipher_3des_cbc}},
        {&single_des_family, {&cipher_des_cbc, &cipher_des_cbc_alias}},
        {&arcfour_family, {&cipher_arcfour256, &cipher_arcfour128}},
    };
    for (const F& f : families) {
        // This must stop the test on a mismatch, since the loop below would otherwise index past
        // the end of a shorter family list.
        ASSERT_EQ(f.members.size(), f.family->count);
        for (size_t i = 0; i < f.members.size(); ++i)
            EXPECT_EQ(f.members[i], f.family->list[i]) << f.members[i]->name;
    }
    // A server offering only the vendor alias still gets AES-256 CBC, from
    // a descriptor of its own.
    const CipherAlg* alias = cipher_find(aes_family, "rijndael-cbc@lysator.liu.se");
    EXPECT_EQ(&cipher_aes256_cbc_alias, alias);
    EXPECT_NE(&cipher_aes256_cbc, alias);
    EXPECT_EQ(&cipher_aes256_cbc, cipher_find(aes_family, "aes256-cbc"));
    // A name outside the family and a null name both give a null result, not a fallback to some
    // other cipher.
    EXPECT_EQ(nullptr, cipher_find(aes_family, "aes256-gcm"));
    EXPECT_EQ(nullptr, cipher_find(aes_family, nullptr));
}

TEST(CipherAlg, BadInputIsRefusedAndLeavesDataAlone)
{
    // Longer than any length passed below: the largest key attempt reads at most 33 bytes and the
    // largest IV attempt 17.
    std::vector<uint8_t> key(64, 0x11), iv(32, 0x22);
    for (const Row& r : rows) {
        const CipherAlg& a = *r.alg;
        SCOPED_TRACE(a.name);
        auto ctx = a.new_context();
        std::vector<uint8_t> data(64, 0x5A);
        // Before any key.
        EXPECT_EQ(cipher_error_no_key, a.encrypt(ctx.get(), data.data(), 16));
        EXPECT_EQ(cipher_error_no_key, a.decrypt(ctx.get(), data.data(), 16));
        // Keys one byte short or long.
        size_t kb = key_bytes(a);
        EXPECT_EQ(cipher_error_key_length, a.set_key(ctx.get(), key.data(), kb - 1));
        EXPECT_EQ(cipher_error_key_length, a.set_key(ctx.get(), key.data(), kb + 1));
        EXPECT_EQ(cipher_error_key_length, a.set_key(ctx.get(), key.data(), 0));
        ASSERT_EQ(nullptr, a.set_key(ctx.get(), key.data(), kb));
        // With a block of 1 there is no partial block to refuse, and block_size - 1 would be the
        // valid length zero.
        if (a.block_size > 1) {
            EXPECT_EQ(cipher_error_iv_length, a.set_iv(ctx.get(), iv.data(), a.block_size - 1));
            EXPECT_EQ(cipher_error_iv_length, a.set_iv(ctx.get(), iv.data(), a.block_size + 1));
            // For AES these are 17 and 15 bytes, for the DES and Blowfish rows 9 and 7. The key is
            // loaded by now, so the refusal is about the length.
            EXPECT_EQ(cipher_error_data_length, a.encrypt(ctx.get(), data.data(), a.block_size + 1));
            EXPECT_EQ(cipher_error_data_length, a.decrypt(ctx.get(), data.data(), a.block_size - 1));
        }
        // Arcfour goes through this too and must accept a one-byte IV.
        ASSERT_EQ(nullptr, a.set_iv(ctx.get(), iv.data(), a.block_size));
        // Comes before any call that succeeds on the buffer, so a changed byte can only be the
        // work of a refused one.
        for (uint8_t b : data)
            ASSERT_EQ(0x5A, b);
        // Zero length is a whole number of blocks and changes nothing.
        EXPECT_EQ(nullptr, a.encrypt(ctx.get(), data.data(), 0));
        a.release_context(std::move(ctx));
    }
}

TEST(CipherAlg, RoundTripAndContinuityForEveryDescriptor)
{
    // Sized for the largest row, with shorter keys and IVs taken as prefixes. 96 divides evenly
    // into the 32-byte and 48-byte pieces used below, and both are whole blocks for block sizes 1,
    // 8 and 16.
    std::vector<uint8_t> key(32), iv(16), plain(96);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(3 * i + 1);
    for (size_t i = 0; i < iv.size(); ++i)
        iv[i] = uint8_t(0xF0 - i);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * i);
    for (const Row& r : rows) {
        const CipherAlg& a = *r.alg;
        SCOPED_TRACE(a.name);
        // Each context advances its own state, so all three need the same key and IV to start from
        // the same point.
        auto whole = a.new_context(), parts = a.new_context(), back = a.new_context();
        for (auto* c : {whole.get(), parts.get(), back.get()}) {
            ASSERT_EQ(nullptr, a.set_key(c, key.data(), key_bytes(a)));
            ASSERT_EQ(nullptr, a.set_iv(c, iv.data(), a.block_size));
        }
        std::vector<uint8_t> one = plain, two = plain;
        ASSERT_EQ(nullptr, a.encrypt(whole.get(), one.data(), one.size()));
        // Without this, a cipher that left the data alone would pass the round trip.
        EXPECT_NE(plain, one);
        // Three calls of 32 bytes give the same stream as one of 96.
        for (size_t off = 0; off < two.size(); off += 32)
            ASSERT_EQ(nullptr, a.encrypt(parts.get(), two.data() + off, 32));
        EXPECT_EQ(one, two);
        // The IV may be loaded before the key.
        auto iv_first = a.new_context();
        ASSERT_EQ(nullptr, a.set_iv(iv_first.get(), iv.data(), a.block_size));
        ASSERT_EQ(nullptr, a.set_key(iv_first.get(), key.data(), key_bytes(a)));
        std::vector<uint8_t> three = plain;
        ASSERT_EQ(nullptr, a.encrypt(iv_first.get(), three.data(), three.size()));
        // Equality shows that loading the key keeps an IV set earlier.
        EXPECT_EQ(one, three);
        // Decryption is split at 48 although the data was encrypted in one call, so the state must
        // also carry over in this direction. It overwrites the ciphertext in one, so it has to
        // follow the comparisons above.
        ASSERT_EQ(nullptr, a.decrypt(back.get(), one.data(), 48));
        ASSERT_EQ(nullptr, a.decrypt(back.get(), one.data() + 48, 48));
        EXPECT_EQ(plain, one);
    }
}
