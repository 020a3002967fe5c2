// sntrup761 round trips. There is no published answer file on this machine
// to derive known answers from, so these check the scheme against itself;
// the interoperability check is the key exchange with a real server in
// the SSH end-to-end test.
#include "crypto/sntrup761.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/hash.h"
#include "crypto/sha3.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A repeatable random stream: SHAKE256 of a one-byte seed.
struct Stream {
    explicit Stream(uint8_t seed) : sponge(shake256_sponge()) { sponge.absorb(&seed, 1); }
    static void fill(void* self, uint8_t* buf, size_t len) { static_cast<Stream*>(self)->sponge.squeeze(buf, len); }
    KeccakSponge sponge;
};

struct Pair {
    Bytes pk = Bytes(SNTRUP761_PUBLIC_BYTES), sk = Bytes(SNTRUP761_SECRET_BYTES);
    explicit Pair(Stream& s) { sntrup761_keypair(pk.data(), sk.data(), Stream::fill, &s); }
};

Bytes decapsulated(const Bytes& ct, const Pair& p)
{
    Bytes key(SNTRUP761_SHARED_BYTES);
    sntrup761_decapsulate(key.data(), ct.data(), p.sk.data());
    return key;
}

TEST(Sntrup761, EncapsulationDecapsulatesToSameKey)
{
    for (uint8_t seed : {1, 2, 3}) {
        SCOPED_TRACE(int(seed));
        Stream s(seed);
        Pair p(s);
        // The secret key carries the public key and the hash of it that
        // the confirmation uses.
        EXPECT_EQ(0, std::memcmp(p.sk.data() + 382, p.pk.data(), p.pk.size()));
        Bytes prefixed = {4};
        prefixed.insert(prefixed.end(), p.pk.begin(), p.pk.end());
        uint8_t h[SHA512_LENGTH];
        sha512_oneshot(prefixed.data(), prefixed.size(), h);
        EXPECT_EQ(0, std::memcmp(p.sk.data() + SNTRUP761_SECRET_BYTES - 32, h, 32));

        Bytes ct(SNTRUP761_CIPHERTEXT_BYTES), key(SNTRUP761_SHARED_BYTES);
        sntrup761_encapsulate(ct.data(), key.data(), p.pk.data(), Stream::fill, &s);
        EXPECT_EQ(tohex(decapsulated(ct, p)), tohex(key));
        // A second encapsulation is fresh.
        Bytes ct2(ct.size()), key2(key.size());
        sntrup761_encapsulate(ct2.data(), key2.data(), p.pk.data(), Stream::fill, &s);
        EXPECT_NE(key2, key);
        EXPECT_EQ(decapsulated(ct2, p), key2);
    }
}

// Damage in the rounded polynomial, in the confirmation hash, or a
// ciphertext made for another key: a key comes back, always the same one
// for the same ciphertext, and never the sender's.
TEST(Sntrup761, BadCiphertextGivesUnrelatedKey)
{
    Stream s(9);
    Pair p(s), other(s);
    Bytes ct(SNTRUP761_CIPHERTEXT_BYTES), key(SNTRUP761_SHARED_BYTES);
    sntrup761_encapsulate(ct.data(), key.data(), p.pk.data(), Stream::fill, &s);
    Bytes foreign_ct(ct.size()), foreign_key(key.size());
    sntrup761_encapsulate(foreign_ct.data(), foreign_key.data(), other.pk.data(), Stream::fill, &s);

    std::vector<Bytes> bad;
    for (size_t at : {size_t(0), size_t(600), size_t(1006), size_t(1007), size_t(1038)}) {
        bad.push_back(ct);
        bad.back()[at] ^= 0x01;
    }
    bad.push_back(foreign_ct);
    std::vector<Bytes> keys;
    for (const Bytes& c : bad) {
        Bytes k = decapsulated(c, p);
        EXPECT_NE(k, key);
        EXPECT_NE(k, foreign_key);
        EXPECT_EQ(decapsulated(c, p), k);
        for (const Bytes& earlier : keys)
            EXPECT_NE(k, earlier);
        keys.push_back(k);
    }
}

}  // namespace
