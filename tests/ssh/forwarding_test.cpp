// Port forwarding: reading the configured list, the SOCKS server, and
// forwardings against the scripted server.
#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "net/net.h"
#include "ssh/forwarding.h"
#include "ssh/socks_server.h"
#include "tests/ssh/ssh_fixture.h"

namespace {

ConfigList<1024> list_of(const std::vector<std::string>& entries)
{
    ConfigList<1024> l;
    // append's result is checked so that an entry the list could not take fails the test and does
    // not just go missing.
    for (const std::string& e : entries)
        EXPECT_TRUE(l.append(e));
    return l;
}

class ForwardingList : public ::testing::Test {
protected:
    // Service names such as "http" are looked up through the network layer, so it has to be up
    // before a list is parsed.
    void SetUp() override { net_init(); }
    void TearDown() override { net_cleanup(); }
};

TEST_F(ForwardingList, EntriesAreReadWithTheirDescriptions)
{
    // An entry is an optional 4 or 6, a type letter, the source and, after a tab, the destination.
    // The digit gives family 1 or 2, and no digit gives 0.
    struct Case {
        std::string entry;
        char type;
        int family;
        const char* source;       // source_text()
        const char* destination;  // dest_text(), "" for dynamic
        const char* description;
    } cases[] = {
        {"L8080\tlocalhost:80", 'L', 0, "8080", "localhost:80", "local port forwarding from 8080 to localhost:80"},
        {"4D1080", 'D', 1, "1080", "", "dynamic port forwarding from 1080"},
        {"6R127.0.0.1:2222\tbox:22", 'R', 2, "127.0.0.1:2222", "box:22",
         "remote port forwarding from 127.0.0.1:2222 to box:22"},
        {"Lhttp\thost:http", 'L', 0, "http(80)", "host:http(80)", "local port forwarding from 80 to host:80"},
        // Each ":" ends an address: the last one before the port counts.
        {"La:b:99\th:1", 'L', 0, "b:99", "h:1", "local port forwarding from b:99 to h:1"},
        // No type letter: local.
        {"A5000\th:7", 'L', 0, "5000", "h:7", "local port forwarding from 5000 to h:7"},
    };
    // Not every system's service list is complete (Wine's may not be).
    bool services = net_service_port("http") == 80;
    for (const Case& c : cases) {
        // Only the entries that use the service name depend on the system's list; the others are
        // still checked.
        if (!services && c.entry.find("http") != std::string::npos)
            continue;
        std::vector<std::string> log;
        auto got = parse_port_forwardings(list_of({c.entry}), &log);
        ASSERT_EQ(got.size(), 1u) << c.entry;
        EXPECT_TRUE(log.empty()) << c.entry;
        EXPECT_EQ(got[0].type, c.type) << c.entry;
        EXPECT_EQ(got[0].family, c.family) << c.entry;
        EXPECT_EQ(got[0].source_text(), c.source) << c.entry;
        if (c.type != 'D')
            EXPECT_EQ(got[0].dest_text(), c.destination) << c.entry;
        else
            EXPECT_EQ(got[0].dest_port, -1);
        // source_text() shows a service as name and number, "http(80)", while the description uses
        // just the number.
        EXPECT_EQ(got[0].description(), c.description) << c.entry;
    }
}

TEST_F(ForwardingList, UnusableEntriesAreSkippedAndDuplicatesKeptOnce)
{
    // Nine entries leave three. Two name unknown services, one has source port 0 and one has no
    // destination port. The second L7 to h:1 and the second D9 are duplicates, but L7 to h:2
    // differs in its destination and stays.
    std::vector<std::string> log;
    auto got = parse_port_forwardings(list_of({"Lnosuchservice-x\th:1", "L1\th:nosuchservice-y", "L0\th:1", "L5\th",
                                               "L7\th:1", "L7\th:1", "L7\th:2", "D9", "D9"}),
                                      &log);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].dest_text(), "h:1");
    EXPECT_EQ(got[1].dest_text(), "h:2");
    EXPECT_EQ(got[2].type, 'D');
    // Only failed lookups are logged; the other skipped entries and the duplicates go without a
    // message.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Service lookup failed for source port \"nosuchservice-x\"");
    EXPECT_EQ(log[1], "Service lookup failed for destination port \"nosuchservice-y\"");
}

TEST_F(ForwardingList, LongPartsAreCutAndTheRestStillRead)
{
    // Both names are longer than the 255 characters kept. The ports behind them must still be
    // found, so the surplus is read past and not taken for the next part.
    std::string host(400, 'h');
    std::vector<std::string> log;
    auto got = parse_port_forwardings(list_of({"L" + std::string(300, 'a') + ":81\t" + host + ":82"}), &log);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source_address.size(), 255u);
    EXPECT_EQ(got[0].source_port, 81);
    EXPECT_EQ(got[0].dest_host.size(), 255u);
    EXPECT_EQ(got[0].dest_port, 82);
}

// Taking ints allows values above 127 such as 255 without a narrowing error, and zeros become
// ordinary characters of the string.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(char(v));
    return s;
}

TEST(SocksServer, RequestsOfEachVersion)
{
    struct Case {
        const char* name;
        std::string input;
        SocksServer::Result result;
        std::string reply;
        const char* host;
        int port;
    } cases[] = {
        {"socks4", bytes({4, 1, 0, 80, 10, 0, 0, 1, 'u', 0}), SocksServer::Result::done,
         bytes({0, 90, 0, 80, 10, 0, 0, 1}), "10.0.0.1", 80},
        {"socks4a", bytes({4, 1, 0x1f, 0x90, 0, 0, 0, 1, 'u', 0, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}),
         SocksServer::Result::done, bytes({0, 90, 0x1f, 0x90, 0, 0, 0, 1}), "example", 8080},
        {"socks4 bind", bytes({4, 2}), SocksServer::Result::failed, bytes({0, 91, 0, 0, 0, 0, 0, 0}), "", 0},
        {"socks5 ipv4", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 22}), SocksServer::Result::done,
         bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "127.0.0.1", 22},
        {"socks5 name", bytes({5, 2, 2, 0, 5, 1, 0, 3, 4, 'h', 'o', 's', 't', 1, 0}), SocksServer::Result::done,
         bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "host", 256},
        {"socks5 password only", bytes({5, 1, 2}), SocksServer::Result::failed, bytes({5, 255}), "", 0},
        {"socks5 ipv6", bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
         SocksServer::Result::failed, bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0},
        {"socks5 udp", bytes({5, 1, 0, 5, 3, 0, 1, 1, 2, 3, 4, 0, 80}), SocksServer::Result::failed,
         bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0},
        {"garbage", "GET / HTTP/1.0\r\n", SocksServer::Result::failed, "", "", 0},
    };
    for (const Case& c : cases) {
        // Whole, and a byte at a time: the answer is the same.
        for (bool bytewise : {false, true}) {
            SocksServer s;
            SocksServer::Step last;
            std::string reply;
            if (bytewise) {
                // Stops at the first result other than more, since a refusal can come early:
                // "socks4 bind" is decided by its second byte. A new Step must start as more for
                // the loop to run at all. The replies are added up because SOCKS 5 answers in two
                // stages.
                for (size_t i = 0; i < c.input.size() && last.result == SocksServer::Result::more; ++i) {
                    last = s.feed(&c.input[i], 1);
                    reply += last.reply;
                }
            } else {
                last = s.feed(c.input.data(), c.input.size());
                reply = last.reply;
            }
            EXPECT_EQ(last.result, c.result) << c.name;
            EXPECT_EQ(reply, c.reply) << c.name;
            if (c.result == SocksServer::Result::done) {
                EXPECT_EQ(last.host, c.host) << c.name;
                EXPECT_EQ(last.port, c.port) << c.name;
            }
        }
    }
}

TEST(SocksServer, DataAfterTheRequestIsLeftAndOverlongRequestsEnd)
{
    SocksServer s;
    // The request is 9 bytes, with an empty user ID that is just its closing zero. What follows
    // already belongs to the forwarded connection, so used must stop at 9.
    std::string in = bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}) + "GET /";
    SocksServer::Step st = s.feed(in.data(), in.size());
    ASSERT_EQ(st.result, SocksServer::Result::done);
    EXPECT_EQ(in.substr(st.used), "GET /");

    // A user ID that never ends: refused when the buffer is full.
    SocksServer t;
    // 1008 bytes with no zero to end the user ID; the input has to be longer than buffer_size for
    // the refusal to come.
    std::string endless = bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(1000, 'u');
    SocksServer::Step u = t.feed(endless.data(), endless.size());
    EXPECT_EQ(u.result, SocksServer::Result::failed);
    EXPECT_EQ(u.used, SocksServer::buffer_size - 0);
    EXPECT_EQ(u.reply, bytes({0, 91, 0, 0, 0, 0, 0, 0}));
}

// Forwardings on the scripted server: remote requests and their answers,
// opens for them, and listeners and requests following reconfiguration.
class ForwardingSession : public SshHarness {
protected:
    // A global request from the client: its name, reply flag, address
    // and port.
    void expect_global(const char* name, bool reply, const char* address, uint32_t port)
    {
        SshPacketPtr p = client_message();
        ASSERT_TRUE(p);
        ASSERT_EQ(p->type, SSH2_MSG_GLOBAL_REQUEST);
        WireReader r = p->reader();
        EXPECT_EQ(r.get_string(), name);
        EXPECT_EQ(r.get_bool(), reply);
        EXPECT_EQ(r.get_string(), address);
        EXPECT_EQ(r.get_u32(), port);
        // Nothing may follow the port in the request.
        EXPECT_TRUE(r.finished());
    }
    bool logged(const std::string& line)
    {
        // Looks for the whole line among all events so far and removes nothing, so a line logged
        // earlier in the test matches as well.
        return std::find(fe.events.begin(), fe.events.end(), line) != fe.events.end();
    }
};

TEST_F(ForwardingSession, RequestedAnsweredOpenedAndCancelled)
{
    cfg.PortForwardings = list_of({"R2222\tlocalhost:22", "R3333\tlocalhost:33"});
    cfg.RemoteCommand = "run-me";
    login();
    SshPacketPtr open = client_message();
    ASSERT_TRUE(open);
    {
        WireReader r = open->reader();
        // Skips the channel type to reach the client's channel number, which the confirmation has
        // to name.
        r.get_string();
        client_channel = r.get_u32();
    }
    confirm_channel(client_channel, 65536, 32768);
    expect_global("tcpip-forward", true, "127.0.0.1", 2222);
    expect_global("tcpip-forward", true, "127.0.0.1", 3333);
    // Replies to global requests carry no number and are matched by order, so the success belongs
    // to 2222 and the failure to 3333.
    send(packet(SSH2_MSG_REQUEST_SUCCESS));
    send(packet(SSH2_MSG_REQUEST_FAILURE));
    EXPECT_TRUE(logged("Requesting remote port 2222 forward to localhost:22"));
    EXPECT_TRUE(logged("Remote port forwarding from 2222 enabled"));
    EXPECT_TRUE(logged("Remote port forwarding from 3333 refused"));
    SshPacketPtr pty = client_message();
    ASSERT_TRUE(pty);
    send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
    ASSERT_TRUE(client_message());  // exec
    send(channel_reply(SSH2_MSG_CHANNEL_SUCCESS));
    ASSERT_EQ(ssh->state, ConnState::session);

    // The refused port is not ours: an open for it is refused.
    SshPacketPtr o = packet(SSH2_MSG_CHANNEL_OPEN);
    o->put_string("forwarded-tcpip");
    // The numbers are the server's channel, its window and its packet size. Then come the address
    // and port that were connected to, here the refused 3333, and those of the connecting side.
    o->put_uint32(5);
    o->put_uint32(65536);
    o->put_uint32(32768);
    o->put_string("127.0.0.1");
    o->put_uint32(3333);
    o->put_string("127.0.0.1");
    o->put_uint32(40000);
    send(std::move(o));
    SshPacketPtr refused = client_message();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, SSH2_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_TRUE(logged("Rejected channel open: Remote port is not recognised"));

    // Re-applying the same list asks again only for the refused one;
    // dropping 2222 cancels it.
    SessionConfig same = cfg;
    ssh_backend.reconfigure(ssh.get(), same);
    expect_global("tcpip-forward", true, "127.0.0.1", 3333);
    send(packet(SSH2_MSG_REQUEST_SUCCESS));
    // No second message: 2222 is already active and must not be requested again.
    EXPECT_FALSE(client_message());
    SessionConfig fewer = cfg;
    fewer.RemotePortAcceptAll = 1;
    fewer.PortForwardings = list_of({"R3333\tlocalhost:33"});
    ssh_backend.reconfigure(ssh.get(), fewer);
    // The cancel asks for no reply, so the server side sends none here.
    expect_global("cancel-tcpip-forward", false, "127.0.0.1", 2222);
    EXPECT_TRUE(logged("Cancelling remote port forwarding from 2222 to localhost:22"));
    EXPECT_FALSE(client_message());
    EXPECT_EQ(ssh->state, ConnState::session);
}

#ifndef _WIN32
// Binds 127.0.0.1:port (0: any) and returns the port, or 0 when it is taken.
int try_bind(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    int got = 0;
    // The socket does not set SO_REUSEADDR, so a listener on the same address and port makes bind
    // fail and the result stays 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // With port 0 the system picks one, and getsockname tells which.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        got = ntohs(a.sin_port);
    }
    close(fd);
    return got;
}

TEST_F(ForwardingSession, LocalListenerFollowsReconfiguration)
{
    // This fixture's listener needs the network layer, which is brought up here and taken down at
    // the end.
    net_init();
    int port = try_bind(0);
    ASSERT_GT(port, 0);
    open_session();
    // The test connects nothing to the listener, so it does not matter whether port 1 at the
    // destination answers.
    std::string entry = "L" + std::to_string(port) + "\t127.0.0.1:1";
    // The entry goes into a copy, so cfg keeps its list without forwardings and can close the
    // listener later.
    SessionConfig with = cfg;
    with.PortForwardings = list_of({entry});
    ssh_backend.reconfigure(ssh.get(), with);
    EXPECT_TRUE(logged("Local port " + std::to_string(port) + " forwarding to 127.0.0.1:1"));
    EXPECT_EQ(try_bind(port), 0) << "the listener holds the port";
    // The same list again keeps it; an empty one closes it.
    ssh_backend.reconfigure(ssh.get(), with);
    EXPECT_EQ(try_bind(port), 0);
    ssh_backend.reconfigure(ssh.get(), cfg);
    EXPECT_TRUE(logged("Cancelling local port forwarding from " + std::to_string(port) + " to 127.0.0.1:1"));
    EXPECT_EQ(try_bind(port), port) << "the port is free again";
    EXPECT_EQ(ssh->state, ConnState::session);
    // The session is destroyed first, so that its sockets are closed while the network layer is
    // still up.
    ssh.reset();
    net_cleanup();
}
#endif

}  // namespace
