/*
 * Turns numbers and byte strings into length-prefixed SSH-2 fields and back, and finished blobs
 * into fingerprint text. The append functions add to the end of the caller's buffer, so call order
 * is field order. Mpints get their length prefix from the bignum wire functions, strings from
 * blob_put_u32.
 */
#include "crypto/bignum_blob.h"

#include "crypto/hash.h"
#include "utils/strings.h"

BigInt wire_get_mpint(WireReader& r)
{
    std::string_view s = r.get_string();
    // Failure also returns zero, which is a valid mpint too, so only r.ok() tells the two apart.
    if (!r.ok())
        return BigInt();
    auto v = bigint_mpint_parse(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    if (!v) {
        r.fail();
        return BigInt();
    }
    return std::move(*v);
}

void blob_put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    // High byte first: 258 is appended as 0, 0, 1, 2.
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void blob_put_string(std::vector<uint8_t>& out, const void* data, size_t len)
{
    blob_put_u32(out, uint32_t(len));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + len);
}

void blob_put_string(std::vector<uint8_t>& out, std::string_view s) { blob_put_string(out, s.data(), s.size()); }

void blob_put_mpint(std::vector<uint8_t>& out, const BigInt& v) { bigint_mpint_append(out, v); }

void blob_put_u32(SecretBytes& out, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.append(b, 4);
}

void blob_put_string(SecretBytes& out, const void* data, size_t len)
{
    blob_put_u32(out, uint32_t(len));
    out.append(data, len);
}

void blob_put_mpint(SecretBytes& out, const BigInt& v)
{
    // An offset outlives the resize, while a pointer taken before it could be left dangling if the
    // storage moves. The length includes the prefix, so the write fills the added space exactly.
    size_t at = out.size();
    out.resize(at + bigint_mpint_length(v));
    bigint_mpint_write(out.data() + at, v);
}

size_t blob_write_mpints(std::initializer_list<const BigInt*> fields, uint8_t* buffer, size_t size)
{
    size_t need = 0;
    for (const BigInt* f : fields)
        need += bigint_mpint_length(*f);
    // All or nothing: a null or short buffer stays untouched, and the caller learns this by
    // comparing the result with size.
    if (buffer && size >= need) {
        uint8_t* p = buffer;
        for (const BigInt* f : fields)
            p += bigint_mpint_write(p, *f);
    }
    return need;
}

std::string md5_colon_hex(const uint8_t digest[16])
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string key_fingerprint_text(const char* type, unsigned bits, const uint8_t* blob, size_t len)
{
    uint8_t digest[MD5_LENGTH];
    md5_oneshot(blob, len, digest);
    return std::string(type) + " " + std::to_string(bits) + " " + md5_colon_hex(digest);
}

std::string key_fingerprint_sha256(const uint8_t* blob, size_t len)
{
    uint8_t digest[SHA256_LENGTH];
    sha256_oneshot(blob, len, digest);
    std::string out = "SHA256:";
    for (size_t i = 0; i < sizeof digest; i += 3) {
        // The 32-byte digest makes ten full groups and a last one of 2 bytes. As n bytes need n +
        // 1 base64 characters, that one adds 3, for 43 in all.
        int n = int(sizeof digest - i < 3 ? sizeof digest - i : 3);
        char group[4];
        base64_encode_group(digest + i, n, group);
        out.append(group, size_t(n + 1));  // the padding is left off
    }
    return out;
}
