// ChaCha20 (20 rounds, 32-bit block counter, 96-bit nonce) and the
// Poly1305 one-time authenticator. The bulk functions are the boundary a
// faster implementation replaces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CHACHA20_KEY_LENGTH = 32;
constexpr size_t CHACHA20_NONCE_LENGTH = 12;
constexpr size_t POLY1305_KEY_LENGTH = 32;
constexpr size_t POLY1305_TAG_LENGTH = 16;

struct ChaCha20Key {
    uint32_t words[8];
};
void chacha20_load_key(ChaCha20Key& key, const uint8_t bytes[CHACHA20_KEY_LENGTH]);
// XORs len bytes of key stream into data, starting at block counter; a
// later block counter continues the same stream.
void chacha20_xor(const ChaCha20Key& key, const uint8_t nonce[CHACHA20_NONCE_LENGTH], uint32_t counter, uint8_t* data,
                  size_t len);

// Incremental Poly1305. Where the compiler has a 128-bit integer the
// accumulator has three 44-bit limbs; otherwise five 26-bit ones, so no
// 128-bit type is needed.
struct Poly1305State {
#if defined(__SIZEOF_INT128__)
    uint64_t r[3];
    uint64_t h[3];
#else
    uint32_t r[5];
    uint32_t h[5];
#endif
    uint32_t pad[4];
    uint8_t buffer[16];
    size_t used;
};
void poly1305_init(Poly1305State& s, const uint8_t key[POLY1305_KEY_LENGTH]);
void poly1305_update(Poly1305State& s, const uint8_t* data, size_t len);
// Writes the tag and wipes the state.
void poly1305_final(Poly1305State& s, uint8_t tag[POLY1305_TAG_LENGTH]);
void poly1305_oneshot(const uint8_t key[POLY1305_KEY_LENGTH], const uint8_t* data, size_t len,
                      uint8_t tag[POLY1305_TAG_LENGTH]);
