// Blowfish with the standard initial tables, and the CBC, SDCTR and SSH-1
// descriptors built on it.
#include <cstring>

#include "crypto/block_modes.h"
#include "crypto/blowfish_tables.h"
#include "crypto/cipher.h"
#include "crypto/kdf.h"
#include "utils/secret.h"

namespace {

// Runs Blowfish as a 16-round Feistel cipher on pairs of 32-bit words, for the CBC and SDCTR
// cipher descriptors and for the bcrypt hash. A cipher context needs its key before data:
// bf_key_setup fills the tables and sets keyed, and bf_check turns data away until then. The data
// functions hand bf_encrypt or bf_decrypt to the templates of block_modes.h, which update iv in
// place, so successive calls continue one chain. bcrypt_hash builds its tables with eks_expand
// instead and uses neither iv nor keyed.
struct BlowfishKey {
    uint32_t s[4][256];
    uint32_t p[18];
    uint32_t iv[2];
    bool keyed;
};

// The sums wrap modulo 2^32, and the grouping matters because an XOR sits between two additions.
// For x = 0x01020304 the entries are s[0][1], s[1][2], s[2][3] and s[3][4].
inline uint32_t bf_f(const BlowfishKey& k, uint32_t x)
{
    return ((k.s[0][x >> 24] + k.s[1][(x >> 16) & 255]) ^ k.s[2][(x >> 8) & 255]) + k.s[3][x & 255];
}

inline void bf_encrypt(const BlowfishKey& k, uint32_t* b)
{
    uint32_t l = b[0], r = b[1];
    for (int i = 0; i < 16; i += 2) {
        l ^= k.p[i];
        r ^= bf_f(k, l);
        r ^= k.p[i + 1];
        l ^= bf_f(k, r);
    }
    // The halves are stored crosswise, since the last round of a Feistel cipher has no swap;
    // bf_decrypt depends on this layout.
    b[0] = r ^ k.p[17];
    b[1] = l ^ k.p[16];
}

// The same network with the subkeys reversed: the loop uses p[17] down to p[2], leaving p[0] and
// p[1] for the output.
inline void bf_decrypt(const BlowfishKey& k, uint32_t* b)
{
    uint32_t l = b[0], r = b[1];
    for (int i = 17; i > 1; i -= 2) {
        l ^= k.p[i];
        r ^= bf_f(k, l);
        r ^= k.p[i - 1];
        l ^= bf_f(k, r);
    }
    b[0] = r ^ k.p[0];
    b[1] = l ^ k.p[1];
}

// len must not be zero, as the key position is taken modulo len. The 18 subkeys take 72 key bytes,
// so a 16-byte key is repeated four and a half times.
void bf_key_setup(BlowfishKey& k, const uint8_t* key, size_t len)
{
    // The schedule overwrites its own tables, so a new key has to start from the initial ones.
    std::memcpy(k.s, blowfish_init_s, sizeof k.s);
    size_t pos = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t w = 0;
        for (int j = 0; j < 4; ++j) {
            w = (w << 8) | key[pos];
            pos = (pos + 1) % len;
        }
        k.p[i] = blowfish_init_p[i] ^ w;
    }
    // Each output is both stored and used as the next input, and is computed with the entries
    // already replaced, so these 9 + 512 encryptions cannot be reordered.
    uint32_t b[2] = {0, 0};
    for (int i = 0; i < 18; i += 2) {
        bf_encrypt(k, b);
        k.p[i] = b[0];
        k.p[i + 1] = b[1];
    }
    for (auto& box : k.s)
        for (int i = 0; i < 256; i += 2) {
            bf_encrypt(k, b);
            box[i] = b[0];
            box[i + 1] = b[1];
        }
    // The SSH-1 functions set no IV of their own, so their chains start from this zero.
    k.iv[0] = k.iv[1] = 0;
    k.keyed = true;
    secure_wipe(b, sizeof b);
}

class BlowfishContext final : public CipherContext {
public:
    BlowfishContext() { secure_wipe_object(k); }
    ~BlowfishContext() override { secure_wipe_object(k); }
    BlowfishKey k;
};

class Ssh1BlowfishContext final : public Ssh1CipherContext {
public:
    Ssh1BlowfishContext() { secure_wipe(keys, sizeof keys); }
    ~Ssh1BlowfishContext() override { secure_wipe(keys, sizeof keys); }
    BlowfishKey keys[2];  // sending, receiving
};

// The cast is unchecked: c must come from bf_new.
BlowfishKey& key_of(CipherContext* c) { return static_cast<BlowfishContext*>(c)->k; }

std::unique_ptr<CipherContext> bf_new() { return std::make_unique<BlowfishContext>(); }
void bf_release(std::unique_ptr<CipherContext> c) { c.reset(); }

const char* bf_set_iv(CipherContext* c, const uint8_t* iv, size_t len)
{
    if (len != 8)
        return cipher_error_iv_length;
    key_of(c).iv[0] = load_be32(iv);
    key_of(c).iv[1] = load_be32(iv + 4);
    return nullptr;
}

template <size_t KeyLen>
const char* bf_set_key(CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != KeyLen)
        return cipher_error_key_length;
    // The key schedule resets the chaining value; keep any IV already set.
    uint32_t iv[2] = {key_of(c).iv[0], key_of(c).iv[1]};
    bf_key_setup(key_of(c), key, len);
    key_of(c).iv[0] = iv[0];
    key_of(c).iv[1] = iv[1];
    return nullptr;
}

const char* bf_check(const BlowfishKey& k, size_t len)
{
    if (len % 8)
        return cipher_error_data_length;
    if (!k.keyed)
        return cipher_error_no_key;
    return nullptr;
}

const char* bf_cbc_encrypt(CipherContext* c, uint8_t* data, size_t len)
{
    BlowfishKey& k = key_of(c);
    if (const char* err = bf_check(k, len))
        return err;
    cbc_encrypt_blocks<2>(k.iv, data, len, [&k](uint32_t* b) { bf_encrypt(k, b); });
    return nullptr;
}

const char* bf_cbc_decrypt(CipherContext* c, uint8_t* data, size_t len)
{
    BlowfishKey& k = key_of(c);
    if (const char* err = bf_check(k, len))
        return err;
    cbc_decrypt_blocks<2>(k.iv, data, len, [&k](uint32_t* b) { bf_decrypt(k, b); });
    return nullptr;
}

const char* bf_sdctr(CipherContext* c, uint8_t* data, size_t len)
{
    BlowfishKey& k = key_of(c);
    if (const char* err = bf_check(k, len))
        return err;
    // Both directions run the block cipher forwards, as XOR with the same key stream undoes
    // itself.
    sdctr_blocks<2>(k.iv, data, len, [&k](uint32_t* b) { bf_encrypt(k, b); });
    return nullptr;
}

// SSH-1: the whole 32-byte session key goes into the schedule; blocks are
// two little-endian words.
Ssh1BlowfishContext* ctx1(Ssh1CipherContext* c) { return static_cast<Ssh1BlowfishContext*>(c); }

std::unique_ptr<Ssh1CipherContext> ssh1_bf_new() { return std::make_unique<Ssh1BlowfishContext>(); }
void ssh1_bf_release(std::unique_ptr<Ssh1CipherContext> c) { c.reset(); }

const char* ssh1_bf_set_session_key(Ssh1CipherContext* c, const uint8_t* key, size_t len)
{
    if (len != SSH1_SESSION_KEY_LENGTH)
        return cipher_error_key_length;
    bf_key_setup(ctx1(c)->keys[0], key, len);
    // Copying saves a second schedule; each direction then advances its own iv.
    ctx1(c)->keys[1] = ctx1(c)->keys[0];
    return nullptr;
}

const char* ssh1_bf_encrypt(Ssh1CipherContext* c, uint8_t* data, size_t len)
{
    BlowfishKey& k = ctx1(c)->keys[0];
    if (const char* err = bf_check(k, len))
        return err;
    cbc_encrypt_blocks<2, true>(k.iv, data, len, [&k](uint32_t* b) { bf_encrypt(k, b); });
    return nullptr;
}

const char* ssh1_bf_decrypt(Ssh1CipherContext* c, uint8_t* data, size_t len)
{
    BlowfishKey& k = ctx1(c)->keys[1];
    if (const char* err = bf_check(k, len))
        return err;
    cbc_decrypt_blocks<2, true>(k.iv, data, len, [&k](uint32_t* b) { bf_decrypt(k, b); });
    return nullptr;
}

}  // namespace

const CipherAlg cipher_blowfish_cbc = {
    bf_new, bf_release,         bf_set_iv, bf_set_key<16>, bf_cbc_encrypt, bf_cbc_decrypt, "blowfish-cbc", 8, 128,
    1,      "Blowfish-128 CBC", 16};
const CipherAlg cipher_blowfish_ctr = {
    bf_new, bf_release, bf_set_iv, bf_set_key<32>,       bf_sdctr, bf_sdctr, "blowfish-ctr",
    8,      256,        0,         "Blowfish-256 SDCTR", 32};

namespace {
const CipherAlg* const blowfish_members[] = {&cipher_blowfish_ctr, &cipher_blowfish_cbc};
}
const CipherFamily blowfish_family = {2, blowfish_members};

const Ssh1CipherAlg ssh1_blowfish = {
    ssh1_bf_new, ssh1_bf_release, ssh1_bf_set_session_key, ssh1_bf_encrypt, ssh1_bf_decrypt, 8, "Blowfish-128 CBC"};

// The expensive key schedule of bcrypt: the key (and optionally the salt)
// are cycled through as 32-bit big-endian words.
namespace {

// pos is carried from call to call, so reading goes on where it stopped; len must not be zero.
uint32_t stream_word(const uint8_t* data, size_t len, size_t& pos)
{
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
        w = (w << 8) | data[pos];
        pos = (pos + 1) % len;
    }
    return w;
}

// Mixes into the tables as they stand, unlike bf_key_setup, so repeated calls accumulate. With a
// null salt, b is simply chained.
void eks_expand(BlowfishKey& k, const uint8_t* salt, size_t salt_len, const uint8_t* key, size_t key_len)
{
    size_t kp = 0, sp = 0;
    for (auto& p : k.p)
        p ^= stream_word(key, key_len, kp);
    uint32_t b[2] = {0, 0};
    // The salt position is not reset between subkeys and boxes: the 9 subkey blocks use 72 bytes
    // of a 64-byte salt, so the first box starts at salt byte 8.
    auto next = [&](uint32_t* dst) {
        if (salt) {
            b[0] ^= stream_word(salt, salt_len, sp);
            b[1] ^= stream_word(salt, salt_len, sp);
        }
        bf_encrypt(k, b);
        dst[0] = b[0];
        dst[1] = b[1];
    };
    for (int i = 0; i < 18; i += 2)
        next(&k.p[i]);
    for (auto& box : k.s)
        for (int i = 0; i < 256; i += 2)
            next(&box[i]);
    secure_wipe(b, sizeof b);
}

}  // namespace

void bcrypt_hash(const uint8_t sha2pass[64], const uint8_t sha2salt[64], uint8_t out[32])
{
    static const char text[] = "OxychromaticBlowfishSwatDynamite";
    BlowfishKey k;
    std::memcpy(k.s, blowfish_init_s, sizeof k.s);
    std::memcpy(k.p, blowfish_init_p, sizeof k.p);
    eks_expand(k, sha2salt, 64, sha2pass, 64);
    for (int i = 0; i < 64; ++i) {
        // Salt before key is part of the hash's definition; swapping them changes the result.
        eks_expand(k, nullptr, 0, sha2salt, 64);
        eks_expand(k, nullptr, 0, sha2pass, 64);
    }
    uint32_t c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = load_be32(reinterpret_cast<const uint8_t*>(text) + 4 * i);
    for (int round = 0; round < 64; ++round)
        for (int i = 0; i < 8; i += 2)
            bf_encrypt(k, c + i);
    // Words read big-endian above go out little-endian; using one order for both would change the
    // hash.
    for (int i = 0; i < 8; ++i)
        store_le32(out + 4 * i, c[i]);
    secure_wipe(c, sizeof c);
    secure_wipe_object(k);
}
