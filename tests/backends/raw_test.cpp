// The Raw backend and the protocol table, over the scripted system layer.
#include <gtest/gtest.h>

#include "backends/backend.h"
#include "config/session_config.h"
#include "config/settings.h"
#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

namespace {

// The tests drive raw_backend through its function table over a scripted socket layer, with no
// real network. The helper open() creates the session and keeps the socket handle; a test then
// puts bytes, an end of file or an error on the fake socket and raises a network event so that the
// backend picks it up. Results are read from two sides: the fake socket shows what was sent, and
// the fake front end shows output, log lines, errors and exits. Incoming state has to be scripted
// before its event is raised.
struct RawFixture : ::testing::Test {
    FakeNet net;
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    std::unique_ptr<BackendInstance> b;
    std::string canonical;
    SocketHandle h = 0;

    // The handle is fetched again on each call, even after a failed open, so that connect() and
    // arrive() follow the latest attempt when a test opens twice.
    const char* open(const char* host, int port)
    {
        const char* err = raw_backend.open(&fe, &b, cfg, host, port, &canonical, 0, 0);
        h = net.os->last();
        return err;
    }
    void connect()
    {
        net_event(h, NET_EVENT_CONNECT);
        net_event(h, NET_EVENT_WRITE);
    }
    // Data is appended, not assigned, so bytes a frozen backend left unread stay ahead of the new
    // ones.
    void arrive(const std::string& data)
    {
        net.os->sock(h).inbound += data;
        net_event(h, NET_EVENT_READ);
    }
};

TEST_F(RawFixture, OpensOnPort23ByDefaultAndLogs)
{
    ASSERT_EQ(open("10.0.0.5", -1), nullptr);
    EXPECT_EQ(FakeSocketOs::key(net.os->sock(h).connected), "10.0.0.5:23");
    // Inline urgent data is what lets the next test expect an ordinary read after an out-of-band
    // event.
    EXPECT_EQ(net.os->sock(h).options[SocketOption::OobInline], 1);
    EXPECT_EQ(canonical, "10.0.0.5");
    ASSERT_GE(fe.events.size(), 2u);
    EXPECT_EQ(fe.events[0], "Looking up host \"10.0.0.5\"");
    EXPECT_EQ(fe.events[1], "Connecting to 10.0.0.5 port 23");

    // The log suffix follows the address family setting, not the form of the host: an IPv4 literal
    // is still logged with "(IPv6)".
    cfg.AddressFamily = ADDRTYPE_IPV6;
    fe.events.clear();
    open("10.0.0.5", 7);
    EXPECT_EQ(fe.events[0], "Looking up host \"10.0.0.5\" (IPv6)");
}

TEST_F(RawFixture, BytesPassBothWaysUnchanged)
{
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    connect();
    std::string all;
    // All 256 byte values are sent, so any escaping, newline change or stop at a zero byte would
    // show.
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(raw_backend.send(b.get(), all.data(), all.size()), 0u);
    EXPECT_EQ(net.os->sock(h).sent, all);
    arrive(all);
    EXPECT_EQ(fe.output, all);
    // Urgent data is ordinary data.
    net.os->sock(h).inbound_urgent = "u";
    net.os->sock(h).inbound = "v";
    // The event leads to an ordinary read: "v" comes out, while "u" in the separate urgent slot is
    // left alone.
    net_event(h, NET_EVENT_OOB);
    EXPECT_EQ(fe.output, all + "v");
    EXPECT_EQ(raw_backend.is_connected(b.get()), 1);
    EXPECT_EQ(raw_backend.exit_code(b.get()), -1);
    EXPECT_EQ(raw_backend.send_ok(b.get()), 1);
    EXPECT_EQ(raw_backend.line_option(b.get(), LINE_OPTION_ECHO), 1);
    EXPECT_EQ(raw_backend.line_option(b.get(), LINE_OPTION_EDITING), 1);
    EXPECT_EQ(raw_backend.list_specials(b.get()), nullptr);
    EXPECT_EQ(raw_backend.config_info(b.get()), 0);
    // This differs from the fallback in open(), where port -1 gives 23.
    EXPECT_EQ(raw_backend.standard_port, 1);
}

TEST_F(RawFixture, SendBufferIsRemembered)
{
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    connect();
    net.os->sock(h).capacity = 2;
    // The socket takes 2 of the 6 bytes, and send returns the 4 still queued.
    EXPECT_EQ(raw_backend.send(b.get(), "abcdef", 6), 4u);
    EXPECT_EQ(raw_backend.send_buffer_size(b.get()), 4u);
    net.os->sock(h).capacity = 100;
    // More room alone sends nothing; the queue is flushed when the write event arrives.
    net_event(h, NET_EVENT_WRITE);
    EXPECT_EQ(raw_backend.send_buffer_size(b.get()), 0u);
}

TEST_F(RawFixture, BacklogAboveLimitFreezes)
{
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    connect();
    fe.output_backlog = 4096;
    arrive("a");
    arrive("b");
    EXPECT_EQ(fe.output, "ab");  // still reading at exactly the limit
    fe.output_backlog = 4097;
    // The backlog is known only once output has been delivered, so "c" still gets through and its
    // result of 4097 causes the freeze.
    arrive("c");
    arrive("d");  // frozen: not read
    EXPECT_EQ(fe.output, "abc");
    raw_backend.output_drained(b.get(), 0);
    net_event(h, NET_EVENT_READ);
    EXPECT_EQ(fe.output, "abcd");
}

TEST_F(RawFixture, ServerCloseEndsTheConnectionCleanly)
{
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    connect();
    net.os->sock(h).eof = true;
    net_event(h, NET_EVENT_READ);
    EXPECT_EQ(fe.remote_exits, 1);
    EXPECT_TRUE(fe.connection_errors.empty());
    EXPECT_EQ(raw_backend.is_connected(b.get()), 0);
    EXPECT_EQ(raw_backend.exit_code(b.get()), 0);
    // Sending after the end is allowed: the data is dropped and no backlog is reported.
    EXPECT_EQ(raw_backend.send(b.get(), "x", 1), 0u);
    EXPECT_TRUE(net.os->sock(h).closed);
    // close takes the owning pointer itself and leaves it null.
    raw_backend.close(b);
    EXPECT_EQ(b, nullptr);
}

TEST_F(RawFixture, ConnectionLostThroughAnErrorIsNotACleanExit)
{
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    connect();
    net.os->sock(h).recv_error = NET_ECONNRESET;
    net_event(h, NET_EVENT_READ);
    ASSERT_EQ(fe.connection_errors.size(), 1u);
    EXPECT_EQ(fe.connection_errors[0], "Network error: Connection reset by peer");
    EXPECT_EQ(fe.remote_exits, 1);
    // The error is shown before the front end decides whether to close.
    EXPECT_EQ(fe.errors_before_exit, 1u);
    EXPECT_EQ(raw_backend.exit_code(b.get()), BACKEND_EXIT_ERROR);
}

TEST_F(RawFixture, ConnectionFailureIsReported)
{
    net.os->connect_results["10.0.0.5:9000"] = NET_ECONNREFUSED;
    // A refusal known at once comes back as the return value of open.
    const char* err = open("10.0.0.5", 9000);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Network error: Connection refused");
    EXPECT_EQ(fe.events.back(), "Failed to connect to 10.0.0.5: Network error: Connection refused");

    err = open("no.such.host", 9000);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Host does not exist");

    // A failure after the connection began: Event Log and the fatal
    // connection error.
    net.os->connect_results.clear();
    ASSERT_EQ(open("10.0.0.5", 9000), nullptr);
    // The error code travels in the upper 16 bits of the event word and the event kind in the
    // lower 16.
    net_event(h, uint32_t(NET_ETIMEDOUT) << 16 | NET_EVENT_CONNECT);
    EXPECT_EQ(fe.remote_exits, 1);
    ASSERT_EQ(fe.connection_errors.size(), 1u);
    EXPECT_EQ(fe.connection_errors[0], "Network error: Connection timed out");
    EXPECT_EQ(fe.events.back(), "Network error: Connection timed out");
}

TEST_F(RawFixture, ProxyFailureReachesTheUser)
{
    cfg.ProxyMethod = PROXY_SOCKS5;
    cfg.ProxyHost = "10.9.9.9";
    cfg.ProxyPort = 1080;
    // The key is the proxy's address, since that is where the socket connects instead of
    // far.example:22.
    net.os->connect_results["10.9.9.9:1080"] = 0;
    ASSERT_EQ(open("far.example", 22), nullptr);
    // In SOCKS5 this reply is version 5 followed by 0xff, meaning that none of the offered login
    // methods is acceptable.
    net.os->sock(h).inbound = std::string("\5\xff", 2);
    net_event(h, NET_EVENT_READ);
    ASSERT_EQ(fe.connection_errors.size(), 1u);
    EXPECT_EQ(fe.connection_errors[0], "Proxy error: SOCKS proxy did not accept our authentication");
    EXPECT_EQ(raw_backend.is_connected(b.get()), 0);
}

}  // namespace
