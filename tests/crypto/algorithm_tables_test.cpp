/*
 * Checks the lookups that turn configured names and numbers into cipher families and compressors.
 * Table entries are compared by address, so a search by word and one by number must reach the same
 * object. The compressor test runs the "none" entry through its whole cycle, from creation to
 * cleanup, with null contexts throughout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/cipher_settings.h"
#include "crypto/compressor.h"

TEST(CipherSettings, WordsAndNumbersNameTheFamilies)
{
    struct Row {
        const char* word;
        int number;
        const CipherFamily* family;
    } rows[] = {
        {"aes", 3, &aes_family},           {"blowfish", 2, &blowfish_family}, {"3des", 1, &triple_des_family},
        {"des", 4, &single_des_family},    {"arcfour", 5, &arcfour_family},   {"WARN", 0, nullptr},
        {"chacha20", 6, &chacha20_family}, {"aesgcm", 7, &aes_gcm_family},
    };
    for (const Row& r : rows) {
        const CipherSettingFamily* by_word = cipher_setting_by_word(r.word);
        // "WARN" has an entry whose family is null, so a found entry must be told apart from a
        // failed lookup before its family is read.
        ASSERT_NE(nullptr, by_word) << r.word;
        EXPECT_EQ(by_word, cipher_setting_by_number(r.number));
        EXPECT_EQ(r.number, by_word->number);
        EXPECT_EQ(r.family, by_word->family) << r.word;
    }
    EXPECT_EQ(nullptr, cipher_setting_by_number(8));
    EXPECT_EQ(nullptr, cipher_setting_by_number(-1));
    EXPECT_EQ(nullptr, cipher_setting_by_word("AES"));
    EXPECT_EQ(nullptr, cipher_setting_by_word(nullptr));
}

TEST(Compressor, NoneDoesNothing)
{
    const CompressorAlg& c = compression_none;
    EXPECT_STREQ("none", c.name);
    EXPECT_EQ(nullptr, c.display_name);
    auto comp = c.compressor_create();
    auto decomp = c.decompress_init();
    EXPECT_EQ(nullptr, comp);
    EXPECT_EQ(nullptr, decomp);
    // Starts with old content so that the empty check after compress proves the buffer was
    // cleared.
    SecretBytes out("stale", 5);
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(0, c.compress(comp.get(), data, 3, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0, c.decompress(decomp.get(), data, 3, 100, &out));
    EXPECT_EQ(0, c.stop_compressing(comp.get()));
    c.compress_cleanup(std::move(comp));
    c.decompress_cleanup(std::move(decomp));

    ASSERT_EQ(3u, compression_list.size());
    EXPECT_EQ(&compression_none, compression_list[2]);
    EXPECT_EQ(&compression_none, compressor_find("none"));
    EXPECT_EQ(nullptr, compressor_find("zlib@example.com"));
}
