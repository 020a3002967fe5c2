// Rules of the SSH code that are tables more than conversations: version
// choice, server quirks, exit signals, channel numbers, terminal modes,
// the group-exchange request and the specials menu.
#include <algorithm>
#include <functional>

#include "tests/ssh/ssh_fixture.h"

namespace {

// The setting decides only where the server's line leaves a choice: SSH-1.99 with prot 1 gives
// version 1 and with prot 2 gives version 2. Settings 1 and 2 are preferences, so prot 2 against
// SSH-1.5 still falls back to version 1, while 0 and 3 are demands that end in an error when the
// server cannot meet them.
TEST(SshVersion, ChoiceByServerLineAndSetting)
{
    struct Case {
        const char* server;
        int prot;
        int version;
        // Null in the rows that must succeed. A row that sets it skips the version and prefix
        // checks below, which is why our_prefix may be null there.
        const char* error_part;
        const char* our_prefix;
    };
    // clang-format off
    const Case cases[] = {
        {"SSH-2.0-Foo", 2, 2, nullptr, "SSH-2.0-"},
        {"SSH-2.0-Foo", 3, 2, nullptr, "SSH-2.0-"},
        {"SSH-2.0-Foo", 0, 0, "version 1 required", nullptr},
        {"SSH-1.99-Foo", 1, 1, nullptr, "SSH-1.5-"},
        {"SSH-1.99-Foo", 2, 2, nullptr, "SSH-2.0-"},
        {"SSH-1.5-Foo", 2, 1, nullptr, "SSH-1.5-"},
        {"SSH-1.5-Foo", 3, 0, "version 2 required", nullptr},
        {"SSH-1.3-Foo", 1, 1, nullptr, "SSH-1.3-"},
        {"SSH-2.0000000000000-Foo", 2, 2, nullptr, "SSH-2.0-"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " prot " + std::to_string(c.prot));
        VersionChoice v = ssh_choose_version(c.server, c.prot);
        if (c.error_part) {
            // Has to be fatal to the test, since the next line builds a std::string from the
            // pointer and that is undefined for null.
            ASSERT_TRUE(v.error);
            EXPECT_NE(std::string(v.error).find(c.error_part), std::string::npos);
            continue;
        }
        EXPECT_EQ(v.error, nullptr);
        EXPECT_EQ(v.version, c.version);
        // A backwards search starting at position 0 can match nowhere but at 0, so this asks
        // whether our line begins with the prefix.
        EXPECT_EQ(v.our_line.rfind(c.our_prefix, 0), 0u) << v.our_line;
    }
}

TEST(SshVersion, OurLineHasNoSpacesOrExtraDashesAndEndsProperly)
{
    VersionChoice v2 = ssh_choose_version("SSH-2.0-x", 2);
    // "SSH-2.0-" takes 8 characters and the line end 2. With fewer than 10 in all, the unsigned
    // size() - 10 below would wrap around and substr would take in the line end as well.
    ASSERT_GE(v2.our_line.size(), 10u);
    EXPECT_EQ(v2.our_line.substr(v2.our_line.size() - 2), "\r\n");
    std::string software = v2.our_line.substr(8, v2.our_line.size() - 10);
    EXPECT_EQ(software.find_first_of(" -"), std::string::npos) << software;
    EXPECT_EQ(software.rfind("Vireo_Local:_", 0), 0u);
    VersionChoice v1 = ssh_choose_version("SSH-1.5-x", 1);
    EXPECT_EQ(v1.our_line.back(), '\n');
    // The version 1 line ends in a bare line feed, unlike the CR LF of version 2. Both lines come
    // from the same function, so a change to the ending has to keep them apart.
    EXPECT_NE(v1.our_line[v1.our_line.size() - 2], '\r');
}

TEST(SshQuirks, AutomaticDetectionAndForcedSettings)
{
    SessionConfig c = config_defaults();
    struct Case {
        const char* software;
        RemoteBugs expected;
    };
    // clang-format off
    const Case cases[] = {
        {"OpenSSH_9.2p1 Debian-2", 0},
        {"OpenSSH_2.5.2p2", bug_ssh2_rsa_padding | bug_ssh2_rekey},
        {"OpenSSH_2.1.1", bug_ssh2_pk_session_id | bug_ssh2_rekey},
        {"2.0.12 VShell", 0},
        {"2.0.10 (non-commercial)", bug_ssh2_hmac | bug_ssh2_derive_key},
        {"Cisco-1.25", bug_ssh1_ignore | bug_ssh1_plain_password | bug_ssh1_rsa},
        {"WeOnlyDo-2.1", bug_ssh2_rekey},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.software);
        // No list is passed here, so detection must also work without anywhere to put its log
        // lines. The setting for each bug still has its default, which leaves the answer to the
        // software string.
        EXPECT_EQ(ssh_detect_quirks(c, k.software, nullptr), k.expected);
    }
    std::vector<std::string> lines;
    c.BugHMAC2 = FORCE_ON;
    c.BugRekey2 = FORCE_OFF;
    // Left to detection, this server has the rekey bug, as the table above shows. FORCE_OFF takes
    // that one away and FORCE_ON adds the HMAC bug although the string does not suggest it, so
    // exactly one flag and one log line remain.
    EXPECT_EQ(ssh_detect_quirks(c, "WeOnlyDo-2.1", &lines), bug_ssh2_hmac);
    EXPECT_EQ(lines, std::vector<std::string>{"We believe remote version has SSH-2 HMAC bug"});
}

// Each mode sent is one opcode byte and a 32-bit big-endian value, in the order of the settings,
// then come the two speeds and a closing zero byte. NOSUCH has no opcode and QUIT has no value to
// pass on, so neither leaves a trace in the result.
TEST(SshTerminalModes, EncodingOfExplicitAutomaticAndUnknownModes)
{
    SessionConfig c = config_defaults();
    c.TerminalModes.clear();
    c.TerminalModes.append("INTR", "^C");
    c.TerminalModes.append("ERASE", "");
    c.TerminalModes.append("ECHO", "off");
    c.TerminalModes.append("ICANON", "yes");
    c.TerminalModes.append("NOSUCH", "1");
    c.TerminalModes.append("QUIT", "A");  // automatic: the fake front end has no value
    // A flag mode is sent as 0 or 1 whatever number is configured, so 7 comes out as 1.
    c.TerminalModes.append("ISIG", "7");
    // A character above 127 is widened with its sign: the byte e9 is expected as ff ff ff e9, not
    // 00 00 00 e9.
    c.TerminalModes.append("KILL", "\xe9");
    FakeFrontEnd fe;
    std::string m = ssh_encode_terminal_modes(c, &fe, 9600, 19200);
    // The lengths are given because the pieces contain zero bytes, at which a plain C string would
    // end. Worked values: ^C is 3, an empty ERASE is 255, the speed 9600 is 0x2580 and 19200 is
    // 0x4b00.
    const std::string expected = std::string("\x01\0\0\0\x03", 5) + std::string("\x03\0\0\0\xff", 5) +
                                 std::string("\x35\0\0\0\0", 5) + std::string("\x33\0\0\0\x01", 5) +
                                 std::string("\x32\0\0\0\x01", 5) + std::string("\x04\xff\xff\xff\xe9", 5) +
                                 std::string("\x80\0\0\x25\x80", 5) + std::string("\x81\0\0\x4b\0", 5) +
                                 std::string("\0", 1);
    EXPECT_EQ(m, expected);
}

using SshRules = SshHarness;

TEST_F(SshRules, ChannelNumbersFillTheFirstGap)
{
    start_client();
    // With no channels yet the numbering starts at 256. Tests further down rely on this when they
    // confirm channel 256 without reading the number from the open message.
    EXPECT_EQ(allocate_channel_number(ssh.get()), 256u);
    for (uint32_t id : {256u, 257u, 259u}) {
        auto ch = std::make_unique<SshChannel>();
        ch->ssh = ssh.get();
        ch->local_id = id;
        add_channel(ssh.get(), std::move(ch));
    }
    // 256, 257 and 259 are taken, so the first gap is 258. Asking for a number does not reserve
    // it: 258 still finds no channel below, because a number counts as used once add_channel has
    // stored a channel under it.
    EXPECT_EQ(allocate_channel_number(ssh.get()), 258u);
    remove_channel(ssh.get(), find_channel(ssh.get(), 256));
    EXPECT_EQ(allocate_channel_number(ssh.get()), 256u);
    EXPECT_EQ(find_channel(ssh.get(), 258), nullptr);
    EXPECT_NE(find_channel(ssh.get(), 259), nullptr);
}

TEST_F(SshRules, ExitSignalLayouts)
{
    struct Case {
        const char* what;
        // Writes what follows the want-reply flag. The signal comes either as a number or as a
        // name, and the client has to tell the two layouts apart from the bytes alone.
        std::function<void(SshPacket*)> body;
        // A numeric signal is added to 128, so 9 gives 137. KILL given by name, and a body that
        // fits neither layout, give plain 128.
        int code;
        const char* line;
    };
    // clang-format off
    const Case cases[] = {
        {"numeric 9",
         [](SshPacket* p) {
             p->put_uint32(9);
             p->put_bool(false);
             p->put_string("");
             p->put_string("");
         },
         137, "Server exited on signal 9"},
        {"named KILL with core",
         [](SshPacket* p) {
             p->put_string("KILL");
             p->put_bool(true);
             p->put_string("");
             p->put_string("");
         },
         128, "Server exited on signal \"KILL\" (core dumped)"},
        {"named ABRT with message",
         [](SshPacket* p) {
             p->put_string("ABRT");
             p->put_bool(false);
             p->put_string("boom");
             p->put_string("en");
         },
         150, "Server exited on signal \"ABRT\" (\"boom\")"},
        {"neither layout", [](SshPacket* p) { p->put_uint32(5); }, 128, "Server exited on signal"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The front end is shared by all cases, so lines of the previous one must go first or they
        // could satisfy the search below.
        fe.events.clear();
        new_connection();
        open_session();
        SshPacketPtr req = channel_reply(SSH2_MSG_CHANNEL_REQUEST);
        req->put_string("exit-signal");
        req->put_bool(false);
        c.body(req.get());
        send(std::move(req));
        EXPECT_EQ(ssh->exit_code, c.code);
        // Compares whole lines, so the bare "Server exited on signal" of the last case does not
        // match a longer line that merely starts with it.
        EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), c.line), fe.events.end()) << fe.events.back();
        ssh.reset();
    }
}

TEST_F(SshRules, OutgoingDataRespectsRemoteWindowAndPacketSize)
{
    open_session(ServerOffer(), /*window=*/0, /*max_packet=*/100);
    ssh_backend.send(ssh.get(), std::string(250, 'q').c_str(), 250);
    EXPECT_EQ(client_message(), nullptr);  // no window yet
    EXPECT_EQ(ssh_backend.send_buffer_size(ssh.get()), 250u);
    SshPacketPtr adj = channel_reply(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    // One more than two full packets, so the window runs out inside the third: 100 + 100 + 1 bytes
    // leave and 250 - 201 = 49 stay queued.
    adj->put_uint32(201);
    send(std::move(adj));
    std::vector<size_t> sizes;
    while (SshPacketPtr p = client_message()) {
        ASSERT_EQ(p->type, SSH2_MSG_CHANNEL_DATA);
        WireReader p_r = p->reader();
        // Skips the recipient channel number that precedes the data string.
        p_r.get_u32();
        sizes.push_back(p_r.get_string().size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 1}));
    EXPECT_EQ(ssh_backend.send_buffer_size(ssh.get()), 49u);
}

TEST_F(SshRules, InputQueuedInSmallPiecesLeavesInFullPackets)
{
    // 3000 writes of 7 bytes wait for the window; once it opens they leave
    // as packets as large as the server allows, bytes in order.
    open_session(ServerOffer(), /*window=*/0, /*max_packet=*/16000);
    std::string sent;
    for (int i = 0; i < 3000; ++i) {
        // 100000 + i stays at six digits for all 3000 rounds, so each piece is 7 bytes and the
        // total 21000. The running number makes lost or swapped pieces show up in the comparison
        // below.
        std::string piece = "k" + std::to_string(100000 + i).substr(0, 6);
        ssh_backend.send(ssh.get(), piece.c_str(), piece.size());
        sent += piece;
    }
    SshPacketPtr adj = channel_reply(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    adj->put_uint32(20000);
    send(std::move(adj));
    std::vector<size_t> sizes;
    std::string got;
    while (SshPacketPtr p = client_message()) {
        ASSERT_EQ(p->type, SSH2_MSG_CHANNEL_DATA);
        WireReader p_r = p->reader();
        p_r.get_u32();
        std::string_view d = p_r.get_string();
        sizes.push_back(d.size());
        got += d;
    }
    // The window of 20000 allows one packet of the full 16000 and one of 4000. The last 1000 bytes
    // remain in the send buffer.
    EXPECT_EQ(sizes, (std::vector<size_t>{16000, 4000}));
    EXPECT_TRUE(got == sent.substr(0, 20000));
    EXPECT_EQ(ssh_backend.send_buffer_size(ssh.get()), sent.size() - 20000);
}

TEST_F(SshRules, EndOfInputWaitsForDataTheWindowHeldBack)
{
    // Input ends while part of it still waits for the server's window:
    // the EOF must follow the last of the data, not overtake it.
    open_session(ServerOffer(), /*window=*/100, /*max_packet=*/1000);
    ssh_backend.send(ssh.get(), std::string(250, 'q').c_str(), 250);
    ssh_backend.special(ssh.get(), SPECIAL_EOF);
    // Both counters keep growing over the three collect() calls, so each check below compares
    // everything sent since the start, not just the latest batch.
    std::vector<int> types;
    size_t data = 0;
    auto collect = [&] {
        while (SshPacketPtr p = client_message()) {
            types.push_back(p->type);
            if (p->type == SSH2_MSG_CHANNEL_DATA) {
                WireReader p_r = p->reader();
                p_r.get_u32();
                data += p_r.get_string().size();
            }
        }
    };
    collect();
    EXPECT_EQ(types, (std::vector<int>{SSH2_MSG_CHANNEL_DATA}));
    EXPECT_EQ(data, 100u);
    SshPacketPtr adj = channel_reply(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    adj->put_uint32(1000);
    send(std::move(adj));
    collect();
    // The 150 bytes held back fit into one packet, as window and packet limit are both 1000 now,
    // and the EOF comes after them.
    EXPECT_EQ(types, (std::vector<int>{SSH2_MSG_CHANNEL_DATA, SSH2_MSG_CHANNEL_DATA, SSH2_MSG_CHANNEL_EOF}));
    EXPECT_EQ(data, 250u);
    // Only one EOF, even when the window opens again.
    adj = channel_reply(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    adj->put_uint32(1000);
    send(std::move(adj));
    collect();
    EXPECT_EQ(types.size(), 3u);
}

TEST_F(SshRules, RefusedPtyTurnsOnLocalEchoAndEditing)
{
    cfg.RemoteCommand = "x";
    login();
    SshPacketPtr open = client_message();
    WireReader open_r = open->reader();
    client_channel = open_r.get_u32();
    client_channel = 256;
    confirm_channel(256, 1000, 1000);
    client_message();  // pty-req
    EXPECT_EQ(ssh->state, ConnState::awaiting_pty);
    // A refused pty does not end the session. The client takes over echo and line editing itself,
    // tells the user, and goes on to run the configured command.
    send(channel_reply(SSH2_MSG_CHANNEL_FAILURE));
    EXPECT_TRUE(ssh->echoing && ssh->editing);
    EXPECT_NE(fe.output.find("Server refused to allocate pty\r\n"), std::string::npos);
    client_message();  // exec
    send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
    EXPECT_EQ(ssh->state, ConnState::session);
    EXPECT_EQ(ssh_backend.send_ok(ssh.get()), 1);
}

TEST_F(SshRules, EnvironmentRepliesAreCounted)
{
    // Without a pty the variables are the first requests on the channel, so the loop below can
    // expect nothing but "env".
    cfg.NoPTY = 1;
    cfg.Environment.clear();
    cfg.Environment.append("A", "1");
    cfg.Environment.append("B", "2");
    cfg.Environment.append("C", "3");
    login();
    client_message();
    client_channel = 256;
    confirm_channel(256, 1000, 1000);
    // All three requests are read before any reply is sent, so the client must not wait for one
    // answer before sending the next request.
    for (int i = 0; i < 3; ++i) {
        SshPacketPtr env = client_message();
        ASSERT_TRUE(env);
        WireReader env_r = env->reader();
        env_r.get_u32();
        EXPECT_EQ(env_r.get_string(), "env");
    }
    // Channel replies do not say which request they answer, so the client can only count them. One
    // failure among three gives "1 environment variables refused" in the log, while the terminal
    // gets a line without the number.
    send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
    send(channel_reply(SSH2_MSG_CHANNEL_FAILURE));
    send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
    EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "1 environment variables refused"), fe.events.end());
    EXPECT_NE(fe.output.find("Server refused to set all environment variables\r\n"), std::string::npos);
    SshPacketPtr shell = client_message();
    ASSERT_TRUE(shell);
    WireReader shell_r = shell->reader();
    shell_r.get_u32();
    EXPECT_EQ(shell_r.get_string(), "shell");
}

TEST_F(SshRules, GroupExchangeAsksForAtLeast2048BitsAndRefusesSmallerGroups)
{
    ServerOffer o;
    o.kex = "diffie-hellman-group-exchange-sha256";
    begin_kex(o);
    SshPacketPtr req = client_message();
    ASSERT_TRUE(req);
    ASSERT_EQ(req->type, SSH2_MSG_KEX_DH_GEX_REQUEST);
    WireReader req_r = req->reader();
    // The three numbers are the smallest, the preferred and the largest group size in bits. The
    // preferred size must not fall below the smallest, even if the cipher needs less.
    EXPECT_EQ(req_r.get_u32(), 2048u);
    EXPECT_EQ(req_r.get_u32(), 2048u);  // AES-128 alone would ask for 1024
    EXPECT_EQ(req_r.get_u32(), 8192u);
    SshPacketPtr group = packet(SSH2_MSG_KEX_DH_GEX_GROUP);
    // This prime has 1024 bits, under the 2048 just asked for, so the client must stop here
    // instead of sending its INIT.
    group->put_mpint(bigint_from_bytes(dh_group1_prime, sizeof dh_group1_prime));
    group->put_mpint(bigint_from_u32(2));
    send(std::move(group));
    expect_fatal("Diffie-Hellman group is unacceptable");
}

TEST_F(SshRules, GroupExchangeWithAcceptableGroupSendsInit)
{
    ServerOffer o;
    o.kex = "diffie-hellman-group-exchange-sha1";
    o.cipher = "aes256-ctr";
    begin_kex(o);
    SshPacketPtr req = client_message();
    ASSERT_TRUE(req);
    WireReader req_r = req->reader();
    // Skips the minimum size; the preferred one, which depends on cipher and hash, comes next.
    req_r.get_u32();
    // AES-256 under SHA-1: 160 bits of key material, a 2048-bit group.
    EXPECT_EQ(req_r.get_u32(), 2048u);
    SshPacketPtr group = packet(SSH2_MSG_KEX_DH_GEX_GROUP);
    // At exactly 2048 bits this group sits on the lower limit, which shows that the limit itself
    // is still accepted.
    group->put_mpint(bigint_from_bytes(dh_group14_prime, sizeof dh_group14_prime));
    group->put_mpint(bigint_from_u32(2));
    send(std::move(group));
    SshPacketPtr init = client_message();
    ASSERT_TRUE(init);
    EXPECT_EQ(init->type, SSH2_MSG_KEX_DH_GEX_INIT);
    EXPECT_TRUE(fe.connection_errors.empty());
}

TEST_F(SshRules, SpecialsMenuAndSignals)
{
    start_client();
    EXPECT_EQ(ssh_backend.list_specials(ssh.get()), nullptr);  // version not known yet
    open_session();
    const SpecialEntry* e = ssh_backend.list_specials(ssh.get());
    ASSERT_TRUE(e);
    std::vector<int> codes;
    // The list has no length; it ends at the SPECIAL_SUBMENU_END that closes no open submenu. The
    // test looks at depth before lowering it, so an end at depth 1 closes the submenu and the walk
    // goes on, while one at depth 0 stops it. The count of 20 therefore includes the submenu
    // markers and the final end.
    for (int depth = 0;; ++e) {
        codes.push_back(e->code);
        if (e->code == SPECIAL_SUBMENU)
            ++depth;
        else if (e->code == SPECIAL_SUBMENU_END && depth-- == 0)
            break;
    }
    EXPECT_EQ(codes.front(), SPECIAL_NOP);
    EXPECT_EQ(codes.size(), 20u);
    ssh_backend.special(ssh.get(), SPECIAL_SIGNAL_INT);
    SshPacketPtr sig = client_message();
    ASSERT_TRUE(sig);
    WireReader sig_r = sig->reader();
    sig_r.get_u32();
    EXPECT_EQ(sig_r.get_string(), "signal");
    EXPECT_FALSE(sig_r.get_bool());
    EXPECT_EQ(sig_r.get_string(), "INT");
    ssh_backend.special(ssh.get(), SPECIAL_EOF);
    SshPacketPtr eof = client_message();
    ASSERT_TRUE(eof);
    EXPECT_EQ(eof->type, SSH2_MSG_CHANNEL_EOF);
    // After EOF the client takes no more input, but the channel stays open for requests: the
    // resize below still sends a window-change.
    EXPECT_EQ(ssh_backend.send_ok(ssh.get()), 0);
    ssh_backend.resize(ssh.get(), 132, 50);
    SshPacketPtr wc = client_message();
    ASSERT_TRUE(wc);
    WireReader wc_r = wc->reader();
    wc_r.get_u32();
    EXPECT_EQ(wc_r.get_string(), "window-change");
    wc_r.get_bool();
    EXPECT_EQ(wc_r.get_u32(), 132u);
    EXPECT_EQ(wc_r.get_u32(), 50u);
}

TEST_F(SshRules, DirectConnectionReplacesTheSession)
{
    cfg.connect_target_host = "inner.example";
    cfg.connect_target_port = 8080;
    login();
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    WireReader open_r = open->reader();
    EXPECT_EQ(open_r.get_string(), "direct-tcpip");
    uint32_t id = open_r.get_u32();
    EXPECT_EQ(open_r.get_u32(), SSH_CHANNEL_BIG_WINDOW);
    EXPECT_EQ(open_r.get_u32(), SSH_CHANNEL_BIG_MAX_PACKET);
    EXPECT_EQ(open_r.get_string(), "inner.example");
    EXPECT_EQ(open_r.get_u32(), 8080u);
    EXPECT_EQ(open_r.get_string(), "0.0.0.0");
    confirm_channel(id, 1000, 1000);
    // No pty, environment or command: keystrokes go straight through.
    EXPECT_EQ(ssh->state, ConnState::session);
    EXPECT_TRUE(ssh->connection.nc_mode);
    ssh_backend.send(ssh.get(), "GET /", 5);
    SshPacketPtr data = client_message();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, SSH2_MSG_CHANNEL_DATA);
}

TEST_F(SshRules, NoShellOpensNoChannelAndTakesNoInput)
{
    cfg.SshNoShell = 1;
    login();
    // Login is complete, yet no channel open follows. The session state is reached all the same,
    // so code that runs in this state must cope with a null main_channel.
    EXPECT_EQ(client_message(), nullptr);
    EXPECT_EQ(ssh->state, ConnState::session);
    EXPECT_EQ(ssh_backend.send_ok(ssh.get()), 0);
    EXPECT_EQ(ssh->connection.main_channel, nullptr);
    // The connection stays up with no channels at all.
    SshPacketPtr global = packet(SSH2_MSG_GLOBAL_REQUEST);
    global->put_string("keepalive@example");
    // The flag asks for a reply. A request the client does not know must be answered with a
    // failure when it is set, and that answer shows messages are still handled without a channel.
    global->put_bool(true);
    send(std::move(global));
    SshPacketPtr reply = client_message();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, SSH2_MSG_REQUEST_FAILURE);
    EXPECT_TRUE(ssh->socket);
}

TEST_F(SshRules, DataLimitStartsAReExchange)
{
    cfg.RekeyBytes = "2k";
    open_session();
    // Opening the session must stay under the 2k limit by itself, otherwise the exchange seen
    // below could not be put down to the 3000 bytes of data.
    EXPECT_FALSE(ssh->kex.in_progress);
    SshPacketPtr data = channel_reply(SSH2_MSG_CHANNEL_DATA);
    data->put_string(std::string(3000, 'd'));
    send(std::move(data));
    EXPECT_TRUE(ssh->kex.in_progress);
    EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "Initiating key re-exchange (too much data received)"),
              fe.events.end());
}

TEST_F(SshRules, ServerWithRekeyBugIsNotAskedToReExchange)
{
    cfg.BugRekey2 = FORCE_ON;
    open_session();
    ssh_backend.special(ssh.get(), SPECIAL_REKEY);
    EXPECT_FALSE(ssh->kex.in_progress);
    // The special is refused with a log line and no packet exchange begins. Without the bug flag
    // the same special does start one, as CipherChangeDuringAnExchangeRunsAnotherRightAfter shows.
    EXPECT_EQ(fe.events.back(), "Server bug prevents key re-exchange (at user request)");
}

TEST_F(SshRules, CipherChangeDuringAnExchangeRunsAnotherRightAfter)
{
    open_session();
    ssh_backend.special(ssh.get(), SPECIAL_REKEY);
    SshPacketPtr ck = client_message();
    ASSERT_TRUE(ck);
    // The exchange hash covers the KEXINIT payloads of both sides, so they are saved here and
    // below before finish_kex() completes the exchange.
    client_kexinit = payload(*ck);
    SessionConfig changed = cfg;
    changed.Cipher[0] = CIPHER_3DES;
    changed.Cipher[2] = CIPHER_AES;
    ssh_backend.reconfigure(ssh.get(), changed);
    // An exchange is already running with the old preferences and cannot take up new ones, so the
    // reason is kept until it has finished.
    EXPECT_EQ(ssh->kex.deferred_rekey_reason, "cipher settings changed");
    SshPacketPtr sk = server_kexinit(ServerOffer());
    server_kexinit_payload = payload(*sk);
    send(std::move(sk));
    finish_kex();
    // The deferred reason starts a new exchange at once.
    SshPacketPtr again = client_message();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, SSH2_MSG_KEXINIT);
    EXPECT_TRUE(ssh->kex.in_progress);
    EXPECT_EQ(fe.events.back(), "cipher settings changed");
}

TEST_F(SshRules, UnknownMessageIsAnsweredUnimplementedAndDebugIsLogged)
{
    login();
    client_message();  // the channel open
    SshPacketPtr odd = packet(200);
    odd->put_string("?");
    // Read before sending, since the counter then still holds the number the odd packet will
    // carry. The client has to name that number in its UNIMPLEMENTED reply.
    uint32_t seq = to_client.sequence;
    send(std::move(odd));
    SshPacketPtr reply = client_message();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, SSH2_MSG_UNIMPLEMENTED);
    WireReader reply_r = reply->reader();
    EXPECT_EQ(reply_r.get_u32(), seq);
    SshPacketPtr debug = packet(SSH2_MSG_DEBUG);
    debug->put_bool(true);
    debug->put_string("server note");
    debug->put_string("en");
    send(std::move(debug));
    EXPECT_EQ(fe.events.back(), "Remote debug message: server note");
    EXPECT_TRUE(ssh->socket);
    // The server may say the same of ours: noted, and the session goes on.
    SshPacketPtr unimpl = packet(SSH2_MSG_UNIMPLEMENTED);
    unimpl->put_uint32(5);
    send(std::move(unimpl));
    EXPECT_EQ(fe.events.back(), "Server does not implement our packet 5");
    EXPECT_TRUE(ssh->socket);
    EXPECT_TRUE(fe.connection_errors.empty());
}

// Text from the server reaches the log and the messages without controls.
TEST_F(SshRules, ServerTextIsShownWithoutControls)
{
    server_version = "SSH-2.0-Evil\x1b]0;title\x07";
    login();
    SshPacketPtr debug = packet(SSH2_MSG_DEBUG);
    debug->put_bool(true);
    debug->put_string("\x1b[2Jfake prompt\r\n$ ");
    debug->put_string("en");
    send(std::move(debug));
    // Each control character becomes one question mark: the escape gives the first, and carriage
    // return and line feed give the two before the dollar sign. A server thus cannot start a new
    // line in the log.
    EXPECT_EQ(fe.events.back(), "Remote debug message: ?[2Jfake prompt??$ ");
    EXPECT_NE(std::find(fe.events.begin(), fe.events.end(), "Server version: SSH-2.0-Evil?]0;title?"), fe.events.end());
    SshPacketPtr bye = packet(SSH2_MSG_DISCONNECT);
    bye->put_uint32(11);
    // The bytes c2 9b are the UTF-8 form of the single control character U+009B and must turn into
    // one question mark, not two. The literal is split because a hex escape takes in all hex
    // digits that follow, so the 1 of "1m" would otherwise become part of \x9b.
    bye->put_string("bye\x1b]2;x\x07\xc2\x9b"
                    "1m");
    bye->put_string("en");
    send(std::move(bye));
    expect_fatal("\"bye?]2;x??1m\"");
}

TEST_F(SshRules, ServerSignatureAlgorithmsFromExtensionInfo)
{
    begin_kex();
    EXPECT_NE(client_kexinit.find("ext-info-c"), std::string::npos);
    finish_kex();
    SshPacketPtr ext = packet(SSH2_MSG_EXT_INFO);
    // Two name and value pairs follow. The client has no use for the first, but must read past its
    // value to find server-sig-algs behind it.
    ext->put_uint32(2);
    ext->put_string("delay-compression");
    ext->put_string("x");
    ext->put_string("server-sig-algs");
    ext->put_string("rsa-sha2-512,rsa-sha2-256,ssh-ed25519");
    send(std::move(ext));
    EXPECT_EQ(ssh->auth.server_sig_algs, "rsa-sha2-512,rsa-sha2-256,ssh-ed25519");
    // Nothing else happened: the service request is still what we sent.
    SshPacketPtr sr = client_message();
    ASSERT_TRUE(sr);
    EXPECT_EQ(sr->type, SSH2_MSG_SERVICE_REQUEST);
    EXPECT_EQ(client_message(), nullptr);
}

TEST_F(SshRules, WrongGuessedKexPacketIsDroppedAndRightGuessIsNot)
{
    // Our first method is the ML-KEM hybrid and group exchange our first
    // of the server's; a server guessing group 14 guessed wrong and its
    // guessed packet must be dropped.
    ServerOffer o;
    o.kex = "diffie-hellman-group14-sha256,diffie-hellman-group-exchange-sha256";
    start_client();
    deliver(server_version + "\r\n");
    SshPacketPtr ck = client_message();
    client_kexinit = payload(*ck);
    SshPacketPtr sk = server_kexinit(o, true);
    server_kexinit_payload = payload(*sk);
    send(std::move(sk));
    // Chosen by our order: group exchange. The guessed packet goes.
    SshPacketPtr guessed = packet(SSH2_MSG_KEXDH_INIT);
    guessed->put_string("guess");
    send(std::move(guessed));
    SshPacketPtr req = client_message();
    ASSERT_TRUE(req);
    // Had the guessed packet been taken as part of the exchange, it would have been an unexpected
    // message; instead the client goes on with its own request.
    EXPECT_EQ(req->type, SSH2_MSG_KEX_DH_GEX_REQUEST);
    EXPECT_TRUE(fe.connection_errors.empty());
    ssh.reset();

    // The same first method and host-key type: nothing is dropped, so the
    // server's next packet is taken as the method's next message.
    new_connection();
    o.kex = "mlkem768x25519-sha256";
    // A guess is right only if the first host-key type agrees as well as the first method, so the
    // server lists the client's own first choice here.
    o.hostkey = host_key_list[0]->name;
    start_client();
    deliver(server_version + "\r\n");
    client_message();
    send(server_kexinit(o, true));
    // The reply is empty on purpose: an error about parsing it proves that it was handled. A
    // dropped packet would have caused no error at all.
    send(packet(SSH2_MSG_KEX_ECDH_REPLY));
    expect_fatal("unable to parse key exchange reply packet");
}

TEST_F(SshRules, RekeyTimerStartsAReExchangeWhenDue)
{
    int32_t now = 1000;
    // The fake clock is installed before the session opens, so the rekey timer is set by it too.
    // It counts milliseconds, which makes each step of 60000 one minute of the RekeyTime of 2.
    timer_queue().reset([&now] { return now; });
    cfg.RekeyTime = 2;
    open_session();
    int32_t next = 0;
    now += 60000;
    timer_queue_run(now, &next);
    EXPECT_FALSE(ssh->kex.in_progress);  // one minute of two
    now += 60000;
    timer_queue_run(now, &next);
    EXPECT_TRUE(ssh->kex.in_progress);
    EXPECT_EQ(fe.events.back(), "Initiating key re-exchange (timeout)");
    ssh.reset();
    // The clock function refers to the local variable now, so it must be taken out of the shared
    // timer queue before this test returns.
    timer_queue().reset(nullptr);
}

TEST_F(SshRules, SocketBacklogThrottlesAndReleasesAtThreshold)
{
    open_session();
    // One byte over the limit, so the next send makes the client throttle. While throttled,
    // send_buffer_size() reports this backlog too.
    wire_backlog = SSH_MAX_BACKLOG + 1;
    ssh_backend.send(ssh.get(), "a", 1);
    EXPECT_TRUE(ssh->connection.all_throttled);
    EXPECT_EQ(ssh_backend.send_buffer_size(ssh.get()), SSH_MAX_BACKLOG + 1);
    ssh->on_sent(SSH_MAX_BACKLOG);  // not below the threshold yet
    EXPECT_TRUE(ssh->connection.all_throttled);
    // Release needs a backlog strictly below the limit. From then on the socket's remaining bytes
    // no longer count, so the size reported below is 0 rather than SSH_MAX_BACKLOG - 1.
    ssh->on_sent(SSH_MAX_BACKLOG - 1);
    EXPECT_FALSE(ssh->connection.all_throttled);
    EXPECT_EQ(ssh_backend.send_buffer_size(ssh.get()), 0u);
}

TEST(SshPacketWriter, PaddingFitsTheBlockAndItsOneByteField)
{
    // The payload counts the message type byte, hence the payload - 1 bytes of data added below.
    // Before padding a packet holds 5 + payload bytes: a payload of 1 gives 6, at least 4 of
    // padding make 10, and the next multiple of 8 is 16, so the padding is at least 10.
    struct Case {
        size_t payload;
        size_t force;
    };
    const Case cases[] = {{1, 0}, {10, 0}, {11, 0}, {3, 100}, {1, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + "/" + std::to_string(c.force));
        Ssh2PacketWriter w;
        SshPacketPtr p = ssh2_new_packet(SSH2_MSG_IGNORE);
        p->put_data(std::string(c.payload - 1, 'p').data(), c.payload - 1);
        p->force_padding = c.force;
        size_t n = w.encode(*p);
        // The padding length is the byte right after the 4-byte packet length. It can be read
        // directly because this writer has no cipher set.
        unsigned padding = p->data[4];
        EXPECT_EQ(n % 8, 0u);
        EXPECT_GE(padding, 4u);
        EXPECT_EQ(n, 4 + 1 + c.payload + padding);
        // A forced size of 2000 cannot be reached with a one-byte padding length, so that case
        // checks just the general rules. For a payload of 3 and a size of 100 the padding must be
        // at least 92.
        if (c.force && c.force < 255) {
            EXPECT_GE(5 + c.payload + padding, c.force);  // length and padding fields count
        }
        // The reader takes back exactly what was written.
        Ssh2PacketReader r;
        SshPacketPtr out;
        const char* err = nullptr;
        EXPECT_EQ(r.feed(p->data.data(), n, &out, &err), n);
        ASSERT_TRUE(out);
        EXPECT_EQ(err, nullptr);
        EXPECT_EQ(out->body_length(), c.payload - 1);
    }
}

// A key the cipher refuses leaves the coder on its old contexts, which
// must still be alive (the sanitizer build catches a freed one at encode).
TEST(SshKeyCoder, RefusedKeyKeepsTheOldContexts)
{
    random_pool_open();
    Ssh2PacketWriter writer;
    std::unique_ptr<CipherContext> cipher_ctx;
    std::unique_ptr<MacContext> mac_ctx;
    SecretBytes iv(16), key(16), mac_key(32);
    ASSERT_TRUE(ssh2_key_coder(writer, cipher_ctx, mac_ctx, &cipher_aes128_ctr, &mac_hmac_sha2_256, iv, key, mac_key));
    // The writer holds plain pointers to contexts that the two unique_ptrs own. Replacing an owner
    // before the new key is accepted would leave the writer pointing at freed memory.
    CipherContext* old_cipher = writer.cipher_ctx;
    MacContext* old_mac = writer.mac_ctx;
    CipherAlg refusing = cipher_aes256_ctr;
    // A non-null text from set_key means the key was refused. The rest of the copy is real
    // AES-256, so the attempt gets as far as setting the key.
    refusing.set_key = [](CipherContext*, const uint8_t*, size_t) -> const char* { return "refused"; };
    SecretBytes long_key(32);
    // The MAC is changed in the same call although nothing is wrong with it. Cipher and MAC switch
    // together or not at all, so the old MAC must stay as well.
    EXPECT_FALSE(ssh2_key_coder(writer, cipher_ctx, mac_ctx, &refusing, &mac_hmac_sha1, iv, long_key, mac_key));
    EXPECT_EQ(writer.cipher, &cipher_aes128_ctr);
    EXPECT_EQ(writer.cipher_ctx, old_cipher);
    EXPECT_EQ(cipher_ctx.get(), old_cipher);
    EXPECT_EQ(writer.mac_ctx, old_mac);
    EXPECT_EQ(mac_ctx.get(), old_mac);
    SshPacketPtr p = ssh2_new_packet(SSH2_MSG_IGNORE);
    p->put_string("still keyed");
    // Still AES blocks and a SHA-256 MAC.
    size_t n = writer.encode(*p);
    // This would notice a MAC that had been swapped: with the 20 bytes of SHA-1 instead of 32, the
    // rest would be 12 bytes short of a multiple of 16.
    EXPECT_EQ((n - mac_hmac_sha2_256.mac_length) % cipher_aes128_ctr.block_size, 0u);
    random_pool_close();
}

}  // namespace
