// Under AddressSanitizer: watches every block the program frees while a
// FreedMemoryWatch lives, and tells whether one of them still held the
// given bytes when it went back to the allocator (a secret left behind).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VIREO_FREED_MEMORY_WATCH 1

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

class FreedMemoryWatch {
public:
    explicit FreedMemoryWatch(std::string_view needle) : needle_(needle)
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        installed_ = installed;
        current() = this;
    }
    ~FreedMemoryWatch() { current() = nullptr; }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    bool installed() const { return installed_; }
    size_t blocks_freed() const { return freed_; }
    size_t blocks_holding_needle() const { return found_; }

private:
    static FreedMemoryWatch*& current()
    {
        static FreedMemoryWatch* watch = nullptr;
        return watch;
    }
    static void on_malloc(const volatile void*, size_t) {}
    // Runs before the allocator takes the block back, so its bytes are
    // still those the program left there.
    static void on_free(const volatile void* p)
    {
        FreedMemoryWatch* w = current();
        if (!w || !p)
            return;
        w->freed_++;
        const char* block = const_cast<const char*>(static_cast<const volatile char*>(p));
        size_t size = __sanitizer_get_allocated_size(p);
        if (std::string_view(block, size).find(w->needle_) != std::string_view::npos)
            w->found_++;
    }

    std::string needle_;  // allocated before the watch starts
    bool installed_ = false;
    size_t freed_ = 0;
    size_t found_ = 0;
};

#endif
