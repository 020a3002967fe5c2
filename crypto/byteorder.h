// Loading and storing fixed-width integers in a stated byte order, for the
// block functions of the hashes and ciphers and the SSH packet lengths.
#pragma once

#include <cstdint>

// Converts between integers and bytes by shifting, so results do not depend on the host's byte
// order or on pointer alignment; the 64-bit forms are built from two 32-bit ones, and small
// rotations complete the set.
inline uint32_t load_be32(const uint8_t* p)
{
    // Widening before the shift matters: a byte promotes to signed int, which p[0] << 24 could
    // overflow.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint64_t load_le64(const uint8_t* p) { return (uint64_t(load_le32(p + 4)) << 32) | load_le32(p); }
inline uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }
inline void store_le64(uint8_t* p, uint64_t v)
{
    store_le32(p, uint32_t(v));
    store_le32(p + 4, uint32_t(v >> 32));
}
inline void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}
// The mask keeps n = 0 from shifting by 32, which is undefined; both halves are then x. n must
// stay below 32.
inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << ((64 - n) & 63)); }
