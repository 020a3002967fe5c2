// The buffering and closing padding shared by the 64- and 128-byte-block
// hashes: a partial block is gathered in the state, whole blocks of the
// input are compressed straight from the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// compress takes (state, block) or, where whole runs go faster, (state,
// first block, count).
template <size_t BlockSize, class State, class Compress>
inline void hash_compress(State& s, const uint8_t* p, size_t blocks, Compress compress)
{
    if constexpr (std::is_invocable_v<Compress, State&, const uint8_t*, size_t>) {
        compress(s, p, blocks);
    } else {
        for (; blocks; --blocks, p += BlockSize)
            compress(s, p);
    }
}

template <size_t BlockSize, class State, class Compress>
inline void hash_absorb(State& s, const void* data, size_t len, Compress compress)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (s.used) {
        size_t take = BlockSize - s.used;
        if (take > len)
            take = len;
        std::memcpy(s.block + s.used, p, take);
        s.used += take;
        p += take;
        len -= take;
        if (s.used < BlockSize)
            return;
        hash_compress<BlockSize>(s, s.block, 1, compress);
        s.used = 0;
    }
    if (size_t blocks = len / BlockSize) {
        hash_compress<BlockSize>(s, p, blocks, compress);
        p += blocks * BlockSize;
        len -= blocks * BlockSize;
    }
    if (len) {
        std::memcpy(s.block, p, len);
        s.used = len;
    }
}

// Whole blocks on the hardware kernel when the state chose it at init,
// else one by one on the portable block function.
template <size_t BlockSize, class State, class Hardware, class Portable>
inline void hash_blocks_on(State& s, const uint8_t* p, size_t blocks, Hardware hardware, Portable portable)
{
    if (s.hw) {
        hardware(s.h, p, blocks);
        return;
    }
    for (; blocks; --blocks, p += BlockSize)
        portable(s, p);
}

// The closing padding: a 0x80 byte, zeros, and the message length (encoded
// by the caller in the hash's byte order) filling the end of the last block.
template <size_t BlockSize, size_t LengthBytes, class State, class Compress>
inline void hash_pad(State& s, const uint8_t (&length)[LengthBytes], Compress compress)
{
    constexpr size_t last = BlockSize - LengthBytes;
    uint8_t pad[BlockSize + LengthBytes] = {0x80};
    size_t padlen = (s.used < last ? last : BlockSize + last) - s.used;
    std::memcpy(pad + padlen, length, LengthBytes);
    hash_absorb<BlockSize>(s, pad, padlen + LengthBytes, compress);
}
