// The hardware paths of AES, SHA-1, SHA-256, GHASH, ChaCha20 and Poly1305 on x86
// (crypto/*_x86.cpp). Each function is compiled for the instructions it
// needs and must only run where cpu_has says they exist.
#pragma once

#include <cstddef>
#include <cstdint>

// Round keys as the AES instructions take them: 16 bytes per round, from
// the portable schedule's words; dec holds the equivalent inverse cipher's.
void aes_x86_schedule(const uint32_t* rk, int rounds, uint8_t* enc, uint8_t* dec);
// The modes in place; len a multiple of 16. The counter or chaining value
// is kept as four big-endian words, as the portable code keeps it.
void aes_x86_sdctr(const uint8_t* enc, int rounds, uint32_t counter[4], uint8_t* data, size_t len);
void aes_x86_cbc_encrypt(const uint8_t* enc, int rounds, uint32_t iv[4], uint8_t* data, size_t len);
void aes_x86_cbc_decrypt(const uint8_t* dec, int rounds, uint32_t iv[4], uint8_t* data, size_t len);

// Compress whole 64-byte blocks into the state.
void sha1_x86_blocks(uint32_t h[5], const uint8_t* p, size_t blocks);
void sha256_x86_blocks(uint32_t h[8], const uint8_t* p, size_t blocks);

// GHASH on values held as the portable code holds them (two big-endian
// words). powers receives H, H^2, ..., H^8; ghash_x86_blocks uses the
// first four.
void ghash_x86_powers(const uint64_t h[2], uint64_t powers[16]);
void ghash_x86_blocks(const uint64_t powers[16], uint64_t y[2], const uint8_t* data, size_t blocks);
// GCM's bulk in one pass: counter mode on the AES instructions and GHASH
// of the ciphertext (read before decrypting, or after encrypting) into y,
// over whole groups of eight blocks; returns the bytes done and advances
// the counter. Needs both the AES and carry-less multiply instructions.
size_t gcm_x86_crypt(const uint8_t* enc, int rounds, uint32_t counter[4], const uint64_t powers[16], uint64_t y[2],
                     uint8_t* data, size_t len, bool decrypt);
// ChaCha20 over whole groups of four blocks from the state's counter on;
// returns the bytes done (a multiple of 256) and advances the counter.
size_t chacha20_x86_xor4(uint32_t state[16], uint8_t* data, size_t len);
// The same over groups of eight blocks (512 bytes) with AVX2.
size_t chacha20_avx2_xor8(uint32_t state[16], uint8_t* data, size_t len);
// Poly1305 over whole groups of eight blocks (128 bytes) with AVX2; h and
// r are five 26-bit limbs, h partly reduced in and out. Returns the bytes
// done.
size_t poly1305_avx2_blocks(uint32_t h[5], const uint32_t r[5], const uint8_t* m, size_t len);
