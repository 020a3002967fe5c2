// X11 forwarding through the connection: the x11-req of the session's
// set-up and its answers, and the server's "x11" channels reaching a
// display on the scripted system layer, with the client's set-up checked
// on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/net/fake_socket_os.h"
#include "tests/ssh/ssh_fixture.h"
#include "tests/ssh/x11_bytes.h"
#include "utils/timers.h"

namespace {

void set_env(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    if (*value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

class X11Forwarding : public SshHarness {
protected:
    void SetUp() override
    {
        SshHarness::SetUp();
        // No authority file of the machine's user takes part.
        const char* old = std::getenv("XAUTHORITY");
        saved_xauthority = old ? old : "";
        had_xauthority = old != nullptr;
        set_env("XAUTHORITY", "/nonexistent/vireo-x11-test");
        cfg.X11Forward = 1;
        cfg.X11Display = "127.0.0.1:5.2";
    }
    void TearDown() override
    {
        set_env("XAUTHORITY", had_xauthority ? saved_xauthority.c_str() : "");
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

    // The client's refusal of the server's channel sender (reason 2,
    // connect failed), or "" when it sent none.
    std::string refusal(uint32_t sender)
    {
        SshPacketPtr fail = client_message();
        if (!fail || fail->type != SSH2_MSG_CHANNEL_OPEN_FAILURE)
            return "";
        WireReader r = fail->reader();
        EXPECT_EQ(r.get_u32(), sender);
        EXPECT_EQ(r.get_u32(), 2u);
        return std::string(r.get_string());
    }

    // Forwarding on, then an "x11" channel from the server that the client
    // accepts: returns our channel number and sets xh to the display's
    // socket.
    uint32_t accepted_x11(uint32_t sender, uint32_t port = 40000)
    {
        open_x11(sender, "127.0.0.1", port);
        SshPacketPtr conf = client_message();
        EXPECT_TRUE(conf);
        if (!conf)
            return 0;
        EXPECT_EQ(conf->type, SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
        WireReader r = conf->reader();
        EXPECT_EQ(r.get_u32(), sender);
        uint32_t ours = r.get_u32();
        xh = net.os->last();
        EXPECT_EQ(FakeSocketOs::key(net.os->sock(xh).connected), "127.0.0.1:6005");
        net_event(xh, NET_EVENT_CONNECT);
        net_event(xh, NET_EVENT_WRITE);
        return ours;
    }
    void channel_data(uint32_t ours, const std::string& data)
    {
        SshPacketPtr d = packet(SSH2_MSG_CHANNEL_DATA);
        d->put_uint32(ours);
        d->put_string(data);
        send(std::move(d));
    }
    // What the client sent the server on its channels: data to `to`, and
    // whether EOF and CLOSE followed.
    struct Sent {
        std::string data;
        bool eof = false, close = false;
    };
    Sent sent_to(uint32_t to)
    {
        Sent out;
        while (SshPacketPtr p = client_message()) {
            WireReader r = p->reader();
            if (r.get_u32() != to)
                continue;
            if (p->type == SSH2_MSG_CHANNEL_DATA)
                out.data += r.get_string();
            out.eof |= p->type == SSH2_MSG_CHANNEL_EOF;
            out.close |= p->type == SSH2_MSG_CHANNEL_CLOSE;
        }
        return out;
    }
    void start_forwarding()
    {
        std::string name, cookie;
        uint32_t screen;
        request(SSH2_MSG_CHANNEL_SUCCESS, &name, &cookie, &screen);
        fake_cookie = std::string(reinterpret_cast<const char*>(ssh->connection.x11_auth->fake), 16);
    }

    FakeNet net;
    SocketHandle xh = 0;
    std::string fake_cookie;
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
    EXPECT_EQ(refusal(31), "X11 forwarding is not enabled");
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

TEST_F(X11Forwarding, RightCookieReachesTheDisplayWithTheRealOne)
{
    // The real cookie comes from the authority file's entry for the
    // display.
    std::string real(16, 'R');
    std::string path = ::testing::TempDir() + "vireo-x11-authority";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::string rec = x11_authority_record(0, std::string("\x7f\0\0\x01", 4), "5", "MIT-MAGIC-COOKIE-1", real);
        std::fwrite(rec.data(), 1, rec.size(), f);
        std::fclose(f);
    }
    set_env("XAUTHORITY", path.c_str());
    start_forwarding();
    uint32_t ours = accepted_x11(31);
    EXPECT_TRUE(has_event("Received X11 connect request from 127.0.0.1:40000"));
    EXPECT_TRUE(has_event("Opening X11 forward connection succeeded"));

    // The set-up in two pieces and the first request after it.
    std::string setup = x11_setup_bytes('B', "MIT-MAGIC-COOKIE-1", fake_cookie);
    channel_data(ours, setup.substr(0, 7));
    EXPECT_EQ(net.os->sock(xh).sent, "");
    channel_data(ours, setup.substr(7) + "REQ1");
#ifdef _WIN32
    // Windows keeps no authority file: the display gets no authentication.
    EXPECT_EQ(net.os->sock(xh).sent, x11_setup_bytes('B', "", "") + "REQ1");
#else
    EXPECT_EQ(net.os->sock(xh).sent, x11_setup_bytes('B', "MIT-MAGIC-COOKIE-1", real) + "REQ1");
#endif
    // The display's answer goes back on the channel.
    net.os->sock(xh).inbound += "REPLY";
    net_event(xh, NET_EVENT_READ);
    EXPECT_EQ(sent_to(31).data, "REPLY");
    std::remove(path.c_str());
}

TEST_F(X11Forwarding, WrongCookieGetsTheFailureReplyAndNeverReachesTheDisplay)
{
    start_forwarding();
    struct Case {
        std::string name, data, reason;
    } cases[] = {
        {"MIT-MAGIC-COOKIE-1", std::string(16, 'x'), "MIT-MAGIC-COOKIE-1 data did not match"},
        {"MIT-MAGIC-COOKIE-1", fake_cookie.substr(0, 15), "MIT-MAGIC-COOKIE-1 data was wrong length"},
        {"XDM-AUTHORIZATION-1", std::string(24, 'x'), "wrong authentication protocol attempted"},
        {"MIT-MAGIC-COOKIE-1", std::string(300, 'x'), "authentication data too long"},
    };
    uint32_t sender = 40;
    for (const Case& c : cases) {
        uint32_t ours = accepted_x11(sender);
        X11SetupReader r;
        std::string setup = x11_setup_bytes('l', c.name, c.data);
        r.feed(reinterpret_cast<const uint8_t*>(setup.data()), 12);
        channel_data(ours, setup);
        Sent s = sent_to(sender);
        EXPECT_EQ(s.data, r.failure_reply("Vireo X11 proxy: " + c.reason)) << c.reason;
        EXPECT_TRUE(s.close) << c.reason;
        EXPECT_EQ(net.os->sock(xh).sent, "") << c.reason;
        EXPECT_TRUE(net.os->sock(xh).closed) << c.reason;
        ++sender;
    }
    // The session goes on: the main channel still takes data.
    EXPECT_EQ(ssh->state, ConnState::session);
    ssh2_session_input(ssh.get(), "ls\n", 3);
    EXPECT_EQ(sent_to(server_channel).data, "ls\n");
}

TEST_F(X11Forwarding, HalfASetUpIsRefusedAfterTheTimeout)
{
    int32_t now = 1000;
    timer_queue().reset([&now] { return now; });
    start_forwarding();
    uint32_t ours = accepted_x11(50);
    std::string setup = x11_setup_bytes('l', "MIT-MAGIC-COOKIE-1", fake_cookie);
    channel_data(ours, setup.substr(0, 12));
    int32_t next;
    now += 9000;
    timer_queue().run(now, &next);
    EXPECT_FALSE(sent_to(50).close);
    now += 2000;
    timer_queue().run(now, &next);
    Sent s = sent_to(50);
    EXPECT_TRUE(s.close);
    EXPECT_NE(s.data.find("Vireo X11 proxy: "), std::string::npos);
    EXPECT_TRUE(net.os->sock(xh).closed);
    ssh.reset();
    timer_queue().reset(nullptr);
}

TEST_F(X11Forwarding, UnreachableDisplayRefusesTheChannel)
{
    net.os->connect_results["127.0.0.1:6005"] = NET_ECONNREFUSED;
    start_forwarding();
    open_x11(60);
    EXPECT_EQ(refusal(60), "Unable to open an X11 connection");
}

}  // namespace
