// Galois/Counter Mode with 96-bit IVs over a 128-bit block cipher given as
// its counter-mode descriptor (the AES SDCTR ones: with a 96-bit IV the
// counter's low word starts at 1 and cannot wrap within a message, so a
// whole-block counter gives the same stream as GCM's 32-bit one).
//
// GHASH multiplies in constant time: carry-less products are made from
// integer multiplications of operands whose bits are spread four apart,
// so no table is indexed by a secret and no branch depends on one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/cipher.h"

constexpr size_t GCM_IV_LENGTH = 12;
constexpr size_t GCM_TAG_LENGTH = 16;

struct GhashKey {
    uint64_t h[3];   // H's high and low words, and the two xored (Karatsuba)
    uint64_t rh[3];  // the same with their bits reversed
    // With the carry-less multiply instruction: H, H^2, ..., H^8.
    bool hw;
    uint64_t powers[16];
};
void ghash_load_key(GhashKey& key, const uint8_t h[16]);
// Folds len bytes into y (the last partial block zero-padded).
void ghash_update(const GhashKey& key, uint64_t y[2], const uint8_t* data, size_t len);

class GcmContext {
public:
    GcmContext() = default;
    GcmContext(const GcmContext&) = delete;
    GcmContext& operator=(const GcmContext&) = delete;
    ~GcmContext();

    // ctr is the block cipher's counter-mode descriptor; key its key.
    const char* set_key(const CipherAlg& ctr, const uint8_t* key, size_t len);
    bool keyed() const { return ctr_ != nullptr; }
    // Encrypts data in place and writes the tag.
    void seal(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
              uint8_t tag[GCM_TAG_LENGTH]);
    // Decrypts in place only when the tag is right; false otherwise, the
    // data untouched.
    bool open(const uint8_t iv[GCM_IV_LENGTH], const uint8_t* aad, size_t aad_len, uint8_t* data, size_t len,
              const uint8_t tag[GCM_TAG_LENGTH]);

private:
    // The counter-mode pass, either way.
    void ctr_pass(uint8_t* data, size_t len);
    // Counter mode over data and GHASH of its ciphertext into y.
    void crypt_and_hash(uint64_t y[2], uint8_t* data, size_t len, bool decrypt);
    // The tag of the message whose aad and data were folded into y.
    void finish_tag(uint64_t y[2], size_t aad_len, size_t len, const uint8_t mask[16], uint8_t tag[GCM_TAG_LENGTH]);
    void start_counter(const uint8_t iv[GCM_IV_LENGTH], uint8_t mask[16]);

    const CipherAlg* alg_ = nullptr;
    bool aes_ = false;  // alg_ is AES, whose instructions a fused kernel can drive
    std::unique_ptr<CipherContext> ctr_;
    GhashKey ghash_{};
};
