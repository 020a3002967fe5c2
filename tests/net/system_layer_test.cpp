// The socket layer over this build's real system layer, on loopback: POSIX
// sockets with poll() on the host, WinSock with window notifications in
// the Windows build (under Wine here).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/net.h"
#include "tests/support/fake_frontend.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "net/posix/poll_events.h"
#endif

namespace {

#ifdef _WIN32
// A message-only window that receives the socket notifications.
class EventWindowFrontEnd : public FakeFrontEnd {
public:
    // HWND_MESSAGE as the parent gives a window that is never shown but still has messages queued
    // for it, and the system's own STATIC class spares registering one.
    EventWindowFrontEnd()
    {
        hwnd_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~EventWindowFrontEnd() override { DestroyWindow(hwnd_); }
    void* socket_event_window() override { return hwnd_; }

    // Runs for about ms milliseconds: empties this thread's queue, hands socket notifications to
    // net_event, then sleeps until more input comes or 10 ms pass.
    void pump(int ms)
    {
        MSG msg;
        DWORD end = GetTickCount() + DWORD(ms);
        // The signed difference keeps working when the tick count wraps: with end at 5 and the
        // count at 0xFFFFFFFB it is 10, so the loop goes on.
        while (int(end - GetTickCount()) > 0) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // The notification is caught here because the STATIC window procedure knows
                // nothing of it; other messages take the usual way through dispatch.
                if (msg.message == MSG_NET_EVENT && msg.hwnd == hwnd_) {
                    net_event(SocketHandle(msg.wParam), uint32_t(msg.lParam));
                    net_report_pending_errors();
                } else {
                    DispatchMessageW(&msg);
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

private:
    HWND hwnd_;
};
using SystemFrontEnd = EventWindowFrontEnd;
#else
class PollFrontEnd : public FakeFrontEnd {
public:
    // Same contract as the Windows pump, so the tests need no platform cases. The deadline is
    // looked at between polls, so the last poll may run a little past it.
    void pump(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            net_poll(10, nullptr, 0);
            net_report_pending_errors();
        }
    }
};
using SystemFrontEnd = PollFrontEnd;
#endif

// Pumps events until the condition holds or five seconds pass.
bool pump_until(SystemFrontEnd& fe, const std::function<bool()>& done)
{
    // 250 rounds of 20 ms make the five seconds. The condition is tested before each round, so one
    // that already holds costs no pumping.
    for (int i = 0; i < 250 && !done(); ++i)
        fe.pump(20);
    // Asked once more because the last round may have made it true.
    return done();
}

// One end of a connection, or a listener: it records what the socket layer reports so that a test
// can wait for it and compare it afterwards.
class Side : public SocketOwner {
public:
    NetSocketPtr socket;
    std::string received;
    std::vector<std::string> closings;
    std::vector<std::string> log;
    SocketHandle offered = INVALID_SOCKET_HANDLE;
    bool closed_by_peer = false;

    void on_log(int type, const NetAddress* a, int port, const char* error, int) override
    {
        log.push_back(std::to_string(type) + " " + net_address_text(a) + ":" + std::to_string(port) +
                      (error ? std::string(" ") + error : std::string()));
    }
    int on_closing(const char* error, int, int) override
    {
        // A null error means an orderly close and is kept as "(none)". The text is copied before
        // the reset below, so it does not matter whether the socket owns it.
        closings.push_back(error ? error : "(none)");
        closed_by_peer = true;
        socket.reset();
        return 0;
    }
    int on_receive(int, const char* data, size_t len) override
    {
        // Appends by length, since the data may hold zero bytes, as the large pattern in the
        // exchange test does.
        received.append(data, len);
        return 1;
    }
    void on_sent(size_t) override {}
    int on_accepting(SocketHandle h) override
    {
        // Only remembers the handle; the test takes it over later with net_adopt. A second
        // connection would overwrite the first handle.
        offered = h;
        return 0;
    }
};

// The front end is a member, so it is there before net_init and outlasts net_cleanup. The Side
// objects are locals of the test bodies and are gone before TearDown runs.
struct SystemLayer : ::testing::Test {
    SystemFrontEnd fe;
    void SetUp() override { net_init(); }
    void TearDown() override { net_cleanup(); }

    // A listener on a free loopback port.
    int listen(Side& server)
    {
        // Tries 47000 to 47199, since another program may hold a port. Each attempt replaces the
        // failed socket before it; 0 means that none could be bound.
        for (int port = 47000; port < 47200; ++port) {
            server.socket = net_listen("127.0.0.1", port, 1, &server, 1);
            if (!server.socket->error_text())
                return port;
        }
        return 0;
    }
};

TEST_F(SystemLayer, ExchangeBothWaysAndOrderlyClose)
{
    Side listener, server, client;
    int port = listen(listener);
    ASSERT_NE(port, 0);

    std::string canonical;
    NetAddressPtr a = net_lookup("127.0.0.1", &canonical, 0);
    client.socket = net_connect(std::move(a), port, 0, 1, 1, 0, &client);
    ASSERT_EQ(client.socket->error_text(), nullptr);
    // The accept arrives as an event, so nothing can be adopted until on_accepting has run inside
    // the pump.
    ASSERT_TRUE(pump_until(fe, [&] { return listener.offered != INVALID_SOCKET_HANDLE; }));
    server.socket = net_adopt(listener.offered, &server);
    ASSERT_EQ(server.socket->error_text(), nullptr);
    server.socket->pause_reading(0);

    std::string big;
    // Seven times i alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so
    // byte 0 is 0 but byte 256 is 1. A lost or swapped block therefore shows in the comparison.
    for (int i = 0; i < 300000; ++i)
        big += char(i * 7 + i / 251);
    client.socket->write(big.data(), big.size());
    server.socket->write("hello", 5);
    // Both directions are under way at once. Waiting on the size keeps the repeated test cheap;
    // the contents are compared once, below.
    ASSERT_TRUE(pump_until(fe, [&] { return server.received.size() == big.size() && client.received == "hello"; }));
    EXPECT_EQ(server.received, big);

    // A frozen side takes nothing until thawed, and loses nothing.
    server.socket->pause_reading(1);
    client.socket->write("later", 5);
    // That nothing arrives cannot be waited for as a condition, so this pumps a fixed time, long
    // enough for loopback data to have come.
    fe.pump(200);
    EXPECT_EQ(server.received.size(), big.size());
    server.socket->pause_reading(0);
    ASSERT_TRUE(pump_until(fe, [&] { return server.received.size() == big.size() + 5; }));
    EXPECT_EQ(server.received.substr(big.size()), "later");

    // Urgent data reaches a socket that reads it inline as part of the
    // stream (some systems notify it as out-of-band even then).
    client.received.clear();
    server.socket->write("ab", 2);
    // Waiting for "ab" first makes sure the urgent byte falls in a stream that is already being
    // read.
    ASSERT_TRUE(pump_until(fe, [&] { return client.received == "ab"; }));
    server.socket->write_urgent("U", 1);
    server.socket->write("cd", 2);
    // At least five, not exactly five, so that surplus bytes fail the comparison below with their
    // text instead of running into the timeout.
    ASSERT_TRUE(pump_until(fe, [&] { return client.received.size() >= 5; }));
    EXPECT_EQ(client.received, "abUcd");
    EXPECT_TRUE(fe.fatal_errors.empty());

    // Destroying the client's socket is what closes the connection; the server learns of it
    // through on_closing with a null error.
    client.socket.reset();
    ASSERT_TRUE(pump_until(fe, [&] { return server.closed_by_peer; }));
    EXPECT_EQ(server.closings, std::vector<std::string>{"(none)"});
    EXPECT_EQ(client.log.size(), 1u);  // one attempt, no failure
}

TEST_F(SystemLayer, RefusedConnectionReportsTheError)
{
    Side listener, client;
    int port = listen(listener);
    ASSERT_NE(port, 0);
    // Binding the port first and then letting it go yields a number that was just free, so the
    // connection should meet a refusal and not some other service.
    listener.socket.reset();  // nothing listens there now

    std::string canonical;
    client.socket = net_connect(net_lookup("127.0.0.1", &canonical, 0), port, 0, 1, 0, 0, &client);
    // A refusal may show as soon as net_connect returns or only later as an event. Both are right,
    // and the text must be the same.
    if (const char* err = client.socket->error_text()) {
        EXPECT_STREQ(err, "Network error: Connection refused");  // refused at once
        return;
    }
    ASSERT_TRUE(pump_until(fe, [&] { return !client.closings.empty(); }));
    EXPECT_EQ(client.closings[0], "Network error: Connection refused");
    // The attempt and its failure each leave one line, in that order.
    ASSERT_EQ(client.log.size(), 2u);
    EXPECT_NE(client.log[1].find("Connection refused"), std::string::npos);
}

TEST_F(SystemLayer, IPv6LoopbackThroughTheTwinListener)
{
    Side listener, server, client;
    int port = 0;
    // Stops at the first port that binds, because port is then no longer 0. The range lies apart
    // from the one used by listen().
    for (int p = 47300; p < 47400 && !port; ++p) {
        listener.socket = net_listen(nullptr, p, 1, &listener, 0);
        if (!listener.socket->error_text())
            port = p;
    }
    ASSERT_NE(port, 0);
    std::string canonical;
    NetAddressPtr a = net_lookup("::1", &canonical, 2);
    // A machine without IPv6 is no failure of the socket layer, so this and the two checks below
    // skip the test.
    if (net_address_error(a.get()) || net_address_kind(a.get()) != ADDRESS_IPV6)
        GTEST_SKIP() << "no IPv6 name lookup here";
    EXPECT_TRUE(net_address_is_local(a.get()));
    client.socket = net_connect(std::move(a), port, 0, 1, 0, 0, &client);
    if (client.socket->error_text())
        GTEST_SKIP() << "no IPv6 loopback here: " << client.socket->error_text();
    // Ends on an accepted connection or on a failed one; a failure, like a timeout, leads to the
    // skip.
    if (!pump_until(fe, [&] { return listener.offered != INVALID_SOCKET_HANDLE || !client.closings.empty(); }) ||
        !client.closings.empty())
        GTEST_SKIP() << "no IPv6 listener here";
    server.socket = net_adopt(listener.offered, &server);
    server.socket->pause_reading(0);
    client.socket->write("six", 3);
    ASSERT_TRUE(pump_until(fe, [&] { return server.received == "six"; }));
}

TEST_F(SystemLayer, LookupOfLocalhost)
{
    std::string canonical;
    // With 1 as the last argument the answer has to be IPv4, even where localhost also stands for
    // ::1.
    NetAddressPtr a = net_lookup("localhost", &canonical, 1);
    ASSERT_EQ(net_address_error(a.get()), nullptr);
    EXPECT_EQ(net_address_kind(a.get()), ADDRESS_IPV4);
    EXPECT_TRUE(net_address_is_local(a.get()));
    EXPECT_EQ(net_address_text(a.get()), "127.0.0.1");
}

}  // namespace
