// The NIST prime curves P-256, P-384 and P-521: key agreement (ECDH) and
// ECDSA signatures. Points travel in the uncompressed form 04 || X || Y
// with coordinates as big-endian bytes of the field's length; scalars and
// signature values are big-endian bytes of the group order's length.
//
// Arithmetic on secrets runs in constant time: fixed-width Montgomery
// field and scalar arithmetic with masked selects, complete projective
// addition formulas, and a scalar walk that does the same work per bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/secret.h"

struct EcCurve;
const EcCurve& ec_p256();
const EcCurve& ec_p384();
const EcCurve& ec_p521();

// Bytes of a coordinate, and of a scalar (the group order's length).
size_t ec_field_bytes(const EcCurve& c);
size_t ec_scalar_bytes(const EcCurve& c);

// Whether the bytes are an uncompressed point of the curve (not the point
// at infinity, coordinates below the prime, on the curve).
bool ec_point_valid(const EcCurve& c, std::span<const uint8_t> point);
// A fresh private scalar from the random pool, and its public point.
void ec_make_key(const EcCurve& c, SecretBytes& priv, std::vector<uint8_t>& pub);
// The public point of a private scalar; false when it is 0 or not below
// the order.
bool ec_public_key(const EcCurve& c, std::span<const uint8_t> priv, std::vector<uint8_t>& pub);
// ECDH: the x-coordinate of priv * peer; false when the peer's point is
// refused.
bool ec_agree(const EcCurve& c, std::span<const uint8_t> priv, std::span<const uint8_t> peer, SecretBytes& shared_x);

// ECDSA over a digest already computed; r and s are the minimal or padded
// big-endian bytes of the two numbers. Verification refuses r or s outside
// [1, n-1] and points off the curve.
bool ecdsa_verify(const EcCurve& c, std::span<const uint8_t> pub, std::span<const uint8_t> r,
                  std::span<const uint8_t> s, std::span<const uint8_t> digest);
// r and s get ec_scalar_bytes each; the nonce comes from the random pool.
bool ecdsa_sign(const EcCurve& c, std::span<const uint8_t> priv, std::span<const uint8_t> digest,
                std::vector<uint8_t>& r, std::vector<uint8_t>& s);
