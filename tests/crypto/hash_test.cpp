/*
 * Checks the hash functions against known digests, first through their typed init, update, final
 * and one-shot calls, then through the bare SHA-1 block function and the HashAlg descriptors.
 * Adapter turns each hash's own functions into two function pointers of a common type, and the
 * digests table holds these, so one loop can run each message through four algorithms. The columns
 * of want are matched to digests by index alone, so both must keep the same order. The
 * known-answer test is repeated for the entries of sha_paths; the plain tests after it are not.
 */
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crypto/cpu_paths.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

// The four digests behind one interface, so every table row runs each.
struct Digest {
    // Used to name the algorithm in failure traces.
    const char* name;
    size_t length;
    // Returns the digest as hex text, which is compared directly with the strings in the vectors.
    std::string (*oneshot)(const std::vector<uint8_t>&);
    // Feeds the message in pieces of the given sizes (cycled).
    std::string (*pieces)(const std::vector<uint8_t>&, const std::vector<size_t>&);
};

// The hash functions are template arguments, so the two static members need no captured data and
// can be stored as plain function pointers in Digest. Len must be the full digest size, because it
// sizes the buffers that Final and Oneshot write into.
template <class State, void (*Init)(State&), void (*Update)(State&, const void*, size_t),
          void (*Final)(State&, uint8_t*), void (*Oneshot)(const void*, size_t, uint8_t*), size_t Len>
struct Adapter {
    static std::string oneshot(const std::vector<uint8_t>& m)
    {
        uint8_t out[Len];
        Oneshot(m.data(), m.size(), out);
        return tohex(out, Len);
    }
    // The size list must not be empty, since its length is the divisor when it is cycled, and it
    // needs at least one non-zero entry or the loop would never advance. With sizes 3 and 61, an
    // 80-byte message goes in as 3, 61, 3 and then the remaining 13.
    static std::string pieces(const std::vector<uint8_t>& m, const std::vector<size_t>& sizes)
    {
        State s;
        Init(s);
        size_t pos = 0, k = 0;
        // An empty message skips the loop, so Final follows Init directly, and that too must give
        // the right digest.
        while (pos < m.size()) {
            // The last piece is cut to what is left, so no update reads beyond the message.
            size_t n = std::min(sizes[k++ % sizes.size()], m.size() - pos);
            Update(s, m.data() + pos, n);
            pos += n;
        }
        uint8_t out[Len];
        Final(s, out);
        return tohex(out, Len);
    }
};

using Md5A = Adapter<Md5State, md5_init, md5_update, md5_final, md5_oneshot, MD5_LENGTH>;
using Sha1A = Adapter<Sha1State, sha1_init, sha1_update, sha1_final, sha1_oneshot, SHA1_LENGTH>;
using Sha256A = Adapter<Sha256State, sha256_init, sha256_update, sha256_final, sha256_oneshot, SHA256_LENGTH>;
using Sha512A = Adapter<Sha512State, sha512_init, sha512_update, sha512_final, sha512_oneshot, SHA512_LENGTH>;

// clang-format off
const Digest digests[4] = {
    {"MD5", MD5_LENGTH, Md5A::oneshot, Md5A::pieces},
    {"SHA-1", SHA1_LENGTH, Sha1A::oneshot, Sha1A::pieces},
    {"SHA-256", SHA256_LENGTH, Sha256A::oneshot, Sha256A::pieces},
    {"SHA-512", SHA512_LENGTH, Sha512A::oneshot, Sha512A::pieces},
};
// clang-format on

struct Vector {
    // A string object rather than a literal, so that the long runs of one letter can be built by
    // count.
    std::string message;
    const char* want[4];  // MD5, SHA-1, SHA-256, SHA-512
};

// The RFC 1321 test suite and the FIPS 180 examples ("abc", the 448- and
// 896-bit messages), each run through all four digests. Where a standard
// does not list a message for a given digest, the expected value was
// computed with python3 hashlib (OpenSSL) on this machine. The runs of 'a'
// leave 55, 56 and 64 bytes in the last 64-byte block and 111, 112 and 128
// in the last 128-byte block; those values also come from hashlib.
// clang-format off
const Vector vectors[] = {
    {"",
     {"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"}},
    {"a",
     {"0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8",
      "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
      "1f40fc92da241694750979ee6cf582f2d5d7d28e18335de05abc54d0560e0f5302860c652bf08d560252aa5e74210546f369fbbbce8c12cfc7957b2652fe9a75"}},
    {"abc",
     {"900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"}},
    {"message digest",
     {"f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3",
      "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
      "107dbf389d9e9f71a3a95f6c055b9251bc5268c2be16d6c13492ea45b0199f3309e16455ab1e96118e8a905d5597b72038ddb372a89826046de66687bb420e7c"}},
    {"abcdefghijklmnopqrstuvwxyz",
     {"c3fcd3d76192e4007dfb496cca67e13b", "32d10c7b8cf96570ca04ce37f2a19d84240d3a89",
      "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73",
      "4dbff86cc2ca1bae1e16468a05cb9881c97f1753bce3619034898faa1aabe429955a1bf8ec483d7421fe3c1646613a59ed5441fb0f321389f77f48a879c7b1f1"}},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     {"d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940",
      "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0",
      "1e07be23c26a86ea37ea810c8ec7809352515a970e9253c26f536cfc7a9996c45c8370583e0a78fa4a90041d71a4ceab7423f19c71b9d5a3e01249f0bebd5894"}},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     {"57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
      "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
      "72ec1ef1124a45b047e8b7c75a932195135bb61de24ec0d1914042246e0aec3a2354e093d76f3048b456764346900cb130d2a4fd5dd16abb5e30bcb850dee843"}},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     {"8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
      "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"}},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     {"03dd8807a93175fb062dfb55dc7d359c", "a49b2446a02c645bf419f995b67091253a04a259",
      "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
      "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"}},
    {std::string(55, 'a'),
     {"ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a",
      "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
      "b0220c772cbf6c1822e2cb38a437d0e1d58772417a4bbb21c961364f8b6143e05aa6316dca8d1d7b19e16448419076395f6086cb55101fbd6d5497b148e1745f"}},
    {std::string(56, 'a'),
     {"3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699",
      "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
      "962b64aae357d2a4fee3ded8b539bdc9d325081822b0bfc55583133aab44f18bafe11d72a7ae16c79ce2ba620ae2242d5144809161945f1367f41b3972e26e04"}},
    {std::string(64, 'a'),
     {"014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d",
      "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
      "01d35c10c6c38c2dcf48f7eebb3235fb5ad74a65ec4cd016e2354c637a8fb49b695ef3c1d6f7ae4cd74d78cc9c9bcac9d4f23a73019998a7f73038a5c9b2dbde"}},
    {std::string(111, 'a'),
     {"089f243d1e831c5879aa375ee364a06e", "ac877859d427d9192054eea8feb3b8a403ef83a5",
      "6374f73208854473827f6f6a3f43b1f53eaa3b82c21c1a6d69a2110b2a79baad",
      "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2"}},
    {std::string(112, 'a'),
     {"9146ef3527c7cfcc66dc615c3986e391", "689993727ba37386bb032495e9dbdfb4dd1ba744",
      "f54353008a2553262ecdc4a34749563ba0950e8b0fc8652780b0a614b99683c1",
      "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca"}},
    {std::string(128, 'a'),
     {"e510683b3f5ffe4093d021808bc6ff70", "ad5b3fdbcb526778c2839d2f151ea753995e26a0",
      "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e",
      "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321"}},
    // One million 'a' (FIPS 180 long message).
    {std::string(1000000, 'a'),
     {"7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}},
};
// clang-format on

}  // namespace

// The known answers run on each SHA path (MD5 and SHA-512 have one path
// and simply run again).
class HashPath : public OnCpuPath {};

// Compares a single call over the whole message with the same bytes split up, so that a mistake in
// the buffering of partial blocks shows as a difference from the same expected text.
TEST_P(HashPath, KnownAnswersInOneUpdateAndInPieces)
{
    // Piece patterns that straddle block boundaries in different ways.
    const std::vector<std::vector<size_t>> patterns = {{1}, {3, 61}, {63, 1, 64}, {127, 2}, {200}, {55, 9, 128}};
    // Among the patterns, 63 then 1 completes a 64-byte block exactly and 64 then arrives with
    // nothing buffered. 127 then 2 crosses the end of a 128-byte block by one byte. 200 covers
    // three 64-byte blocks with 8 bytes over, or one 128-byte block with 72 over. 55 and 9 fill a
    // 64-byte block before two whole ones come in a single update.
    for (const Vector& v : vectors) {
        std::vector<uint8_t> m = bytes_of(v.message);
        // The index d selects both the expected column and the algorithm.
        for (int d = 0; d < 4; ++d) {
            // The trace gives the length instead of the text, as one message is a million
            // characters long.
            SCOPED_TRACE(std::string(digests[d].name) + " of " + std::to_string(m.size()) + " bytes");
            EXPECT_EQ(v.want[d], digests[d].oneshot(m));
            // Only the million-byte message is over this limit; the others have at most 128 bytes.
            // Fed one byte at a time it would take a million updates per digest.
            if (m.size() > 10000)
                continue;  // the long message only once per digest
            for (const auto& p : patterns)
                EXPECT_EQ(v.want[d], digests[d].pieces(m, p));
        }
    }
}

// A TEST_P body runs only through an instantiation like this one, which makes one named test for
// each entry of sha_paths.
INSTANTIATE_TEST_SUITE_P(Paths, HashPath, testing::ValuesIn(sha_paths), cpu_path_name);

TEST(Hash, CopiedStateContinuesIndependently)
{
    Sha256State a;
    sha256_init(a);
    sha256_update(a, "ab", 2);
    // The copy is taken with two bytes still waiting in an unfinished block, so assignment has to
    // carry over the buffered bytes and the length as well as the chaining values.
    Sha256State b = a;
    sha256_update(a, "c", 1);
    uint8_t out_a[32], out_b[32];
    // a is finished before b receives its last byte. If the two states shared storage, finishing a
    // would disturb b and its digest would be wrong.
    sha256_final(a, out_a);
    sha256_update(b, "c", 1);
    sha256_final(b, out_b);
    // Comparing a with the published digest of "abc" first means that the equality below proves
    // both results right, not merely alike.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", tohex(out_a, 32));
    EXPECT_EQ(tohex(out_a, 32), tohex(out_b, 32));
    // final leaves the state wiped; init makes it usable again.
    sha256_init(a);
    // Nothing is fed in between, so the result must be the digest of the empty message; any
    // leftover of "abc" would change it.
    sha256_final(a, out_a);
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", tohex(out_a, 32));
}

TEST(Hash, Sha1CompressIsTheBareBlockFunction)
{
    // "abc" padded by hand into one block: one compression from the
    // standard initial value gives the published digest.
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    // The bytes 61 62 63 are "abc" and 80 is the end mark, read as one big-endian word. The
    // initialiser sets the other fifteen words to zero, which is the padding.
    uint32_t w[16] = {0x61626380};
    // The final words of a block hold the message length in bits: 3 * 8 = 24.
    w[15] = 24;
    // h is updated in place and already includes the addition of the starting values, so it can be
    // compared with the digest words without further steps.
    sha1_compress(h, w);
    // These are the 20 bytes of the "abc" digest cut into five big-endian words.
    const uint32_t want[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(want[i], h[i]) << i;
}

// Drives each algorithm only through its descriptor, the way code that does not know the concrete
// state type would. SHA-384 has no row in digests, so this is its known answer here.
TEST(Hash, DescriptorsWrapTheHashes)
{
    struct Row {
        const HashAlg* alg;
        size_t length;
        const char* display_name;
        const char* abc;
    } rows[] = {
        {&hash_sha1, 20, "SHA-1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&hash_sha256, 32, "SHA-256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {&hash_md5, 16, "MD5", "900150983cd24fb0d6963f7d28e17f72"},
        {&hash_sha512, 64, "SHA-512",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {&hash_sha384, 48, "SHA-384",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.length, r.alg->hash_length);
        EXPECT_STREQ(r.display_name, r.alg->display_name);
        // init hands back an owning pointer to the state. The updates borrow it through get(), and
        // final takes it over by move, so st must not be used after that.
        auto st = r.alg->init();
        r.alg->update(st.get(), "a", 1);
        // Splitting "abc" over two updates shows that the state is kept from one call through the
        // descriptor to the next.
        r.alg->update(st.get(), "bc", 2);
        // Sized for SHA-512, the longest digest in the table; shorter ones leave the rest of the
        // buffer unset.
        uint8_t out[64];
        r.alg->final(std::move(st), out);
        // Only the first r.length bytes are turned into text, because those after them hold no
        // defined value.
        EXPECT_EQ(r.abc, tohex(out, r.length));
    }
}
