// Bounds-checked reading of bytes that come from outside: SSH packets and
// blobs, proxy replies, Telnet subnegotiations, agent replies, key files.
//
// A read that runs past the end fails, and the failure sticks: every later
// read fails too and yields zero or an empty view. So a handler reads all
// its fields and checks once, at the end, with ok() or finished().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class WireReader {
public:
    WireReader() = default;
    WireReader(const void* data, size_t len) : p_(static_cast<const uint8_t*>(data)), left_(len) {}
    explicit WireReader(std::string_view s) : WireReader(s.data(), s.size()) {}

    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? left_ : 0; }
    // Every read succeeded and nothing is left over: the check for a
    // message whose protocol forbids trailing bytes.
    bool finished() const { return ok_ && left_ == 0; }
    const uint8_t* position() const { return p_; }
    // Marks the reader failed, for a field that parsed but is not valid.
    void fail()
    {
        ok_ = false;
        left_ = 0;
    }

    uint8_t get_byte()
    {
        if (!take(1))
            return 0;
        return p_[-1];
    }
    bool get_bool() { return get_byte() != 0; }
    uint16_t get_u16()
    {
        if (!take(2))
            return 0;
        return uint16_t((p_[-2] << 8) | p_[-1]);
    }
    uint32_t get_u32()
    {
        if (!take(4))
            return 0;
        return (uint32_t(p_[-4]) << 24) | (uint32_t(p_[-3]) << 16) | (uint32_t(p_[-2]) << 8) | p_[-1];
    }
    // n raw bytes (pointing into the data).
    std::string_view get_bytes(size_t n)
    {
        if (!take(n))
            return {};
        return std::string_view(reinterpret_cast<const char*>(p_ - n), n);
    }
    // A string with a 32-bit length in front.
    std::string_view get_string()
    {
        uint32_t n = get_u32();
        return get_bytes(n);
    }
    // Whatever is left.
    std::string_view get_rest() { return get_bytes(remaining()); }
    void skip(size_t n) { take(n); }

private:
    bool take(size_t n)
    {
        if (!ok_ || n > left_) {
            fail();
            return false;
        }
        p_ += n;
        left_ -= n;
        return true;
    }

    const uint8_t* p_ = nullptr;
    size_t left_ = 0;
    bool ok_ = true;
};
