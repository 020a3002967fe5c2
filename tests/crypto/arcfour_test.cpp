#include <gtest/gtest.h>

#include "crypto/cipher.h"
#include "tests/crypto/symmetric_test_util.h"

TEST(Arcfour, KeystreamStartsAtOffset1536)
{
    // RFC 6229 keystreams for the keys 0x0102..10 and 0x0102..20 at
    // offsets 1536 and 1552: exactly where these ciphers begin.
    struct Row {
        const CipherAlg* alg;
        const char* key;
        const char* keystream;
    } rows[] = {
        {&cipher_arcfour128, "0102030405060708090a0b0c0d0e0f10",
         "ffa0b514647ec04f6306b892ae6611810ee284558a70e8fb861fd23f9ce01a66"},
        {&cipher_arcfour256, "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         "3e34135c79db010200767651cf2630735f81980cb7138e377c0bc405858042c3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg->name);
        EXPECT_EQ(r.keystream, run_cipher(*r.alg, r.key, "", std::string(64, '0'), true));
        // Any length per call; the indices carry over between calls.
        auto ctx = r.alg->new_context();
        std::vector<uint8_t> key = unhex(r.key), buf(32);
        ASSERT_EQ(nullptr, r.alg->set_key(ctx.get(), key.data(), key.size()));
        ASSERT_EQ(nullptr, r.alg->set_iv(ctx.get(), nullptr, 0));
        ASSERT_EQ(nullptr, r.alg->encrypt(ctx.get(), buf.data(), 5));
        ASSERT_EQ(nullptr, r.alg->encrypt(ctx.get(), buf.data() + 5, 27));
        EXPECT_EQ(r.keystream, tohex(buf));
        // Decryption is the same operation.
        auto ctx2 = r.alg->new_context();
        ASSERT_EQ(nullptr, r.alg->set_key(ctx2.get(), key.data(), key.size()));
        ASSERT_EQ(nullptr, r.alg->decrypt(ctx2.get(), buf.data(), buf.size()));
        EXPECT_EQ(std::string(64, '0'), tohex(buf));
    }
}
