// AES (FIPS 197) with combined substitution-and-mix tables, the equivalent
// inverse cipher for decryption, and the CBC and SDCTR descriptors.
#include <cstring>

#include "crypto/block_modes.h"
#include "crypto/cipher.h"
#include "crypto/cpu_features.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// All tables are built at compile time from the field arithmetic, so no
// hand-copied constant can be wrong.
struct AesTables {
    uint8_t sbox[256] = {};
    uint8_t inv_sbox[256] = {};
    uint32_t te[4][256] = {};
    uint32_t td[4][256] = {};

    constexpr AesTables()
    {
        for (int x = 0; x < 256; ++x) {
            uint8_t inv = 0;
            for (int y = 1; y < 256 && x; ++y)
                if (gmul(uint8_t(x), uint8_t(y)) == 1) {
                    inv = uint8_t(y);
                    break;
                }
            uint8_t s = inv;
            uint8_t r = inv;
            for (int k = 0; k < 4; ++k) {
                r = uint8_t((r << 1) | (r >> 7));
                s ^= r;
            }
            s ^= 0x63;
            sbox[x] = s;
            inv_sbox[s] = uint8_t(x);
        }
        for (int x = 0; x < 256; ++x) {
            uint8_t s = sbox[x];
            uint32_t e = (uint32_t(gmul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | gmul(s, 3);
            uint8_t i = inv_sbox[x];
            uint32_t d = (uint32_t(gmul(i, 14)) << 24) | (uint32_t(gmul(i, 9)) << 16) | (uint32_t(gmul(i, 13)) << 8) |
                         gmul(i, 11);
            for (int k = 0; k < 4; ++k) {
                te[k][x] = k ? (e >> (8 * k)) | (e << (32 - 8 * k)) : e;
                td[k][x] = k ? (d >> (8 * k)) | (d << (32 - 8 * k)) : d;
            }
        }
    }
};

constexpr AesTables T;

class AesContext final : public CipherContext {
public:
    ~AesContext() override
    {
        secure_wipe(rk, sizeof rk);
        secure_wipe(drk, sizeof drk);
        secure_wipe(iv, sizeof iv);
        secure_wipe(hw_enc, sizeof hw_enc);
        secure_wipe(hw_dec, sizeof hw_dec);
    }
    uint32_t rk[60] = {};   // encryption round keys
    uint32_t drk[60] = {};  // decryption round keys, in the order used
    int rounds = 0;         // 0 until a key is set
    uint32_t iv[4] = {};    // CBC chaining value or SDCTR counter
    // The AES instructions' schedules, when the processor has them.
    bool hw = false;
    uint8_t hw_enc[240] = {};
    uint8_t hw_dec[240] = {};
};

uint32_t sub_word(uint32_t w)
{
    return (uint32_t(T.sbox[w >> 24]) << 24) | (uint32_t(T.sbox[(w >> 16) & 255]) << 16) |
           (uint32_t(T.sbox[(w >> 8) & 255]) << 8) | T.sbox[w & 255];
}

void aes_setup(AesContext& c, const uint8_t* key, size_t len)
{
    const int nk = int(len / 4);
    c.rounds = nk + 6;
    const int total = 4 * (c.rounds + 1);
    for (int i = 0; i < nk; ++i)
        c.rk[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = c.rk[i - 1];
        if (i % nk == 0) {
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        c.rk[i] = c.rk[i - nk] ^ t;
    }
    // Equivalent inverse cipher: round keys in reverse, the inner ones
    // passed through InvMixColumns.
    for (int r = 0; r <= c.rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            uint32_t w = c.rk[4 * (c.rounds - r) + k];
            if (r != 0 && r != c.rounds)
                w = T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 255]] ^ T.td[2][T.sbox[(w >> 8) & 255]] ^
                    T.td[3][T.sbox[w & 255]];
            c.drk[4 * r + k] = w;
        }
    }
    c.hw = cpu_has(cpu_aesni | cpu_sse41);
    if (c.hw)
        aes_x86_schedule(c.rk, c.rounds, c.hw_enc, c.hw_dec);
}

inline void aes_encrypt_block(const AesContext& c, uint32_t* b)
{
    const uint32_t* rk = c.rk;
    uint32_t s0 = b[0] ^ rk[0], s1 = b[1] ^ rk[1], s2 = b[2] ^ rk[2], s3 = b[3] ^ rk[3];
    for (int r = 1; r < c.rounds; ++r) {
        rk += 4;
        uint32_t t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 255] ^ T.te[2][(s2 >> 8) & 255] ^ T.te[3][s3 & 255] ^
                      rk[0];
        uint32_t t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 255] ^ T.te[2][(s3 >> 8) & 255] ^ T.te[3][s0 & 255] ^
                      rk[1];
        uint32_t t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 255] ^ T.te[2][(s0 >> 8) & 255] ^ T.te[3][s1 & 255] ^
                      rk[2];
        uint32_t t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 255] ^ T.te[2][(s1 >> 8) & 255] ^ T.te[3][s2 & 255] ^
                      rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b1, uint32_t c1, uint32_t d) {
        return (uint32_t(T.sbox[a >> 24]) << 24) | (uint32_t(T.sbox[(b1 >> 16) & 255]) << 16) |
               (uint32_t(T.sbox[(c1 >> 8) & 255]) << 8) | T.sbox[d & 255];
    };
    b[0] = last(s0, s1, s2, s3) ^ rk[0];
    b[1] = last(s1, s2, s3, s0) ^ rk[1];
    b[2] = last(s2, s3, s0, s1) ^ rk[2];
    b[3] = last(s3, s0, s1, s2) ^ rk[3];
}

inline void aes_decrypt_block(const AesContext& c, uint32_t* b)
{
    const uint32_t* rk = c.drk;
    uint32_t s0 = b[0] ^ rk[0], s1 = b[1] ^ rk[1], s2 = b[2] ^ rk[2], s3 = b[3] ^ rk[3];
    for (int r = 1; r < c.rounds; ++r) {
        rk += 4;
        uint32_t t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 255] ^ T.td[2][(s2 >> 8) & 255] ^ T.td[3][s1 & 255] ^
                      rk[0];
        uint32_t t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 255] ^ T.td[2][(s3 >> 8) & 255] ^ T.td[3][s2 & 255] ^
                      rk[1];
        uint32_t t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 255] ^ T.td[2][(s0 >> 8) & 255] ^ T.td[3][s3 & 255] ^
                      rk[2];
        uint32_t t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 255] ^ T.td[2][(s1 >> 8) & 255] ^ T.td[3][s0 & 255] ^
                      rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b1, uint32_t c1, uint32_t d) {
        return (uint32_t(T.inv_sbox[a >> 24]) << 24) | (uint32_t(T.inv_sbox[(b1 >> 16) & 255]) << 16) |
               (uint32_t(T.inv_sbox[(c1 >> 8) & 255]) << 8) | T.inv_sbox[d & 255];
    };
    b[0] = last(s0, s3, s2, s1) ^ rk[0];
    b[1] = last(s1, s0, s3, s2) ^ rk[1];
    b[2] = last(s2, s1, s0, s3) ^ rk[2];
    b[3] = last(s3, s2, s1, s0) ^ rk[3];
}

AesContext* aes(CipherContext* c) { return static_cast<AesContext*>(c); }

std::unique_ptr<CipherContext> aes_new() { return std::make_unique<AesContext>(); }
void aes_release(std::unique_ptr<CipherContext> c) { c.reset(); }

const char* aes_set_iv(CipherContext* c, const uint8_t* iv, size_t len)
{
    if (len != 16)
        return cipher_error_iv_length;
    for (int i = 0; i < 4; ++i)
        aes(c)->iv[i] = load_be32(iv + 4 * i);
    return nullptr;
}

template <size_t KeyLen>
const char* aes_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != KeyLen)
        return cipher_error_key_length;
    aes_setup(*aes(c), key, len);
    return nullptr;
}

const char* aes_check(CipherContext* c, size_t len)
{
    if (len % 16)
        return cipher_error_data_length;
    if (!aes(c)->rounds)
        return cipher_error_no_key;
    return nullptr;
}

const char* aes_cbc_encrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_cbc_encrypt(a.hw_enc, a.rounds, a.iv, data, len);
    else
        cbc_encrypt_blocks<4>(a.iv, data, len, [&a](uint32_t* b) { aes_encrypt_block(a, b); });
    return nullptr;
}

const char* aes_cbc_decrypt(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_cbc_decrypt(a.hw_dec, a.rounds, a.iv, data, len);
    else
        cbc_decrypt_blocks<4>(a.iv, data, len, [&a](uint32_t* b) { aes_decrypt_block(a, b); });
    return nullptr;
}

const char* aes_sdctr(CipherContext* c, uint8_t* data, size_t len)
{
    if (const char* err = aes_check(c, len))
        return err;
    AesContext& a = *aes(c);
    if (a.hw)
        aes_x86_sdctr(a.hw_enc, a.rounds, a.iv, data, len);
    else
        sdctr_blocks<4>(a.iv, data, len, [&a](uint32_t* b) { aes_encrypt_block(a, b); });
    return nullptr;
}

template <size_t KeyLen>
constexpr CipherAlg aes_cbc(const char* name, const char* display)
{
    return {aes_new,         aes_release, aes_set_iv, aes_set_key<KeyLen>, aes_cbc_encrypt,
            aes_cbc_decrypt, name,        16,         int(KeyLen * 8),     1,
            display,         KeyLen};
}

template <size_t KeyLen>
constexpr CipherAlg aes_ctr(const char* name, const char* display)
{
    return {aes_new, aes_release, aes_set_iv, aes_set_key<KeyLen>, aes_sdctr, aes_sdctr, name, 16, int(KeyLen * 8),
            0,       display,     KeyLen};
}

const char* aes256_zero_iv(const uint8_t* key, uint8_t* data, size_t len, bool encrypt)
{
    if (len % 16)
        return cipher_error_data_length;
    AesContext a;
    aes_setup(a, key, 32);
    if (encrypt)
        cbc_encrypt_blocks<4>(a.iv, data, len, [&a](uint32_t* b) { aes_encrypt_block(a, b); });
    else
        cbc_decrypt_blocks<4>(a.iv, data, len, [&a](uint32_t* b) { aes_decrypt_block(a, b); });
    return nullptr;  // a's destructor wipes the schedule
}

}  // namespace

const CipherAlg cipher_aes128_ctr = aes_ctr<16>("aes128-ctr", "AES-128 SDCTR");
const CipherAlg cipher_aes192_ctr = aes_ctr<24>("aes192-ctr", "AES-192 SDCTR");
const CipherAlg cipher_aes256_ctr = aes_ctr<32>("aes256-ctr", "AES-256 SDCTR");
const CipherAlg cipher_aes128_cbc = aes_cbc<16>("aes128-cbc", "AES-128 CBC");
const CipherAlg cipher_aes192_cbc = aes_cbc<24>("aes192-cbc", "AES-192 CBC");
const CipherAlg cipher_aes256_cbc = aes_cbc<32>("aes256-cbc", "AES-256 CBC");
const CipherAlg cipher_aes256_cbc_alias = aes_cbc<32>("rijndael-cbc@lysator.liu.se", "AES-256 CBC");

namespace {
const CipherAlg* const aes_members[] = {&cipher_aes256_ctr, &cipher_aes256_cbc, &cipher_aes256_cbc_alias,
                                        &cipher_aes192_ctr, &cipher_aes192_cbc, &cipher_aes128_ctr,
                                        &cipher_aes128_cbc};
}
const CipherFamily aes_family = {7, aes_members};

const char* aes256_encrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len)
{
    return aes256_zero_iv(key, data, len, true);
}

const char* aes256_decrypt_zero_iv(const uint8_t key[32], uint8_t* data, size_t len)
{
    return aes256_zero_iv(key, data, len, false);
}
