// Arcfour (the RC4 keystream) with the first 1536 bytes discarded, as the
// "arcfour128" and "arcfour256" ciphers require.
#include "crypto/cipher.h"
#include "utils/secret.h"

namespace {

class ArcfourContext final : public CipherContext {
public:
    ~ArcfourContext() override
    {
        secure_wipe(s, sizeof s);
        i = j = 0;
    }
    // Holds a permutation of 0 to 255 once a key is set; arcfour_xor and the key setup only swap
    // entries, which keeps it one.
    uint8_t s[256] = {};
    uint8_t i = 0, j = 0;
    // Needed as a separate flag because i = j = 0 is also a valid position. With s still all zero
    // the key stream would be zero and data would pass through unchanged.
    bool keyed = false;
};

ArcfourContext* ctx(CipherContext* c) { return static_cast<ArcfourContext*>(c); }

// XORs the key stream into data, so the same call encrypts and decrypts. The position is worked on
// in locals and written back at the end, and the stream continues across calls.
void arcfour_xor(ArcfourContext& a, uint8_t* data, size_t len)
{
    uint8_t i = a.i, j = a.j;
    for (size_t n = 0; n < len; ++n) {
        // The index is stepped before use, so a fresh state starts at s[1]; the cast wraps 255 to
        // 0.
        i = uint8_t(i + 1);
        uint8_t si = a.s[i];
        j = uint8_t(j + si);
        uint8_t sj = a.s[j];
        a.s[i] = sj;
        a.s[j] = si;
        // The sum is taken modulo 256 to stay inside s: 200 + 100 picks entry 44.
        data[n] ^= a.s[uint8_t(si + sj)];
    }
    a.i = i;
    a.j = j;
}

std::unique_ptr<CipherContext> arcfour_new() { return std::make_unique<ArcfourContext>(); }
void arcfour_release(std::unique_ptr<CipherContext> c) { c.reset(); }

// A stream cipher has no IV.
const char* arcfour_set_iv(CipherContext*, const uint8_t*, size_t) { return nullptr; }

template <size_t KeyLen>
const char* arcfour_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != KeyLen)
        return cipher_error_key_length;
    ArcfourContext& a = *ctx(c);
    // Starting again from the identity makes the result depend on the new key alone, also when a
    // context is keyed a second time.
    for (int n = 0; n < 256; ++n)
        a.s[n] = uint8_t(n);
    uint8_t j = 0;
    for (int n = 0; n < 256; ++n) {
        // The key is repeated over the 256 steps, 16 times for a 16-byte key. The exact length
        // check above keeps this index inside the key.
        j = uint8_t(j + a.s[n] + key[n % KeyLen]);
        uint8_t t = a.s[n];
        a.s[n] = a.s[j];
        a.s[j] = t;
    }
    a.i = a.j = 0;
    // The buffer starts as zeros, so after the call it holds raw key stream and is wiped. What
    // matters is the advance of s, i and j; as 1536 is 6 * 256, i is back at 0.
    uint8_t discard[1536] = {};
    arcfour_xor(a, discard, sizeof discard);
    secure_wipe(discard, sizeof discard);
    a.keyed = true;
    return nullptr;
}

const char* arcfour_crypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (!ctx(c)->keyed)
        return cipher_error_no_key;
    arcfour_xor(*ctx(c), data, len);
    return nullptr;
}

}  // namespace

const CipherAlg cipher_arcfour128 = {arcfour_new,
                                     arcfour_release,
                                     arcfour_set_iv,
                                     arcfour_set_key<16>,
                                     arcfour_crypt,
                                     arcfour_crypt,
                                     "arcfour128",
                                     1,
                                     128,
                                     0,
                                     "Arcfour-128",
                                     16};
const CipherAlg cipher_arcfour256 = {arcfour_new,
                                     arcfour_release,
                                     arcfour_set_iv,
                                     arcfour_set_key<32>,
                                     arcfour_crypt,
                                     arcfour_crypt,
                                     "arcfour256",
                                     1,
                                     256,
                                     0,
                                     "Arcfour-256",
                                     32};

namespace {
const CipherAlg* const arcfour_members[] = {&cipher_arcfour256, &cipher_arcfour128};
}
// The count must match the number of entries in arcfour_members.
const CipherFamily arcfour_family = {2, arcfour_members};
