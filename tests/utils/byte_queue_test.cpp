#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "utils/byte_queue.h"

namespace {
int blocks(const ByteQueue& q)
{
    int n = 0;
    for (const ByteQueueBlock* b = q.head; b; b = b->next) {
        EXPECT_GT(b->end - b->start, 0) << "an empty block stayed in the chain";
        n++;
    }
    return n;
}

std::vector<unsigned char> pattern(size_t len, unsigned seed)
{
    std::vector<unsigned char> v(len);
    for (size_t i = 0; i < len; i++)
        v[i] = static_cast<unsigned char>(i * 31 + seed);
    return v;
}
}  // namespace

TEST(ByteQueue, BlocksFillAndFreeAsBytesComeAndGo)
{
    ByteQueue q;
    byte_queue_add(&q, "", 0);
    EXPECT_EQ(q.head, nullptr);  // no block for nothing
    EXPECT_EQ(q.tail, nullptr);

    // A first add gets one block of its own size; the next block is at
    // least twice the tail's.
    auto first = pattern(600, 1), more = pattern(10, 2), rest = pattern(1300, 3);
    byte_queue_add(&q, first.data(), first.size());
    EXPECT_EQ(blocks(q), 1);
    EXPECT_EQ(q.head->capacity, 600);
    byte_queue_add(&q, more.data(), more.size());
    EXPECT_EQ(blocks(q), 2);
    EXPECT_EQ(q.tail->capacity, 1200);
    byte_queue_add(&q, rest.data(), rest.size());
    EXPECT_EQ(blocks(q), 3);  // 1190 fill the second block, 110 start a third
    EXPECT_EQ(q.tail->end, 110);
    EXPECT_EQ(byte_queue_size(&q), 1910u);

    byte_queue_consume(&q, 600);
    EXPECT_EQ(blocks(q), 2);
    const void* data;
    size_t len;
    byte_queue_prefix(&q, &data, &len);
    ASSERT_EQ(len, 1200u);
    std::vector<unsigned char> want(more);
    want.insert(want.end(), rest.begin(), rest.begin() + 1190);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<const unsigned char*>(data),
                                         static_cast<const unsigned char*>(data) + len),
              want);

    byte_queue_consume(&q, 1200 + 109);
    byte_queue_prefix(&q, &data, &len);
    ASSERT_EQ(len, 1u);
    EXPECT_EQ(*static_cast<const unsigned char*>(data), rest.back());
    byte_queue_consume(&q, 1);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(byte_queue_size(&q), 0u);
    byte_queue_prefix(&q, &data, &len);
    EXPECT_EQ(len, 0u);

    // Usable again after running dry.
    byte_queue_add(&q, "xy", 2);
    EXPECT_EQ(blocks(q), 1);
}

TEST(ByteQueue, AStreamOfSmallPiecesDrainsInLargeRuns)
{
    // 2 MB in 100-byte adds: block sizes double up to the growth limit, so
    // a reader taking the head's run sees at most a few dozen pieces.
    ByteQueue q;
    auto piece = pattern(100, 7);
    for (int i = 0; i < 20000; i++)
        byte_queue_add(&q, piece.data(), piece.size());
    int runs = 0, largest = 0;
    while (byte_queue_size(&q)) {
        const void* data;
        size_t len;
        byte_queue_prefix(&q, &data, &len);
        largest = std::max(largest, int(len));
        byte_queue_consume(&q, len);
        runs++;
    }
    EXPECT_EQ(largest, BYTE_QUEUE_GROWTH_LIMIT);
    EXPECT_LE(runs, 2000000 / BYTE_QUEUE_GROWTH_LIMIT + 10);

    // One add beyond the largest block is split at that size.
    std::vector<unsigned char> big(size_t(BYTE_QUEUE_MAX_BLOCK) + 5, 1);
    byte_queue_add(&q, big.data(), big.size());
    EXPECT_EQ(blocks(q), 2);
    EXPECT_EQ(q.head->end, BYTE_QUEUE_MAX_BLOCK);
}

TEST(ByteQueue, AQueueFilledAndDrainedReusesItsLastBlock)
{
    // Packet-sized pieces that each drain before the next: one block serves
    // them all, and the bytes still come out right.
    ByteQueue q;
    const ByteQueueBlock* first = nullptr;
    for (unsigned i = 0; i < 8; i++) {
        auto piece = pattern(32768 - i, i);
        byte_queue_add(&q, piece.data(), piece.size());
        if (!first)
            first = q.head;
        EXPECT_EQ(q.head, first) << "piece " << i;
        std::vector<unsigned char> out(piece.size());
        ASSERT_EQ(byte_queue_fetch(&q, out.data(), out.size()), piece.size());
        EXPECT_EQ(out, piece);
        byte_queue_consume(&q, piece.size());
        EXPECT_EQ(q.head, nullptr);
        EXPECT_EQ(q.spare, first);  // held, not freed
    }
    // A larger piece needs a block of its own; one past the limit is not
    // kept, so the smaller spare serves the next small piece.
    std::vector<unsigned char> big(size_t(BYTE_QUEUE_SPARE_LIMIT) + 1, 9);
    byte_queue_add(&q, big.data(), big.size());
    EXPECT_NE(q.head, first);
    byte_queue_consume(&q, big.size());
    EXPECT_EQ(q.spare, first);
    byte_queue_add(&q, "z", 1);
    EXPECT_EQ(q.head, first);
    EXPECT_EQ(q.spare, nullptr);
    EXPECT_EQ(q.head->end - q.head->start, 1);
    byte_queue_clear(&q);
    EXPECT_EQ(q.spare, nullptr);
}

TEST(ByteQueue, OverlongConsumeAndFetchStopAtTheBytesHeld)
{
    ByteQueue q;
    byte_queue_add(&q, "hello", 5);
    char buf[16] = {};
    EXPECT_EQ(byte_queue_fetch(&q, buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "hello");
    byte_queue_consume(&q, 100);
    EXPECT_EQ(byte_queue_size(&q), 0u);
    EXPECT_EQ(q.head, nullptr);
}

TEST(ByteQueue, MatchesADequeUnderRandomTraffic)
{
    std::mt19937 rng(12345);
    ByteQueue q;
    std::deque<unsigned char> model;
    for (int step = 0; step < 2000; step++) {
        size_t n = rng() % 1300;
        if (rng() % 2) {
            auto bytes = pattern(n, unsigned(step));
            byte_queue_add(&q, bytes.data(), bytes.size());
            model.insert(model.end(), bytes.begin(), bytes.end());
        } else {
            n = std::min(n, model.size());
            std::vector<unsigned char> got(n + 1, 0xEE);
            ASSERT_EQ(byte_queue_fetch(&q, got.data(), n), n);
            ASSERT_EQ(got[n], 0xEE);  // nothing past the requested length
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(n), model.begin()));
            byte_queue_consume(&q, n);
            model.erase(model.begin(), model.begin() + long(n));
        }
        ASSERT_EQ(byte_queue_size(&q), model.size());
        size_t sum = 0;
        for (const ByteQueueBlock* b = q.head; b; b = b->next) {
            ASSERT_GT(b->end - b->start, 0);
            ASSERT_LE(b->end, b->capacity);
            ASSERT_GE(b->capacity, BYTE_QUEUE_MIN_BLOCK);
            if (b != q.tail) {
                ASSERT_EQ(b->end, b->capacity);  // only the tail has room
            }
            sum += size_t(b->end - b->start);
            if (!b->next) {
                ASSERT_EQ(b, q.tail);
            }
        }
        ASSERT_EQ(sum, model.size());
        ASSERT_EQ(q.head == nullptr, model.empty());
    }
    byte_queue_clear(&q);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(byte_queue_size(&q), 0u);
}
