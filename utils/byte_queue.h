// ByteQueue: the byte buffer every protocol layer queues data in. Bytes are
// held in a chain of blocks; only the tail receives new bytes and a block
// whose bytes are all consumed leaves the chain at once.
//
// A block is sized for the bytes that start it, and each new block is at
// least twice the size of the tail before it: a queue of a few typed bytes
// stays small, while a stream of any piece size soon moves in large
// contiguous runs (one system call per run for whoever drains it).
//
// The last block emptied is kept for the next one the queue needs, when
// it is no larger than BYTE_QUEUE_SPARE_LIMIT: a stream that fills and
// drains the queue over and over then costs no allocation, nor the heap
// growing and shrinking under it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t BYTE_QUEUE_MIN_BLOCK = 512;
constexpr int32_t BYTE_QUEUE_MAX_BLOCK = 1 << 20;      // a larger add is split
constexpr int32_t BYTE_QUEUE_GROWTH_LIMIT = 64 << 10;  // doubling stops here
constexpr int32_t BYTE_QUEUE_SPARE_LIMIT = 64 << 10;   // largest block kept for reuse

struct ByteQueueBlock {
    ByteQueueBlock* next = nullptr;
    int32_t end = 0;       // offset after the last stored byte
    int32_t start = 0;     // offset of the first byte not yet consumed
    int32_t capacity = 0;  // bytes the block can hold
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this + 1); }
};

struct ByteQueue {
    ByteQueueBlock* head = nullptr;
    ByteQueueBlock* tail = nullptr;
    ByteQueueBlock* spare = nullptr;  // emptied, holds nothing
    size_t size = 0;

    ByteQueue() = default;
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;
    ~ByteQueue();
};

void byte_queue_init(ByteQueue* queue);
// Drops every byte and gives back every block, the spare too.
void byte_queue_clear(ByteQueue* queue);
size_t byte_queue_size(const ByteQueue* queue);
// Appends len bytes; len 0 does nothing.
void byte_queue_add(ByteQueue* queue, const void* data, size_t len);
// A direct view of the unconsumed bytes of the head block, valid until the
// next change of the queue. An empty queue gives none and 0.
void byte_queue_prefix(const ByteQueue* queue, const void** data, size_t* len);
// Drops len bytes from the front (at most the bytes held).
void byte_queue_consume(ByteQueue* queue, size_t len);
// Copies len bytes from the front into buffer without dropping them (at
// most the bytes held); returns the number copied.
size_t byte_queue_fetch(const ByteQueue* queue, void* buffer, size_t len);
