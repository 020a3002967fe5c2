#include "utils/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <memory>

ByteQueue::~ByteQueue() { byte_queue_clear(this); }

void byte_queue_init(ByteQueue* queue)
{
    queue->head = queue->tail = nullptr;
    queue->size = 0;
}

void byte_queue_clear(ByteQueue* queue)
{
    while (queue->head) {
        std::unique_ptr<ByteQueueBlock> block(queue->head);
        queue->head = block->next;
    }
    queue->tail = nullptr;
    queue->size = 0;
}

size_t byte_queue_size(const ByteQueue* queue) { return queue->size; }

void byte_queue_add(ByteQueue* queue, const void* data, size_t len)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    queue->size += len;
    if (queue->tail && queue->tail->end < BYTE_QUEUE_BLOCK_SIZE) {
        ByteQueueBlock* tail = queue->tail;
        size_t room = size_t(BYTE_QUEUE_BLOCK_SIZE - tail->end);
        size_t n = std::min(room, len);
        std::memcpy(tail->data + tail->end, p, n);
        tail->end += int32_t(n);
        p += n;
        len -= n;
    }
    while (len > 0) {
        auto block = std::make_unique<ByteQueueBlock>();
        size_t n = std::min(size_t(BYTE_QUEUE_BLOCK_SIZE), len);
        std::memcpy(block->data, p, n);
        block->end = int32_t(n);
        p += n;
        len -= n;
        ByteQueueBlock* raw = block.release();
        if (queue->tail)
            queue->tail->next = raw;
        else
            queue->head = raw;
        queue->tail = raw;
    }
}

void byte_queue_prefix(const ByteQueue* queue, const void** data, size_t* len)
{
    if (!queue->head) {
        *data = nullptr;
        *len = 0;
        return;
    }
    *data = queue->head->data + queue->head->start;
    *len = size_t(queue->head->end - queue->head->start);
}

void byte_queue_consume(ByteQueue* queue, size_t len)
{
    len = std::min(len, queue->size);
    while (len > 0) {
        ByteQueueBlock* head = queue->head;
        size_t held = size_t(head->end - head->start);
        if (len < held) {
            head->start += int32_t(len);
            queue->size -= len;
            return;
        }
        std::unique_ptr<ByteQueueBlock> block(head);
        queue->head = head->next;
        if (!queue->head)
            queue->tail = nullptr;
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
        std::memcpy(out + copied, b->data + b->start, n);
        copied += n;
    }
    return copied;
}
