// Diffie-Hellman: exponent choice and the two exponentiations.
#include "crypto/dh.h"

#include "crypto/random.h"

namespace {

std::unique_ptr<DhContext> make_context(BigInt p, BigInt g)
{
    auto ctx = std::make_unique<DhContext>();
    // The shift has to run before p is moved into the context. With p = 23, q becomes 11 and qmask
    // 15.
    ctx->q = bigint_shift_right(p, 1);
    ctx->qmask = bigint_all_ones_cover(ctx->q);
    ctx->p = std::move(p);
    ctx->g = std::move(g);
    return ctx;
}

BigInt draw_exponent(const DhContext& ctx, unsigned nbits)
{
    // An exponent of nbits + 1 bits must be shorter than q to be sure of falling below it: for a
    // 2047-bit q, nbits = 2045 takes this branch and 2046 goes on to the uniform draw.
    if (nbits != 0 && nbits + 1 < bigint_bit_length(ctx.q)) {
        // 2^nbits plus nbits random low bits, filled least significant first.
        BigInt x = bigint_power_of_two(nbits);
        uint8_t b = 0;
        for (unsigned i = 0; i < nbits; ++i) {
            // One pool byte serves eight bits; with nbits = 10 a second byte is drawn and its
            // upper six bits go unused.
            if (i % 8 == 0)
                b = random_pool_byte();
            bigint_set_bit(x, i, b & 1);
            b >>= 1;
        }
        return x;
    }
    // Uniform below the mask; the mask is under 2q, so a draw is accepted
    // at least half the time.
    SecretBytes bytes(bigint_ssh1_length(ctx.qmask));
    bigint_ssh1_write(bytes.data(), ctx.qmask);
    // The first two bytes hold the SSH-1 bit count and must stay as written. ANDing the mask bytes
    // with random ones gives a uniform value from 0 to qmask.
    for (size_t i = 2; i < bytes.size(); ++i)
        bytes[i] &= random_pool_byte();
    BigInt x;
    bigint_ssh1_read(bytes.data(), bytes.size(), &x);
    return x;
}

}  // namespace

std::unique_ptr<DhContext> dh_start_group(const BigInt& p, const BigInt& g)
{
    if (bigint_compare(p, bigint_from_u32(3)) <= 0 || !bigint_bit(p, 0))
        return nullptr;
    return make_context(bigint_copy(p), bigint_copy(g));
}

std::unique_ptr<DhContext> dh_start_fixed(const uint8_t* prime, size_t prime_len, const uint8_t* generator,
                                          size_t generator_len)
{
    // No size floor applies on this path, so an odd 1024-bit prime is accepted here although
    // dh_start_exchange would refuse it.
    return dh_start_group(bigint_from_bytes(prime, prime_len), bigint_from_bytes(generator, generator_len));
}

std::optional<std::string> dh_check_group(const BigInt& p, const BigInt& g)
{
    unsigned bits = bigint_bit_length(p);
    if (bits < kDhMinGroupBits)
        return "Diffie-Hellman group of " + std::to_string(bits) + " bits is too small (at least " +
               std::to_string(kDhMinGroupBits) + " required)";
    if (bits > kDhMaxGroupBits)
        return "Diffie-Hellman group of " + std::to_string(bits) + " bits is too large";
    if (!bigint_bit(p, 0))
        return std::string("Diffie-Hellman group modulus is even");
    BigInt pm1 = *bigint_sub(p, bigint_one());
    if (bigint_compare(g, bigint_one()) <= 0 || bigint_compare(g, pm1) >= 0)
        return std::string("Diffie-Hellman group generator is out of range");
    return std::nullopt;
}

std::unique_ptr<DhContext> dh_start_exchange(const BigInt& p, const BigInt& g)
{
    if (dh_check_group(p, g))
        return nullptr;
    return dh_start_group(p, g);
}

const BigInt& dh_make_public(DhContext* ctx, unsigned nbits)
{
    for (;;) {
        ctx->x = draw_exponent(*ctx, nbits);
        // With q = 11 and a mask of 15, draws of 2 to 10 pass, while 0, 1 and 11 to 15 are drawn
        // again. An exponent sized by nbits is already in range and passes at once.
        if (bigint_compare(ctx->x, bigint_one()) > 0 && bigint_compare(ctx->x, ctx->q) < 0)
            break;
    }
    ctx->e = bigint_mod_pow(ctx->g, ctx->x, ctx->p);
    return ctx->e;
}

std::optional<std::string> dh_check_peer_value(const DhContext* ctx, const BigInt& f)
{
    BigInt pm1 = *bigint_sub(ctx->p, bigint_one());
    if (bigint_compare(f, bigint_one()) <= 0 || bigint_compare(f, pm1) >= 0)
        return std::string("Diffie-Hellman value from the server is out of range");
    return std::nullopt;
}

std::optional<BigInt> dh_shared_secret(const DhContext* ctx, const BigInt& f)
{
    // x stays zero until dh_make_public has run, so that call must come first. An f of 1 or p - 1
    // would confine K to those same two values, whatever x is.
    if (ctx->x.is_zero() || dh_check_peer_value(ctx, f))
        return std::nullopt;
    return bigint_mod_pow(f, ctx->x, ctx->p);
}

void dh_free(std::unique_ptr<DhContext> ctx) { ctx.reset(); }
