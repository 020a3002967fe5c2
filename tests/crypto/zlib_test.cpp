// The zlib streams: our deflate read back by Python's zlib packet by
// packet, Python's deflate (a fixture it made) read by our inflate, the
// compressor's output form, and the streams the decoder must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/compressor.h"
#include "crypto/zlib.h"
#include "tests/crypto/run_command.h"
#include "tests/crypto/zlib_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(size_t n, unsigned seed)
{
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "session", "packet", "window", "\n", "  "};
    Bytes out;
    while (out.size() < n) {
        seed = seed * 1103515245 + 12345;
        const char* w = words[(seed >> 16) % 9];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(' ');
    }
    out.resize(n);
    return out;
}

Bytes random_bytes(size_t n, unsigned seed)
{
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    return out;
}

Bytes deflate_packet(ZlibCompressor& z, const Bytes& in)
{
    SecretBytes out;
    z.compress(in.data(), in.size(), &out);
    return Bytes(out.begin(), out.end());
}

// Packets that exercise the window across packets, the bytes held back
// at a packet's end, long runs, stored packets and incompressible data.
struct Packet {
    Bytes data;
    bool stored;
};
std::vector<Packet> sample_packets()
{
    Bytes t = text_bytes(5000, 1);
    return {
        {t, false},
        {t, false},
        {{'a'}, false},
        {{'a', 'b'}, false},
        {text_bytes(3, 9), false},
        {Bytes(1000, 'z'), false},
        {random_bytes(5000, 2), false},
        {text_bytes(70000, 3), true},
        {t, false},
        {text_bytes(32768, 4), false},
        {{'p', 'w'}, true},
        {Bytes(), false},
    };
}

void put_be32(std::string& s, size_t v)
{
    for (int i = 3; i >= 0; --i)
        s.push_back(char(v >> (8 * i)));
}

}  // namespace

// Every packet of our stream decodes at once, in our inflate and in
// Python's (a decompressobj fed the stream so far, as a peer's is).
TEST(Zlib, OwnStreamInflatesPacketByPacket)
{
    ZlibCompressor z;
    ZlibDecoder d;
    std::string frames;  // per packet: plain length, plain, deflated length, deflated
    bool first = true;
    for (const Packet& p : sample_packets()) {
        size_t overhead = 0;
        if (p.stored) {
            overhead = z.stop_compressing();
            EXPECT_TRUE(first ? overhead == 7 : overhead == 5 || overhead == 6) << overhead;
        }
        Bytes c = deflate_packet(z, p.data);
        if (first) {
            ASSERT_GE(c.size(), 3u);
            EXPECT_EQ(0x78, c[0]);
            EXPECT_EQ(0x9C, c[1]);
            EXPECT_EQ(2, c[2] & 7) << "a fixed block follows the header";
        }
        if (p.stored) {
            // One stored block per 65535 bytes, each with its 4 length bytes.
            size_t blocks = p.data.size() / 65535 + 1;
            EXPECT_GE(c.size(), p.data.size() + 4 * blocks) << p.data.size();
            EXPECT_LE(c.size(), p.data.size() + overhead + 5 * (blocks - 1) + 1) << p.data.size();
        }
        first = false;
        SecretBytes out;
        ASSERT_EQ(InflateResult::ok, d.decompress(c.data(), c.size(), 1 << 20, &out)) << p.data.size();
        EXPECT_EQ(p.data, Bytes(out.begin(), out.end())) << p.data.size();
        put_be32(frames, p.data.size());
        frames.append(p.data.begin(), p.data.end());
        put_be32(frames, c.size());
        frames.append(c.begin(), c.end());
    }
#ifndef _WIN32
    char path[] = "/tmp/vireo_zlib_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(frames.data(), 1, frames.size(), f);
    fclose(f);
    const char script[] =
        "import sys, zlib\n"
        "b = open(sys.argv[1], 'rb').read(); d = zlib.decompressobj(); i = n = 0\n"
        "def take():\n"
        "    global i\n"
        "    k = int.from_bytes(b[i:i + 4], 'big'); i += 4 + k; return b[i - k:i]\n"
        "while i < len(b):\n"
        "    plain = take(); got = d.decompress(take())\n"
        "    if got != plain: print('packet', n, 'differs'); sys.exit(1)\n"
        "    n += 1\n"
        "print('ok', n)\n";
    std::string out = run_command("python3 -c \"" + std::string(script) + "\" " + path + " 2>&1");
    std::remove(path);
    EXPECT_EQ("ok " + std::to_string(sample_packets().size()) + "\n", out);
#endif
}

// The compressor's choices, as seen in its output size: a run is one
// literal and distance-1 matches; a repeated packet is matches into the
// last one; bytes held back at a packet's end still start matches.
TEST(Zlib, MatchesReachAcrossPackets)
{
    {
        ZlibCompressor z;
        Bytes c = deflate_packet(z, Bytes(1000, 'q'));
        // Header, literal, four 258-pieces' worth of matches (7+5 bits
        // each, extra bits none), end codes: well under 20 bytes.
        EXPECT_LE(c.size(), 14u);
    }
    ZlibCompressor z;
    Bytes t = random_bytes(4000, 7);  // incompressible on its own
    EXPECT_GT(deflate_packet(z, t).size(), 4000u);
    EXPECT_LT(deflate_packet(z, t).size(), 60u) << "a copy of the last packet is sixteen matches";

    // Two bytes held back at the end of a packet enter the window with the
    // next one, so its first byte can match them: two literals fewer than
    // after two other bytes.
    Bytes pair = {7, 200}, other = {1, 2}, run;
    for (int i = 0; i < 300; ++i)
        run.insert(run.end(), pair.begin(), pair.end());
    ZlibCompressor a, b;
    deflate_packet(a, pair);
    deflate_packet(b, other);
    EXPECT_GE(deflate_packet(b, run).size(), deflate_packet(a, run).size() + 2);
}

// Python's own stream (the fixture), whole packets and then a byte at a
// time: a symbol split across calls resumes where it stopped.
TEST(Zlib, InflatesPythonStreams)
{
    Bytes all_plain, all_deflated;
    {
        ZlibDecoder d;
        for (const PyZlibPacket& p : kPyZlibPackets) {
            SecretBytes out;
            ASSERT_EQ(InflateResult::ok, d.decompress(p.deflated, p.deflated_len, 1 << 20, &out));
            EXPECT_EQ(Bytes(p.plain, p.plain + p.plain_len), Bytes(out.begin(), out.end()));
            all_plain.insert(all_plain.end(), p.plain, p.plain + p.plain_len);
            all_deflated.insert(all_deflated.end(), p.deflated, p.deflated + p.deflated_len);
        }
    }
    ZlibDecoder d;
    Bytes got;
    for (uint8_t b : all_deflated) {
        SecretBytes out;
        ASSERT_EQ(InflateResult::ok, d.decompress(&b, 1, 1 << 20, &out));
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(all_plain, got);
}

namespace {
// Deflate bits by hand for streams no encoder writes.
struct BitWriter {
    BitWriter()
    {
        out.push_back(0x78);
        out.push_back(0x9C);
    }
    Bytes out;
    uint32_t bits = 0;
    int n = 0;
    void put(uint32_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            push((v >> i) & 1);
    }
    // A Huffman code, most significant bit first.
    void code(uint32_t v, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            push((v >> i) & 1);
    }
    void push(uint32_t bit)
    {
        bits |= bit << n;
        if (++n == 8) {
            out.push_back(uint8_t(bits));
            bits = 0;
            n = 0;
        }
    }
    Bytes done()
    {
        if (n)
            out.push_back(uint8_t(bits));
        return out;
    }
};

InflateResult inflate_all(const Bytes& in, size_t limit = 1 << 20, Bytes* plain = nullptr)
{
    ZlibDecoder d;
    SecretBytes out("stale", 5);
    InflateResult r = d.decompress(in.data(), in.size(), limit, &out);
    if (r != InflateResult::ok) {
        EXPECT_TRUE(out.empty()) << "no partial output on failure";
    }
    if (plain)
        plain->assign(out.begin(), out.end());
    // Once refused, the stream stays refused.
    SecretBytes again;
    const uint8_t more[] = {0x03, 0x00};
    if (r != InflateResult::ok) {
        EXPECT_EQ(InflateResult::invalid, d.decompress(more, 2, limit, &again));
    }
    return r;
}
}  // namespace

TEST(Zlib, RefusesBadStreams)
{
    struct Case {
        const char* what;
        Bytes stream;
    };
    std::vector<Case> cases;
    cases.push_back({"header not a multiple of 31", {0x78, 0x9D, 0x03, 0x00}});
    cases.push_back({"method not deflate", {0x79, 0x18, 0x03, 0x00}});
    cases.push_back({"window above 32 KiB", {0x88, 0x1C, 0x03, 0x00}});
    cases.push_back({"preset dictionary", {0x78, 0xBB, 0x03, 0x00}});
    {
        BitWriter w;
        w.put(1, 1), w.put(3, 2);  // block type 3
        cases.push_back({"block type 3", w.done()});
    }
    {
        BitWriter w;
        w.put(0, 1), w.put(1, 2);  // fixed block
        w.code(0x30 + 'a', 8);     // one literal
        w.code(1, 7);              // length 3
        w.code(1, 5);              // distance 2: one byte too far back
        cases.push_back({"distance before the stream", w.done()});
    }
    {
        BitWriter w;
        w.put(0, 1), w.put(1, 2);
        w.code(0x30 + 'a', 8);
        w.code(1, 7);
        w.code(30, 5);  // no such distance
        cases.push_back({"distance symbol 30", w.done()});
    }
    {
        BitWriter w;
        w.put(0, 1), w.put(2, 2);            // dynamic block
        w.put(0, 5), w.put(0, 5), w.put(15, 4);  // 257, 1, all 19 code-length lengths
        for (int i = 0; i < 19; ++i)
            w.put(1, 3);  // nineteen codes of one bit: over-subscribed
        cases.push_back({"over-subscribed code lengths", w.done()});
    }
    {
        BitWriter w;
        w.put(0, 1), w.put(2, 2);
        w.put(0, 5), w.put(0, 5), w.put(0, 4);  // 4 code-length lengths: 16, 17, 18, 0
        w.put(0, 3), w.put(1, 3), w.put(0, 3), w.put(0, 3);  // only symbol 17, incomplete
        w.code(0, 1), w.put(7, 3);             // 10 zeros
        w.code(1, 1);                          // a code that does not exist
        w.put(0, 16);
        cases.push_back({"code outside an incomplete code", w.done()});
    }
    for (const Case& c : cases)
        EXPECT_EQ(InflateResult::invalid, inflate_all(c.stream)) << c.what;

    // A stored block's length complement is not checked.
    Bytes stored = {0x78, 0x9C, 0x00, 0x03, 0x00, 0x12, 0x34, 'a', 'b', 'c'};
    Bytes plain;
    EXPECT_EQ(InflateResult::ok, inflate_all(stored, 100, &plain));
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), plain);
}

// A packet inflating past the limit is refused as soon as it gets there,
// whichever kind of block carries it; up to the limit is fine.
TEST(Zlib, OutputLimitPerCall)
{
    const size_t limit = 35000;
    ZlibCompressor z;
    Bytes bomb = deflate_packet(z, Bytes(4 << 20, 0));
    EXPECT_LT(bomb.size(), 40000u);
    EXPECT_EQ(InflateResult::too_large, inflate_all(bomb, limit));

    ZlibCompressor z2;
    z2.stop_compressing();
    Bytes stored = deflate_packet(z2, Bytes(limit + 1, 'x'));
    EXPECT_EQ(InflateResult::too_large, inflate_all(stored, limit));

    ZlibCompressor z3;
    ZlibDecoder d;
    for (int i = 0; i < 3; ++i) {
        Bytes c = deflate_packet(z3, Bytes(limit, 'y'));
        SecretBytes out;
        ASSERT_EQ(InflateResult::ok, d.decompress(c.data(), c.size(), limit, &out)) << i;
        EXPECT_EQ(limit, out.size());
    }
}

// The descriptors hand back the same streams, and the delayed form is
// the same method marked to wait for authentication.
TEST(Zlib, Descriptors)
{
    for (const CompressorAlg* alg : {&compression_zlib, &compression_zlib_delayed}) {
        auto c = alg->compressor_create();
        auto d = alg->decompress_init();
        Bytes t = text_bytes(2000, 5);
        SecretBytes packed, plain;
        ASSERT_EQ(1, alg->compress(c.get(), t.data(), t.size(), &packed));
        ASSERT_EQ(1, alg->decompress(d.get(), packed.data(), packed.size(), 1 << 20, &plain));
        EXPECT_EQ(t, Bytes(plain.begin(), plain.end()));
        ASSERT_EQ(1, alg->compress(c.get(), t.data(), t.size(), &packed));
        EXPECT_EQ(COMPRESS_TOO_LARGE, alg->decompress(d.get(), packed.data(), packed.size(), 100, &plain));
        alg->compress_cleanup(std::move(c));
        alg->decompress_cleanup(std::move(d));
    }
    EXPECT_STREQ("zlib (RFC1950)", compression_zlib.display_name);
    EXPECT_FALSE(compression_zlib.delayed);
    EXPECT_TRUE(compression_zlib_delayed.delayed);
    EXPECT_EQ(&compression_zlib, compressor_find("zlib"));
    EXPECT_EQ(&compression_zlib_delayed, compressor_find("zlib@openssh.com"));
    auto c = compression_zlib.decompress_init();
    SecretBytes out;
    const uint8_t junk[] = {0x78, 0x9D};
    EXPECT_EQ(0, compression_zlib.decompress(c.get(), junk, 2, 100, &out));
}
