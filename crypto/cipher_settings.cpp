// Which cipher family each word and number of the Cipher setting stands for.
#include "crypto/cipher_settings.h"

#include <cstring>

// clang-format off
const CipherSettingFamily cipher_setting_families[8] = {
    {"WARN", 0, nullptr},           {"3des", 1, &triple_des_family}, {"blowfish", 2, &blowfish_family},
    {"aes", 3, &aes_family},        {"des", 4, &single_des_family},  {"arcfour", 5, &arcfour_family},
    {"chacha20", 6, &chacha20_family}, {"aesgcm", 7, &aes_gcm_family},
};
// clang-format on

const CipherSettingFamily* cipher_setting_by_number(int number)
{
    for (const auto& e : cipher_setting_families)
        if (e.number == number)
            return &e;
    return nullptr;
}

const CipherSettingFamily* cipher_setting_by_word(const char* word)
{
    if (!word)
        return nullptr;
    for (const auto& e : cipher_setting_families)
        if (std::strcmp(e.word, word) == 0)
            return &e;
    return nullptr;
}
