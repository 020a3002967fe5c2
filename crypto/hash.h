// Message digests: MD5, SHA-1, SHA-256 and SHA-512 as plain copyable
// states with init/update/final, one-shot helpers, and the HashAlg
// descriptor through which key exchange (and anything else that wants to
// choose a hash at run time) uses them.
//
// A state may be copied and the copy continues independently; final writes
// the digest and wipes the state (it may hold message bytes), after which
// init makes it usable again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct Md5State {
    uint32_t h[4];
    uint8_t block[64];
    size_t used;     // bytes waiting in block
    uint64_t total;  // message length so far, in bytes
};

struct Sha1State {
    uint32_t h[5];
    uint8_t block[64];
    size_t used;
    uint64_t total;
    bool hw;  // the processor's SHA instructions, chosen at init
};

struct Sha256State {
    uint32_t h[8];
    uint8_t block[64];
    size_t used;
    uint64_t total;
    bool hw;  // the processor's SHA instructions, chosen at init
};

struct Sha512State {
    uint64_t h[8];
    uint8_t block[128];
    size_t used;
    uint64_t total_low;   // message length in bytes, low and high halves
    uint64_t total_high;  // of a 128-bit count
};

constexpr size_t MD5_LENGTH = 16;
constexpr size_t SHA1_LENGTH = 20;
constexpr size_t SHA256_LENGTH = 32;
constexpr size_t SHA512_LENGTH = 64;
constexpr size_t SHA384_LENGTH = 48;

void md5_init(Md5State& s);
void md5_update(Md5State& s, const void* data, size_t len);
void md5_final(Md5State& s, uint8_t out[MD5_LENGTH]);
void md5_oneshot(const void* data, size_t len, uint8_t out[MD5_LENGTH]);

void sha1_init(Sha1State& s);
void sha1_update(Sha1State& s, const void* data, size_t len);
void sha1_final(Sha1State& s, uint8_t out[SHA1_LENGTH]);
void sha1_oneshot(const void* data, size_t len, uint8_t out[SHA1_LENGTH]);
// The bare compression function: mixes sixteen message words into a
// five-word chaining value, with no padding or length (the random pool
// stirs with it).
void sha1_compress(uint32_t h[5], const uint32_t words[16]);

void sha256_init(Sha256State& s);
void sha256_update(Sha256State& s, const void* data, size_t len);
void sha256_final(Sha256State& s, uint8_t out[SHA256_LENGTH]);
void sha256_oneshot(const void* data, size_t len, uint8_t out[SHA256_LENGTH]);

void sha512_init(Sha512State& s);
void sha512_update(Sha512State& s, const void* data, size_t len);
void sha512_final(Sha512State& s, uint8_t out[SHA512_LENGTH]);
void sha512_oneshot(const void* data, size_t len, uint8_t out[SHA512_LENGTH]);
// SHA-384: SHA-512 from its own starting values, cut to 48 bytes.
void sha384_init(Sha512State& s);
void sha384_final(Sha512State& s, uint8_t out[SHA384_LENGTH]);

// A running hash created by a HashAlg. Each descriptor derives its own;
// only the descriptor that made one may be handed it.
class HashContext {
public:
    virtual ~HashContext() = default;
};

struct HashAlg {
    // A new state, ready for data.
    std::unique_ptr<HashContext> (*init)();
    void (*update)(HashContext* state, const void* data, size_t len);
    // Writes hash_length bytes and frees the state.
    void (*final)(std::unique_ptr<HashContext> state, uint8_t* out);
    size_t hash_length;
    const char* display_name;
};

extern const HashAlg hash_sha1;
extern const HashAlg hash_sha256;
// Not offered to key exchange; here for code that picks a digest at run
// time (key fingerprints, RSA signatures with SHA-512).
extern const HashAlg hash_md5;
extern const HashAlg hash_sha512;
extern const HashAlg hash_sha384;  // for ECDH and ECDSA on P-384
