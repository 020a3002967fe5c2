// Hostile or broken input from the server: each case ends the connection
// with one clear message (never the process), and nothing after the bad
// packet is processed.
#include <algorithm>
#include <functional>

#include "tests/ssh/ssh_fixture.h"

namespace {

using SshBadInput = SshHarness;

// A raw SSH-2 packet with the given length and padding fields, no cipher.
std::string raw_packet(uint32_t length, uint8_t padding, size_t body_bytes)
{
    std::string p;
    for (int s = 24; s >= 0; s -= 8)
        p.push_back(char(length >> s));
    p.push_back(char(padding));
    p.append(body_bytes, '\x02');
    return p;
}

TEST_F(SshBadInput, VersionLineLongerThanAllowedIsRefused)
{
    start_client();
    deliver("SSH-2.0-" + std::string(300, 'x') + "\r\n");
    expect_fatal("version line is longer than 255 bytes");
}

TEST_F(SshBadInput, VersionLineOfExactlyTheLimitIsAccepted)
{
    start_client();
    // 255 bytes including CR LF.
    deliver("SSH-2.0-" + std::string(255 - 10, 'x') + "\r\n");
    EXPECT_TRUE(ssh->socket);
    EXPECT_EQ(ssh->version, 2);
}

TEST_F(SshBadInput, LinesBeforeTheVersionAreSkipped)
{
    start_client();
    deliver("hello\r\nxSSH-1.0-no\r\n" + server_version + "\r\n");
    EXPECT_EQ(ssh->server_version_text, server_version);
    EXPECT_TRUE(ssh->socket);
}

struct FramingCase {
    const char* what;
    uint32_t length;
    uint8_t padding;
    const char* error;  // none: accepted
};

TEST_F(SshBadInput, PacketFramingLimits)
{
    // clang-format off
    const FramingCase cases[] = {
        {"padding length 3", 12, 3, "garbled"},
        {"length beyond the limit", 35001, 4, "garbled"},
        {"huge length", 0xfffffff0u, 4, "garbled"},
        {"length not a block multiple", 13, 4, "garbled"},
        {"no room for the type byte", 12, 11, "garbled"},
        {"largest length allowed", 35000 - 4, 4, nullptr},
    };
    // clang-format on
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.what);
        fe.connection_errors.clear();
        start_client();
        deliver(server_version + "\r\n");
        // Only the first block is needed to judge the framing.
        deliver(raw_packet(c.length, c.padding, 3));
        if (c.error) {
            expect_fatal(c.error);
        } else {
            EXPECT_TRUE(ssh->socket);
            EXPECT_TRUE(fe.connection_errors.empty());
        }
        ssh.reset();
    }
}

TEST_F(SshBadInput, WrongPacketTypeAtKeyExchangeWait)
{
    start_client();
    deliver(server_version + "\r\n");
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    expect_fatal("expected key exchange packet from server");
}

TEST_F(SshBadInput, WrongPacketInsteadOfDhReply)
{
    begin_kex();
    client_message();  // KEXDH_INIT
    send(packet(SSH2_MSG_NEWKEYS));
    expect_fatal("expected key exchange reply packet from server");
}

TEST_F(SshBadInput, DiffieHellmanValueOutsideTheGroupIsRefused)
{
    BigInt p = bigint_from_bytes(dh_group14_prime, sizeof dh_group14_prime);
    BigInt p_minus_1 = *bigint_sub(p, bigint_one());
    const BigInt* bad[] = {&bigint_one(), &bigint_zero(), &p_minus_1, &p};
    for (const BigInt* f : bad) {
        SCOPED_TRACE(bigint_to_hex(*f).substr(0, 8));
        fe.connection_errors.clear();
        new_connection();
        begin_kex();
        finish_kex(ServerOffer(), f);
        expect_fatal("Diffie-Hellman value is out of range");
        ssh.reset();
    }
}

TEST_F(SshBadInput, Curve25519ExchangeAgreesAndRefusesTheZeroPoint)
{
    // Both old and new names: the keys derived must read the server's
    // next packets, so K and the exchange hash are the server's.
    for (const char* name : {"curve25519-sha256", "curve25519-sha256@libssh.org"}) {
        SCOPED_TRACE(name);
        new_connection();
        ServerOffer o;
        o.kex = name;
        begin_kex(o);
        finish_kex(o);
        SshPacketPtr sr = client_message();
        ASSERT_TRUE(sr);
        EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
        EXPECT_TRUE(fe.connection_errors.empty());
        ssh.reset();
    }
    new_connection();
    ServerOffer o;
    o.kex = "curve25519-sha256";
    begin_kex(o);
    finish_kex(o, &bigint_zero());
    expect_fatal("Server's ECDH public point is invalid");
}

TEST_F(SshBadInput, SignatureThatDoesNotMatchIsRefused)
{
    // The server claims SHA-256 signatures but signs with SHA-1.
    ServerOffer o;
    o.hostkey = "rsa-sha2-256";
    begin_kex(o);
    ServerOffer lie = o;
    lie.hostkey = "ssh-rsa";
    send_kex_reply(lie);
    expect_fatal("Server's host key did not match the signature supplied");
    EXPECT_TRUE(fe.host_key_questions.empty());
}

TEST_F(SshBadInput, TamperedMacEndsTheConnection)
{
    login();
    SshPacketPtr ign = packet(SSH2_MSG_IGNORE);
    ign->put_string("x");
    size_t n = to_client.encode(*ign);
    std::string bytes(reinterpret_cast<const char*>(ign->data.data()), n);
    bytes.back() ^= 1;
    deliver(bytes);
    expect_fatal("Incorrect MAC received on packet");
}

TEST_F(SshBadInput, TamperedCiphertextEndsTheConnection)
{
    login();
    SshPacketPtr ign = packet(SSH2_MSG_IGNORE);
    ign->put_string("some bytes to spoil");
    size_t n = to_client.encode(*ign);
    std::string bytes(reinterpret_cast<const char*>(ign->data.data()), n);
    bytes[20] ^= 0x40;
    deliver(bytes);
    expect_fatal("Incorrect MAC received on packet");
}

TEST_F(SshBadInput, StrangePacketDuringAuthentication)
{
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    send(packet(SSH2_MSG_CHANNEL_SUCCESS));
    expect_fatal("Strange packet received during authentication: type 99");
}

TEST_F(SshBadInput, KeyboardInteractivePromptCountBeyondThePacket)
{
    begin_kex();
    finish_kex();
    client_message();
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    client_message();
    send_auth_failure("keyboard-interactive");
    client_message();
    SshPacketPtr info = packet(SSH2_MSG_USERAUTH_INFO_REQUEST);
    for (int i = 0; i < 3; ++i)
        info->put_string("");
    info->put_uint32(0x7fffffff);
    send(std::move(info));
    expect_fatal("Malformed keyboard-interactive request");
}

TEST_F(SshBadInput, ChannelMessagesForUnknownChannels)
{
    struct Case {
        int type;
        std::function<void(SshPacket*)> rest;  // the fields after the channel
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {SSH2_MSG_CHANNEL_DATA, [](SshPacket* p) { p->put_string("x"); },
         "Server sent data for nonexistent channel 999"},
        {SSH2_MSG_CHANNEL_WINDOW_ADJUST, [](SshPacket* p) { p->put_uint32(10); }, "nonexistent channel 999"},
        {SSH2_MSG_CHANNEL_EOF, [](SshPacket*) {}, "nonexistent channel 999"},
        {SSH2_MSG_CHANNEL_CLOSE, [](SshPacket*) {}, "Received CHANNEL_CLOSE for nonexistent channel 999"},
        {SSH2_MSG_CHANNEL_REQUEST,
         [](SshPacket* p) {
             p->put_string("exit-status");
             p->put_bool(false);
             p->put_uint32(0);
         },
         "Received channel request for nonexistent channel 999"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fe.connection_errors.clear();
        new_connection();
        open_session();
        SshPacketPtr p = packet(c.type);
        p->put_uint32(999);
        c.rest(p.get());
        send(std::move(p));
        expect_fatal(c.error);
        ssh.reset();
    }
}

TEST_F(SshBadInput, ChannelWindowReopensAfterHalfShrinksWithBacklogAndIsEnforced)
{
    // A current server gets the large window and packets, at most a
    // sixteenth of the re-exchange limit; one with an old implementation's
    // quirk the small fixed pair.
    struct Case {
        const char* what;
        int bug_rekey;
        const char* rekey_bytes;
        uint32_t window, max_packet;
    };
    const Case cases[] = {
        {"current server", AUTO, "1G", SSH_CHANNEL_BIG_WINDOW, SSH_CHANNEL_BIG_MAX_PACKET},
        {"re-exchange every megabyte", AUTO, "1M", 65536, SSH_CHANNEL_BIG_MAX_PACKET},
        {"server with an SSH-2 quirk", FORCE_ON, "1G", SSH_CHANNEL_WINDOW, SSH_CHANNEL_MAX_PACKET},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fe.connection_errors.clear();
        fe.output.clear();
        fe.output_backlog = 0;
        new_connection();
        cfg.BugRekey2 = k.bug_rekey;
        cfg.RekeyBytes = k.rekey_bytes;
        open_session();
        SshChannel* c = ssh->connection.main_channel;
        ASSERT_TRUE(c);
        ASSERT_EQ(c->local_window, k.window);
        size_t before = fe.output.size();
        // Sends n bytes of ch in packets of at most our largest packet.
        auto send_data = [&](size_t n, char ch) {
            while (n) {
                size_t piece = std::min<size_t>(n, k.max_packet);
                SshPacketPtr d = channel_reply(SSH2_MSG_CHANNEL_DATA);
                d->put_string(std::string(piece, ch));
                send(std::move(d));
                n -= piece;
            }
        };

        // Less than half used: no adjustment yet.
        send_data(k.window / 2 - 1000, 'a');
        EXPECT_EQ(client_packet(), nullptr);
        // Past half: one adjustment re-opens the window fully.
        send_data(2000, 'b');
        SshPacketPtr adjust = client_message();
        ASSERT_TRUE(adjust);
        EXPECT_EQ(adjust->type, SSH2_MSG_CHANNEL_WINDOW_ADJUST);
        WireReader adjust_r = adjust->reader();
        adjust_r.get_u32();
        EXPECT_EQ(adjust_r.get_u32(), k.window / 2 + 1000);
        EXPECT_EQ(client_packet(), nullptr);
        EXPECT_TRUE(fe.output.substr(before) == std::string(k.window / 2 - 1000, 'a') + std::string(2000, 'b'))
            << "the data reached the terminal changed";

        // While the terminal holds more than the window, nothing is
        // re-opened: the server may send exactly what is left.
        fe.output_backlog = k.window;
        send_data(k.window, 'c');
        EXPECT_EQ(client_packet(), nullptr);
        EXPECT_EQ(c->local_window, 0u);
        // Once the backlog drains to a quarter, the window opens to the
        // rest.
        ssh_backend.output_drained(ssh.get(), k.window / 4);
        adjust = client_message();
        ASSERT_TRUE(adjust);
        adjust_r = adjust->reader();
        adjust_r.get_u32();
        EXPECT_EQ(adjust_r.get_u32(), k.window - k.window / 4);

        // One byte beyond the window is a protocol violation.
        size_t delivered = fe.output.size();
        send_data(k.window - k.window / 4, 'd');
        EXPECT_EQ(client_packet(), nullptr);
        send_data(1, 'Z');
        expect_fatal("more data than channel 256's window allowed");
        EXPECT_EQ(fe.output.size(), delivered + k.window - k.window / 4);  // the byte never reached the terminal
        ssh.reset();
    }
}

TEST_F(SshBadInput, CloseForAChannelStillOpening)
{
    login();
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    // The server closes the channel it never confirmed.
    SshPacketPtr close = packet(SSH2_MSG_CHANNEL_CLOSE);
    close->put_uint32(256);
    send(std::move(close));
    expect_fatal("Server refused to open a session");
}

TEST_F(SshBadInput, TruncatedKexinitIsRefused)
{
    start_client();
    deliver(server_version + "\r\n");
    SshPacketPtr k = packet(SSH2_MSG_KEXINIT);
    uint8_t cookie[16] = {};
    k->put_data(cookie, 16);
    k->put_string("diffie-hellman-group14-sha1");
    send(std::move(k));
    expect_fatal("key exchange packet was malformed");
}

TEST_F(SshBadInput, NothingSharedInNegotiation)
{
    struct Case {
        ServerOffer offer;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {{"diffie-hellman-group18-sha512", "rsa-sha2-256", "aes128-ctr", "hmac-sha2-256"},
         "Couldn't agree a key exchange algorithm (available: diffie-hellman-group18-sha512)"},
        {{"diffie-hellman-group14-sha1", "sk-ssh-ed25519@openssh.com", "aes128-ctr", "hmac-sha2-256"},
         "Couldn't agree a host key algorithm"},
        {{"diffie-hellman-group14-sha1", "ssh-rsa", "twofish256-cbc", "hmac-sha2-256"},
         "Couldn't agree a client-to-server cipher"},
        {{"diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "umac-64@openssh.com"},
         "Couldn't agree a MAC algorithm"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        fe.connection_errors.clear();
        new_connection();
        begin_kex(c.offer);
        expect_fatal(c.error);
        ssh.reset();
    }
}

}  // namespace

namespace {

// Random packets with valid framing at each stage (before the key
// exchange, inside it, and in a running session): the client must end
// with at most one message and never crash or read out of bounds (the
// host build runs under AddressSanitizer).
TEST_F(SshBadInput, RandomPacketsNeverCrashTheClient)
{
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    auto random_packet = [&](int type) {
        SshPacketPtr p = packet(type);
        size_t len = next() % 200;
        for (size_t j = 0; j < len; ++j)
            // Mostly small bytes, which make plausible lengths and counts.
            p->put_byte(next() % 4 ? uint8_t(next() % 8) : uint8_t(next()));
        return p;
    };
    struct Stage {
        int rounds;
        int first_type, type_count;
    };
    const Stage stages[] = {{150, 0, 256}, {60, 30, 5}, {25, 80, 21}};
    for (int stage = 0; stage < 3; ++stage) {
        for (int round = 0; round < stages[stage].rounds; ++round) {
            SCOPED_TRACE(std::to_string(stage) + "/" + std::to_string(round));
            fe.connection_errors.clear();
            new_connection();
            if (stage == 0) {
                start_client();
                deliver(server_version + "\r\n");
            } else if (stage == 1) {
                ServerOffer o;
                if (round % 2)
                    o.kex = "diffie-hellman-group-exchange-sha256";
                begin_kex(o);
            } else {
                open_session();
            }
            int packets = 1 + int(next() % 6);
            for (int i = 0; i < packets && ssh->socket; ++i) {
                int type = stages[stage].first_type + int(next() % uint32_t(stages[stage].type_count));
                // A channel message mostly names our channel.
                SshPacketPtr p = random_packet(type);
                if (stage == 2 && next() % 4) {
                    SshPacketPtr q = channel_reply(type);
                    q->put_data(p->body_ptr(), p->body_length());
                    p = std::move(q);
                }
                send(std::move(p));
            }
            EXPECT_LE(fe.connection_errors.size(), 1u);
            if (!ssh->socket) {
                EXPECT_EQ(ssh->state, ConnState::closed);
            }
            ssh.reset();
        }
    }
}

// A server that starts a re-exchange and never finishes it: what it makes
// us queue meanwhile is bounded, and so is the time it may take.
TEST_F(SshBadInput, StalledReExchangeIsBoundedInQueueAndTime)
{
    int32_t now = 1000;
    timer_queue().reset([&now] { return now; });
    {
        SCOPED_TRACE("requests flood the queue");
        open_session();
        send(server_kexinit(ServerOffer()));
        ASSERT_TRUE(ssh->kex.in_progress);
        for (size_t i = 0; i <= SSH_KEX_QUEUE_MAX_PACKETS && ssh->socket; ++i) {
            SshPacketPtr req = packet(SSH2_MSG_GLOBAL_REQUEST);
            req->put_string("keepalive@example.org");
            req->put_bool(true);
            send(std::move(req));
        }
        expect_fatal("Too much outgoing data held back");
        ssh.reset();
    }
    {
        SCOPED_TRACE("no reply for two minutes");
        fe.connection_errors.clear();
        new_connection();
        open_session();
        send(server_kexinit(ServerOffer()));
        int32_t next = 0;
        now += SSH_KEX_STALL_TIMEOUT_MS - 1;
        timer_queue_run(now, &next);
        EXPECT_TRUE(ssh->socket);
        now += 1;
        timer_queue_run(now, &next);
        expect_fatal("Server did not finish the key exchange within 120 seconds");
        ssh.reset();
    }
    timer_queue().reset(nullptr);
}

}  // namespace
