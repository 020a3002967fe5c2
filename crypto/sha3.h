// The Keccak-f[1600] sponge (FIPS 202): SHA3-256, SHA3-512 and the
// extendable-output SHAKE128/SHAKE256, as the lattice KEM uses them.
#pragma once

#include <cstddef>
#include <cstdint>

// A sponge being fed, then squeezed. absorb may be called any number of
// times before the first squeeze; squeeze may be called any number of
// times after, each continuing the output stream.
class KeccakSponge {
public:
    // rate in bytes; suffix is the domain byte (0x06 SHA-3, 0x1f SHAKE).
    KeccakSponge(size_t rate, uint8_t suffix);
    ~KeccakSponge();
    KeccakSponge(const KeccakSponge&) = default;
    KeccakSponge& operator=(const KeccakSponge&) = default;
    void absorb(const void* data, size_t len);
    void squeeze(uint8_t* out, size_t len);

private:
    void permute();
    uint64_t a_[25] = {};
    size_t rate_, pos_ = 0;
    uint8_t suffix_;
    bool squeezing_ = false;
};

constexpr size_t SHA3_256_LENGTH = 32;
constexpr size_t SHA3_512_LENGTH = 64;

inline KeccakSponge sha3_256_sponge() { return KeccakSponge(136, 0x06); }
inline KeccakSponge sha3_512_sponge() { return KeccakSponge(72, 0x06); }
inline KeccakSponge shake128_sponge() { return KeccakSponge(168, 0x1f); }
inline KeccakSponge shake256_sponge() { return KeccakSponge(136, 0x1f); }

void sha3_256(const void* data, size_t len, uint8_t out[SHA3_256_LENGTH]);
void sha3_512(const void* data, size_t len, uint8_t out[SHA3_512_LENGTH]);
void shake128(const void* data, size_t len, uint8_t* out, size_t out_len);
void shake256(const void* data, size_t len, uint8_t* out, size_t out_len);
