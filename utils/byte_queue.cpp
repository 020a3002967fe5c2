/*
 * Stores a byte stream in linked blocks, filled at the tail and drained at the head. An add uses
 * the room left in the tail before it links further blocks; a reader views the head's unread run
 * or copies across blocks, then consumes what it used. Each block in the chain holds at least one
 * unread byte, so an empty queue has neither head nor tail.
 */
#include "utils/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// One allocation: the header, then the bytes.
ByteQueueBlock* new_block(size_t capacity)
{
    void* raw = ::operator new(sizeof(ByteQueueBlock) + capacity);
    auto* block = new (raw) ByteQueueBlock;
    block->capacity = int32_t(capacity);
    return block;
}

void free_block(ByteQueueBlock* block)
{
    // Placement new built the header in raw storage, so it is destroyed by hand before the storage
    // is released.
    block->~ByteQueueBlock();
    ::operator delete(block);
}

}  // namespace

ByteQueue::~ByteQueue() { byte_queue_clear(this); }

// Clearing reads the pointers, so the queue must already be constructed.
void byte_queue_init(ByteQueue* queue) { byte_queue_clear(queue); }

void byte_queue_clear(ByteQueue* queue)
{
    while (queue->head) {
        ByteQueueBlock* block = queue->head;
        queue->head = block->next;
        free_block(block);
    }
    if (queue->spare)
        free_block(queue->spare);
    queue->spare = nullptr;
    queue->tail = nullptr;
    queue->size = 0;
}

size_t byte_queue_size(const ByteQueue* queue) { return queue->size; }

void byte_queue_add(ByteQueue* queue, const void* data, size_t len)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    queue->size += len;
    if (queue->tail && queue->tail->end < queue->tail->capacity) {
        ByteQueueBlock* tail = queue->tail;
        size_t room = size_t(tail->capacity - tail->end);
        size_t n = std::min(room, len);
        std::memcpy(tail->data() + tail->end, p, n);
        tail->end += int32_t(n);
        p += n;
        len -= n;
    }
    while (len > 0) {
        // With 10 bytes in a 512-byte tail, adding 600 fills the 502 left; the other 98 go into a
        // new block of 1024.
        size_t grown = queue->tail ? std::min(size_t(queue->tail->capacity) * 2, size_t(BYTE_QUEUE_GROWTH_LIMIT)) : 0;
        size_t capacity = std::clamp(std::max(len, grown), size_t(BYTE_QUEUE_MIN_BLOCK), size_t(BYTE_QUEUE_MAX_BLOCK));
        ByteQueueBlock* block = queue->spare;
        if (block && size_t(block->capacity) >= capacity) {
            queue->spare = nullptr;
            capacity = size_t(block->capacity);
        } else {
            block = new_block(capacity);
        }
        size_t n = std::min(capacity, len);
        std::memcpy(block->data(), p, n);
        block->end = int32_t(n);
        p += n;
        len -= n;
        if (queue->tail)
            queue->tail->next = block;
        else
            queue->head = block;
        queue->tail = block;
    }
}

void byte_queue_prefix(const ByteQueue* queue, const void** data, size_t* len)
{
    if (!queue->head) {
        *data = nullptr;
        *len = 0;
        return;
    }
    *data = queue->head->data() + queue->head->start;
    *len = size_t(queue->head->end - queue->head->start);
}

void byte_queue_consume(ByteQueue* queue, size_t len)
{
    // Without this limit the loop would run past the last block into a null head.
    len = std::min(len, queue->size);
    while (len > 0) {
        ByteQueueBlock* head = queue->head;
        size_t held = size_t(head->end - head->start);
        // An exact match takes the path below, so no emptied block stays in the chain.
        if (len < held) {
            head->start += int32_t(len);
            queue->size -= len;
            return;
        }
        queue->head = head->next;
        if (!queue->head)
            queue->tail = nullptr;
        // Of two candidates the larger is kept, as it can serve more requests.
        if (head->capacity <= BYTE_QUEUE_SPARE_LIMIT && (!queue->spare || queue->spare->capacity < head->capacity)) {
            if (queue->spare)
                free_block(queue->spare);
            // An add links a reused block without touching next or start, so both are reset here.
            head->next = nullptr;
            head->start = head->end = 0;
            queue->spare = head;
        } else {
            free_block(head);
        }
        queue->size -= held;
        len -= held;
    }
}

size_t byte_queue_fetch(const ByteQueue* queue, void* buffer, size_t len)
{
    len = std::min(len, queue->size);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t copied = 0;
    for (const ByteQueueBlock* b = queue->head; b && copied < len; b = b->next) {
        size_t n = std::min(size_t(b->end - b->start), len - copied);
        std::memcpy(out + copied, b->data() + b->start, n);
        copied += n;
    }
    return copied;
}
