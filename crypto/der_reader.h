// Bounded reading of DER (the encoding of PEM and PKCS #8 key files): a
// tag, a definite length, the content. Built on WireReader, so a read past
// the end, a length beyond the data or an unexpected tag fails the reader
// and the failure sticks; callers check ok() once.
#pragma once

#include <cstdint>
#include <string_view>

#include "crypto/bignum.h"
#include "utils/wire_reader.h"

enum : uint8_t {
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_SEQUENCE = 0x30,
};

class DerReader {
public:
    DerReader() = default;
    explicit DerReader(std::string_view data) : r_(data) {}

    bool ok() const { return r_.ok(); }
    bool at_end() const { return r_.remaining() == 0; }
    void fail() { r_.fail(); }
    // The tag of the next element, or -1 at the end.
    int peek_tag() const { return r_.remaining() ? *r_.position() : -1; }

    // The content of the next element, which must carry this tag.
    std::string_view get(uint8_t tag)
    {
        if (r_.get_byte() != tag)
            r_.fail();
        uint8_t first = r_.get_byte();
        size_t len = first;
        if (first & 0x80) {
            // Long form with one to four length bytes; indefinite lengths
            // are not DER.
            unsigned n = first & 0x7f;
            if (n == 0 || n > 4)
                r_.fail();
            len = 0;
            for (unsigned i = 0; i < n && r_.ok(); ++i)
                len = (len << 8) | r_.get_byte();
        }
        return r_.get_bytes(len);
    }
    // A nested reader over the content of a SEQUENCE (or another tag).
    DerReader enter(uint8_t tag = DER_SEQUENCE)
    {
        std::string_view body = get(tag);
        DerReader inner(body);
        if (!ok())
            inner.fail();
        return inner;
    }
    // A non-negative INTEGER no larger than the wire limit.
    BigInt get_integer()
    {
        std::string_view c = get(DER_INTEGER);
        if (!ok())
            return BigInt();
        if (c.empty() || (uint8_t(c[0]) & 0x80) || (c.size() - 1) * 8 > kBigIntMaxWireBits) {
            fail();
            return BigInt();
        }
        return bigint_from_bytes(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    }
    // A small INTEGER (version numbers, iteration counts); fails above 2^32 - 1.
    uint32_t get_small()
    {
        BigInt v = get_integer();
        if (bigint_bit_length(v) > 32)
            fail();
        return ok() ? v.word(0) : 0;
    }

private:
    WireReader r_;
};
