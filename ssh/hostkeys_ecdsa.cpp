// The ecdsa-sha2-nistp256/384/521 host-key algorithms: the blob holds the
// algorithm name, the curve's name and the uncompressed point; the
// signature holds the name and a string of the two mpints r and s, over
// the data hashed with the curve's own hash. A user key also holds its
// private scalar.
#include <memory>

#include "crypto/bignum.h"
#include "crypto/bignum_blob.h"
#include "crypto/ecc_nist.h"
#include "crypto/hash.h"
#include "ssh/hostkey.h"
#include "utils/wire_reader.h"

namespace {

// Implements ECDSA keys over the three NIST curves with one class and one pair of factory
// templates, each instantiated with a constant parameter record. A factory parses and checks the
// input, then hands the point, the blob and, for a user key, the private scalar to EcdsaHostKey,
// which copies or takes them. Verifying and signing both hash the data with the record's hash and
// convert between the wire's mpints and the plain big-endian bytes the curve code works with. A
// key without a scalar can verify but returns an empty signature.
struct EcdsaParams {
    const char* curve_name;  // the blob's second field
    const EcCurve& (*curve)();
    const HashAlg* hash;
    unsigned bits;
};

const EcdsaParams kP256 = {"nistp256", ec_p256, &hash_sha256, 256};
const EcdsaParams kP384 = {"nistp384", ec_p384, &hash_sha384, 384};
const EcdsaParams kP521 = {"nistp521", ec_p521, &hash_sha512, 521};

// A big-endian coordinate as the cache writes numbers.
std::string cache_number(const uint8_t* be, size_t len) { return "0x" + bigint_to_hex(bigint_from_bytes(be, len)); }

// Keeps the point for the arithmetic and the cache text, and beside it the whole blob, so that the
// fingerprint and public_blob use the exact bytes it was made from.
class EcdsaHostKey final : public SshHostKey {
public:
    EcdsaHostKey(const HostKeyAlg& alg, const EcdsaParams& params, std::span<const uint8_t> point,
                 std::span<const uint8_t> blob, SecretBytes scalar = {})
        : name_(alg.name), word_(alg.cache_key_word), params_(params), point_(point.begin(), point.end()),
          blob_(blob.begin(), blob.end()), scalar_(std::move(scalar))
    {}
    bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const override
    {
        WireReader r(sig.data(), sig.size());
        std::string_view name = r.get_string();
        std::string_view inner = r.get_string();
        // The name must be the one this key was made for, so a signature labelled with another
        // curve is refused before its numbers are looked at.
        if (!r.finished() || name != name_)
            return false;
        WireReader ri(inner);
        BigInt rv = wire_get_mpint(ri);
        BigInt sv = wire_get_mpint(ri);
        if (!ri.finished())
            return false;
        // An mpint carries an extra zero byte when its top bit is set, so a 32-byte r may arrive
        // as 33 bytes; going through a number drops it.
        std::vector<uint8_t> rb = bigint_to_minimal_bytes(rv), sb = bigint_to_minimal_bytes(sv);
        // Room for the longest of the three hashes, SHA-512. The span that hash() returns points
        // into this buffer.
        uint8_t digest[64];
        return ecdsa_verify(params_.curve(), point_, rb, sb, hash(data, digest));
    }
    std::string fingerprint() const override
    {
        return key_fingerprint_text(name_, params_.bits, blob_.data(), blob_.size());
    }
    std::string cache_text() const override
    {
        // The point is one format byte followed by X and Y of equal width: 65 bytes give 32 for
        // P-256, and 133 give 66 for P-521.
        size_t fb = (point_.size() - 1) / 2;
        return cache_number(point_.data() + 1, fb) + "," + cache_number(point_.data() + 1 + fb, fb);
    }
    const char* cache_word() const override { return word_; }
    std::vector<uint8_t> public_blob() const override { return blob_; }
    std::vector<uint8_t> sign(std::span<const uint8_t> data) const override
    {
        if (scalar_.empty())
            return {};  // a host key: no private half
        uint8_t digest[64];
        std::vector<uint8_t> r, s;
        if (!ecdsa_sign(params_.curve(), std::span<const uint8_t>(scalar_.data(), scalar_.size()), hash(data, digest),
                        r, s))
            return {};
        std::vector<uint8_t> inner, out;
        // Re-encoding through a number gives the mpint form: surplus leading zeros go, and a zero
        // byte is put in front where the top bit is set.
        blob_put_mpint(inner, bigint_from_bytes(r.data(), r.size()));
        blob_put_mpint(inner, bigint_from_bytes(s.data(), s.size()));
        blob_put_string(out, name_);
        // The r and s pair is nested as a single string after the name, the layout verify() takes
        // apart.
        blob_put_string(out, inner.data(), inner.size());
        return out;
    }
    unsigned bits() const override { return params_.bits; }

private:
    // The result is a view of the caller's digest, cut to the hash's length, so the buffer must
    // outlive its use.
    std::span<const uint8_t> hash(std::span<const uint8_t> data, uint8_t digest[64]) const
    {
        const HashAlg* h = params_.hash;
        auto st = h->init();
        h->update(st.get(), data.data(), data.size());
        h->final(std::move(st), digest);
        return std::span<const uint8_t>(digest, h->hash_length);
    }

    const char* name_;
    const char* word_;
    // Refers to one of the constant records above, which last as long as the program.
    const EcdsaParams& params_;
    std::vector<uint8_t> point_;
    std::vector<uint8_t> blob_;
    SecretBytes scalar_;
};

template <const EcdsaParams& P>
SshHostKeyPtr ecdsa_from_blob(const HostKeyAlg& alg, std::span<const uint8_t> blob)
{
    WireReader r(blob.data(), blob.size());
    std::string_view name = r.get_string();
    std::string_view curve = r.get_string();
    std::string_view point = r.get_string();
    // The blob names its curve twice, in the algorithm name and in the second field; both must
    // agree with this instantiation.
    if (!r.finished() || name != alg.name || curve != P.curve_name)
        return nullptr;
    std::span<const uint8_t> q(reinterpret_cast<const uint8_t*>(point.data()), point.size());
    // Done before the object exists, since verify() and cache_text() do not examine the point
    // themselves.
    if (!ec_point_valid(P.curve(), q))
        return nullptr;
    return std::make_unique<EcdsaHostKey>(alg, P, q, blob);
}

template <const EcdsaParams& P>
SshHostKeyPtr ecdsa_from_file(const HostKeyAlg& alg, const KeyFileKey& parts)
{
    std::optional<CurveKeyPair> pair = curve_key_from_parts(parts);
    // Ties the pair to this curve: the P-256 instantiation accepts "ecdsa-sha2-nistp256" and
    // refuses a P-384 key, whose scalar would not fit its parameters.
    if (!pair || pair->type != alg.key_type)
        return nullptr;
    std::vector<uint8_t> blob = curve_key_public_blob(*pair);
    // The scalar is moved into the key, whereas the point and the blob are copied by the
    // constructor.
    return std::make_unique<EcdsaHostKey>(alg, P, pair->point, blob, std::move(pair->priv));
}

}  // namespace

// Wire name, cache word and key type coincide for these algorithms, unlike RSA, where one key type
// serves several names.
const HostKeyAlg hostkey_ecdsa_p256 = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", ecdsa_from_blob<kP256>,
                                     "ecdsa-sha2-nistp256", ecdsa_from_file<kP256>};
const HostKeyAlg hostkey_ecdsa_p384 = {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", ecdsa_from_blob<kP384>,
                                     "ecdsa-sha2-nistp384", ecdsa_from_file<kP384>};
const HostKeyAlg hostkey_ecdsa_p521 = {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", ecdsa_from_blob<kP521>,
                                     "ecdsa-sha2-nistp521", ecdsa_from_file<kP521>};
