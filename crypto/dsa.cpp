// DSA keys and signatures.
#include "crypto/dsa.h"

#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/hash.h"

namespace {

// The fixed text that starts every nonce derivation: 29 characters and a
// terminating zero byte.
const char kNonceLabel[] = "DSA deterministic k generator";
// dsa_sign hashes sizeof bytes of the label, the zero included, so a different length would change
// the nonces and with them the signatures.
static_assert(sizeof kNonceLabel == 30);

bool public_ok(const DsaKey& k)
{
    unsigned pbits = bigint_bit_length(k.p);
    // A 1000-bit p is within the limits but still refused, as 1000 % 64 is 40.
    if (pbits < kDsaMinBits || pbits > kDsaMaxBits || pbits % kDsaBitsStep || !bigint_bit(k.p, 0))
        return false;
    if (bigint_bit_length(k.q) != kDsaQBits || !bigint_bit(k.q, 0))
        return false;
    // 1 < g < p and 1 < y < p.
    for (const BigInt* v : {&k.g, &k.y})
        if (bigint_compare(*v, bigint_one()) <= 0 || bigint_compare(*v, k.p) >= 0)
            return false;
    return true;
}

std::unique_ptr<DsaKey> parse_public(WireReader& r)
{
    if (r.get_string() != "ssh-dss")
        return nullptr;
    auto key = std::make_unique<DsaKey>();
    key->p = wire_get_mpint(r);
    key->q = wire_get_mpint(r);
    key->g = wire_get_mpint(r);
    key->y = wire_get_mpint(r);
    // Bytes after y are left unread for the caller to judge. x is still zero here, so
    // has_private() is false.
    if (!r.ok() || !public_ok(*key))
        return nullptr;
    return key;
}

// A key we sign with: 0 < x < q, y = g^x, and g of order q (g^q = 1), so
// that the signatures made with it verify; the public half of a version 1
// key file is not covered by its hash and may have been altered.
bool private_ok(const DsaKey& key)
{
    if (key.x.is_zero() || bigint_compare(key.x, key.q) >= 0)
        return false;
    // Signing and verifying reduce exponents mod q, which is valid only if g^q is 1. For example p
    // = 23, q = 11, g = 2 and x = 3 pass with y = 8, since 2^11 = 2048 = 89 * 23 + 1.
    return bigint_compare(bigint_mod_pow(key.g, key.x, key.p), key.y) == 0 &&
           bigint_compare(bigint_mod_pow(key.g, key.q, key.p), bigint_one()) == 0;
}

void mpint_into(Sha1State& s, const BigInt& v)
{
    std::vector<uint8_t> enc;
    bigint_mpint_append(enc, v);
    sha1_update(s, enc.data(), enc.size());
}

}  // namespace

std::unique_ptr<DsaKey> dsa_new_from_public_blob(const uint8_t* blob, size_t len)
{
    WireReader r(blob, len);
    auto key = parse_public(r);
    if (!key || !r.finished())
        return nullptr;
    return key;
}

std::vector<uint8_t> dsa_export_public_blob(const DsaKey& key)
{
    std::vector<uint8_t> out;
    blob_put_string(out, "ssh-dss");
    for (const BigInt* v : {&key.p, &key.q, &key.g, &key.y})
        blob_put_mpint(out, *v);
    return out;
}

SecretBytes dsa_export_private_blob(const DsaKey& key)
{
    SecretBytes out;
    blob_put_mpint(out, key.x);
    return out;
}

std::unique_ptr<DsaKey> dsa_new_from_blobs(const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len)
{
    auto key = dsa_new_from_public_blob(pub, pub_len);
    if (!key)
        return nullptr;
    WireReader r(priv, priv_len);
    key->x = wire_get_mpint(r);
    if (!r.ok())
        return nullptr;
    if (r.remaining() > 0) {
        // The copy lets the string read fail without moving r. Bytes after x that do not parse as
        // a 20-byte string are not compared with anything, and the key then rests on private_ok.
        WireReader peek = r;
        std::string_view h = peek.get_string();
        if (peek.ok() && h.size() == SHA1_LENGTH) {
            Sha1State s;
            sha1_init(s);
            mpint_into(s, key->p);
            mpint_into(s, key->q);
            mpint_into(s, key->g);
            uint8_t want[SHA1_LENGTH];
            sha1_final(s, want);
            // y is not part of this hash; private_ok ties it to x instead.
            if (!secure_equal(want, h.data(), SHA1_LENGTH))
                return nullptr;
        }
    }
    if (!private_ok(*key))
        return nullptr;
    return key;
}

std::unique_ptr<DsaKey> dsa_new_from_openssh(const uint8_t** cursor, size_t* len)
{
    WireReader r(*cursor, *len);
    auto key = std::make_unique<DsaKey>();
    key->p = wire_get_mpint(r);
    key->q = wire_get_mpint(r);
    key->g = wire_get_mpint(r);
    key->y = wire_get_mpint(r);
    key->x = wire_get_mpint(r);
    // On failure *cursor and *len keep their values. On success the length is reduced first,
    // because the count of bytes read needs the old *cursor.
    if (!r.ok() || !public_ok(*key) || !private_ok(*key))
        return nullptr;
    *len -= size_t(r.position() - *cursor);
    *cursor = r.position();
    return key;
}

size_t dsa_openssh_private_blob(const DsaKey& key, uint8_t* buffer, size_t size)
{
    // The order must match the reads in dsa_new_from_openssh.
    return blob_write_mpints({&key.p, &key.q, &key.g, &key.y, &key.x}, buffer, size);
}

int dsa_public_bits(const uint8_t* blob, size_t len)
{
    auto key = dsa_new_from_public_blob(blob, len);
    return key ? int(bigint_bit_length(key->p)) : -1;
}

std::string dsa_cache_text(const DsaKey& key)
{
    return "0x" + bigint_to_hex(key.p) + ",0x" + bigint_to_hex(key.q) + ",0x" + bigint_to_hex(key.g) + ",0x" +
           bigint_to_hex(key.y);
}

std::string dsa_fingerprint(const DsaKey& key)
{
    std::vector<uint8_t> blob = dsa_export_public_blob(key);
    return key_fingerprint_text("ssh-dss", bigint_bit_length(key.p), blob.data(), blob.size());
}

bool dsa_verify(const DsaKey& key, const uint8_t* sig, size_t sig_len, const uint8_t* data, size_t data_len)
{
    if (key.p.is_zero())
        return false;
    const uint8_t* rs;
    // The length alone tells the two forms apart: a standard blob takes 4 + 7 + 4 + 40 = 55 bytes,
    // so it is not mistaken for a bare pair.
    if (sig_len == 40) {
        rs = sig;
    } else {
        WireReader r(sig, sig_len);
        if (r.get_string() != "ssh-dss")
            return false;
        std::string_view body = r.get_string();
        if (!r.ok() || body.size() < 40)
            return false;
        rs = reinterpret_cast<const uint8_t*>(body.data());
    }
    BigInt r = bigint_from_bytes(rs, 20);
    BigInt s = bigint_from_bytes(rs + 20, 20);
    // Both must lie strictly between 0 and q.
    if (r.is_zero() || s.is_zero() || bigint_compare(r, key.q) >= 0 || bigint_compare(s, key.q) >= 0)
        return false;
    // With w = 1/s mod q, g^(H*w) * y^(r*w) equals g^k for a genuine signature, and g^k mod p mod
    // q is r. Using p = 23, q = 11, g = 2, y = 8, H = 6, r = 5 and s = 8: w = 7, u1 = 9, u2 = 2,
    // and 6 * 18 mod 23 = 16, which is 5 mod 11.
    auto w = bigint_mod_inverse(s, key.q);
    if (!w)
        return false;
    uint8_t h[SHA1_LENGTH];
    sha1_oneshot(data, data_len, h);
    BigInt hv = bigint_from_bytes(h, sizeof h);
    BigInt u1 = bigint_mod_mul(hv, *w, key.q);
    BigInt u2 = bigint_mod_mul(r, *w, key.q);
    BigInt v = bigint_mod_mul(bigint_mod_pow(key.g, u1, key.p), bigint_mod_pow(key.y, u2, key.p), key.p);
    v = bigint_mod(v, key.q);
    return bigint_compare(v, r) == 0;
}

std::vector<uint8_t> dsa_sign(const DsaKey& key, const uint8_t* data, size_t data_len)
{
    // A longer q could give an r or s that does not fit its 20-byte half.
    if (!key.has_private() || bigint_bit_length(key.q) > kDsaQBits)
        return {};
    uint8_t h[SHA1_LENGTH];
    sha1_oneshot(data, data_len, h);

    // k from SHA-512 over the label and x, then over that digest and H.
    uint8_t t[SHA512_LENGTH], t2[SHA512_LENGTH];
    Sha512State st;
    sha512_init(st);
    sha512_update(st, kNonceLabel, sizeof kNonceLabel);
    SecretBytes xenc;
    blob_put_mpint(xenc, key.x);
    sha512_update(st, xenc.data(), xenc.size());
    sha512_final(st, t);
    sha512_init(st);
    sha512_update(st, t, sizeof t);
    sha512_update(st, h, sizeof h);
    sha512_final(st, t2);

    BigInt hv = bigint_from_bytes(h, sizeof h);
    BigInt r, s;
    for (;;) {
        // The 512-bit digest is at least 352 bits longer than q, so the reduction leaves next to
        // no bias in k.
        BigInt k = bigint_mod(bigint_from_bytes(t2, sizeof t2), key.q);
        if (!k.is_zero()) {
            r = bigint_mod(bigint_mod_pow(key.g, k, key.p), key.q);
            auto kinv = bigint_mod_inverse(k, key.q);
            if (!r.is_zero() && kinv) {
                // s = (H + x*r) / k mod q. With x = 3, k = 4, H = 6 and r = 5, 1/k is 3 mod 11,
                // and 3 * 21 mod 11 gives s = 8.
                BigInt xr_h = bigint_mul_add(key.x, r, &hv);
                s = bigint_mod_mul(*kinv, bigint_mod(xr_h, key.q), key.q);
                if (!s.is_zero())
                    break;
            }
        }
        // A nonce of 0 (or a zero r or s) is astronomically unlikely; hash
        // on to the next candidate rather than emit a bad signature.
        uint8_t next[SHA512_LENGTH];
        // t2 has to change before the next pass, or the loop would compute the same k for ever.
        sha512_oneshot(t2, sizeof t2, next);
        std::memcpy(t2, next, sizeof t2);
        secure_wipe(next, sizeof next);
    }
    // k follows directly from t2, and anyone who knows k can work out x from the signature.
    secure_wipe(t, sizeof t);
    secure_wipe(t2, sizeof t2);

    uint8_t rs[40];
    // Both numbers are below q and written at a fixed 20 bytes, so dsa_verify can split the pair
    // at byte 20 even when one has leading zeros.
    bigint_to_bytes(r, rs, 20);
    bigint_to_bytes(s, rs + 20, 20);
    std::vector<uint8_t> out;
    blob_put_string(out, "ssh-dss");
    blob_put_string(out, rs, sizeof rs);
    return out;
}
