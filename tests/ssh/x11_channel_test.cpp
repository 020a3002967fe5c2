// X11 forwarding through the connection: the x11-req of the session's
// set-up and its answers, and the server's "x11" channels reaching a
// display on the scripted system layer, with the client's set-up checked
// on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/net/fake_socket_os.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

class X11Forwarding : public SshHarness {
protected:
    void SetUp() override
    {
        SshHarness::SetUp();
        // No authority file of the machine's user takes part.
        const char* old = std::getenv("XAUTHORITY");
        saved_xauthority = old ? old : "";
        had_xauthority = old != nullptr;
        setenv("XAUTHORITY", "/nonexistent/vireo-x11-test", 1);
        cfg.X11Forward = 1;
        cfg.X11Display = "127.0.0.1:5.2";
    }
    void TearDown() override
    {
        if (had_xauthority)
            setenv("XAUTHORITY", saved_xauthority.c_str(), 1);
        else
            unsetenv("XAUTHORITY");
        SshHarness::TearDown();
    }

    bool has_event(const std::string& text) const
    {
        return std::find(fe.events.begin(), fe.events.end(), text) != fe.events.end();
    }

    // Login and the session channel; returns the x11-req's reader state
    // (protocol name, cookie text, screen) and answers it with reply.
    void request(int reply, std::string* name, std::string* cookie, uint32_t* screen)
    {
        cfg.RemoteCommand = "run-me";
        login();
        SshPacketPtr open = client_message();
        ASSERT_TRUE(open);
        WireReader open_r = open->reader();
        EXPECT_EQ(open_r.get_string(), "session");
        client_channel = open_r.get_u32();
        confirm_channel(client_channel, 65536, 32768);
        SshPacketPtr x = client_message();
        ASSERT_TRUE(x);
        ASSERT_EQ(x->type, SSH2_MSG_CHANNEL_REQUEST);
        WireReader r = x->reader();
        EXPECT_EQ(r.get_u32(), server_channel);
        EXPECT_EQ(r.get_string(), "x11-req");
        EXPECT_TRUE(r.get_bool());   // wants a reply
        EXPECT_FALSE(r.get_bool());  // not a single connection
        *name = std::string(r.get_string());
        *cookie = std::string(r.get_string());
        *screen = r.get_u32();
        EXPECT_TRUE(r.finished());
        send(channel_reply(reply));
        SshPacketPtr pty = client_message();
        ASSERT_TRUE(pty);
        WireReader pr = pty->reader();
        pr.get_u32();
        EXPECT_EQ(pr.get_string(), "pty-req");
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        SshPacketPtr exec = client_message();
        ASSERT_TRUE(exec);
        send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
        ASSERT_EQ(ssh->state, ConnState::session);
    }

    // The server opens an "x11" channel from the given originator.
    void open_x11(uint32_t sender, const char* address = "127.0.0.1", uint32_t port = 40000)
    {
        SshPacketPtr o = packet(SSH2_MSG_CHANNEL_OPEN);
        o->put_string("x11");
        o->put_uint32(sender);
        o->put_uint32(65536);
        o->put_uint32(32768);
        o->put_string(address);
        o->put_uint32(port);
        send(std::move(o));
    }

    std::string saved_xauthority;
    bool had_xauthority = false;
};

TEST_F(X11Forwarding, RequestCarriesTheFakeCookieAndScreen)
{
    std::string name, cookie;
    uint32_t screen = 0;
    request(SSH2_MSG_CHANNEL_SUCCESS, &name, &cookie, &screen);
    EXPECT_EQ(name, "MIT-MAGIC-COOKIE-1");
    ASSERT_EQ(cookie.size(), 32u);
    EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(screen, 2u);
    EXPECT_TRUE(ssh->connection.x11_enabled);
    EXPECT_TRUE(has_event("Requesting X11 forwarding"));
    EXPECT_TRUE(has_event("X11 forwarding enabled"));
    ASSERT_TRUE(ssh->connection.x11_auth);
    EXPECT_EQ(ssh->connection.x11_auth->fake_hex(), cookie);
}

TEST_F(X11Forwarding, XdmKindAndRefusal)
{
    cfg.X11AuthType = X11_AUTH_XDM;
    std::string name, cookie;
    uint32_t screen = 9;
    request(SSH2_MSG_CHANNEL_FAILURE, &name, &cookie, &screen);
    EXPECT_EQ(name, "XDM-AUTHORIZATION-1");
    ASSERT_EQ(cookie.size(), 32u);
    EXPECT_EQ(cookie.substr(16, 2), "00");
    // Refused: the session goes on, and the server's X11 channels are not
    // taken.
    EXPECT_TRUE(has_event("X11 forwarding refused"));
    EXPECT_FALSE(ssh->connection.x11_enabled);
    open_x11(31);
    SshPacketPtr fail = client_message();
    ASSERT_TRUE(fail);
    ASSERT_EQ(fail->type, SSH2_MSG_CHANNEL_OPEN_FAILURE);
    WireReader r = fail->reader();
    EXPECT_EQ(r.get_u32(), 31u);
    EXPECT_EQ(r.get_u32(), 2u);
    EXPECT_EQ(r.get_string(), "X11 forwarding is not enabled");
    EXPECT_EQ(ssh->state, ConnState::session);
}

TEST_F(X11Forwarding, UnexpectedAnswerIsFatal)
{
    cfg.RemoteCommand = "run-me";
    login();
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    WireReader open_r = open->reader();
    open_r.get_string();
    client_channel = open_r.get_u32();
    confirm_channel(client_channel, 65536, 32768);
    ASSERT_TRUE(client_message());
    send(packet(SSH2_MSG_SERVICE_ACCEPT));
    expect_fatal("Unexpected response to X11 forwarding request: packet type 6");
}

}  // namespace
