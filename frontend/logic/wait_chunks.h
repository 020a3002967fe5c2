// The platform's combined wait takes at most 63 handles besides window
// input; more handles are waited for in chunks of that size.
#pragma once

#include <cstddef>
#include <vector>

constexpr size_t FRONTEND_WAIT_CHUNK = 63;

struct WaitChunk {
    size_t first = 0, count = 0;
    bool operator==(const WaitChunk&) const = default;
};

inline std::vector<WaitChunk> wait_chunks(size_t handles, size_t chunk = FRONTEND_WAIT_CHUNK)
{
    std::vector<WaitChunk> out;
    if (chunk == 0)
        return out;
    for (size_t first = 0; first < handles; first += chunk)
        out.push_back({first, handles - first < chunk ? handles - first : chunk});
    return out;
}
