// ed25519 and ECDSA keys in key files. Whatever the format, a key ends as
// a private value and the public point it gives, checked against the
// point the file states; the parts are then kept in the openssh-key-v1
// field order (or our own file's two blobs), and curve_key_from_parts
// reads either back.
#include <cstring>

#include "crypto/bignum_blob.h"
#include "crypto/ecc_nist.h"
#include "crypto/ed25519.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "utils/wire_reader.h"

namespace {

constexpr std::string_view kEd25519 = "ssh-ed25519";

struct CurveName {
    const char* key_type;
    const char* curve_name;  // the second field of the public blob
    const EcCurve& (*curve)();
    std::string_view oid;  // the named curve in SEC1 and PKCS #8
};
const CurveName kCurves[] = {
    {"ecdsa-sha2-nistp256", "nistp256", ec_p256, {"\x2a\x86\x48\xce\x3d\x03\x01\x07", 8}},
    {"ecdsa-sha2-nistp384", "nistp384", ec_p384, {"\x2b\x81\x04\x00\x22", 5}},
    {"ecdsa-sha2-nistp521", "nistp521", ec_p521, {"\x2b\x81\x04\x00\x23", 5}},
};

const CurveName* curve_by_type(std::string_view type)
{
    for (const CurveName& c : kCurves)
        if (type == c.key_type)
            return &c;
    return nullptr;
}

bool same(std::string_view a, const std::vector<uint8_t>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// An mpint field as its magnitude bytes; false for a negative one.
bool get_unsigned_mpint(WireReader& r, std::string_view* out)
{
    std::string_view v = r.get_string();
    if (!v.empty() && (uint8_t(v[0]) & 0x80))
        r.fail();
    *out = v;
    return r.ok();
}

void put_unsigned_mpint(SecretBytes& out, const SecretBytes& be)
{
    size_t skip = 0;
    while (skip < be.size() && be[skip] == 0)
        ++skip;
    bool pad = skip < be.size() && (be[skip] & 0x80);
    blob_put_u32(out, uint32_t(be.size() - skip + pad));
    if (pad)
        out.push_back(0);
    out.append(std::string_view(reinterpret_cast<const char*>(be.data()) + skip, be.size() - skip));
}

// The point of the public blob, or an empty view when the blob is not one
// of this type.
std::string_view point_of_blob(std::string_view type, const std::vector<uint8_t>& blob)
{
    WireReader r(blob.data(), blob.size());
    std::string_view t = r.get_string();
    const CurveName* c = curve_by_type(type);
    if (c && r.get_string() != c->curve_name)
        r.fail();
    std::string_view point = r.get_string();
    return r.finished() && t == type ? point : std::string_view();
}

// The pair held by openssh-key-v1 fields: for ed25519 the point and the
// seed followed by the point again; for ECDSA the curve's name, the point
// and the scalar.
std::optional<CurveKeyPair> pair_from_openssh(std::string_view type, WireReader& r)
{
    std::optional<CurveKeyPair> pair;
    if (type == kEd25519) {
        std::string_view point = r.get_string(), both = r.get_string();
        if (!r.ok() || both.size() != 64 || point.size() != 32 ||
            std::memcmp(both.data() + 32, point.data(), 32) != 0)
            return std::nullopt;
        pair = curve_pair_from_private(type, both.substr(0, 32));
        if (pair && !same(point, pair->point))
            pair.reset();
    } else if (const CurveName* c = curve_by_type(type)) {
        std::string_view curve = r.get_string(), point = r.get_string(), scalar;
        if (!get_unsigned_mpint(r, &scalar) || curve != c->curve_name)
            return std::nullopt;
        pair = curve_pair_from_private(type, scalar);
        if (pair && !same(point, pair->point))
            pair.reset();
    }
    return pair;
}

}  // namespace

bool keyfile_is_curve_type(std::string_view type) { return type == kEd25519 || curve_by_type(type); }

const char* ecdsa_type_for_oid(std::string_view oid)
{
    for (const CurveName& c : kCurves)
        if (oid == c.oid)
            return c.key_type;
    return nullptr;
}

std::optional<CurveKeyPair> curve_pair_from_private(std::string_view type, std::string_view priv)
{
    CurveKeyPair pair;
    pair.type = std::string(type);
    if (type == kEd25519) {
        if (priv.size() != 32)
            return std::nullopt;
        pair.priv.assign(priv.data(), 32);
        pair.point.resize(32);
        ed25519_public_key(pair.point.data(), pair.priv.data());
        return pair;
    }
    const CurveName* c = curve_by_type(type);
    if (!c)
        return std::nullopt;
    pair.curve = &c->curve();
    // Leading zeros come and go with the encoding; the scalar is kept at
    // the order's length.
    size_t width = ec_scalar_bytes(*pair.curve);
    while (!priv.empty() && priv[0] == 0)
        priv.remove_prefix(1);
    if (priv.size() > width)
        return std::nullopt;
    pair.priv.resize(width);
    std::memcpy(pair.priv.data() + width - priv.size(), priv.data(), priv.size());
    if (!ec_public_key(*pair.curve, std::span<const uint8_t>(pair.priv.data(), pair.priv.size()), pair.point))
        return std::nullopt;
    return pair;
}

std::vector<uint8_t> curve_key_public_blob(const CurveKeyPair& pair)
{
    std::vector<uint8_t> blob;
    blob_put_string(blob, pair.type);
    if (const CurveName* c = curve_by_type(pair.type))
        blob_put_string(blob, c->curve_name);
    blob_put_string(blob, pair.point.data(), pair.point.size());
    return blob;
}

KeyFileResult curve_key_result(const CurveKeyPair& pair)
{
    KeyFileResult res;
    res.status = KeyLoadStatus::ok;
    res.key.type = pair.type;
    res.key.layout = KeyPrivateLayout::openssh;
    res.key.public_blob = curve_key_public_blob(pair);
    SecretBytes& out = res.key.private_part;
    if (const CurveName* c = curve_by_type(pair.type)) {
        blob_put_string(out, c->curve_name, std::strlen(c->curve_name));
        blob_put_string(out, pair.point.data(), pair.point.size());
        put_unsigned_mpint(out, pair.priv);
    } else {
        blob_put_string(out, pair.point.data(), pair.point.size());
        blob_put_u32(out, 64);
        out.append(std::string_view(reinterpret_cast<const char*>(pair.priv.data()), pair.priv.size()));
        out.append(std::string_view(reinterpret_cast<const char*>(pair.point.data()), pair.point.size()));
    }
    return res;
}

KeyFileResult curve_key_from_openssh(std::string_view type, const uint8_t** cursor, size_t* len)
{
    WireReader r(*cursor, *len);
    std::optional<CurveKeyPair> pair = pair_from_openssh(type, r);
    if (!pair)
        return keyfile_failure("the " + std::string(type) + " key's numbers are malformed or inconsistent");
    *cursor = r.position();
    *len = r.remaining();
    return curve_key_result(*pair);
}

KeyFileResult curve_key_from_stated(std::string_view type, std::string_view priv, std::string_view stated_point)
{
    std::optional<CurveKeyPair> pair = curve_pair_from_private(type, priv);
    if (!pair || (!stated_point.empty() && !same(stated_point, pair->point)))
        return keyfile_failure("the " + std::string(type) + " key's numbers are malformed or inconsistent");
    return curve_key_result(*pair);
}

std::optional<CurveKeyPair> curve_key_from_parts(const KeyFileKey& parts)
{
    if (!keyfile_is_curve_type(parts.type))
        return std::nullopt;
    WireReader r(parts.private_part.data(), parts.private_part.size());
    std::optional<CurveKeyPair> pair;
    if (parts.layout == KeyPrivateLayout::openssh) {
        pair = pair_from_openssh(parts.type, r);
    } else {
        // Our own file's private blob: the seed as a string, or the scalar
        // as an mpint; an encrypted file pads it to the cipher block.
        std::string_view priv;
        if (parts.type == kEd25519)
            priv = r.get_string();
        else
            get_unsigned_mpint(r, &priv);
        if (r.ok())
            pair = curve_pair_from_private(parts.type, priv);
    }
    if (!pair || !r.ok() || (parts.layout == KeyPrivateLayout::openssh && r.remaining()))
        return std::nullopt;
    // The public half given beside the private one must be the same key.
    if (!parts.public_blob.empty() && !same(point_of_blob(parts.type, parts.public_blob), pair->point))
        return std::nullopt;
    return pair;
}
