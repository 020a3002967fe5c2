// The packet layer with authenticated ciphers and encrypt-then-MAC, and
// strict key exchange, against the scripted server.
#include <gtest/gtest.h>

#include "tests/ssh/ssh_fixture.h"

namespace {

// A cipher that changes nothing and counts its decryptions: shows whether
// the reader decrypted anything before it checked the MAC.
int identity_decryptions = 0;
class IdentityContext final : public CipherContext {};
const CipherAlg identity_cipher = {[] { return std::unique_ptr<CipherContext>(std::make_unique<IdentityContext>()); },
                                   [](std::unique_ptr<CipherContext> c) { c.reset(); },
                                   [](CipherContext*, const uint8_t*, size_t) -> const char* { return nullptr; },
                                   [](CipherContext*, const uint8_t*, size_t) -> const char* { return nullptr; },
                                   [](CipherContext*, uint8_t*, size_t) -> const char* { return nullptr; },
                                   [](CipherContext*, uint8_t*, size_t) -> const char* {
                                       ++identity_decryptions;
                                       return nullptr;
                                   },
                                   "identity",
                                   16,
                                   128,
                                   0,
                                   "identity",
                                   16};

struct CoderPair {
    Ssh2PacketWriter writer;
    Ssh2PacketReader reader;
    std::unique_ptr<CipherContext> wc, rc;
    std::unique_ptr<MacContext> wm, rm;
};

// Both ends keyed alike from fixed key material.
bool key_pair(CoderPair& p, const CipherAlg* cipher, const MacAlg* mac)
{
    SecretBytes iv(64), key(64), mac_key(64);
    for (size_t i = 0; i < 64; ++i) {
        iv.data()[i] = uint8_t(i);
        key.data()[i] = uint8_t(0x80 + i);
        mac_key.data()[i] = uint8_t(0x40 ^ i);
    }
    return ssh2_key_coder(p.writer, p.wc, p.wm, cipher, mac, iv, key, mac_key) &&
           ssh2_key_coder(p.reader, p.rc, p.rm, cipher, mac, iv, key, mac_key);
}

struct Coding {
    const CipherAlg* cipher;
    const MacAlg* mac;
};
const Coding kCodings[] = {
    {&cipher_chacha20_poly1305, nullptr},         {&cipher_aes128_gcm, nullptr},
    {&cipher_aes256_gcm, &mac_hmac_sha1},  // the MAC is ignored
    {&cipher_aes128_ctr, &mac_hmac_sha2_256_etm}, {&cipher_aes256_cbc, &mac_hmac_sha2_512_etm},
    {&cipher_3des_cbc, &mac_hmac_sha1_etm},       {&cipher_aes128_ctr, &mac_hmac_sha2_512},
};

std::string name_of(const Coding& c) { return std::string(c.cipher->name) + " / " + (c.mac ? c.mac->name : "-"); }

SshPacketPtr data_packet(size_t n)
{
    SshPacketPtr p = ssh2_new_packet(SSH2_MSG_IGNORE);
    std::string s(n, 'x');
    for (size_t i = 0; i < n; ++i)
        s[i] = char('a' + i % 26);
    p->put_string(s);
    return p;
}

}  // namespace

// Packets of many sizes go through each coding and come out whole, fed a
// byte at a time or all at once, with the nonce or IV moving on per packet.
TEST(SshPacketCoding, RoundTripsEverySizeInPiecesOrWhole)
{
    random_pool_open();
    for (const Coding& c : kCodings) {
        SCOPED_TRACE(name_of(c));
        CoderPair p;
        ASSERT_TRUE(key_pair(p, c.cipher, c.mac));
        EXPECT_EQ(p.writer.mac, c.cipher->aead ? nullptr : c.mac);
        for (size_t n = 0; n < 70; ++n) {
            SshPacketPtr out = data_packet(n);
            size_t len = p.writer.encode(*out);
            // The length field of an own-length coding is outside the blocks.
            size_t framed = out->encrypted_length - ((c.cipher->aead || c.mac->etm) ? 4 : 0);
            EXPECT_EQ(framed % c.cipher->block_size, 0u) << n;
            SshPacketPtr in;
            const char* err = nullptr;
            size_t used = 0;
            if (n % 2) {
                while (!in && !err && used < len)
                    used += p.reader.feed(out->data.data() + used, 1, &in, &err);
            } else {
                used = p.reader.feed(out->data.data(), len, &in, &err);
            }
            ASSERT_EQ(err, nullptr) << n;
            ASSERT_TRUE(in) << n;
            EXPECT_EQ(used, len);
            WireReader r = in->reader();
            EXPECT_EQ(r.get_string().size(), n);
            EXPECT_TRUE(r.finished());
        }
    }
    random_pool_close();
}

// Own-length codings check the tag or MAC before they look at anything
// inside the packet (the older order reads the decrypted padding length
// first).
TEST(SshPacketCoding, AnyChangedByteIsAnIncorrectMac)
{
    random_pool_open();
    for (const Coding& c : kCodings) {
        if (!c.cipher->aead && !c.mac->etm)
            continue;
        SCOPED_TRACE(name_of(c));
        CoderPair p;
        ASSERT_TRUE(key_pair(p, c.cipher, c.mac));
        SshPacketPtr out = data_packet(20);
        size_t len = p.writer.encode(*out);
        // Past the length field, so the packet keeps its size.
        for (size_t at : {size_t(4), size_t(9), len - 1}) {
            CoderPair q;
            ASSERT_TRUE(key_pair(q, c.cipher, c.mac));
            std::vector<uint8_t> bytes(out->data.begin(), out->data.begin() + long(len));
            bytes[at] ^= 0x20;
            SshPacketPtr in;
            const char* err = nullptr;
            q.reader.feed(bytes.data(), bytes.size(), &in, &err);
            EXPECT_FALSE(in);
            ASSERT_NE(err, nullptr) << at;
            EXPECT_STREQ(err, "Incorrect MAC received on packet") << at;
        }
    }
    random_pool_close();
}

// Random bytes never make a packet and never read out of bounds (the host
// build runs under AddressSanitizer): a length the peer sends is checked
// before it sizes anything, and the tag or MAC refuses the rest.
TEST(SshPacketCoding, RandomBytesAreRefused)
{
    random_pool_open();
    uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return uint8_t(state >> 16);
    };
    for (const Coding& c : kCodings) {
        if (!c.cipher->aead && !c.mac->etm)
            continue;
        SCOPED_TRACE(name_of(c));
        for (int round = 0; round < 300; ++round) {
            CoderPair p;
            ASSERT_TRUE(key_pair(p, c.cipher, c.mac));
            std::vector<uint8_t> bytes(64 + next() * 4);
            for (uint8_t& b : bytes)
                b = next();
            // Small lengths in clear half the time, so the tag check is reached.
            if (round % 2 && c.cipher != &cipher_chacha20_poly1305) {
                bytes[0] = bytes[1] = 0;
                bytes[2] = 0;
                bytes[3] = uint8_t(bytes[3] & ~7u) | 8;
            }
            SshPacketPtr in;
            const char* err = nullptr;
            p.reader.feed(bytes.data(), bytes.size(), &in, &err);
            EXPECT_FALSE(in) << round;
        }
    }
    random_pool_close();
}

TEST(SshPacketCoding, EncryptThenMacChecksBeforeDecrypting)
{
    random_pool_open();
    for (const MacAlg* mac : {&mac_hmac_sha2_256_etm, &mac_hmac_sha2_256}) {
        SCOPED_TRACE(mac->name);
        CoderPair p;
        ASSERT_TRUE(key_pair(p, &identity_cipher, mac));
        SshPacketPtr out = data_packet(40);
        size_t len = p.writer.encode(*out);
        out->data[len - 1] ^= 1;  // the MAC's last byte
        identity_decryptions = 0;
        SshPacketPtr in;
        const char* err = nullptr;
        p.reader.feed(out->data.data(), len, &in, &err);
        EXPECT_STREQ(err, "Incorrect MAC received on packet");
        EXPECT_EQ(identity_decryptions, mac->etm ? 0 : 2);
    }
    random_pool_close();
}

namespace {

class SshAead : public SshHarness {};

ServerOffer offer(const char* cipher, const char* mac = "hmac-sha2-256", bool strict = false)
{
    ServerOffer o;
    o.cipher = cipher;
    o.mac = mac;
    if (strict)
        o.kex += ",kex-strict-s-v00@openssh.com";
    return o;
}

}  // namespace

// A whole login and session over each authenticated cipher; the server's
// MAC list names nothing we know, which an authenticated cipher does not
// need.
TEST_F(SshAead, SessionsRunOverTheAuthenticatedCiphers)
{
    for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com"}) {
        SCOPED_TRACE(cipher);
        new_connection();
        open_session(offer(cipher, "umac-64@openssh.com"));
        SshPacketPtr data = channel_reply(SSH2_MSG_CHANNEL_DATA);
        data->put_string("through the cipher");
        send(std::move(data));
        EXPECT_NE(fe.output.find("through the cipher"), std::string::npos);
        EXPECT_TRUE(fe.connection_errors.empty());
        EXPECT_EQ(ssh->transport.writer.mac, nullptr);
        ssh.reset();
        fe.output.clear();
    }
}

TEST_F(SshAead, StrictExchangeRestartsSequencesAtEveryNewkeys)
{
    ServerOffer o = offer("chacha20-poly1305@openssh.com", "hmac-sha2-256", true);
    login(o);
    EXPECT_NE(client_kexinit.find("kex-strict-c-v00@openssh.com"), std::string::npos);
    EXPECT_TRUE(ssh->kex.strict);
    // The server's side restarted its numbers too; had the client not, the
    // next packet would fail its tag.
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    ASSERT_EQ(open->type, SSH2_MSG_CHANNEL_OPEN);
    WireReader open_r = open->reader();
    open_r.get_string();
    client_channel = open_r.get_u32();
    // And again at a re-exchange, whose KEXINIT no longer offers it.
    ssh_backend.special(ssh.get(), SPECIAL_REKEY);
    SshPacketPtr ck = client_message();
    ASSERT_TRUE(ck);
    client_kexinit = payload(*ck);
    EXPECT_EQ(client_kexinit.find("kex-strict-c"), std::string::npos);
    SshPacketPtr sk = server_kexinit(o);
    server_kexinit_payload = payload(*sk);
    send(std::move(sk));
    finish_kex(o);
    confirm_channel(client_channel, 65536, 32768);
    SshPacketPtr request = client_message();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, SSH2_MSG_CHANNEL_REQUEST);
    EXPECT_TRUE(fe.connection_errors.empty());
}

// A message slipped into the first exchange is refused when the exchange
// is strict, and still passed over when it is not.
TEST_F(SshAead, StrictExchangeRefusesMessagesOutsideIt)
{
    struct Case {
        bool strict;
        bool before_kexinit;
        const char* error;  // none: the login goes on
    };
    const Case cases[] = {
        {true, false, "Strict key exchange: unexpected SSH2_MSG_IGNORE from server during the first key exchange"},
        {true, true, "Strict key exchange: the server sent packets before its KEXINIT"},
        {false, false, nullptr},
        {false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strict ? "strict" : "not strict") + (c.before_kexinit ? ", first" : ", later"));
        new_connection();
        fe.connection_errors.clear();
        ServerOffer o = offer("aes128-ctr", "hmac-sha2-256-etm@openssh.com", c.strict);
        start_client();
        deliver(server_version + "\r\n");
        SshPacketPtr ck = client_message();
        ASSERT_TRUE(ck);
        client_kexinit = payload(*ck);
        if (c.before_kexinit)
            send(packet(SSH2_MSG_IGNORE));
        SshPacketPtr sk = server_kexinit(o);
        server_kexinit_payload = payload(*sk);
        send(std::move(sk));
        if (!c.before_kexinit && !ssh_closed(ssh.get())) {
            SshPacketPtr reply;
            make_kex_reply(o, nullptr, &reply);
            send(std::move(reply));
            send(packet(SSH2_MSG_IGNORE));
            if (!ssh_closed(ssh.get()))
                send(packet(SSH2_MSG_NEWKEYS));
        } else if (!ssh_closed(ssh.get())) {
            send_kex_reply(o);
        }
        if (c.error) {
            expect_fatal(c.error);
        } else {
            install_keys(o);
            SshPacketPtr sr = client_message();
            ASSERT_TRUE(sr);
            EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
            EXPECT_TRUE(fe.connection_errors.empty());
        }
        ssh.reset();
    }
}
