// GCM: GHASH by carry-less multiplication built from integer products,
// and the counter-mode pass through the block cipher's own descriptor.
#include "crypto/gcm.h"

#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/cpu_features.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

// The low half of the carry-less product of two 64-bit words, from
// ordinary multiplications: each operand is split into four sets of bits
// four apart, so the carries of a product stay in the gaps and are masked
// off. No branch and no table, whatever the operands.
uint64_t clmul_low(uint64_t x, uint64_t y)
{
    const uint64_t m1 = 0x1111111111111111ULL, m2 = m1 << 1, m4 = m1 << 2, m8 = m1 << 3;
    uint64_t x0 = x & m1, x1 = x & m2, x2 = x & m4, x3 = x & m8;
    uint64_t y0 = y & m1, y1 = y & m2, y2 = y & m4, y3 = y & m8;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m1) | (z1 & m2) | (z2 & m4) | (z3 & m8);
}

uint64_t reverse_bits(uint64_t x)
{
    x = ((x & 0x5555555555555555ULL) << 1) | ((x >> 1) & 0x5555555555555555ULL);
    x = ((x & 0x3333333333333333ULL) << 2) | ((x >> 2) & 0x3333333333333333ULL);
    x = ((x & 0x0f0f0f0f0f0f0f0fULL) << 4) | ((x >> 4) & 0x0f0f0f0f0f0f0f0fULL);
    x = ((x & 0x00ff00ff00ff00ffULL) << 8) | ((x >> 8) & 0x00ff00ff00ff00ffULL);
    x = ((x & 0x0000ffff0000ffffULL) << 16) | ((x >> 16) & 0x0000ffff0000ffffULL);
    return (x << 32) | (x >> 32);
}

// The whole 128-bit product of x and y (rx, ry their bit reversals): the
// high half is the low half of the reversed product, reversed and shifted.
void clmul(uint64_t x, uint64_t y, uint64_t rx, uint64_t ry, uint64_t& hi, uint64_t& lo)
{
    lo = clmul_low(x, y);
    hi = reverse_bits(clmul_low(rx, ry)) >> 1;
}

}  // namespace

void ghash_load_key(GhashKey& key, const uint8_t h[16])
{
    key.h[0] = load_be64(h);
    key.h[1] = load_be64(h + 8);
    key.h[2] = key.h[0] ^ key.h[1];
    for (int i = 0; i < 3; ++i)
        key.rh[i] = reverse_bits(key.h[i]);
    key.hw = cpu_has(cpu_pclmul | cpu_ssse3);
    if (key.hw)
        ghash_x86_powers(key.h, key.powers);
}

void ghash_update(const GhashKey& key, uint64_t y[2], const uint8_t* data, size_t len)
{
    uint8_t last[16];
    if (key.hw) {
        size_t whole = len / 16;
        ghash_x86_blocks(key.powers, y, data, whole);
        data += 16 * whole;
        len -= 16 * whole;
        if (len) {
            std::memset(last, 0, sizeof last);
            std::memcpy(last, data, len);
            ghash_x86_blocks(key.powers, y, last, 1);
            secure_wipe(last, sizeof last);
        }
        return;
    }
    while (len) {
        const uint8_t* block = data;
        size_t n = 16;
        if (len < 16) {
            std::memset(last, 0, sizeof last);
            std::memcpy(last, data, len);
            block = last;
            n = len;
        }
        // Elements are bit-reflected: the first bit of the block is the
        // constant term. Karatsuba gives the 255-bit product of the two
        // reflected values in three multiplications...
        uint64_t a1 = y[0] ^ load_be64(block), a0 = y[1] ^ load_be64(block + 8), a2 = a1 ^ a0;
        uint64_t h1, h0, l1, l0, m1, m0;
        clmul(a1, key.h[0], reverse_bits(a1), key.rh[0], h1, h0);
        clmul(a0, key.h[1], reverse_bits(a0), key.rh[1], l1, l0);
        clmul(a2, key.h[2], reverse_bits(a2), key.rh[2], m1, m0);
        m1 ^= h1 ^ l1;
        m0 ^= h0 ^ l0;
        uint64_t p0 = h1, p1 = h0 ^ m1, p2 = l1 ^ m0, p3 = l0;
        // ...which, one place to the left, has the low-degree terms in its
        // upper half and the rest below, reduced by x^128 = x^7 + x^2 + x + 1
        // a word at a time from the highest degrees.
        uint64_t v0 = (p0 << 1) | (p1 >> 63), v1 = (p1 << 1) | (p2 >> 63), v2 = (p2 << 1) | (p3 >> 63), v3 = p3 << 1;
        v1 ^= v3 ^ (v3 >> 1) ^ (v3 >> 2) ^ (v3 >> 7);
        v2 ^= (v3 << 63) ^ (v3 << 62) ^ (v3 << 57);
        v0 ^= v2 ^ (v2 >> 1) ^ (v2 >> 2) ^ (v2 >> 7);
        v1 ^= (v2 << 63) ^ (v2 << 62) ^ (v2 << 57);
        y[0] = v0;
        y[1] = v1;
        data += n;
        len -= n;
    }
    secure_wipe(last, sizeof last);
}

GcmContext::~GcmContext() { secure_wipe_object(ghash_); }

const char* GcmContext::set_key(const CipherAlg& ctr, const uint8_t* key, size_t len)
{
    std::unique_ptr<CipherContext> c = ctr.new_context();
    if (const char* e = ctr.set_key(c.get(), key, len))
        return e;
    // H is the encryption of the zero block: a zero counter over zeros.
    uint8_t h[16] = {};
    if (const char* e = ctr.set_iv(c.get(), h, 16))
        return e;
    ctr.encrypt(c.get(), h, 16);
    ghash_load_key(ghash_, h);
    secure_wipe(h, sizeof h);
    alg_ = &ctr;
    aes_ = &ctr == &cipher_aes128_ctr || &ctr == &cipher_aes192_ctr || &ctr == &cipher_aes256_ctr;
    ctr_ = std::move(c);
    return nullptr;
}

void GcmContext::start_counter(const uint8_t iv[GCM_IV_LENGTH], uint8_t mask[16])
{
    uint8_t j0[16];
    std::memcpy(j0, iv, GCM_IV_LENGTH);
    store_be32(j0 + 12, 1);
    alg_->set_iv(ctr_.get(), j0, 16);
    // The first block of stream masks the tag; the data starts at the next.
    std::memset(mask, 0, 16);
    alg_->encrypt(ctr_.get(), mask, 16);
}

void GcmContext::ctr_pass(uint8_t* data, size_t len)
{
    // The descriptor takes whole blocks: a short last block goes through
    // a buffer.
    size_t whole = len & ~size_t(15);
    alg_->encrypt(ctr_.get(), data, whole);
    if (len > whole) {
        uint8_t tail[16] = {};
        std::memcpy(tail, data + whole, len - whole);
        alg_->encrypt(ctr_.get(), tail, 16);
        std::memcpy(data + whole, tail, len - whole);
        secure_wipe(tail, sizeof tail);
    }
}

void GcmContext::crypt_and_hash(uint64_t y[2], uint8_t* data, size_t len, bool decrypt)
{
    size_t done = 0;
    if (aes_ && ghash_.hw) {
        AesInstructionState a = aes_instruction_state(ctr_.get());
        if (a.schedule)
            done = gcm_x86_crypt(a.schedule, a.rounds, a.counter, ghash_.powers, y, data, len, decrypt);
    }
    data += done;
    len -= done;
    if (decrypt) {
        ghash_update(ghash_, y, data, len);
        ctr_pass(data, len);
    } else {
        ctr_pass(data, len);
        ghash_update(ghash_, y, data, len);
    }
}

void GcmContext::finish_tag(uint64_t y[2], size_t aad_len, size_t len, const uint8_t mask[16],
                            uint8_t tag[GCM_TAG_LENGTH])
{
    uint8_t lengths[16];
    store_be64(lengths, uint64_t(aad_len) * 8);
    store_be64(lengths + 8, uint64_t(len) * 8);
    ghash_update(ghash_, y, lengths, 16);
    store_be64(tag, y[0]);
    store_be64(tag + 8, y[1]);
    for (int i = 0; i < 16; ++i)
        tag[i] ^= mask[i];
}

void GcmContext::seal(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
                      uint8_t tag[GCM_TAG_LENGTH])
{
    uint8_t mask[16];
    uint64_t y[2] = {0, 0};
    start_counter(iv, mask);
    ghash_update(ghash_, y, aad, aad_len);
    crypt_and_hash(y, data, len, false);
    finish_tag(y, aad_len, len, mask, tag);
    secure_wipe(mask, sizeof mask);
}

bool GcmContext::open(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
                      const uint8_t tag[GCM_TAG_LENGTH])
{
    // Decrypted while hashed, in one pass; a wrong tag is rare (it ends
    // the connection), and the same key stream again restores the data.
    uint8_t mask[16], expect[16];
    uint64_t y[2] = {0, 0};
    start_counter(iv, mask);
    ghash_update(ghash_, y, aad, aad_len);
    crypt_and_hash(y, data, len, true);
    finish_tag(y, aad_len, len, mask, expect);
    bool ok = secure_equal(expect, tag, 16);
    if (!ok) {
        start_counter(iv, mask);
        ctr_pass(data, len);
    }
    secure_wipe(mask, sizeof mask);
    secure_wipe(expect, sizeof expect);
    return ok;
}
