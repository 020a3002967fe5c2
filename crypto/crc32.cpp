// SSH-1's CRC-32 and the compensation attack detector.
#include "crypto/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Each entry is the CRC of one byte, taken low bit first; the polynomial is bit-reversed
        // to match. Entry 128 is shifted down to 1 in seven steps and becomes 0xEDB88320 in the
        // eighth.
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crc_table = make_table();

constexpr uint16_t slot_empty = 0xFFFF;
constexpr uint16_t slot_iv = 0xFFFE;

bool same_block(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8) == 0; }

// A block becomes eight bytes that say only whether it equals s, so check_block runs the CRC over
// the pattern of repeats and not over the data.
uint32_t feed_marker(uint32_t crc, bool equal)
{
    static const uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t zero[8] = {};
    return crc32_continue(crc, equal ? one : zero, 8);
}

// Whether the blocks equal to s could have had their CRC contributions
// cancelled: the CRC of a stream marking each of them is zero.
bool check_block(const uint8_t* s, const uint8_t* data, size_t len, const uint8_t* iv)
{
    uint32_t crc = 0;
    // The chaining value precedes the data, so its marker goes first. A differing one adds
    // nothing, because zero bytes leave a zero CRC at zero.
    if (iv && same_block(s, iv))
        crc = feed_marker(crc, true);
    for (size_t at = 0; at < len; at += 8)
        crc = feed_marker(crc, same_block(data + at, s));
    return crc == 0;
}

// The caller masks off the low bits, so with 4096 entries the slot comes from b[3] and the low
// half of b[2].
uint32_t block_hash(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

}  // namespace

uint32_t crc32_continue(uint32_t crc, const uint8_t* data, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool AttackDetector::detect(const uint8_t* data, size_t len, const uint8_t* iv)
{
    size_t blocks = len / 8;
    if (blocks > max_blocks)
        return true;
    size_t n = n_;
    // Growing by four keeps the size a power of two, which the mask needs. 2731 blocks still fit
    // 4096 entries; 2732 need 4098 and so move to 16384.
    while (n < blocks * 3 / 2)
        n *= 4;
    // The table is allocated on first use and never shrinks.
    if (n != n_ || table_.empty()) {
        n_ = n;
        table_.assign(n_, slot_empty);
    }

    // For so few blocks, comparing pairs avoids clearing and filling the table.
    if (blocks <= 7) {
        for (size_t j = 0; j < blocks; ++j) {
            const uint8_t* b = data + 8 * j;
            if (iv && same_block(b, iv))
                return check_block(b, data, len, iv);
            for (size_t k = 0; k < j; ++k)
                if (same_block(b, data + 8 * k)) {
                    if (check_block(b, data, len, iv))
                        return true;
                    break;
                }
        }
        return false;
    }

    std::fill(table_.begin(), table_.end(), slot_empty);
    const size_t mask = n_ - 1;
    if (iv)
        table_[block_hash(iv) & mask] = slot_iv;
    for (size_t j = 0; j < blocks; ++j) {
        const uint8_t* b = data + 8 * j;
        size_t i = block_hash(b) & mask;
        // Blocks fill at most about two thirds of the table, so probing always reaches an empty
        // slot.
        for (; table_[i] != slot_empty; i = (i + 1) & mask) {
            const uint8_t* other = table_[i] == slot_iv ? iv : data + 8 * size_t(table_[i]);
            if (same_block(b, other)) {
                if (check_block(b, data, len, iv))
                    return true;
                break;
            }
        }
        // After a harmless repeat this overwrites the slot of an equal block, so repeats do not
        // lengthen the probe chain.
        table_[i] = uint16_t(j);
    }
    return false;
}
