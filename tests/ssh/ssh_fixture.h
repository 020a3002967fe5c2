// A scripted SSH-2 server for the client's tests. The client runs with a
// socket that records what it writes; the script reads those bytes as
// packets, answers with packets of its choosing (well-formed or not) and
// can run the server half of a group-14 key exchange with a fixed RSA
// host key, so everything after NEWKEYS is tested encrypted.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/bignum_blob.h"
#include "crypto/curve25519.h"
#include "crypto/dh.h"
#include "crypto/dh_groups.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "ssh/channel.h"
#include "ssh/ssh.h"
#include "tests/crypto/rsa_dsa_kat_test.h"
#include "tests/support/fake_frontend.h"

// Writes go to the test's buffer, which outlives the socket (the client
// closes its socket when a connection ends).
class RecordingSocket : public NetSocket {
public:
    RecordingSocket(std::string* out, int* frozen_flag, size_t* backlog)
        : written(*out), frozen(*frozen_flag), reported_backlog(*backlog)
    {}
    std::string& written;
    int& frozen;
    size_t& reported_backlog;  // what write() says is still queued
    SocketOwner* swap_owner(SocketOwner* o) override { return o; }
    size_t write(const char* data, size_t len) override
    {
        written.append(data, len);
        return reported_backlog;
    }
    size_t write_urgent(const char*, size_t) override { return 0; }
    void flush() override {}
    void write_eof() override {}
    void set_owner_data(void*) override {}
    void* get_owner_data() override { return nullptr; }
    void pause_reading(int f) override { frozen = f; }
    const char* error_text() override { return nullptr; }
};

inline std::unique_ptr<RsaKey> test_host_key()
{
    auto k = std::make_unique<RsaKey>();
    k->modulus = *bigint_from_hex(kRsaN);
    k->exponent = *bigint_from_hex(kRsaE);
    k->private_exponent = *bigint_from_hex(kRsaD);
    k->p = *bigint_from_hex(kRsaP);
    k->q = *bigint_from_hex(kRsaQ);
    k->iqmp = *bigint_from_hex(kRsaIqmp);
    k->bits = bigint_bit_length(k->modulus);
    k->bytes = (k->bits + 7) / 8;
    return k;
}

// Server-side choices for one key exchange.
struct ServerOffer {
    std::string kex = "diffie-hellman-group14-sha256";
    std::string hostkey = "rsa-sha2-256";
    std::string cipher = "aes128-ctr";
    std::string mac = "hmac-sha2-256";
    std::string compression = "none";
};

class SshHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        random_pool_open();
        cfg = config_defaults();
        cfg.HostName = "testhost";
        cfg.UserName = "alice";
    }
    void TearDown() override
    {
        ssh.reset();
        random_pool_close();
    }

    // Creates the client as open() leaves it, connected to the recorder.
    void start_client()
    {
        ssh = std::make_unique<SshConnection>(client_fe ? client_fe : &fe, cfg);
        ssh->host_name = "testhost";
        ssh->port = 22;
        wire.clear();
        wire_frozen = 0;
        wire_backlog = 0;
        ssh->socket = std::make_unique<RecordingSocket>(&wire, &wire_frozen, &wire_backlog);
        ssh->session_log = client_log;
        // No agent unless a test gives one: the machine's own must not join in.
        ssh->agent = std::make_unique<AgentClient>(std::move(agent_transport));
    }

    // Raw bytes from the server.
    void deliver(const std::string& bytes)
    {
        if (ssh->socket)
            ssh->on_receive(0, bytes.data(), bytes.size());
    }

    // The client's version line (without line end), once written.
    std::string client_version()
    {
        size_t eol = wire.find("\r\n");
        return eol == std::string::npos ? std::string() : wire.substr(0, eol);
    }

    // The next complete packet the client wrote, or none.
    SshPacketPtr client_packet()
    {
        if (!version_read) {
            size_t eol = wire.find("\r\n");
            if (eol == std::string::npos)
                return nullptr;
            read_pos = eol + 2;
            version_read = true;
        }
        SshPacketPtr pkt;
        const char* err = nullptr;
        size_t used = from_client.feed(reinterpret_cast<const uint8_t*>(wire.data()) + read_pos, wire.size() - read_pos,
                                       &pkt, &err);
        read_pos += used;
        EXPECT_EQ(err, nullptr) << "client wrote a bad packet: " << err;
        return pkt;
    }

    // The next client packet that is not an IGNORE.
    SshPacketPtr client_message()
    {
        for (;;) {
            SshPacketPtr p = client_packet();
            if (!p || p->type != SSH2_MSG_IGNORE)
                return p;
            ++ignores_seen;
        }
    }

    // Encodes a packet of the server and hands it to the client.
    void send(SshPacketPtr pkt)
    {
        size_t n = to_client.encode(*pkt);
        deliver(std::string(reinterpret_cast<const char*>(pkt->data.data()), n));
    }

    static SshPacketPtr packet(int type) { return ssh2_new_packet(type); }

    // The server refuses the last request and names the methods that may
    // go on (not a partial success).
    void send_auth_failure(const char* methods)
    {
        SshPacketPtr fail = packet(SSH2_MSG_USERAUTH_FAILURE);
        fail->put_string(methods);
        fail->put_bool(false);
        send(std::move(fail));
    }

    SshPacketPtr server_kexinit(const ServerOffer& o, bool first_follows = false)
    {
        SshPacketPtr k = packet(SSH2_MSG_KEXINIT);
        uint8_t cookie[16] = {};
        k->put_data(cookie, 16);
        for (const std::string* s : {&o.kex, &o.hostkey, &o.cipher, &o.cipher, &o.mac, &o.mac})
            k->put_string(*s);
        k->put_string(o.compression);
        k->put_string(o.compression);
        k->put_string("");
        k->put_string("");
        k->put_bool(first_follows);
        k->put_uint32(0);
        return k;
    }

    static std::string payload(const SshPacket& p)
    {
        return std::string(reinterpret_cast<const char*>(p.data.data()) + 5, p.length - 5);
    }

    // Forgets the server's side of the last connection (where it was in the
    // client's stream, the session id and both packet coders), so that a
    // test can run another connection with a new client.
    void new_connection()
    {
        read_pos = 0;
        version_read = false;
        session_id.clear();
        from_client = Ssh2PacketReader();
        to_client = Ssh2PacketWriter();
    }

    // Sends the version line, reads the client's KEXINIT and sends ours.
    void begin_kex(const ServerOffer& o = ServerOffer())
    {
        start_client();
        deliver(server_version + "\r\n");
        SshPacketPtr ck = client_message();
        ASSERT_TRUE(ck);
        ASSERT_EQ(ck->type, SSH2_MSG_KEXINIT);
        client_kexinit = payload(*ck);
        SshPacketPtr sk = server_kexinit(o);
        server_kexinit_payload = payload(*sk);
        send(std::move(sk));
    }

    // The server half of a fixed-group exchange; f_override replaces the
    // server's public value when given.
    void finish_kex(const ServerOffer& o = ServerOffer(), const BigInt* f_override = nullptr)
    {
        send_kex_reply(o, f_override);
        if (!f_override)
            install_keys(o);
    }

    // Answers KEXDH_INIT with the reply (and NEWKEYS unless f_override).
    void send_kex_reply(const ServerOffer& o = ServerOffer(), const BigInt* f_override = nullptr)
    {
        SshPacketPtr reply;
        make_kex_reply(o, f_override, &reply);
        ASSERT_TRUE(reply);
        send(std::move(reply));
        if (!f_override)
            send(packet(SSH2_MSG_NEWKEYS));
    }

    // Reads KEXDH_INIT and builds the server's reply into *out.
    void make_kex_reply(const ServerOffer& o, const BigInt* f_override, SshPacketPtr* out)
    {
        SshPacketPtr init = client_message();
        ASSERT_TRUE(init);
        ASSERT_EQ(init->type, SSH2_MSG_KEXDH_INIT);
        WireReader init_r = init->reader();
        bool ecdh = o.kex.rfind("curve25519", 0) == 0;
        std::string_view qc;
        std::optional<BigInt> e;
        if (ecdh)
            qc = init_r.get_string();
        else
            e = wire_get_mpint(init_r);
        ASSERT_TRUE(init_r.finished());
        bool sha256 = o.kex.find("sha256") != std::string::npos;
        const HashAlg* h = sha256 ? &hash_sha256 : &hash_sha1;
        const uint8_t* prime = o.kex.find("group1-") != std::string::npos ? dh_group1_prime : dh_group14_prime;
        size_t prime_len = prime == dh_group1_prime ? sizeof dh_group1_prime : sizeof dh_group14_prime;
        BigInt f;
        std::optional<BigInt> K;
        uint8_t qs[32];
        if (ecdh) {
            // The server's half of curve25519: its point, and K as the
            // shared bytes read big-endian.
            ASSERT_EQ(qc.size(), 32u);
            uint8_t priv[32], shared[32];
            random_pool_fill(priv, 32);
            x25519_base(qs, priv);
            x25519(shared, priv, reinterpret_cast<const uint8_t*>(qc.data()));
            K = bigint_from_bytes(shared, 32);
        } else {
            auto dh = dh_start_fixed(prime, prime_len, dh_group_generator, 1);
            f = bigint_copy(dh_make_public(dh.get(), 256));
            K = dh_shared_secret(dh.get(), *e);
        }
        ASSERT_TRUE(K);
        auto key = test_host_key();
        std::vector<uint8_t> blob = rsa_export_public_blob(*key);

        auto hs = h->init();
        auto put_str = [&](const void* d, size_t n) {
            std::vector<uint8_t> b;
            blob_put_string(b, d, n);
            h->update(hs.get(), b.data(), b.size());
        };
        auto put_mp = [&](const BigInt& v) {
            std::vector<uint8_t> b;
            blob_put_mpint(b, v);
            h->update(hs.get(), b.data(), b.size());
        };
        std::string vc = client_version();
        put_str(vc.data(), vc.size());
        put_str(server_version.data(), server_version.size());
        put_str(client_kexinit.data(), client_kexinit.size());
        put_str(server_kexinit_payload.data(), server_kexinit_payload.size());
        put_str(blob.data(), blob.size());
        if (ecdh) {
            put_str(qc.data(), qc.size());
            put_str(qs, 32);
        } else {
            put_mp(*e);
            put_mp(f);
        }
        put_mp(*K);
        h->final(std::move(hs), H);
        hash = h;
        K_value = bigint_copy(*K);
        if (session_id.empty())
            session_id.assign(H, H + h->hash_length);
        RsaSignatureHash sh = o.hostkey == "rsa-sha2-512"   ? RsaSignatureHash::Sha512
                              : o.hostkey == "rsa-sha2-256" ? RsaSignatureHash::Sha256
                                                            : RsaSignatureHash::Sha1;
        std::vector<uint8_t> sig = rsa_sign(*key, sh, H, h->hash_length);

        SshPacketPtr reply = packet(SSH2_MSG_KEXDH_REPLY);
        reply->put_string(blob.data(), blob.size());
        if (ecdh && f_override)
            reply->put_string(std::vector<uint8_t>(32, 0).data(), 32);  // a small-order point
        else if (ecdh)
            reply->put_string(qs, 32);
        else
            reply->put_mpint(f_override ? *f_override : f);
        reply->put_string(sig.data(), sig.size());
        *out = std::move(reply);
    }

    // Reads the client's NEWKEYS and switches both directions to new keys.
    void install_keys(const ServerOffer& o = ServerOffer())
    {
        SshPacketPtr nk = client_message();
        ASSERT_TRUE(nk);
        ASSERT_EQ(nk->type, SSH2_MSG_NEWKEYS);
        switch_keys(o);
    }

    // Both directions of the server's side take the keys of the last
    // exchange.
    void switch_keys(const ServerOffer& o = ServerOffer())
    {
        from_client.reset();  // no packet of the old keys is half read
        const HashAlg* h = hash;
        const BigInt* K = &K_value;

        const CipherAlg* cipher = nullptr;
        for (const CipherFamily* fam :
             {&aes_family, &triple_des_family, &blowfish_family, &arcfour_family, &chacha20_family, &aes_gcm_family})
            if (!cipher)
                cipher = cipher_find(*fam, o.cipher.c_str());
        const MacAlg* mac = mac_find(mac_list, o.mac.c_str());
        ASSERT_TRUE(cipher && (mac || cipher->aead));
        auto derive = [&](char letter) {
            SecretBytes out(2 * h->hash_length);
            for (int block = 0; block < 2; ++block) {
                auto s = h->init();
                std::vector<uint8_t> kb;
                blob_put_mpint(kb, *K);
                h->update(s.get(), kb.data(), kb.size());
                h->update(s.get(), H, h->hash_length);
                if (block == 0) {
                    h->update(s.get(), &letter, 1);
                    h->update(s.get(), session_id.data(), session_id.size());
                } else {
                    h->update(s.get(), out.data(), h->hash_length);
                }
                h->final(std::move(s), out.data() + block * h->hash_length);
            }
            return out;
        };
        ASSERT_TRUE(ssh2_key_coder(from_client, server_in_cipher, server_in_mac, cipher, mac, derive('A'), derive('C'),
                                   derive('E')));
        ASSERT_TRUE(ssh2_key_coder(to_client, server_out_cipher, server_out_mac, cipher, mac, derive('B'), derive('D'),
                                   derive('F')));
        // Strict key exchange restarts both sequences at NEWKEYS.
        if (o.kex.find("kex-strict-s-v00@openssh.com") != std::string::npos)
            from_client.sequence = to_client.sequence = 0;
    }

    // Key exchange, service request and a password login.
    void login(const ServerOffer& o = ServerOffer())
    {
        fe.prompt_answers = {"secret"};
        begin_kex(o);
        finish_kex(o);
        SshPacketPtr sr = client_message();
        ASSERT_TRUE(sr);
        ASSERT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
        SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
        acc->put_string("ssh-userauth");
        send(std::move(acc));
        SshPacketPtr none = client_message();
        ASSERT_TRUE(none);
        ASSERT_EQ(none->type, SSH2_MSG_USERAUTH_REQUEST);
        send_auth_failure("password");
        SshPacketPtr pw = client_message();
        ASSERT_TRUE(pw);
        ASSERT_EQ(pw->type, SSH2_MSG_USERAUTH_REQUEST);
        WireReader pw_r = pw->reader();
        EXPECT_EQ(pw_r.get_string(), "alice");
        EXPECT_EQ(pw_r.get_string(), "ssh-connection");
        EXPECT_EQ(pw_r.get_string(), "password");
        EXPECT_FALSE(pw_r.get_bool());
        EXPECT_EQ(pw_r.get_string(), "secret");
        send(packet(SSH2_MSG_USERAUTH_SUCCESS));
    }

    // Login, then the session channel up to the running command.
    void open_session(const ServerOffer& o = ServerOffer(), uint32_t window = 65536, uint32_t max_packet = 32768)
    {
        cfg.RemoteCommand = "run-me";
        login(o);
        SshPacketPtr open = client_message();
        ASSERT_TRUE(open);
        ASSERT_EQ(open->type, SSH2_MSG_CHANNEL_OPEN);
        WireReader open_r = open->reader();
        EXPECT_EQ(open_r.get_string(), "session");
        client_channel = open_r.get_u32();
        confirm_channel(client_channel, window, max_packet);
        SshPacketPtr pty = client_message();
        ASSERT_TRUE(pty);
        ASSERT_EQ(pty->type, SSH2_MSG_CHANNEL_REQUEST);
        WireReader pty_r = pty->reader();
        pty_r.get_u32();
        EXPECT_EQ(pty_r.get_string(), "pty-req");
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        SshPacketPtr exec = client_message();
        ASSERT_TRUE(exec);
        WireReader exec_r = exec->reader();
        exec_r.get_u32();
        EXPECT_EQ(exec_r.get_string(), "exec");
        exec_r.get_bool();
        EXPECT_EQ(exec_r.get_string(), "run-me");
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        ASSERT_EQ(ssh->state, ConnState::session);
    }

    // The server confirms the client's channel `id` with its own channel,
    // the given window and largest packet.
    void confirm_channel(uint32_t id, uint32_t window, uint32_t max_packet)
    {
        SshPacketPtr conf = packet(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
        conf->put_uint32(id);
        conf->put_uint32(server_channel);
        conf->put_uint32(window);
        conf->put_uint32(max_packet);
        send(std::move(conf));
    }

    SshPacketPtr channel_reply(int type)
    {
        SshPacketPtr p = packet(type);
        p->put_uint32(client_channel);
        return p;
    }

    // The connection ended with a fatal error whose text contains what.
    void expect_fatal(const std::string& what)
    {
        EXPECT_EQ(ssh->state, ConnState::closed);
        EXPECT_FALSE(ssh->socket);
        ASSERT_EQ(fe.connection_errors.size(), 1u) << "expected one fatal error mentioning " << what;
        EXPECT_NE(fe.connection_errors[0].find(what), std::string::npos) << fe.connection_errors[0];
    }

    FakeFrontEnd fe;
    FrontEndServices* client_fe = nullptr;  // another front end for the client
    std::unique_ptr<AgentTransport> agent_transport;  // the client's agent, taken by start_client
    SessionLog* client_log = nullptr;
    SessionConfig cfg;
    uint8_t H[64] = {};
    const HashAlg* hash = nullptr;
    BigInt K_value;
    std::vector<uint8_t> session_id;
    std::unique_ptr<SshConnection> ssh;
    std::string wire;  // everything the client wrote
    int wire_frozen = 0;
    size_t wire_backlog = 0;
    std::string server_version = "SSH-2.0-Scripted_1.0";
    std::string client_kexinit, server_kexinit_payload;
    Ssh2PacketReader from_client;
    Ssh2PacketWriter to_client;
    std::unique_ptr<CipherContext> server_in_cipher, server_out_cipher;
    std::unique_ptr<MacContext> server_in_mac, server_out_mac;
    size_t read_pos = 0;
    bool version_read = false;
    int ignores_seen = 0;
    uint32_t client_channel = 0;
    uint32_t server_channel = 7;
};
