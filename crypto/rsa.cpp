// RSA keys, SSH-2 signatures and the blinded private operation.
#include "crypto/rsa.h"

#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/hash.h"
#include "crypto/random.h"

namespace {

// DER DigestInfo prefixes (RFC 8017, section 9.2, note 1).
const uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// The fixed text hashed into every blinding factor (26 bytes, no terminator).
const char kBlindingLabel[] = "RSA deterministic blinding";
// refill passes the length 26 as a literal, so a label edited to another length must fail here
// rather than be hashed cut short or past its end.
static_assert(sizeof kBlindingLabel - 1 == 26);

// The fixed bytes that precede a hash in the encoded message, with both lengths. encode_message
// derives its whole layout from prefix_len + hash_len.
struct DigestInfo {
    const uint8_t* prefix;
    size_t prefix_len;
    size_t hash_len;
};

DigestInfo digest_info(RsaSignatureHash hash)
{
    switch (hash) {
    case RsaSignatureHash::Sha256:
        return {kSha256Prefix, sizeof kSha256Prefix, SHA256_LENGTH};
    case RsaSignatureHash::Sha512:
        return {kSha512Prefix, sizeof kSha512Prefix, SHA512_LENGTH};
    case RsaSignatureHash::Sha1:
    default:
        return {kSha1Prefix, sizeof kSha1Prefix, SHA1_LENGTH};
    }
}

// Writes exactly the hash_len that digest_info gives for the same hash, so the two switches have
// to change together when a digest is added.
void digest(RsaSignatureHash hash, const uint8_t* data, size_t len, uint8_t* out)
{
    switch (hash) {
    case RsaSignatureHash::Sha256:
        sha256_oneshot(data, len, out);
        break;
    case RsaSignatureHash::Sha512:
        sha512_oneshot(data, len, out);
        break;
    case RsaSignatureHash::Sha1:
        sha1_oneshot(data, len, out);
        break;
    }
}

// The encoded message 01 FF .. FF 00 DigestInfo H, right-aligned in out
// (len bytes, anything to its left zero). False when len is too short for
// the digest with eight bytes of padding.
bool encode_message(RsaSignatureHash hash, const uint8_t* data, size_t data_len, uint8_t* out, size_t len)
{
    DigestInfo info = digest_info(hash);
    size_t tail = info.prefix_len + info.hash_len;
    // Counts 00, 01, eight FF, 00 and the tail. SHA-256 has a tail of 19 + 32 = 51 and needs 62
    // bytes, which a 512-bit modulus (64 bytes) offers; SHA-512 has 19 + 64 = 83 and needs 94, so
    // that key is refused.
    if (len < tail + 1 + 1 + 8 + 1)
        return false;
    std::memset(out, 0, len);
    // The first byte of out stays 0 for a len-byte field; one byte later
    // comes 0x01 and the padding.
    size_t start = 1;
    out[start] = 0x01;
    // The padding takes what the three single bytes and the tail leave: for len 256 and SHA-256,
    // 256 - 51 - 1 - 2 = 202 bytes of FF.
    std::memset(out + start + 1, 0xFF, len - tail - start - 2);
    out[len - tail - 1] = 0x00;
    std::memcpy(out + len - tail, info.prefix, info.prefix_len);
    digest(hash, data, data_len, out + len - info.hash_len);
    return true;
}

// Gate for every public key parsed here. Both numbers must be odd: n is a product of odd primes,
// and an even e has no inverse modulo the even p - 1. The exponent must also be at least 3, within
// the bit limit and below n.
bool public_ok(const RsaKey& key)
{
    unsigned bits = bigint_bit_length(key.modulus);
    if (bits < kRsaMinBits || bits > kRsaMaxBits || !bigint_bit(key.modulus, 0))
        return false;
    if (!bigint_bit(key.exponent, 0) || bigint_compare(key.exponent, bigint_from_u32(3)) < 0 ||
        bigint_bit_length(key.exponent) > kRsaMaxExponentBits || bigint_compare(key.exponent, key.modulus) >= 0)
        return false;
    return true;
}

// Bits of the blinding stream: SHA-512 blocks keyed by the private
// exponent and the input, consumed least significant bit of each byte first.
class BlindingStream {
public:
    BlindingStream(const BigInt& d, const BigInt& input)
    {
        bigint_mpint_append(d_, d);
        bigint_mpint_append(input_, input);
    }
    ~BlindingStream()
    {
        secure_wipe(block_, sizeof block_);
        secure_wipe(d_.data(), d_.size());
    }
    int next_bit()
    {
        // bit_ starts at 512, so the first call fills the block before reading it. Afterwards bit
        // 9, for example, is bit 1 of block_[1].
        if (bit_ == 512) {
            refill();
            bit_ = 0;
        }
        int b = (block_[bit_ / 8] >> (bit_ % 8)) & 1;
        ++bit_;
        return b;
    }

private:
    // Computes block = SHA-512(SHA-512(label, j, d), input). The counter j goes in as four
    // big-endian bytes and rises with each block, so successive blocks differ while the same key
    // and input still repeat the same stream.
    void refill()
    {
        uint8_t inner[SHA512_LENGTH];
        uint8_t jb[4] = {uint8_t(j_ >> 24), uint8_t(j_ >> 16), uint8_t(j_ >> 8), uint8_t(j_)};
        Sha512State s;
        sha512_init(s);
        sha512_update(s, kBlindingLabel, 26);
        sha512_update(s, jb, 4);
        sha512_update(s, d_.data(), d_.size());
        sha512_final(s, inner);
        sha512_init(s);
        sha512_update(s, inner, sizeof inner);
        sha512_update(s, input_.data(), input_.size());
        sha512_final(s, block_);
        secure_wipe(inner, sizeof inner);
        ++j_;
    }
    std::vector<uint8_t> d_, input_;
    uint8_t block_[SHA512_LENGTH] = {};
    unsigned bit_ = 512;
    uint32_t j_ = 0;
};

// c^d mod n. With the primes at hand (keys from key files, checked when
// loaded) the two half-size exponentiations of the Chinese remainder
// theorem give the same result about three times faster.
BigInt private_power(const BigInt& c, const RsaKey& key)
{
    const BigInt& n = key.modulus;
    // Keys without primes, such as those with only n, e and d, take the plain exponentiation. So
    // do primes whose product is not n, since recombining them would give a result for another
    // modulus.
    if (key.p.is_zero() || key.q.is_zero() || key.iqmp.is_zero() || bigint_compare(bigint_mul(key.p, key.q), n) != 0)
        return bigint_mod_pow(c, key.private_exponent, n);
    // Exponents modulo a prime p only matter modulo p - 1, so d shrinks to about half its length
    // for each prime.
    BigInt dp = bigint_mod(key.private_exponent, *bigint_sub(key.p, bigint_one()));
    BigInt dq = bigint_mod(key.private_exponent, *bigint_sub(key.q, bigint_one()));
    BigInt m1 = bigint_mod_pow(c, dp, key.p);
    BigInt m2 = bigint_mod_pow(c, dq, key.q);
    // h = iqmp (m1 - m2) mod p, with the difference taken modulo p.
    BigInt m2p = bigint_mod(m2, key.p);
    // Adding p first keeps the subtraction from going below zero. With p = 11, q = 7, iqmp = 8, m1
    // = 2 and m2 = 5: diff = 2 + 11 - 5 = 8, h = 64 mod 11 = 9, and the result 9 * 7 + 5 = 68 is 2
    // modulo 11 and 5 modulo 7.
    BigInt diff = bigint_compare(m1, m2p) >= 0 ? *bigint_sub(m1, m2p) : *bigint_sub(bigint_add(m1, key.p), m2p);
    BigInt h = bigint_mod_mul(key.iqmp, diff, key.p);
    return bigint_mul_add(h, key.q, &m2);
}

// Reads the type string, e, then n, and leaves the reader after them. Whether anything may follow
// is the caller's decision; rsa_new_from_public_blob insists on nothing.
std::unique_ptr<RsaKey> parse_public(WireReader& r)
{
    if (r.get_string() != "ssh-rsa")
        return nullptr;
    auto key = std::make_unique<RsaKey>();
    key->exponent = wire_get_mpint(r);
    key->modulus = wire_get_mpint(r);
    if (!r.ok() || !public_ok(*key))
        return nullptr;
    key->bits = bigint_bit_length(key->modulus);
    key->bytes = (key->bits + 7) / 8;
    return key;
}

}  // namespace

const char* rsa_signature_name(RsaSignatureHash hash)
{
    switch (hash) {
    case RsaSignatureHash::Sha256:
        return "rsa-sha2-256";
    case RsaSignatureHash::Sha512:
        return "rsa-sha2-512";
    case RsaSignatureHash::Sha1:
    default:
        return "ssh-rsa";
    }
}

std::optional<RsaSignatureHash> rsa_signature_hash_by_name(std::string_view name)
{
    // Goes through rsa_signature_name so the names stand in one place; the match is exact and
    // case-sensitive.
    for (RsaSignatureHash h : {RsaSignatureHash::Sha1, RsaSignatureHash::Sha256, RsaSignatureHash::Sha512})
        if (name == rsa_signature_name(h))
            return h;
    return std::nullopt;
}

std::unique_ptr<RsaKey> rsa_new_from_public_blob(const uint8_t* blob, size_t len)
{
    WireReader r(blob, len);
    auto key = parse_public(r);
    if (!key || !r.finished())
        return nullptr;
    return key;
}

std::vector<uint8_t> rsa_export_public_blob(const RsaKey& key)
{
    std::vector<uint8_t> out;
    blob_put_string(out, "ssh-rsa");
    blob_put_mpint(out, key.exponent);
    blob_put_mpint(out, key.modulus);
    return out;
}

// The field order must stay the one rsa_new_from_blobs reads. n and e are left out because they
// travel in the public blob.
SecretBytes rsa_export_private_blob(const RsaKey& key)
{
    SecretBytes out;
    blob_put_mpint(out, key.private_exponent);
    blob_put_mpint(out, key.p);
    blob_put_mpint(out, key.q);
    blob_put_mpint(out, key.iqmp);
    return out;
}

std::unique_ptr<RsaKey> rsa_new_from_blobs(const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len)
{
    auto key = rsa_new_from_public_blob(pub, pub_len);
    if (!key)
        return nullptr;
    WireReader r(priv, priv_len);
    key->private_exponent = wire_get_mpint(r);
    key->p = wire_get_mpint(r);
    key->q = wire_get_mpint(r);
    key->iqmp = wire_get_mpint(r);
    // Ties the two blobs together: a private half belonging to another public key fails the p * q
    // = n test and yields null.
    if (!r.ok() || !rsa_check_private(*key))
        return nullptr;
    return key;
}

std::unique_ptr<RsaKey> rsa_new_from_openssh(const uint8_t** cursor, size_t* len)
{
    WireReader r(*cursor, *len);
    auto key = std::make_unique<RsaKey>();
    key->modulus = wire_get_mpint(r);
    key->exponent = wire_get_mpint(r);
    key->private_exponent = wire_get_mpint(r);
    key->iqmp = wire_get_mpint(r);
    key->p = wire_get_mpint(r);
    key->q = wire_get_mpint(r);
    if (!r.ok() || !public_ok(*key))
        return nullptr;
    // Other programs do not always order the primes; ours keeps p > q.
    if (bigint_compare(key->p, key->q) < 0) {
        std::swap(key->p, key->q);
        // The stored iqmp was the inverse for the old order, so after the swap it has to be
        // computed again as q^-1 mod p.
        auto inv = bigint_mod_inverse(key->q, key->p);
        if (!inv)
            return nullptr;
        key->iqmp = std::move(*inv);
    }
    // Runs after the swap because it demands p > q. The caller's cursor and length move only once
    // this has passed, so a refused key leaves both as they were.
    if (!rsa_check_private(*key))
        return nullptr;
    key->bits = bigint_bit_length(key->modulus);
    key->bytes = (key->bits + 7) / 8;
    *len -= size_t(r.position() - *cursor);
    *cursor = r.position();
    return key;
}

size_t rsa_openssh_private_blob(const RsaKey& key, uint8_t* buffer, size_t size)
{
    return blob_write_mpints({&key.modulus, &key.exponent, &key.private_exponent, &key.iqmp, &key.p, &key.q}, buffer,
                             size);
}

// Applies the full public-key checks, so a blob with an unacceptable modulus or exponent also
// gives -1.
int rsa_public_bits(const uint8_t* blob, size_t len)
{
    auto key = rsa_new_from_public_blob(blob, len);
    return key ? int(bigint_bit_length(key->modulus)) : -1;
}

bool rsa_check_private(const RsaKey& key)
{
    // Zero marks an absent part, so a public key, or a private one without its primes, counts as
    // failing.
    if (key.p.is_zero() || key.q.is_zero() || key.private_exponent.is_zero())
        return false;
    if (bigint_compare(bigint_mul(key.p, key.q), key.modulus) != 0)
        return false;
    if (bigint_compare(key.p, key.q) <= 0)
        return false;
    BigInt ed = bigint_mul(key.exponent, key.private_exponent);
    // Testing e * d against each prime separately accepts any d that works. For p = 11, q = 7, e =
    // 7, both d = 43 and the shorter d = 13 pass: 301 and 91 each leave 1 modulo 10 and modulo 6.
    for (const BigInt* prime : {&key.p, &key.q}) {
        BigInt pm1 = *bigint_sub(*prime, bigint_one());
        if (bigint_compare(bigint_mod(ed, pm1), bigint_one()) != 0)
            return false;
    }
    return bigint_compare(bigint_mod_mul(key.iqmp, key.q, key.p), bigint_one()) == 0;
}

// Computes (input * r^e)^d = input^d * r mod n, then multiplies by r^-1. With n = 77, e = 7, d =
// 43, input 2 and r = 3: blinded is 2 * 31 = 62, raised is 13, and 13 * 26 mod 77 = 30, which is
// 2^43 mod 77. The result does not depend on r.
std::optional<BigInt> rsa_blinded_private(const BigInt& input, const RsaKey& key)
{
    if (!key.has_private() || bigint_compare(input, key.modulus) >= 0)
        return std::nullopt;
    const BigInt& n = key.modulus;
    unsigned nbits = bigint_bit_length(n);
    BlindingStream stream(key.private_exponent, input);
    for (;;) {
        BigInt r = bigint_new((nbits + 31) / 32);
        // Fills the candidate from the top bit down. A rejected candidate is replaced by the next
        // nbits of the same stream, so retries are repeatable too. As n has its top bit set, at
        // least about half of the candidates fall below it.
        for (unsigned i = nbits; i-- > 0;)
            bigint_set_bit(r, i, stream.next_bit());
        r.normalise();
        if (r.is_zero() || bigint_compare(r, n) >= 0)
            continue;
        // An r sharing a factor with n has no inverse and could not be divided out again, so
        // another is drawn.
        auto rinv = bigint_mod_inverse(r, n);
        if (!rinv)
            continue;
        BigInt blinded = bigint_mod_mul(input, bigint_mod_pow(r, key.exponent, n), n);
        BigInt raised = private_power(blinded, key);
        return bigint_mod_mul(raised, *rinv, n);
    }
}

bool rsa_verify(const RsaKey& key, RsaSignatureHash hash, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                size_t data_len)
{
    WireReader r(sig, sig_len);
    // The type string must name the digest the caller expects; a blob naming another digest is
    // refused even if its signature would match that one.
    if (r.get_string() != rsa_signature_name(hash))
        return false;
    std::string_view s = r.get_string();
    if (!r.finished())
        return false;
    size_t k = (bigint_bit_length(key.modulus) + 7) / 8;
    // A value shorter than the modulus is accepted, since rsa_sign drops leading zero bytes.
    if (s.empty() || s.size() > k)
        return false;
    BigInt sv = bigint_from_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    if (sv.is_zero() || bigint_compare(sv, key.modulus) >= 0)
        return false;
    BigInt m = bigint_mod_pow(sv, key.exponent, key.modulus);
    std::vector<uint8_t> got(k), want(k);
    bigint_to_bytes(m, got.data(), k);
    // Builds the one valid encoding and compares all k bytes, rather than parsing the recovered
    // message, so no variation in padding or prefix can pass.
    if (!encode_message(hash, data, data_len, want.data(), k))
        return false;
    return secure_equal(got.data(), want.data(), k);
}

std::vector<uint8_t> rsa_sign(const RsaKey& key, RsaSignatureHash hash, const uint8_t* data, size_t data_len)
{
    if (!key.has_private())
        return {};
    size_t k = (bigint_bit_length(key.modulus) + 7) / 8;
    SecretBytes em(k);
    if (!encode_message(hash, data, data_len, em.data(), k))
        return {};
    // The encoding's first byte is 0 and n fills all k bytes, so m is below n as
    // rsa_blinded_private requires.
    BigInt m = bigint_from_bytes(em.data(), k);
    auto s = rsa_blinded_private(m, key);
    if (!s)
        return {};
    std::vector<uint8_t> out;
    blob_put_string(out, rsa_signature_name(hash));
    std::vector<uint8_t> sb = bigint_to_minimal_bytes(*s);
    blob_put_string(out, sb.data(), sb.size());
    return out;
}

int rsa_read_ssh1_public(const uint8_t* data, size_t len, RsaKey* key, const uint8_t** modulus_out, int order)
{
    if (len < 4)
        return -1;
    unsigned bits = (unsigned(data[0]) << 24) | (unsigned(data[1]) << 16) | (unsigned(data[2]) << 8) | data[3];
    size_t pos = 4;
    BigInt first, second;
    int n1 = bigint_ssh1_read(data + pos, len - pos, &first);
    if (n1 < 0)
        return -1;
    // Each SSH-1 integer starts with a two-byte bit count, hence the + 2 here and the - 2 below: a
    // 1024-bit modulus takes 130 bytes and gives k.bytes = 128.
    const uint8_t* first_at = data + pos + 2;
    pos += size_t(n1);
    int n2 = bigint_ssh1_read(data + pos, len - pos, &second);
    if (n2 < 0)
        return -1;
    const uint8_t* second_at = data + pos + 2;
    pos += size_t(n2);

    // Parsed into a local key so that *key stays unchanged on failure. On success only the four
    // public fields are set; private parts and comment keep their values.
    RsaKey k;
    k.bits = bits;
    if (order == 0) {
        k.exponent = std::move(first);
        k.modulus = std::move(second);
        k.bytes = unsigned(n2 - 2);
    } else {
        k.modulus = std::move(first);
        k.exponent = std::move(second);
        k.bytes = unsigned(n1 - 2);
    }
    if (!public_ok(k))
        return -1;
    // This points into the caller's data and is valid only as long as that buffer is.
    if (modulus_out)
        *modulus_out = order == 0 ? second_at : first_at;
    key->bits = k.bits;
    key->bytes = k.bytes;
    key->modulus = std::move(k.modulus);
    key->exponent = std::move(k.exponent);
    return int(pos);
}

int rsa_read_ssh1_private_exponent(const uint8_t* data, size_t len, RsaKey* key)
{
    BigInt d;
    int n = bigint_ssh1_read(data, len, &d);
    // Zero is refused because has_private takes a zero exponent to mean a public key.
    if (n < 0 || d.is_zero())
        return -1;
    key->private_exponent = std::move(d);
    return n;
}

bool rsa_ssh1_encrypt(uint8_t* buffer, size_t length, const RsaKey& key)
{
    size_t bytes = key.bytes;
    // PKCS #1 wants at least eight padding bytes: 00 02 PS(>= 8) 00 data.
    if (bytes < length + 11 || bytes != (bigint_bit_length(key.modulus) + 7) / 8)
        return false;
    // The data move to the end before the header is written over their old place. The two ranges
    // can overlap, so this has to be memmove.
    std::memmove(buffer + bytes - length, buffer, length);
    buffer[0] = 0x00;
    buffer[1] = 0x02;
    for (size_t i = 2; i < bytes - length - 1; ++i) {
        uint8_t b;
        // Padding bytes must not be zero, since the first zero after the 02 marks where the data
        // begin. With 128 bytes and 32 of data, 93 are drawn.
        do
            b = random_pool_byte();
        while (b == 0);
        buffer[i] = b;
    }
    buffer[bytes - length - 1] = 0x00;
    BigInt m = bigint_from_bytes(buffer, bytes);
    BigInt c = bigint_mod_pow(m, key.exponent, key.modulus);
    bigint_to_bytes(c, buffer, bytes);
    return true;
}

// Returns the whole decrypted number, type-2 padding included; removing it is left to the caller.
std::optional<BigInt> rsa_ssh1_decrypt(const BigInt& input, const RsaKey& key)
{
    return rsa_blinded_private(input, key);
}

bool rsa_ssh1_challenge_response(const BigInt& challenge, const RsaKey& key, const uint8_t* session_id, uint8_t out[16])
{
    std::optional<BigInt> plain = rsa_ssh1_decrypt(challenge, key);
    if (!plain)
        return false;
    uint8_t buffer[32];
    bigint_to_bytes(*plain, buffer, sizeof buffer);
    Md5State md5;
    md5_init(md5);
    md5_update(md5, buffer, sizeof buffer);
    // Hashing the session id in ties the answer to this session. session_id must point at 16
    // readable bytes.
    md5_update(md5, session_id, 16);
    md5_final(md5, out);
    secure_wipe(buffer, sizeof buffer);
    return true;
}

std::vector<uint8_t> rsa_ssh1_key_blob(const RsaKey& key)
{
    std::vector<uint8_t> out;
    // Uses the modulus's real length, not the declared key.bits, which may differ.
    blob_put_u32(out, bigint_bit_length(key.modulus));
    size_t at = out.size();
    // Sized exactly before writing, as bigint_ssh1_write fills memory already there; out.data() is
    // taken afterwards because resize may move the buffer.
    out.resize(at + bigint_ssh1_length(key.exponent) + bigint_ssh1_length(key.modulus));
    at += bigint_ssh1_write(out.data() + at, key.exponent);
    bigint_ssh1_write(out.data() + at, key.modulus);
    return out;
}
