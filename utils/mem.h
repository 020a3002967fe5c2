// Checked allocation. Failure does not return: the process ends through
// the front end's fatal error box with "Out of memory!".
#pragma once

#include <cstddef>
#include <memory>

// count*size bytes (one byte when the product is 0). A product above
// 2147483647 counts as failure without asking the system.
void* mem_alloc(size_t count, size_t size);
// Resizes block (none allocates afresh) with the same overflow test.
void* mem_realloc(void* block, size_t count, size_t size);
// None is ignored.
void mem_free(void* block);

// Makes a failing operator new end the process the same way. Front ends
// call it once at start-up.
void mem_install_new_handler();

// What the new handler does; exposed so it can be exercised directly.
[[noreturn]] void mem_out_of_memory();

// unique_ptr ownership of blocks from mem_alloc and the string helpers.
struct MemDeleter {
    void operator()(void* block) const { mem_free(block); }
};
using MemString = std::unique_ptr<char, MemDeleter>;
