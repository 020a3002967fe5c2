// The two SSH integer encodings: the SSH-1 bit-count form and the SSH-2
// mpint. Everything read here comes from a peer or a file, so every
// length is checked against the data before it is used.
#include "crypto/bignum.h"

size_t bigint_ssh1_length(const BigInt& a) { return (bigint_bit_length(a) + 7) / 8 + 2; }

size_t bigint_ssh1_write(uint8_t* buffer, const BigInt& a)
{
    unsigned bits = bigint_bit_length(a);
    size_t len = (bits + 7) / 8;
    buffer[0] = uint8_t(bits >> 8);
    buffer[1] = uint8_t(bits);
    bigint_to_bytes(a, buffer + 2, len);
    return len + 2;
}

int bigint_ssh1_read(const uint8_t* data, size_t len, BigInt* result)
{
    if (len < 2)
        return -1;
    unsigned bits = (unsigned(data[0]) << 8) | data[1];
    size_t nbytes = (bits + 7) / 8;
    if (bits > kBigIntMaxWireBits || nbytes > len - 2)
        return -1;
    BigInt v = bigint_from_bytes(data + 2, nbytes);
    // A count smaller than the value it introduces is a corrupt encoding.
    if (bigint_bit_length(v) > bits)
        return -1;
    if (result)
        *result = std::move(v);
    return int(nbytes + 2);
}

size_t bigint_mpint_length(const BigInt& a)
{
    // Zero has an empty body, as SSH-2 requires.
    unsigned bits = bigint_bit_length(a);
    return bits ? (bits + 8) / 8 + 4 : 4;
}

size_t bigint_mpint_write(uint8_t* buffer, const BigInt& a)
{
    // Zero is encoded with an empty body; otherwise (bits + 8) / 8 bytes,
    // which includes the zero byte a value with its top bit set needs.
    unsigned bits = bigint_bit_length(a);
    size_t len = bits ? (bits + 8) / 8 : 0;
    buffer[0] = uint8_t(len >> 24);
    buffer[1] = uint8_t(len >> 16);
    buffer[2] = uint8_t(len >> 8);
    buffer[3] = uint8_t(len);
    bigint_to_bytes(a, buffer + 4, len);
    return len + 4;
}

void bigint_mpint_append(std::vector<uint8_t>& out, const BigInt& a)
{
    size_t at = out.size();
    out.resize(at + bigint_mpint_length(a));
    size_t written = bigint_mpint_write(out.data() + at, a);
    out.resize(at + written);
}

std::optional<BigInt> bigint_mpint_parse(const uint8_t* body, size_t len)
{
    if (len > 0 && (body[0] & 0x80))
        return std::nullopt;  // negative
    size_t skip = 0;
    while (skip < len && body[skip] == 0)
        ++skip;
    if ((len - skip) * 8 > kBigIntMaxWireBits)
        return std::nullopt;
    return bigint_from_bytes(body + skip, len - skip);
}

int bigint_mpint_read(const uint8_t* data, size_t len, BigInt* result)
{
    if (len < 4)
        return -1;
    uint32_t n = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    if (n > len - 4)
        return -1;
    auto v = bigint_mpint_parse(data + 4, n);
    if (!v)
        return -1;
    if (result)
        *result = std::move(*v);
    return int(n + 4);
}
