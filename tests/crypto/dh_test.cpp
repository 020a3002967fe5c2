// Diffie-Hellman: exponent sizes, value checks, group checks, and agreement
// with an independent implementation (python3's cryptography module on
// the host; skipped on Windows).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/dh.h"
#include "crypto/dh_groups.h"
#include "crypto/random.h"
#include "tests/crypto/run_command.h"
#include "tests/support/missing_tool.h"

namespace {

// Each call builds a new context, so two sides of an exchange can hold different exponents in the
// same group.
std::unique_ptr<DhContext> group14()
{
    return dh_start_fixed(dh_group14_prime, sizeof dh_group14_prime, dh_group_generator, sizeof dh_group_generator);
}

TEST(Dh, FixedGroupsArePrimesOfTheRightSize)
{
    auto g1 = dh_start_fixed(dh_group1_prime, sizeof dh_group1_prime, dh_group_generator, 1);
    auto g14 = group14();
    ASSERT_TRUE(g1 && g14);
    EXPECT_EQ(bigint_bit_length(g1->p), 1024u);
    EXPECT_EQ(bigint_bit_length(g14->p), 2048u);
    EXPECT_EQ(bigint_to_hex(g1->g), "2");
    // RFC 2409 gives the prime's digits; check both ends.
    std::string h1 = bigint_to_hex(g1->p);
    EXPECT_EQ(h1.substr(0, 24), "ffffffffffffffffc90fdaa2");
    EXPECT_EQ(h1.substr(h1.size() - 24), "ece65381ffffffffffffffff");
    for (DhContext* c : {g1.get(), g14.get()}) {
        // Fermat test to base 3, and q = (p - 1) / 2.
        BigInt pm1 = *bigint_sub(c->p, bigint_one());
        // For a prime p, 3^(p-1) mod p is 1, so a mistyped digit in the table would almost surely
        // fail here.
        EXPECT_EQ(bigint_to_hex(bigint_mod_pow(bigint_from_u32(3), pm1, c->p)), "1");
        // Doubling q and comparing with p - 1 checks the halving without a division, and also
        // shows that p is odd.
        EXPECT_EQ(bigint_compare(bigint_shift_left(c->q, 1), pm1), 0);
        // A mask as long as q lets random candidates reach the whole range below q.
        EXPECT_EQ(bigint_bit_length(c->qmask), bigint_bit_length(c->q));
    }
}

TEST(Dh, ShortExponentsHaveExactlyNbitsPlusOneBits)
{
    random_pool_open();
    auto ctx = group14();
    for (int i = 0; i < 8; ++i) {
        dh_make_public(ctx.get(), 320);
        // Asking for 320 bits gives 321 every time, so x lies between 2^320 and 2^321 - 1 and its
        // top bit is always set.
        EXPECT_EQ(bigint_bit_length(ctx->x), 321u);
        EXPECT_EQ(bigint_compare(ctx->e, bigint_mod_pow(ctx->g, ctx->x, ctx->p)), 0);
    }
    random_pool_close();
}

TEST(Dh, SmallGroupUsesTheMaskAndStaysBelowQ)
{
    random_pool_open();
    // p = 2 * 1019 + 1 = 2039 is a safe prime; 320 bits cannot fit below q.
    auto ctx = dh_start_group(bigint_from_u32(2039), bigint_from_u32(7));
    ASSERT_TRUE(ctx);
    // One slot for each value below q = 1019. The two assertions in the loop keep x between 2 and
    // 1018, so the index stays inside the array, and the lowest word holds the whole of x.
    bool seen[1019] = {};
    for (int i = 0; i < 400; ++i) {
        dh_make_public(ctx.get(), 320);
        ASSERT_GT(bigint_compare(ctx->x, bigint_one()), 0);
        ASSERT_LT(bigint_compare(ctx->x, ctx->q), 0);
        seen[ctx->x.word(0)] = true;
    }
    int distinct = 0;
    for (bool s : seen)
        distinct += s;
    // 400 even draws from 1017 possible values should hit about 330 different ones, so 200 leaves
    // a wide margin against chance failures.
    EXPECT_GT(distinct, 200);  // spread over the range, not stuck
    random_pool_close();
}

TEST(Dh, TwoContextsAgree)
{
    random_pool_open();
    auto a = group14(), b = group14();
    BigInt ea = bigint_copy(dh_make_public(a.get(), 256));
    BigInt eb = bigint_copy(dh_make_public(b.get(), 256));
    // Each side combines its own exponent with the other's public value; both arrive at g^(ab) mod
    // p.
    auto ka = dh_shared_secret(a.get(), eb);
    auto kb = dh_shared_secret(b.get(), ea);
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(bigint_compare(*ka, *kb), 0);
    // Two sides could also agree on a trivial value such as 1. A genuine secret is spread over the
    // range below the 2048-bit p, so falling under 1500 bits is practically impossible.
    EXPECT_GT(bigint_bit_length(*ka), 1500u);
    random_pool_close();
}

TEST(Dh, PeerValueOutsideOneToPMinusOneIsRefused)
{
    random_pool_open();
    auto ctx = group14();
    // An exponent is chosen first, so that the refusals below are due to the peer value and not to
    // a missing exponent.
    dh_make_public(ctx.get(), 256);
    BigInt pm1 = *bigint_sub(ctx->p, bigint_one());
    // Whatever the exponent, 0 and 1 map to themselves and p - 1 gives only 1 or p - 1, so the
    // secret would be predictable. p itself is 0 modulo p.
    const BigInt* bad[] = {&bigint_zero(), &bigint_one(), &pm1, &ctx->p};
    for (const BigInt* f : bad) {
        // The two functions report in opposite senses: the check gives a true value for a bad peer
        // value, while the secret comes back empty.
        EXPECT_TRUE(dh_check_peer_value(ctx.get(), *f));
        EXPECT_FALSE(dh_shared_secret(ctx.get(), *f));
    }
    // Modulo p this would be the acceptable value 5, so the range has to be judged on the value as
    // received.
    BigInt big = bigint_add(ctx->p, bigint_from_u32(5));
    EXPECT_FALSE(dh_shared_secret(ctx.get(), big));
    EXPECT_FALSE(dh_check_peer_value(ctx.get(), bigint_from_u32(2)));
    EXPECT_TRUE(dh_shared_secret(ctx.get(), bigint_from_u32(2)));
    // No exponent chosen yet: no secret.
    auto fresh = group14();
    EXPECT_FALSE(dh_shared_secret(fresh.get(), bigint_from_u32(2)));
    random_pool_close();
}

TEST(Dh, NegotiatedGroupChecks)
{
    BigInt p14 = bigint_from_bytes(dh_group14_prime, sizeof dh_group14_prime);
    BigInt p1 = bigint_from_bytes(dh_group1_prime, sizeof dh_group1_prime);
    BigInt two = bigint_from_u32(2);
    // As with peer values, a true result from dh_check_group means the group is refused.
    EXPECT_FALSE(dh_check_group(p14, two));
    EXPECT_TRUE(dh_start_exchange(p14, two));
    EXPECT_TRUE(dh_check_group(p1, two));  // 1024 bits: too small
    EXPECT_FALSE(dh_start_exchange(p1, two));
    EXPECT_TRUE(dh_check_group(bigint_shift_left(p14, 1), two));  // even (and 2049 bits)
    EXPECT_TRUE(dh_check_group(p14, bigint_one()));
    // p - 1 generates only itself and 1, so it is refused as a generator just as 0 and 1 are.
    EXPECT_TRUE(dh_check_group(p14, *bigint_sub(p14, bigint_one())));
    EXPECT_TRUE(dh_check_group(p14, bigint_zero()));
    // The shift makes it 2048 + 6200 = 8248 bits long.
    EXPECT_TRUE(dh_check_group(bigint_shift_left(p14, 6200), two));  // beyond 8192 bits
    // dh_start_group accepted the tiny prime 2039 above, so size alone is not the obstacle. With p
    // = 3, q is 1 and no exponent fits between 1 and q.
    EXPECT_FALSE(dh_start_group(bigint_from_u32(3), two));
}

TEST(DhCrossCheck, SharedSecretAgreesWithPythonCryptography)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs python3 on the host";
#else
    // The echo runs only if the import succeeds, so output that does not begin with yes means the
    // module cannot be used.
    if (run_command("python3 -c 'import cryptography' 2>/dev/null && echo yes").find("yes") != 0)
        SKIP_FOR_MISSING_TOOL("python3 cryptography module not available");
    random_pool_open();
    for (int round = 0; round < 2; ++round) {
        auto ctx = group14();
        std::string e = bigint_to_hex(dh_make_public(ctx.get(), 512));
        // The other side: a fresh private key in the same group; prints its
        // public value and the secret it derives from ours.
        std::string script = "import sys\n"
                             "from cryptography.hazmat.primitives.asymmetric import dh\n"
                             "p=int(sys.argv[1],16); e=int(sys.argv[2],16)\n"
                             "pn=dh.DHParameterNumbers(p,2)\n"
                             "k=pn.parameters().generate_private_key()\n"
                             "peer=dh.DHPublicNumbers(e,pn).public_key()\n"
                             "print('%x %s' % (k.public_key().public_numbers().y, k.exchange(peer).hex()))\n";
        // The script sits in double quotes for the shell and so uses only single quotes itself.
        // The prime and our public value follow as hexadecimal arguments.
        std::string out = run_command("python3 -c \"" + script + "\" " + bigint_to_hex(ctx->p) + " " + e);
        size_t space = out.find(' ');
        ASSERT_NE(space, std::string::npos) << out;
        auto f = bigint_from_hex(out.substr(0, space));
        // The secret runs from after the space up to the line end. With the space at 512 and the
        // newline at 1025, the length is 1025 - 512 - 1 = 512 digits.
        auto theirs = bigint_from_hex(out.substr(space + 1, out.find_first_of("\r\n") - space - 1));
        ASSERT_TRUE(f && theirs) << out;
        auto ours = dh_shared_secret(ctx.get(), *f);
        ASSERT_TRUE(ours);
        // Both secrets pass through a BigInt before the comparison, because the Python side prints
        // whole bytes and may show leading zeros that bigint_to_hex does not.
        EXPECT_EQ(bigint_to_hex(*ours), bigint_to_hex(*theirs));
    }
    random_pool_close();
#endif
}

}  // namespace
