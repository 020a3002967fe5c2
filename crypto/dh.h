// Diffie-Hellman arithmetic for the SSH-2 key exchange: the client's
// secret exponent, its public value e = g^x mod p, and the shared secret
// K = f^x mod p from the server's value f.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/bignum.h"

// Groups a server proposes in a group exchange must have a prime of at
// least this many bits.
constexpr unsigned kDhMinGroupBits = 2048;
// And at most this many (the largest group the exchange asks for).
constexpr unsigned kDhMaxGroupBits = 8192;

struct DhContext {
    BigInt x;      // secret exponent (zero until chosen)
    BigInt e;      // public value (zero until computed)
    BigInt p;      // prime
    BigInt q;      // p >> 1
    BigInt qmask;  // all ones up to the top bit of q
    BigInt g;      // generator
};

// A fixed group from its big-endian prime and generator bytes.
std::unique_ptr<DhContext> dh_start_fixed(const uint8_t* prime, size_t prime_len, const uint8_t* generator,
                                          size_t generator_len);
// Checks a group proposed by a server: none when acceptable, else why not.
// The prime must be odd, of kDhMinGroupBits to kDhMaxGroupBits bits, and
// 1 < g < p - 1.
std::optional<std::string> dh_check_group(const BigInt& p, const BigInt& g);
// A context for a server-proposed group; null when dh_check_group refuses it.
std::unique_ptr<DhContext> dh_start_exchange(const BigInt& p, const BigInt& g);
// Any group, unchecked (fixed groups and tests). Null unless p > 3 is odd.
std::unique_ptr<DhContext> dh_start_group(const BigInt& p, const BigInt& g);

// Chooses x (of exactly nbits + 1 bits when nbits is nonzero and that
// fits below q; otherwise uniform in 1 < x < q) and returns e, which the
// context keeps.
const BigInt& dh_make_public(DhContext* ctx, unsigned nbits);

// Checks the peer's public value: none when 1 < f < p - 1, else why not.
std::optional<std::string> dh_check_peer_value(const DhContext* ctx, const BigInt& f);
// K = f^x mod p, or none when f fails dh_check_peer_value or no x exists.
std::optional<BigInt> dh_shared_secret(const DhContext* ctx, const BigInt& f);

void dh_free(std::unique_ptr<DhContext> ctx);
