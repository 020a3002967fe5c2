// Holding secrets: a byte buffer that zeroes its storage before releasing
// it, a wipe the optimiser may not drop, and a comparison whose running
// time does not depend on where two buffers first differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Zeroes n bytes at p. The compiler barrier after the memset tells the
// optimiser the zeroed memory is still read, so the stores cannot be
// dropped even when the buffer is about to be freed.
inline void secure_wipe(void* p, size_t n)
{
    if (!p || !n)
        return;
#if defined(__GNUC__)
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
#endif
}

// Wipes the whole of s, including any bytes of a longer earlier value still
// in its capacity, and empties it.
inline void secure_wipe(std::string& s)
{
    // Growing to the capacity never reallocates, and brings those bytes
    // into range.
    s.resize(s.capacity());
    secure_wipe(s.data(), s.size());
    s.clear();
}

// True when the n bytes at a and b are equal. Every byte is examined
// whatever the outcome, so the time taken says nothing about the contents.
inline bool secure_equal(const void* a, const void* b, size_t n)
{
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

// Wipes an object's bytes in place (for fixed-size key schedules held by
// value).
template <class T>
inline void secure_wipe_object(T& obj)
{
    secure_wipe(static_cast<void*>(&obj), sizeof(T));
}

// A growable byte buffer for keys, passwords and decrypted key material.
// Any storage it gives up (on destruction, on clear, on shrinking, on
// growing into a new block, on being assigned over) is zeroed first, so no
// copy of a secret is left behind in freed memory. Copies are explicit
// deep copies; moves hand over the block without copying it.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t n) { resize(n); }
    SecretBytes(const void* data, size_t n) { assign(data, n); }
    SecretBytes(const SecretBytes& other) { assign(other.data(), other.size()); }
    SecretBytes(SecretBytes&& other) noexcept : buf_(std::move(other.buf_)), size_(other.size_), cap_(other.cap_)
    {
        other.size_ = other.cap_ = 0;
    }
    SecretBytes& operator=(const SecretBytes& other)
    {
        if (this != &other)
            assign(other.data(), other.size());
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        if (this != &other) {
            release();
            buf_ = std::move(other.buf_);
            size_ = other.size_;
            cap_ = other.cap_;
            other.size_ = other.cap_ = 0;
        }
        return *this;
    }
    ~SecretBytes() { release(); }

    uint8_t* data() { return buf_.get(); }
    const uint8_t* data() const { return buf_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return buf_[i]; }
    const uint8_t& operator[](size_t i) const { return buf_[i]; }
    uint8_t* begin() { return buf_.get(); }
    uint8_t* end() { return buf_.get() + size_; }
    const uint8_t* begin() const { return buf_.get(); }
    const uint8_t* end() const { return buf_.get() + size_; }

    // New bytes read as zero; bytes cut off are wiped at once.
    void resize(size_t n)
    {
        if (n > cap_)
            grow_to(n);
        if (n > size_)
            std::memset(buf_.get() + size_, 0, n - size_);
        else if (n < size_)
            secure_wipe(buf_.get() + n, size_ - n);
        size_ = n;
    }
    void reserve(size_t n)
    {
        if (n > cap_)
            grow_to(n);
    }
    void clear() { resize(0); }
    void assign(const void* data, size_t n)
    {
        // The source may lie inside this buffer; copy it out of harm's way
        // only in that case.
        if (n && data >= static_cast<const void*>(buf_.get()) && data < static_cast<const void*>(buf_.get() + cap_)) {
            SecretBytes tmp(data, n);
            *this = std::move(tmp);
            return;
        }
        clear();
        reserve(n);
        if (n)
            std::memcpy(buf_.get(), data, n);
        size_ = n;
    }
    void append(const void* data, size_t n)
    {
        if (!n)
            return;
        if (data >= static_cast<const void*>(buf_.get()) && data < static_cast<const void*>(buf_.get() + cap_)) {
            SecretBytes tmp(data, n);
            append(tmp.data(), tmp.size());
            return;
        }
        size_t old = size_;
        reserve(old + n);
        std::memcpy(buf_.get() + old, data, n);
        size_ = old + n;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void push_back(uint8_t b) { append(&b, 1); }

    bool equals(const void* other, size_t n) const { return n == size_ && secure_equal(buf_.get(), other, n); }
    friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.equals(b.data(), b.size()); }

private:
    void grow_to(size_t n)
    {
        size_t cap = cap_ ? cap_ : 16;
        while (cap < n)
            cap = cap * 2 > cap ? cap * 2 : n;
        auto fresh = std::make_unique_for_overwrite<uint8_t[]>(cap);
        if (size_)
            std::memcpy(fresh.get(), buf_.get(), size_);
        release_block();
        buf_ = std::move(fresh);
        cap_ = cap;
    }
    void release_block()
    {
        secure_wipe(buf_.get(), cap_);
        buf_.reset();
    }
    void release()
    {
        release_block();
        size_ = cap_ = 0;
    }

    std::unique_ptr<uint8_t[]> buf_;
    size_t size_ = 0;
    size_t cap_ = 0;
};
