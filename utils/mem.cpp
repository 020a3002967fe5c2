#include "utils/mem.h"

#include <cstdlib>
#include <new>

#include "utils/frontend_services.h"

namespace {
// The largest block handed out; larger requests are refused before the
// system sees them, so a size computed from peer data cannot wrap.
constexpr size_t kMaxBlock = 2147483647;

size_t checked_bytes(size_t count, size_t size)
{
    if (size == 0 || count == 0)
        return 1;
    if (kMaxBlock / size < count)
        mem_out_of_memory();
    return count * size;
}
}  // namespace

void mem_out_of_memory() { modal_fatal_error_box("Out of memory!"); }

void* mem_alloc(size_t count, size_t size)
{
    void* block = std::malloc(checked_bytes(count, size));
    if (!block)
        mem_out_of_memory();
    return block;
}

void* mem_realloc(void* block, size_t count, size_t size)
{
    size_t bytes = checked_bytes(count, size);
    void* moved = block ? std::realloc(block, bytes) : std::malloc(bytes);
    if (!moved)
        mem_out_of_memory();
    return moved;
}

void mem_free(void* block) { std::free(block); }

void mem_install_new_handler()
{
    std::set_new_handler([] { mem_out_of_memory(); });
}
