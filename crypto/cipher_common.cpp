// Shared pieces of the cipher descriptors: error texts and lookup.
#include <cstring>

#include "crypto/cipher.h"

const char cipher_error_key_length[] = "cipher key has the wrong length";
const char cipher_error_iv_length[] = "cipher IV has the wrong length";
const char cipher_error_data_length[] = "cipher data is not a whole number of blocks";
const char cipher_error_no_key[] = "cipher used before a key was set";
const char cipher_error_aead_only[] = "authenticated cipher used without its tag";

const CipherAlg* cipher_find(const CipherFamily& family, const char* name)
{
    // A null name finds nothing, which also keeps it away from strcmp.
    if (!name)
        return nullptr;
    // The match is exact and case-sensitive. The scan follows list order, so if two members ever
    // shared a name, the earlier one would be returned.
    for (size_t i = 0; i < family.count; ++i)
        if (std::strcmp(family.list[i]->name, name) == 0)
            return family.list[i];
    return nullptr;
}
