#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "crypto/crc32.h"
#include "tests/crypto/crc_attack_pattern.h"

namespace {

std::vector<uint8_t> bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

std::vector<uint8_t> random_blocks(size_t blocks, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(8 * blocks);
    for (uint8_t& b : out)
        b = uint8_t(rng());
    return out;
}

// Random distinct blocks, with the positions given all set to one block.
std::vector<uint8_t> with_repeats(size_t blocks, const std::set<size_t>& positions, unsigned seed)
{
    std::vector<uint8_t> data = random_blocks(blocks, seed);
    size_t first = *positions.begin();
    for (size_t j : positions)
        std::memcpy(&data[8 * j], &data[8 * first], 8);
    return data;
}

}  // namespace

TEST(Crc32, CheckValues)
{
    auto digits = bytes("123456789");
    EXPECT_EQ(0u, crc32_plain(nullptr, 0));
    // The published CRC-32 check value comes out with the usual initial
    // value and final inversion; SSH-1 uses neither.
    EXPECT_EQ(0xCBF43926u, crc32_continue(0xFFFFFFFFu, digits.data(), digits.size()) ^ 0xFFFFFFFFu);
    EXPECT_EQ(0x2DFD2D88u, crc32_plain(digits.data(), digits.size()));
    // Continuing over a split gives the same as one pass.
    uint32_t part = crc32_plain(digits.data(), 4);
    EXPECT_EQ(crc32_plain(digits.data(), digits.size()), crc32_continue(part, digits.data() + 4, 5));
}

TEST(AttackDetector, CatchesCancellingRepeatsOnly)
{
    const size_t blocks = 40;
    std::set<size_t> positions = crc_cancelling_positions(blocks);
    ASSERT_GE(positions.size(), 2u);

    std::vector<uint8_t> attack = with_repeats(blocks, positions, 1);
    // The same repeats less one no longer cancel.
    std::set<size_t> fewer = positions;
    fewer.erase(std::prev(fewer.end()));
    std::vector<uint8_t> near_miss = with_repeats(blocks, fewer, 1);
    // A short packet takes the pairwise path; repeats there do not cancel.
    std::vector<uint8_t> short_repeats = with_repeats(7, {0, 3, 6}, 2);

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool flagged;
    } cases[] = {
        {"the cancelling pattern", attack, true},
        {"one repeat fewer", near_miss, false},
        {"distinct blocks", random_blocks(blocks, 3), false},
        {"a long distinct packet", random_blocks(5000, 4), false},
        {"eight identical blocks", with_repeats(8, {0, 1, 2, 3, 4, 5, 6, 7}, 5), false},
        {"repeats in a short packet", short_repeats, false},
        {"an empty packet", {}, false},
    };
    AttackDetector d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.flagged, d.detect(c.data.data(), c.data.size()));
    }
}

TEST(AttackDetector, TableGrowsByFourAndIsBounded)
{
    AttackDetector d;
    EXPECT_EQ(4096u, d.table_size());
    std::vector<uint8_t> fits = random_blocks(2731, 6), grows = random_blocks(2732, 7);
    EXPECT_FALSE(d.detect(fits.data(), fits.size()));
    EXPECT_EQ(4096u, d.table_size());
    EXPECT_FALSE(d.detect(grows.data(), grows.size()));
    EXPECT_EQ(16384u, d.table_size());
    EXPECT_FALSE(d.detect(fits.data(), fits.size()));
    EXPECT_EQ(16384u, d.table_size());  // never shrinks

    // The largest SSH-1 packet keeps the table at 65536 entries; anything
    // longer is refused without a table.
    std::vector<uint8_t> largest = random_blocks(AttackDetector::max_blocks, 8);
    EXPECT_FALSE(d.detect(largest.data(), largest.size()));
    EXPECT_EQ(65536u, d.table_size());
    std::vector<uint8_t> beyond(largest.size() + 8);
    EXPECT_TRUE(d.detect(beyond.data(), beyond.size()));
    EXPECT_EQ(65536u, d.table_size());
}
