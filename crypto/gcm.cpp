// GCM: GHASH by masked selection among precomputed multiples, and the
// counter-mode pass through the block cipher's own descriptor.
#include "crypto/gcm.h"

#include <cstring>

#include "crypto/byteorder.h"
#include "utils/secret.h"

void ghash_load_key(GhashKey& key, const uint8_t h[16])
{
    uint64_t vh = load_be64(h), vl = load_be64(h + 8);
    for (int i = 0; i < 128; ++i) {
        key.shifted[i][0] = vh;
        key.shifted[i][1] = vl;
        // Multiply by x in the bit-reflected field: shift right, and fold
        // the bit that falls off back in with the reduction constant.
        uint64_t carry = 0 - (vl & 1);
        vl = (vl >> 1) | (vh << 63);
        vh = (vh >> 1) ^ (0xe100000000000000ULL & carry);
    }
}

void ghash_update(const GhashKey& key, uint64_t y[2], const uint8_t* data, size_t len)
{
    uint8_t last[16];
    while (len) {
        const uint8_t* block = data;
        size_t n = 16;
        if (len < 16) {
            std::memset(last, 0, sizeof last);
            std::memcpy(last, data, len);
            block = last;
            n = len;
        }
        uint64_t xh = y[0] ^ load_be64(block), xl = y[1] ^ load_be64(block + 8);
        uint64_t zh = 0, zl = 0;
        for (int i = 0; i < 64; ++i) {
            uint64_t m = 0 - ((xh >> (63 - i)) & 1);
            zh ^= key.shifted[i][0] & m;
            zl ^= key.shifted[i][1] & m;
        }
        for (int i = 0; i < 64; ++i) {
            uint64_t m = 0 - ((xl >> (63 - i)) & 1);
            zh ^= key.shifted[64 + i][0] & m;
            zl ^= key.shifted[64 + i][1] & m;
        }
        y[0] = zh;
        y[1] = zl;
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

void GcmContext::compute_tag(const uint8_t* aad, size_t aad_len, const uint8_t* data, size_t len,
                             uint8_t tag[GCM_TAG_LENGTH])
{
    uint64_t y[2] = {0, 0};
    ghash_update(ghash_, y, aad, aad_len);
    ghash_update(ghash_, y, data, len);
    uint8_t lengths[16];
    store_be64(lengths, uint64_t(aad_len) * 8);
    store_be64(lengths + 8, uint64_t(len) * 8);
    ghash_update(ghash_, y, lengths, 16);
    store_be64(tag, y[0]);
    store_be64(tag + 8, y[1]);
}

void GcmContext::seal(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
                      uint8_t tag[GCM_TAG_LENGTH])
{
    uint8_t mask[16];
    start_counter(iv, mask);
    ctr_pass(data, len);
    compute_tag(aad, aad_len, data, len, tag);
    for (int i = 0; i < 16; ++i)
        tag[i] ^= mask[i];
    secure_wipe(mask, sizeof mask);
}

bool GcmContext::open(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
                      const uint8_t tag[GCM_TAG_LENGTH])
{
    uint8_t mask[16], expect[16];
    start_counter(iv, mask);
    compute_tag(aad, aad_len, data, len, expect);
    for (int i = 0; i < 16; ++i)
        expect[i] ^= mask[i];
    bool ok = secure_equal(expect, tag, 16);
    secure_wipe(mask, sizeof mask);
    secure_wipe(expect, sizeof expect);
    if (!ok)
        return false;
    ctr_pass(data, len);
    return true;
}
