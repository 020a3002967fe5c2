// The words and numbers of the Cipher setting and the cipher family each
// one names. "WARN" (0) marks where the weak-cipher warning threshold
// stands and names no family. The single-DES family is listed here like
// the others; whether it is offered at all is the transport's decision.
#pragma once

#include "crypto/cipher.h"

struct CipherSettingFamily {
    const char* word;
    int number;
    const CipherFamily* family;  // none for "WARN"
};

extern const CipherSettingFamily cipher_setting_families[8];

// The entry for a setting number or word, or none.
const CipherSettingFamily* cipher_setting_by_number(int number);
const CipherSettingFamily* cipher_setting_by_word(const char* word);
