// CBC and SDCTR chaining around a block function that works on W 32-bit
// words. Blocks are read and written big-endian unless LittleEndian is set
// (the SSH-1 Blowfish layout). Callers check that len is a whole number of
// blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/byteorder.h"
#include "utils/secret.h"

template <size_t W, bool LittleEndian = false>
struct BlockWords {
    static void load(uint32_t* w, const uint8_t* p)
    {
        for (size_t i = 0; i < W; ++i)
            w[i] = LittleEndian ? load_le32(p + 4 * i) : load_be32(p + 4 * i);
    }
    static void store(uint8_t* p, const uint32_t* w)
    {
        for (size_t i = 0; i < W; ++i) {
            if (LittleEndian)
                store_le32(p + 4 * i, w[i]);
            else
                store_be32(p + 4 * i, w[i]);
        }
    }
};

template <size_t W, bool LE = false, class Encrypt>
void cbc_encrypt_blocks(uint32_t* iv, uint8_t* data, size_t len, Encrypt encrypt)
{
    uint32_t b[W];
    for (size_t off = 0; off < len; off += 4 * W) {
        BlockWords<W, LE>::load(b, data + off);
        for (size_t i = 0; i < W; ++i)
            b[i] ^= iv[i];
        encrypt(b);
        BlockWords<W, LE>::store(data + off, b);
        for (size_t i = 0; i < W; ++i)
            iv[i] = b[i];
    }
    secure_wipe(b, sizeof b);
}

template <size_t W, bool LE = false, class Decrypt>
void cbc_decrypt_blocks(uint32_t* iv, uint8_t* data, size_t len, Decrypt decrypt)
{
    uint32_t b[W], ct[W];
    for (size_t off = 0; off < len; off += 4 * W) {
        BlockWords<W, LE>::load(b, data + off);
        for (size_t i = 0; i < W; ++i)
            ct[i] = b[i];
        decrypt(b);
        for (size_t i = 0; i < W; ++i) {
            b[i] ^= iv[i];
            iv[i] = ct[i];
        }
        BlockWords<W, LE>::store(data + off, b);
    }
    secure_wipe(b, sizeof b);
}

// The counter is one big-endian integer of W words, first word most
// significant; it wraps to zero after all ones.
template <size_t W, class Encrypt>
void sdctr_blocks(uint32_t* counter, uint8_t* data, size_t len, Encrypt encrypt)
{
    uint32_t ks[W];
    for (size_t off = 0; off < len; off += 4 * W) {
        for (size_t i = 0; i < W; ++i)
            ks[i] = counter[i];
        encrypt(ks);
        uint8_t* p = data + off;
        for (size_t i = 0; i < W; ++i)
            store_be32(p + 4 * i, load_be32(p + 4 * i) ^ ks[i]);
        for (size_t i = W; i-- > 0;)
            if (++counter[i] != 0)
                break;
    }
    secure_wipe(ks, sizeof ks);
}
