// The SSH-1 packet layer: what the writer encodes the reader takes back
// under each cipher, one byte at a time as well as whole; damage shows as
// a CRC error, a hostile length is refused before anything is sized, and
// the attack pattern in the ciphertext is caught before decryption. Under
// compression one stream runs across the packets, and a packet that
// would inflate past the length limit is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crypto/random.h"
#include "ssh/ssh.h"
#include "tests/crypto/crc_attack_pattern.h"

namespace {

// Two ends of one connection under the same key. Each end has its own cipher context because the
// chaining state moves on separately when writing and reading. Writer and reader hold plain
// pointers to the contexts and the detector, so the Pair must stay in place while they are used.
struct Pair {
    std::unique_ptr<Ssh1CipherContext> out_ctx, in_ctx;
    Ssh1PacketWriter writer;
    Ssh1PacketReader reader;
    AttackDetector detector;

    explicit Pair(const Ssh1CipherAlg* alg)
    {
        // Set before the early return, so the detector is attached in clear too; a null alg leaves
        // only the cipher members at their defaults.
        reader.detector = &detector;
        if (!alg)
            return;
        uint8_t key[SSH1_SESSION_KEY_LENGTH];
        for (size_t i = 0; i < sizeof key; ++i)
            key[i] = uint8_t(7 * i + 1);
        out_ctx = alg->new_context();
        in_ctx = alg->new_context();
        alg->set_session_key(out_ctx.get(), key, sizeof key);
        alg->set_session_key(in_ctx.get(), key, sizeof key);
        writer.cipher = alg;
        writer.cipher_ctx = out_ctx.get();
        reader.cipher = alg;
        reader.cipher_ctx = in_ctx.get();
    }

    // Returns a copy of the wire bytes, since the packet is freed on return. They start at an
    // offset in the packet's buffer, not always at its beginning. Each call moves the cipher and
    // any compressor on, so the results must be read in the order they were encoded.
    std::string encode(int type, const std::string& payload)
    {
        SshPacketPtr pkt = ssh1_new_packet(type);
        pkt->put_data(payload.data(), payload.size());
        auto [at, n] = writer.encode(*pkt);
        return std::string(reinterpret_cast<const char*>(pkt->data.data() + at), n);
    }
};

// Feeds the wire bytes in pieces of step; the packets read, or the error.
std::vector<SshPacketPtr> read_all(Ssh1PacketReader& r, const std::string& wire, size_t step, const char** error)
{
    std::vector<SshPacketPtr> out;
    *error = nullptr;
    size_t pos = 0;
    while (pos < wire.size() && !*error) {
        // The last piece may be shorter: 10 bytes in steps of 4 go as 4, 4 and 2.
        size_t n = std::min(step, wire.size() - pos);
        size_t used = 0;
        // One feed may take less than it is offered, as when a packet ends inside the piece, so
        // the rest is offered again. This ends only if feed takes at least one byte or sets the
        // error. Packets read before an error are still returned.
        while (used < n && !*error) {
            SshPacketPtr pkt;
            used += r.feed(reinterpret_cast<const uint8_t*>(wire.data()) + pos + used, n - used, &pkt, error);
            if (pkt)
                out.push_back(std::move(pkt));
        }
        pos += n;
    }
    return out;
}

// TearDown runs even when a failed ASSERT leaves the test early, so the pool is closed before the
// next test opens it.
class Ssh1Packets : public ::testing::Test {
protected:
    void SetUp() override { random_pool_open(); }
    void TearDown() override { random_pool_close(); }
};

TEST_F(Ssh1Packets, RoundTripUnderEveryCipher)
{
    const Ssh1CipherAlg* ciphers[] = {nullptr, &ssh1_triple_des, &ssh1_blowfish, &ssh1_des};
    for (const Ssh1CipherAlg* alg : ciphers) {
        // Single bytes make the reader keep a partial packet between calls; 4096 is more than the
        // 156 bytes of all nine packets, so one piece holds them all.
        for (size_t step : {size_t(1), size_t(4096)}) {
            SCOPED_TRACE(std::string(alg ? alg->display_name : "none") + " step " + std::to_string(step));
            Pair p(alg);
            std::string wire;
            // Every padding length from 8 down to 1, and an empty payload.
            std::vector<std::string> payloads;
            // Sizes 0 to 8 give length fields of 5 to 13 and so paddings of 3, 2, 1, 8, 7, 6, 5, 4
            // and 3.
            for (size_t n = 0; n < 9; ++n)
                payloads.push_back(std::string(n, char('a' + n)));
            for (const std::string& s : payloads) {
                std::string enc = p.encode(SSH1_CMSG_STDIN_DATA, s);
                // The length field counts the type byte, the payload and the four CRC bytes, but
                // neither itself nor the padding. A payload of 3 has length 8, gets a full 8 bytes
                // of padding and takes 20 bytes on the wire.
                size_t length = s.size() + 5;
                EXPECT_EQ(enc.size(), 4 + length + 8 - length % 8);
                wire += enc;
            }
            const char* error;
            auto packets = read_all(p.reader, wire, step, &error);
            ASSERT_EQ(error, nullptr) << error;
            ASSERT_EQ(packets.size(), payloads.size());
            for (size_t i = 0; i < payloads.size(); ++i) {
                EXPECT_EQ(packets[i]->type, SSH1_CMSG_STDIN_DATA);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[i]->body_ptr()), packets[i]->body_length()),
                          payloads[i]);
            }
        }
    }
}

TEST_F(Ssh1Packets, DamageLengthAndAttackEndTheStream)
{
    struct Case {
        const char* what;
        const Ssh1CipherAlg* alg;
        std::function<void(std::string&)> damage;
        const char* error;
    } cases[] = {
        {"a flipped payload bit in clear", nullptr, [](std::string& w) { w[14] ^= 1; },
         "Incorrect CRC received on packet"},
        {"a flipped bit under triple DES", &ssh1_triple_des, [](std::string& w) { w[w.size() - 1] ^= 0x80; },
         "Incorrect CRC received on packet"},
        {"a length of 2 GB", nullptr, [](std::string& w) { w.replace(0, 4, "\x7f\xff\xff\xf0", 4); },
         "Extremely large packet length from server suggests data stream corruption"},
        {"a length one past the limit", nullptr,
         [](std::string& w) {
             // One past the limit pins the comparison exactly. The bytes go big-endian, as the
             // length field is read.
             uint32_t n = SSH1_MAX_PACKET_LENGTH + 1;
             const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
             w.replace(0, 4, b, 4);
         },
         "Extremely large packet length from server suggests data stream corruption"},
        {"a length too short for type and CRC", nullptr, [](std::string& w) { w.replace(0, 4, "\0\0\0\4", 4); },
         "Packet length from server is too short to be an SSH-1 packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p(c.alg);
        // Length 25 takes 7 bytes of padding, 36 bytes in all: the type is at offset 11, the
        // payload at 12 to 31 and the CRC at 32 to 35. So w[14] is the third x, and the last byte
        // lies in the final cipher block, with four payload bytes and the CRC. For the oversized
        // lengths, a reader that waited for the claimed bytes would report no error here.
        std::string wire = p.encode(SSH1_SMSG_STDOUT_DATA, std::string(20, 'x'));
        c.damage(wire);
        const char* error;
        auto packets = read_all(p.reader, wire, 4096, &error);
        EXPECT_TRUE(packets.empty());
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.error);
    }
}

TEST_F(Ssh1Packets, CompressedStreamAcrossPacketsAndItsLimit)
{
    Pair p(&ssh1_triple_des);
    // One compressor and one decoder serve all three packets, so each must see them in the same
    // order.
    ZlibCompressor compressor;
    ZlibDecoder decoder;
    p.writer.compressor = &compressor;
    p.reader.decoder = &decoder;
    const std::string text = "the quick brown fox jumps over the lazy dog, " + std::string(300, 'z');
    std::string first = p.encode(SSH1_CMSG_STDIN_DATA, text);
    // The second copy refers back into the first packet's data.
    std::string second = p.encode(SSH1_CMSG_STDIN_DATA, text);
    std::string empty = p.encode(SSH1_CMSG_EOF, "");
    EXPECT_LT(first.size(), text.size() / 2);
    EXPECT_LT(second.size(), first.size());
    const char* error;
    // Steps of 7 line up with neither the 8-byte cipher blocks nor the packets, so pieces straddle
    // both.
    auto packets = read_all(p.reader, first + second + empty, 7, &error);
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(packets.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(packets[i]->type, SSH1_CMSG_STDIN_DATA);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[i]->body_ptr()), packets[i]->body_length()), text);
    }
    EXPECT_EQ(packets[2]->type, SSH1_CMSG_EOF);
    EXPECT_EQ(packets[2]->body_length(), 0u);

    // A few kilobytes that stand for more than the largest packet.
    Pair bomb(&ssh1_triple_des);
    // A fresh pair of streams, since this connection shares no history with the one above.
    ZlibCompressor c2;
    ZlibDecoder d2;
    bomb.writer.compressor = &c2;
    bomb.reader.decoder = &d2;
    // The payload alone fills the limit, so with its type byte the inflated data goes past it,
    // while the length field on the wire stays small. The refusal must therefore come from
    // inflating, which the text checked below tells apart from the length error.
    std::string wire = bomb.encode(SSH1_SMSG_STDOUT_DATA, std::string(SSH1_MAX_PACKET_LENGTH, '\0'));
    EXPECT_LT(wire.size(), 40000u);
    auto none = read_all(bomb.reader, wire, 4096, &error);
    EXPECT_TRUE(none.empty());
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::strstr(error, "went past the largest packet allowed"), nullptr) << error;
}

TEST_F(Ssh1Packets, AttackPatternCaughtBeforeDecryption)
{
    // A ciphertext of 40 blocks in which one block recurs at positions
    // whose CRC contributions cancel.
    const size_t blocks = 40;
    std::set<size_t> subset = crc_cancelling_positions(blocks);
    // With no positions to repeat, the wire would hold no pattern and the test would prove
    // nothing.
    ASSERT_FALSE(subset.empty());
    std::string wire;
    // For 40 blocks this is 316, which takes 4 bytes of padding and so fills exactly 320 bytes, or
    // 40 blocks of 8.
    const uint32_t length = uint32_t(8 * blocks - 4);
    wire += std::string{char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    // Both forms are 8 bytes long. Counting from 10000 keeps five digits, so the fillers
    // "blk10000" to "blk10039" all differ and only the chosen block recurs.
    for (size_t j = 0; j < blocks; ++j)
        wire += subset.count(j) ? std::string("SAMEBLK!") : "blk" + std::to_string(10000 + j);
    // These blocks were never encrypted under this key, so decrypting them would give noise and a
    // CRC error. Getting the detector's message instead shows that it ran first.
    Pair p(&ssh1_blowfish);
    const char* error;
    auto packets = read_all(p.reader, wire, 4096, &error);
    EXPECT_TRUE(packets.empty());
    EXPECT_STREQ(error, "Network attack (CRC compensation) detected!");
}

}  // namespace
