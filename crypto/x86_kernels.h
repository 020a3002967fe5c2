// The hardware paths of AES, SHA-1 and SHA-256 on x86 (crypto/aes_x86.cpp,
// crypto/sha_x86.cpp). Each function is compiled for the instructions it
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
