#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "tests/crypto/cpu_paths.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

const std::string sp800_38a_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const std::string k128 = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string k192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string k256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string cbc_iv = "000102030405060708090a0b0c0d0e0f";
const std::string ctr_iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Every known answer runs on each AES path.
class Aes : public OnCpuPath {};

}  // namespace

TEST_P(Aes, Fips197SingleBlocks)
{
    // FIPS 197 appendix C; CBC with a zero IV over one block is the bare
    // block function.
    const std::string plain = "00112233445566778899aabbccddeeff", zero(32, '0');
    // clang-format off
    const CipherVector v[] = {
        {&cipher_aes128_cbc, "000102030405060708090a0b0c0d0e0f", zero, plain, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {&cipher_aes192_cbc, "000102030405060708090a0b0c0d0e0f1011121314151617", zero, plain,
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {&cipher_aes256_cbc, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", zero, plain,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    // clang-format on
    for (const auto& x : v)
        check_cipher_vector(x);
}

TEST_P(Aes, Sp800_38aCbcAndCtr)
{
    // SP 800-38A F.2 (CBC) and F.5 (CTR); the descriptors' SDCTR mode is
    // this counter mode with a 128-bit big-endian counter.
    // clang-format off
    const CipherVector v[] = {
        {&cipher_aes128_cbc, k128, cbc_iv, sp800_38a_plain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {&cipher_aes192_cbc, k192, cbc_iv, sp800_38a_plain,
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {&cipher_aes256_cbc, k256, cbc_iv, sp800_38a_plain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {&cipher_aes256_cbc_alias, k256, cbc_iv, sp800_38a_plain,
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {&cipher_aes128_ctr, k128, ctr_iv, sp800_38a_plain,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {&cipher_aes192_ctr, k192, ctr_iv, sp800_38a_plain,
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {&cipher_aes256_ctr, k256, ctr_iv, sp800_38a_plain,
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    // clang-format on
    for (const auto& x : v)
        check_cipher_vector(x);
}

TEST_P(Aes, SdctrCounterCarriesAcrossEveryWord)
{
    // Expected keystreams from `openssl enc -aes-128-ctr` on this machine,
    // which also runs a 128-bit big-endian counter.
    EXPECT_EQ("8af2860142f786f409307c1a3f7eaaac7df76b0c1ab899b33e42f047b91b546f"
              "57127d4034b1bebfaef466b9c7726fc6",
              run_cipher(cipher_aes128_ctr, k128, std::string(32, 'f'), std::string(96, '0'), true));
    // The second block's counter is 00000001 00000000 00000000 00000000.
    EXPECT_EQ("336a7235c646aeba3b31d2982a4f0bc4dae602999b23f811a58d3bc784fc61a9",
              run_cipher(cipher_aes128_ctr, k128, "00000000" + std::string(24, 'f'), std::string(64, '0'), true));
}

TEST_P(Aes, ZeroIvRoutinesForKeyFiles)
{
    // openssl enc -aes-256-cbc -iv 00..00 on this machine.
    std::vector<uint8_t> key(32), data(48);
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i);
    for (int i = 0; i < 48; ++i)
        data[i] = uint8_t(i);
    ASSERT_EQ(nullptr, aes256_encrypt_zero_iv(key.data(), data.data(), data.size()));
    EXPECT_EQ("5a6e045708fb7196f02e553d02c3a692c77147ebd5121de8d0fae7762423b6bf"
              "78e2e0038b691b8bedfc32116811da59",
              tohex(data));
    ASSERT_EQ(nullptr, aes256_decrypt_zero_iv(key.data(), data.data(), data.size()));
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(i, data[i]);
    EXPECT_NE(nullptr, aes256_encrypt_zero_iv(key.data(), data.data(), 47));
    EXPECT_EQ(0, data[0]);  // refused input is left alone
}

TEST_P(Aes, LongBuffersInOneCallAndInPieces)
{
    // 65 blocks: eight runs of the widest batch and one block more. The
    // counters carry out of the low 64 bits, and out of the low 96, inside
    // a batch. Expected: SHA-256 of `openssl enc -nopad` over 1040 zero
    // bytes on this machine.
    struct Row {
        const CipherAlg* alg;
        std::string key, iv;
        bool encrypt;
        const char* sha256;
    };
    // clang-format off
    const Row rows[] = {
        {&cipher_aes128_ctr, k128, "fffffffffffffffffffffffffffffffa", true,
         "894540facef8f0775da8c494885f0422c0cfe4cb9afaa8c063e3f43a91332caf"},
        {&cipher_aes256_ctr, k256, "00000000ffffffffffffffffffffffff", true,
         "c755bbcc064aca8c64765a9a53928618a84d5922d27280ce157e0ca4113db0ac"},
        {&cipher_aes192_cbc, k192, cbc_iv, true, "e32d88abad9332a93e5d41059f917c015f9138f87d15c3a1a8e234038a7fcaf6"},
        {&cipher_aes256_cbc, k256, cbc_iv, false, "f371539f657e30fc6b9fc4af3fc511516b23528eebf74fd73a4168ce162e07b1"},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.alg->name) + (r.encrypt ? " encrypt" : " decrypt"));
        // Piece sizes that start batches at every offset.
        for (size_t piece : {size_t(1040), size_t(16), size_t(48), size_t(144), size_t(272)}) {
            auto ctx = r.alg->new_context();
            std::vector<uint8_t> key = unhex(r.key), iv = unhex(r.iv), data(1040, 0);
            ASSERT_EQ(nullptr, r.alg->set_key(ctx.get(), key.data(), key.size()));
            ASSERT_EQ(nullptr, r.alg->set_iv(ctx.get(), iv.data(), iv.size()));
            for (size_t off = 0; off < data.size(); off += piece) {
                size_t n = std::min(piece, data.size() - off);
                auto op = r.encrypt ? r.alg->encrypt : r.alg->decrypt;
                ASSERT_EQ(nullptr, op(ctx.get(), data.data() + off, n));
            }
            uint8_t digest[SHA256_LENGTH];
            sha256_oneshot(data.data(), data.size(), digest);
            EXPECT_EQ(r.sha256, tohex(digest, sizeof digest)) << "pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Aes, testing::ValuesIn(aes_paths), cpu_path_name);
