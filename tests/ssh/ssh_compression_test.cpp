// Compression in the transport, against the scripted server: the delayed
// method starts at USERAUTH_SUCCESS in both directions, nothing follows
// the login request that succeeds, and a packet inflating past the
// largest packet ends the connection.
#include <algorithm>

#include "tests/ssh/ssh_fixture.h"

namespace {

using SshCompression = SshHarness;

bool logged(const FakeFrontEnd& fe, const std::string& line)
{
    return std::find(fe.events.begin(), fe.events.end(), line) != fe.events.end();
}

TEST_F(SshCompression, DelayedMethodStartsAtLoginAndRefusesABomb)
{
    cfg.Compression = 1;
    ServerOffer o;
    o.compression = "zlib@openssh.com";
    fe.prompt_answers = {"secret"};
    begin_kex(o);
    EXPECT_NE(client_kexinit.find("zlib,zlib@openssh.com,none"), std::string::npos);
    finish_kex(o);
    SshPacketPtr sr = client_message();
    ASSERT_TRUE(sr);
    SshPacketPtr acc = packet(SSH2_MSG_SERVICE_ACCEPT);
    acc->put_string("ssh-userauth");
    send(std::move(acc));
    ASSERT_TRUE(client_message());  // "none"
    send_auth_failure("password");
    SshPacketPtr pw = client_message();
    ASSERT_TRUE(pw);
    ASSERT_EQ(pw->type, SSH2_MSG_USERAUTH_REQUEST);
    // Not a byte after it (a padding IGNORE would be read as compressed
    // once the server grants access): the request pads itself.
    EXPECT_FALSE(client_packet());
    EXPECT_GE(pw->encrypted_length, 240u);
    EXPECT_TRUE(logged(fe, "Agreed client->server zlib@openssh.com compression, to start after authentication"));

    // The server grants access, then compresses both ways from here on.
    send(packet(SSH2_MSG_USERAUTH_SUCCESS));
    std::unique_ptr<CompressorContext> in = compression_zlib_delayed.decompress_init();
    std::unique_ptr<CompressorContext> out = compression_zlib_delayed.compressor_create();
    from_client.compressor = to_client.compressor = &compression_zlib_delayed;
    from_client.compressor_ctx = in.get();
    to_client.compressor_ctx = out.get();
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->type, SSH2_MSG_CHANNEL_OPEN);
    EXPECT_TRUE(logged(fe, "Initialised zlib (RFC1950, after authentication) compression"));
    EXPECT_TRUE(logged(fe, "Initialised zlib (RFC1950, after authentication) decompression"));
    WireReader r = open->reader();
    EXPECT_EQ(r.get_string(), "session");
    client_channel = r.get_u32();
    confirm_channel(client_channel, 65536, 32768);
    ASSERT_NE(ssh->state, ConnState::closed);

    // A few hundred bytes that inflate to 1 MB.
    SshPacketPtr bomb = packet(SSH2_MSG_IGNORE);
    bomb->put_string(std::string(1 << 20, '\0'));
    send(std::move(bomb));
    expect_fatal("Zlib decompression of a packet went past the largest packet allowed");
}

}  // namespace
