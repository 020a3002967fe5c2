// Taking a fuzzer's bytes apart: small numbers and length-prefixed pieces
// from the front, the rest as it is. Reads past the end give zeros and
// empty pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    uint8_t byte()
    {
        if (!left_)
            return 0;
        --left_;
        return *p_++;
    }
    uint16_t u16() { return uint16_t(byte() << 8 | byte()); }
    // A piece of up to max bytes, its length in the next two bytes.
    std::string_view piece(size_t max = 65535)
    {
        size_t n = u16();
        if (n > max)
            n = max;
        return take(n);
    }
    std::string_view rest() { return take(left_); }
    // Hands each non-empty piece of up to max bytes to use, for as long
    // as more() holds and input is left.
    template <class More, class Use>
    void each_piece(size_t max, More more, Use use)
    {
        while (more() && !empty()) {
            std::string_view p = piece(max);
            if (!p.empty())
                use(p);
        }
    }

private:
    std::string_view take(size_t n)
    {
        if (n > left_)
            n = left_;
        std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }
    const uint8_t* p_;
    size_t left_;
};
