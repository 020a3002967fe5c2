#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/mac.h"
#include "tests/crypto/symmetric_test_util.h"

namespace {

struct HmacCase {
    const char* hash;  // "md5", "sha1", "sha256"
    std::string key;   // hex
    std::string data;  // hex
    const char* want;
};

std::string hexs(const std::string& s) { return tohex(bytes_of(s)); }
std::string rep(const char* hexbyte, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += hexbyte;
    return s;
}

// RFC 2202 (HMAC-MD5 and HMAC-SHA1, cases 1-7) and RFC 4231 (HMAC-SHA-256,
// cases 1-4, 5 in full (the RFC lists its first 128 bits) and 6-7). The
// long-key cases check that keys longer than a block are hashed first.
// clang-format off
const HmacCase hmac_cases[] = {
    {"md5", rep("0b", 16), hexs("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
    {"md5", "4a656665", hexs("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
    {"md5", rep("aa", 16), rep("dd", 50), "56be34521d144c88dbb8c733f0e8b3f6"},
    {"md5", "0102030405060708090a0b0c0d0e0f10111213141516171819", rep("cd", 50), "697eaf0aca3a3aea3a75164746ffaa79"},
    {"md5", rep("0c", 16), hexs("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
    {"md5", rep("aa", 80), hexs("Test Using Larger Than Block-Size Key - Hash Key First"),
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"md5", rep("aa", 80), hexs("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {"sha1", rep("0b", 20), hexs("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"sha1", "4a656665", hexs("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha1", rep("aa", 20), rep("dd", 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"sha1", "0102030405060708090a0b0c0d0e0f10111213141516171819", rep("cd", 50),
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"sha1", rep("0c", 20), hexs("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"sha1", rep("aa", 80), hexs("Test Using Larger Than Block-Size Key - Hash Key First"),
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"sha1", rep("aa", 80), hexs("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"sha256", rep("0b", 20), hexs("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"sha256", "4a656665", hexs("what do ya want for nothing?"),
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha256", rep("aa", 20), rep("dd", 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"sha256", "0102030405060708090a0b0c0d0e0f10111213141516171819", rep("cd", 50),
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"sha256", rep("0c", 20), hexs("Test With Truncation"),
     "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {"sha256", rep("aa", 131), hexs("Test Using Larger Than Block-Size Key - Hash Key First"),
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"sha256", rep("aa", 131),
     hexs("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
          "to be hashed before being used by the HMAC algorithm."),
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    // SHA-512's block is 128 bytes: the 131-byte key is hashed first.
    {"sha512", rep("0b", 20), hexs("Hi There"),
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"sha512", "4a656665", hexs("what do ya want for nothing?"),
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"sha512", rep("aa", 131), hexs("Test Using Larger Than Block-Size Key - Hash Key First"),
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
};
// clang-format on

// Builds the buffer a packet MAC sees: sequence number, then packet.
std::vector<uint8_t> seq_and(uint32_t seq, const std::vector<uint8_t>& packet)
{
    std::vector<uint8_t> v(4 + packet.size());
    v[0] = uint8_t(seq >> 24);
    v[1] = uint8_t(seq >> 16);
    v[2] = uint8_t(seq >> 8);
    v[3] = uint8_t(seq);
    std::copy(packet.begin(), packet.end(), v.begin() + 4);
    return v;
}

}  // namespace

TEST(Hmac, PublishedVectors)
{
    for (const HmacCase& c : hmac_cases) {
        std::vector<uint8_t> key = unhex(c.key), data = unhex(c.data);
        SCOPED_TRACE(std::string(c.hash) + " key " + std::to_string(key.size()) + " bytes");
        uint8_t out[64];
        std::string got;
        if (std::strcmp(c.hash, "sha512") == 0) {
            HmacSha512Context ctx;
            ctx.load_key(key.data(), key.size());
            ctx.compute(nullptr, 0, data.data(), data.size(), out);
            got = tohex(out, 64);
        } else if (std::strcmp(c.hash, "md5") == 0) {
            HmacMd5Context ctx;
            hmac_md5_load_key(ctx, key.data(), key.size());
            hmac_md5_compute(ctx, data.data(), data.size(), out);
            got = tohex(out, 16);
            hmac_md5_compute(ctx, data.data(), data.size(), out);  // context is reusable
            EXPECT_EQ(got, tohex(out, 16));
        } else if (std::strcmp(c.hash, "sha1") == 0) {
            hmac_sha1_oneshot(key.data(), key.size(), data.data(), data.size(), out);
            got = tohex(out, 20);
        } else {
            hmac_sha256_oneshot(key.data(), key.size(), data.data(), data.size(), out);
            got = tohex(out, 32);
        }
        EXPECT_EQ(c.want, got);
    }
}

TEST(MacAlg, DescriptorConstantsAndLists)
{
    struct Row {
        const MacAlg* mac;
        const char* name;
        const char* display;
        size_t mac_length, key_length;
    } rows[] = {
        {&mac_hmac_sha1, "hmac-sha1", "HMAC-SHA1", 20, 20},
        {&mac_hmac_sha1_96, "hmac-sha1-96", "HMAC-SHA1-96", 12, 20},
        {&mac_hmac_sha1_buggy, "hmac-sha1", "bug-compatible HMAC-SHA1", 20, 20},
        {&mac_hmac_sha1_96_buggy, "hmac-sha1-96", "bug-compatible HMAC-SHA1-96", 12, 20},
        {&mac_hmac_md5, "hmac-md5", "HMAC-MD5", 16, 16},
        {&mac_hmac_sha2_256, "hmac-sha2-256", "HMAC-SHA-256", 32, 32},
        {&mac_hmac_sha2_512, "hmac-sha2-512", "HMAC-SHA-512", 64, 64},
        {&mac_hmac_sha2_256_etm, "hmac-sha2-256-etm@openssh.com", "HMAC-SHA-256 (encrypt-then-MAC)", 32, 32},
        {&mac_hmac_sha2_512_etm, "hmac-sha2-512-etm@openssh.com", "HMAC-SHA-512 (encrypt-then-MAC)", 64, 64},
        {&mac_hmac_sha1_etm, "hmac-sha1-etm@openssh.com", "HMAC-SHA1 (encrypt-then-MAC)", 20, 20},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(r.name, r.mac->name);
        EXPECT_STREQ(r.display, r.mac->display_name);
        EXPECT_EQ(r.mac_length, r.mac->mac_length);
        EXPECT_EQ(r.key_length, r.mac->key_length);
        EXPECT_EQ(std::strstr(r.name, "-etm@") != nullptr, r.mac->etm) << r.name;
    }
    // A server's "hmac-sha1" matched against the bug-compatible list picks
    // the bug-compatible descriptor, whose display name the log shows.
    EXPECT_EQ(&mac_hmac_sha1_buggy, mac_find(buggy_mac_list, "hmac-sha1"));
    EXPECT_EQ(&mac_hmac_sha1_96_buggy, mac_find(buggy_mac_list, "hmac-sha1-96"));
    EXPECT_EQ(&mac_hmac_sha1, mac_find(mac_list, "hmac-sha1"));
    EXPECT_EQ(&mac_hmac_md5, mac_find(mac_list, "hmac-md5"));
    EXPECT_EQ(&mac_hmac_sha2_256, mac_find(mac_list, "hmac-sha2-256"));
    EXPECT_EQ(nullptr, mac_find(mac_list, "hmac-sha1-9"));
    EXPECT_EQ(nullptr, mac_find(mac_list, nullptr));
}

TEST(MacAlg, GenerateAndVerifyCoverSequenceNumberAndPacket)
{
    std::vector<uint8_t> key(64);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(0x40 + i);
    std::vector<uint8_t> packet = bytes_of("\x00\x00\x00\x0c\x0a\x05hello world");
    const uint32_t seq = 0x01020304;
    const MacAlg* all[] = {&mac_hmac_sha1, &mac_hmac_sha1_96,  &mac_hmac_sha1_buggy, &mac_hmac_sha1_96_buggy,
                           &mac_hmac_md5,  &mac_hmac_sha2_256, &mac_hmac_sha2_512,   &mac_hmac_sha1_etm};
    for (const MacAlg* m : all) {
        SCOPED_TRACE(m->display_name);
        auto ctx = m->new_context();
        ASSERT_EQ(nullptr, m->set_key(ctx.get(), key.data(), m->key_length));

        // Expected: the full HMAC of seq||packet, keyed with the bytes the
        // descriptor uses (16 for the bug-compatible ones), cut to mac_length.
        size_t used = (m == &mac_hmac_sha1_buggy || m == &mac_hmac_sha1_96_buggy) ? 16 : m->key_length;
        std::vector<uint8_t> msg = seq_and(seq, packet);
        uint8_t full[64];
        if (m == &mac_hmac_sha2_512) {
            HmacSha512Context h;
            h.load_key(key.data(), used);
            h.compute(nullptr, 0, msg.data(), msg.size(), full);
        } else if (m == &mac_hmac_md5) {
            HmacMd5Context h;
            hmac_md5_load_key(h, key.data(), used);
            hmac_md5_compute(h, msg.data(), msg.size(), full);
        } else if (m == &mac_hmac_sha2_256) {
            hmac_sha256_oneshot(key.data(), used, msg.data(), msg.size(), full);
        } else {
            hmac_sha1_oneshot(key.data(), used, msg.data(), msg.size(), full);
        }

        std::vector<uint8_t> buf = packet;
        buf.resize(packet.size() + m->mac_length + 4, 0xEE);  // sentinel after the MAC
        m->generate(ctx.get(), buf.data(), packet.size(), seq);
        EXPECT_EQ(tohex(full, m->mac_length), tohex(buf.data() + packet.size(), m->mac_length));
        for (size_t i = packet.size() + m->mac_length; i < buf.size(); ++i)
            EXPECT_EQ(0xEE, buf[i]) << "generate wrote past mac_length";

        EXPECT_EQ(1, m->verify(ctx.get(), buf.data(), packet.size(), seq));
        EXPECT_EQ(0, m->verify(ctx.get(), buf.data(), packet.size(), seq + 1));
        buf[3] ^= 1;
        EXPECT_EQ(0, m->verify(ctx.get(), buf.data(), packet.size(), seq));
        buf[3] ^= 1;
        buf[packet.size() + m->mac_length - 1] ^= 0x80;
        EXPECT_EQ(0, m->verify(ctx.get(), buf.data(), packet.size(), seq));
        m->release_context(std::move(ctx));
    }
}

TEST(MacAlg, BugCompatibleUsesOnlyTheFirstSixteenKeyBytes)
{
    std::vector<uint8_t> k20(20), k16(20, 0);
    for (int i = 0; i < 20; ++i)
        k20[i] = uint8_t(i * 7 + 1);
    std::copy(k20.begin(), k20.begin() + 16, k16.begin());
    std::vector<uint8_t> p1 = bytes_of("some packet bytes"), p2 = p1;
    p1.resize(p1.size() + 20);
    p2.resize(p2.size() + 20);
    size_t n = p1.size() - 20;

    auto buggy = mac_hmac_sha1_buggy.new_context();
    mac_hmac_sha1_buggy.set_key(buggy.get(), k20.data(), 20);
    mac_hmac_sha1_buggy.generate(buggy.get(), p1.data(), n, 7);
    uint8_t want[20];
    std::vector<uint8_t> msg = seq_and(7, std::vector<uint8_t>(p1.begin(), p1.begin() + n));
    hmac_sha1_oneshot(k20.data(), 16, msg.data(), msg.size(), want);
    EXPECT_EQ(tohex(want, 20), tohex(p1.data() + n, 20));

    // The standard descriptor given the same 20 bytes differs.
    auto good = mac_hmac_sha1.new_context();
    mac_hmac_sha1.set_key(good.get(), k20.data(), 20);
    mac_hmac_sha1.generate(good.get(), p2.data(), n, 7);
    EXPECT_NE(tohex(p1), tohex(p2));

    // The 96-bit variant verifies on its 12 bytes and ignores the rest.
    auto short_mac = mac_hmac_sha1_96.new_context();
    mac_hmac_sha1_96.set_key(short_mac.get(), k20.data(), 20);
    mac_hmac_sha1_96.generate(short_mac.get(), p2.data(), n, 7);
    p2[n + 12] ^= 0xFF;
    EXPECT_EQ(1, mac_hmac_sha1_96.verify(short_mac.get(), p2.data(), n, 7));
}

TEST(MacAlg, WrongKeyLengthIsRejectedAndUnkeyedContextVerifiesNothing)
{
    uint8_t key[32] = {1};
    uint8_t buf[64] = {};
    for (const MacAlg* m : {&mac_hmac_sha1, &mac_hmac_md5, &mac_hmac_sha1_buggy, &mac_hmac_sha2_256}) {
        auto ctx = m->new_context();
        EXPECT_NE(nullptr, m->set_key(ctx.get(), key, m->key_length - 1));
        EXPECT_NE(nullptr, m->set_key(ctx.get(), key, m->key_length + 1));
        EXPECT_EQ(0, m->verify(ctx.get(), buf, 8, 0));
        // Even a MAC generated by the unkeyed context itself is refused.
        m->generate(ctx.get(), buf, 8, 0);
        EXPECT_EQ(0, m->verify(ctx.get(), buf, 8, 0));
    }
}
