// The buffering shared by the 64- and 128-byte-block hashes: a partial
// block is gathered in the state, whole blocks of the input are compressed
// straight from the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
        compress(s, s.block);
        s.used = 0;
    }
    while (len >= BlockSize) {
        compress(s, p);
        p += BlockSize;
        len -= BlockSize;
    }
    if (len) {
        std::memcpy(s.block, p, len);
        s.used = len;
    }
}
