// Blocks whose repetition the CRC compensation attack uses: with a marker
// byte at block j contributing a fixed 32-bit vector to the CRC, any 33
// positions are linearly dependent, and elimination finds a set whose
// contributions cancel.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "crypto/crc32.h"

inline std::set<size_t> crc_cancelling_positions(size_t blocks)
{
    std::vector<std::pair<uint32_t, std::set<size_t>>> basis(32);
    for (size_t j = 0; j < blocks; ++j) {
        std::vector<uint8_t> marked(8 * blocks);
        marked[8 * j] = 1;
        uint32_t v = crc32_plain(marked.data(), marked.size());
        std::set<size_t> used = {j};
        while (v) {
            size_t top = size_t(31 - __builtin_clz(v));
            if (!basis[top].first) {
                basis[top] = {v, used};
                break;
            }
            v ^= basis[top].first;
            for (size_t k : basis[top].second)
                if (!used.erase(k))
                    used.insert(k);
        }
        if (!v)
            return used;
    }
    return {};
}
