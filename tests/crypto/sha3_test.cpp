/*
 * Checks SHA3-256, SHA3-512, SHAKE128 and SHAKE256 in three ways: against published digests,
 * against themselves with input and output cut into pieces, and against python3's hashlib. Small
 * helpers turn each result into lower-case hex, so the checks compare text. The hashlib comparison
 * needs python3 on the host and is skipped on Windows or where the tool is missing.
 */
#include "crypto/sha3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crypto/run_command.h"
#include "tests/crypto/symmetric_test_util.h"
#include "tests/support/missing_tool.h"

namespace {

std::string sha3_256_hex(const std::vector<uint8_t>& m)
{
    uint8_t out[SHA3_256_LENGTH];
    sha3_256(m.data(), m.size(), out);
    return tohex(out, sizeof out);
}
std::string sha3_512_hex(const std::vector<uint8_t>& m)
{
    uint8_t out[SHA3_512_LENGTH];
    sha3_512(m.data(), m.size(), out);
    return tohex(out, sizeof out);
}
// The SHAKE functions have no fixed digest size, so the caller chooses n, the output length in
// bytes. wide selects SHAKE256.
std::string shake_hex(bool wide, const std::vector<uint8_t>& m, size_t n)
{
    std::vector<uint8_t> out(n);
    (wide ? shake256 : shake128)(m.data(), m.size(), out.data(), n);
    return tohex(out);
}

// FIPS 202's example messages: empty, "abc", the 448-bit string, and 200
// bytes of 0xa3 (more than one block at every rate).
TEST(Sha3, PublishedVectors)
{
    std::vector<uint8_t> a3(200, 0xa3);
    EXPECT_EQ(sha3_256_hex({}), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_EQ(sha3_256_hex(bytes_of("abc")), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    EXPECT_EQ(sha3_256_hex(a3), "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787");
    EXPECT_EQ(sha3_512_hex(bytes_of("abc")), "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
                                             "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
    EXPECT_EQ(sha3_512_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636d"
              "ee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e");
    EXPECT_EQ(shake_hex(false, {}, 32), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
    EXPECT_EQ(shake_hex(true, {}, 64), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
                                       "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
    EXPECT_EQ(shake_hex(false, a3, 16), "131ab8d2b594946b9c81333f9bb6e0ce");
}

// Absorbing in pieces and squeezing in pieces give the one-shot stream,
// across the rate boundaries.
TEST(Sha3, PiecesMatchOneShot)
{
    // The pattern repeats only every 256 bytes, which is not a multiple of the 168-byte rate, so
    // blocks that are swapped or absorbed twice change the result.
    std::vector<uint8_t> msg(500);
    for (size_t i = 0; i < msg.size(); ++i)
        msg[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> whole(600);
    shake128(msg.data(), msg.size(), whole.data(), whole.size());
    // SHAKE128 works in blocks of 168 bytes. The sizes 167, 168 and 169 end just before, on and
    // just after a block edge, and single bytes pass through every offset.
    for (size_t piece : {1u, 13u, 167u, 168u, 169u}) {
        SCOPED_TRACE(piece);
        // A new sponge for each size, since absorbing must be finished before the first squeeze
        // and a used one cannot start over.
        KeccakSponge s = shake128_sponge();
        for (size_t pos = 0; pos < msg.size(); pos += piece)
            s.absorb(msg.data() + pos, std::min(piece, msg.size() - pos));
        std::vector<uint8_t> out(whole.size());
        // 600 output bytes span four blocks (3 * 168 = 504), so squeezing has to permute again in
        // the middle of a piece.
        for (size_t pos = 0; pos < out.size(); pos += piece)
            s.squeeze(out.data() + pos, std::min(piece, out.size() - pos));
        EXPECT_EQ(tohex(out), tohex(whole));
    }
}

// Every length from 0 to 300 bytes (each padding position at every rate)
// against python3's hashlib.
TEST(Sha3, AgreesWithHashlib)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs python3 on the host";
#else
    // The echo runs only if python3 starts and its hashlib knows SHA-3. Otherwise the output is
    // empty, find gives npos and the test is skipped.
    if (run_command("python3 -c 'import hashlib; hashlib.sha3_256' 2>/dev/null && echo yes").find("yes") != 0)
        SKIP_FOR_MISSING_TOOL("python3 missing");
    // One process prints all 301 lines, which spares a python3 start for each length. The outputs
    // of 200 and 140 bytes exceed the rates of 168 and 136, so each needs a second squeezed block.
    std::string py = run_command("python3 -c 'import hashlib\n"
                                 "for n in range(301):\n"
                                 "  m = bytes((i * 31 + n) & 255 for i in range(n))\n"
                                 "  print(hashlib.sha3_256(m).hexdigest(), hashlib.sha3_512(m).hexdigest(),"
                                 " hashlib.shake_128(m).hexdigest(200), hashlib.shake_256(m).hexdigest(140))'");
    std::string ours;
    for (size_t n = 0; n <= 300; ++n) {
        std::vector<uint8_t> m(n);
        for (size_t i = 0; i < n; ++i)
            m[i] = uint8_t(i * 31 + n);
        // Spaces and newline must match what python's print writes, because the two texts are
        // compared as a whole.
        ours += sha3_256_hex(m) + " " + sha3_512_hex(m) + " " + shake_hex(false, m, 200) + " " +
                shake_hex(true, m, 140) + "\n";
    }
    EXPECT_EQ(py, ours);
#endif
}

}  // namespace
