// Proxy choice and the negotiation of every proxy kind, against the
// scripted system layer: the test plays the proxy.
#include <gtest/gtest.h>

#include <chrono>

#include "config/session_config.h"
#include "net/proxy.h"
#include "tests/net/fake_socket_os.h"
#include "tests/support/fake_frontend.h"

namespace {

// Plays the proxy's side of each negotiation: a test opens a connection through the fixture,
// compares what the client sent with literal wire bytes, and feeds scripted answers back through
// read events. Success shows as held output leaving and stream bytes reaching the owner; failure
// shows as one recorded closing with its text and code, or as an error on the returned socket when
// creation itself fails. Settings and the owner's records live for a whole test, so a test that
// opens several connections changes the settings before open() and clears old closings before
// expecting a new failure. The last tests skip the network and check how command templates expand
// and quote their values.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += char(c);
    return s;
}

// Members are destroyed in reverse order, so s goes first, while the owner and the fake system
// layer it uses still exist. Keep s declared after them.
struct ProxyFixture : ::testing::Test {
    FakeNet net;
    FakeFrontEnd fe;
    RecordingOwner owner;
    SessionConfig cfg = config_defaults();
    NetSocketPtr s;
    // Handle of the socket opened last. sent(), take() and reply() work on it, so they follow the
    // newest connection after each open().
    SocketHandle h = 0;

    void SetUp() override
    {
        cfg.ProxyHost = "10.9.9.9";
        cfg.ProxyPort = 1080;
        net.os->connect_results["10.9.9.9:1080"] = 0;  // the proxy answers at once
        // The owner drops s as soon as it is told of a closing. That is why expect_failure() can
        // demand a null s, and why a test must not use s after a failure.
        owner.close_on_closing = &s;
    }
    // Connects to host:port through the proxy; the destination is looked
    // up the way the backends do it.
    void open(int method, const char* host, int port)
    {
        cfg.ProxyMethod = method;
        std::string canonical;
        // The settings decide here whether the name is resolved locally or left for the proxy, so
        // the method has to be in cfg before this call.
        NetAddressPtr a = proxy_lookup(host, port, &canonical, cfg, 0);
        // The new socket is fully created before the assignment releases the one from an earlier
        // open().
        s = proxy_connect(std::move(a), canonical.c_str(), port, 0, 1, 0, 0, &owner, cfg);
        h = net.os->last();
    }
    std::string& sent() { return net.os->sock(h).sent; }
    // Raises a single read event, however long the data is. Bytes beyond what one read takes stay
    // in inbound and need further events.
    void reply(const std::string& data)
    {
        net.os->sock(h).inbound += data;
        net_event(h, NET_EVENT_READ);
    }
    // Takes what the client sent so far.
    std::string take()
    {
        // sent() returns a reference to the fake's own buffer, so the copy must be made before the
        // clear.
        std::string out = sent();
        sent().clear();
        return out;
    }
    // Demands exactly one closing, so records of an earlier failure must be cleared first.
    // Failures found by the negotiation carry PROXY_FAILURE_CODE, while errors of the connection
    // itself pass their own code.
    void expect_failure(const char* text, int code = PROXY_FAILURE_CODE)
    {
        // Stops the helper before the indexing below when nothing was recorded. It leaves only
        // this helper; the calling test runs on.
        ASSERT_EQ(owner.closings.size(), 1u);
        EXPECT_EQ(owner.closings[0], text);
        EXPECT_EQ(owner.closing_codes[0], code);
        EXPECT_EQ(s, nullptr);
    }
};

TEST_F(ProxyFixture, ExclusionRules)
{
    cfg.ProxyMethod = PROXY_SOCKS5;
    std::string canonical;
    auto addr = [&](const char* text) { return net_lookup(text, &canonical, 0); };
    // A null address means that only the name is known, so the decision rests on the text alone.
    EXPECT_FALSE(proxy_applies_to(nullptr, "localhost", 22, cfg));
    EXPECT_FALSE(proxy_applies_to(addr("127.0.0.2").get(), "127.0.0.2", 22, cfg));
    // The localhost check is case sensitive, unlike the exclusion patterns below, where
    // PRINTER.LAN matches *.lan.
    EXPECT_TRUE(proxy_applies_to(nullptr, "LOCALHOST", 22, cfg));
    // With this set, loopback destinations go through the proxy too, by name and by address.
    cfg.ProxyLocalhost = 1;
    EXPECT_TRUE(proxy_applies_to(nullptr, "localhost", 22, cfg));
    EXPECT_TRUE(proxy_applies_to(addr("127.0.0.2").get(), "127.0.0.2", 22, cfg));

    cfg.ProxyExcludeList = "*.lan, 10.*";
    EXPECT_FALSE(proxy_applies_to(nullptr, "printer.lan", 22, cfg));
    EXPECT_FALSE(proxy_applies_to(nullptr, "PRINTER.LAN", 22, cfg));
    // The pattern *.lan includes the dot, so the bare name "lan" does not match and is still
    // proxied.
    EXPECT_TRUE(proxy_applies_to(nullptr, "lan", 22, cfg));
    EXPECT_FALSE(proxy_applies_to(addr("10.1.2.3").get(), "10.1.2.3", 22, cfg));
    EXPECT_TRUE(proxy_applies_to(addr("11.1.2.3").get(), "11.1.2.3", 22, cfg));
    // A name whose address is excluded is not proxied either.
    net.os->hosts["inner"] = {FakeSocketOs::v4(10, 7, 7, 7)};
    EXPECT_FALSE(proxy_applies_to(addr("inner").get(), "inner", 22, cfg));

    // Plain patterns match at the start; junk characters are skipped up to
    // the next separator.
    cfg.ProxyExcludeList = "intra;junk,,  host_x";
    // The list yields just two patterns, "intra" and "host". The semicolon ends the first and
    // everything up to the comma is dropped, so "junk" is no pattern; the underscore likewise cuts
    // host_x to "host", which matches "hostile". The empty entry between the commas does not match
    // every name.
    EXPECT_FALSE(proxy_applies_to(nullptr, "intranet.example", 22, cfg));
    EXPECT_FALSE(proxy_applies_to(nullptr, "hostile", 22, cfg));
    EXPECT_TRUE(proxy_applies_to(nullptr, "junk", 22, cfg));
}

// With AUTO, SOCKS4 resolves locally because its plain request holds only an IPv4 address, while
// the other kinds pass the name on. FORCE_ON and FORCE_OFF override that, except that without a
// proxy nobody else could resolve the name, so it is looked up locally. The canonical name stays
// the one asked for in either case.
TEST_F(ProxyFixture, WhoResolvesTheName)
{
    net.os->hosts["far.example"] = {FakeSocketOs::v4(198, 51, 100, 1)};
    struct Case {
        int method, dns;
        int kind;
    } cases[] = {
        {PROXY_SOCKS4, AUTO, ADDRESS_IPV4},      {PROXY_SOCKS5, AUTO, ADDRESS_NAME},
        {PROXY_HTTP, AUTO, ADDRESS_NAME},        {PROXY_TELNET, AUTO, ADDRESS_NAME},
        {PROXY_SOCKS5, FORCE_OFF, ADDRESS_IPV4}, {PROXY_SOCKS4, FORCE_ON, ADDRESS_NAME},
        {PROXY_NONE, FORCE_ON, ADDRESS_IPV4},
    };
    for (const Case& c : cases) {
        cfg.ProxyMethod = c.method;
        cfg.ProxyDNS = c.dns;
        std::string canonical;
        NetAddressPtr a = proxy_lookup("far.example", 22, &canonical, cfg, 0);
        EXPECT_EQ(net_address_kind(a.get()), c.kind) << c.method << " " << c.dns;
        EXPECT_EQ(canonical, "far.example");
    }
}

TEST_F(ProxyFixture, CreationErrors)
{
    // Creation still returns a socket object, never null, and the reason is read from its
    // error_text().
    open(9, "far.example", 22);
    ASSERT_NE(s->error_text(), nullptr);
    EXPECT_STREQ(s->error_text(), "Proxy error: Unknown proxy method");

    cfg.ProxyHost = "no.such.proxy";
    open(PROXY_HTTP, "far.example", 22);
    ASSERT_NE(s->error_text(), nullptr);
    EXPECT_STREQ(s->error_text(), "Proxy error: Unable to resolve proxy host name");

    cfg.ProxyHost = "10.9.9.9";
    // Replaces the immediate success scripted in SetUp. The refusal comes from the socket layer,
    // so its text keeps the "Network error" prefix instead of "Proxy error".
    net.os->connect_results["10.9.9.9:1080"] = NET_ECONNREFUSED;
    open(PROXY_HTTP, "far.example", 22);
    ASSERT_NE(s->error_text(), nullptr);
    EXPECT_STREQ(s->error_text(), "Network error: Connection refused");
    // The owner saw the attempt on the proxy's address.
    EXPECT_EQ(owner.log.back(), "failed 10.9.9.9:1080 Network error: Connection refused");
}

TEST_F(ProxyFixture, DirectWhenNotConfiguredOrExcluded)
{
    open(PROXY_NONE, "10.1.1.1", 22);
    EXPECT_EQ(FakeSocketOs::key(net.os->sock(h).connected), "10.1.1.1:22");
    cfg.ProxyExcludeList = "10.*";
    open(PROXY_SOCKS5, "10.1.1.1", 23);
    EXPECT_EQ(FakeSocketOs::key(net.os->sock(h).connected), "10.1.1.1:23");
}

TEST_F(ProxyFixture, HttpConnectWithBasicAuthAndStreamInSamePacket)
{
    cfg.ProxyUsername = "user";
    cfg.ProxyPassword = "pass";
    open(PROXY_HTTP, "far.example", 22);
    ASSERT_EQ(s->error_text(), nullptr);
    // The Proxy-Authorization line depends on the user name being set: the same request without
    // credentials, in the next test, goes out without it.
    EXPECT_EQ(take(), "CONNECT far.example:22 HTTP/1.1\r\nHost: far.example:22\r\n"
                      "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    // Written before the proxy answered: held back.
    EXPECT_EQ(s->write("early", 5), 5u);
    EXPECT_EQ(sent(), "");
    // The line starting with a blank continues the Via header and must not be taken for a new
    // header or the end. The empty line ends the reply, and what follows it in the same packet
    // already belongs to the stream.
    reply("HTTP/1.1 200 Connection established\r\nVia: x\r\n folded\r\nX: y\r\n\r\nSSH-2.0-banner\r\n");
    EXPECT_EQ(owner.received, "SSH-2.0-banner\r\n");
    // The output held back goes out once the reply is complete. sent is not cleared here, so the
    // later check for "earlylate" also proves the order.
    EXPECT_EQ(sent(), "early");
    EXPECT_TRUE(owner.closings.empty());
    // Transparent from now on.
    s->write("late", 4);
    EXPECT_EQ(sent(), "earlylate");
    reply("more");
    EXPECT_EQ(owner.received, "SSH-2.0-banner\r\nmore");
}

// Each byte arrives in its own read event, so the parser has to keep a half-read line, and even a
// split CR LF pair, between events.
TEST_F(ProxyFixture, HttpReplyInPieces)
{
    open(PROXY_HTTP, "10.2.3.4", 80);
    EXPECT_EQ(take(), "CONNECT 10.2.3.4:80 HTTP/1.1\r\nHost: 10.2.3.4:80\r\n\r\n");
    const std::string answer = "HTTP/1.0 200 OK\r\nServer: t\r\n\r\n";
    for (char c : answer)
        reply(std::string(1, c));
    EXPECT_TRUE(owner.closings.empty());
    // Goes straight out only if the last newline of the answer completed the negotiation.
    s->write("x", 1);
    EXPECT_EQ(sent(), "x");
}

TEST_F(ProxyFixture, HttpFailures)
{
    // The reported text starts at the status code, with the HTTP version dropped. Bare newlines
    // end lines as well as CR LF does, as the 502 case shows. In the 403 case each of the four
    // control bytes, including 0x9b, becomes one question mark while the printable rest is kept;
    // its literal is split so that the digit 1 is not read as part of the hex escape.
    struct Case {
        const char* reply;
        const char* text;
    } cases[] = {
        {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "Proxy error: 407 Proxy Authentication Required"},
        {"SSH-2.0-not-a-proxy\r\n\r\n", "Proxy error: HTTP response was absent"},
        {"HTTP/1.1 502 Bad Gateway\n\n", "Proxy error: 502 Bad Gateway"},
        // Controls in the reason phrase cannot reach the terminal.
        {"HTTP/1.1 403 \x1b]0;owned\x07\x1b[2J\x9b"
         "1m\r\n\r\n",
         "Proxy error: 403 ?]0;owned??[2J?1m"},
    };
    for (const Case& c : cases) {
        owner.closings.clear();
        owner.closing_codes.clear();
        open(PROXY_HTTP, "far.example", 22);
        reply(c.reply);
        expect_failure(c.text);
    }
    // A line without end is not allowed to grow without bound.
    owner.closings.clear();
    owner.closing_codes.clear();
    open(PROXY_HTTP, "far.example", 22);
    // Feeds up to 20000 bytes without a newline. The limit must strike within that, and the check
    // of s stops the loop once the owner has dropped the socket.
    for (int i = 0; i < 20 && s; ++i)
        reply(std::string(1000, 'A'));
    expect_failure("Proxy error: HTTP response line too long");
}

TEST_F(ProxyFixture, HttpConnectBracketsAnIPv6Literal)
{
    open(PROXY_HTTP, "fd00::5", 22);
    // The brackets keep the colons of the address apart from the one before the port. They are
    // needed in the request line and in the Host header alike.
    EXPECT_EQ(take(), "CONNECT [fd00::5]:22 HTTP/1.1\r\nHost: [fd00::5]:22\r\n\r\n");
}

TEST_F(ProxyFixture, HttpManyShortHeaderLinesInOneRead)
{
    // Each line is consumed in place: a megabyte of tiny headers takes
    // one pass, not one copy of the rest per line.
    open(PROXY_HTTP, "far.example", 22);
    std::string answer = "HTTP/1.1 200 OK\r\n";
    // 250000 lines of 4 bytes each make the megabyte.
    for (int i = 0; i < 250000; ++i)
        answer += "a:\r\n";
    answer += "\r\nafter";
    auto start = std::chrono::steady_clock::now();
    reply(answer);
    // reply() raised only one read event, so the rest is drained here. At 20480 bytes a read that
    // is about 49 events; the bound of 1000 keeps a stalled reader from hanging the test.
    for (int i = 0; i < 1000 && !net.os->sock(h).inbound.empty(); ++i)
        net_event(h, NET_EVENT_READ);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(owner.closings.empty());
    EXPECT_EQ(owner.received, "after");
    EXPECT_LT(seconds, 3.0);
}

TEST_F(ProxyFixture, ProxyClosingDuringNegotiation)
{
    open(PROXY_SOCKS5, "far.example", 22);
    // An orderly end of stream has no error code of its own, so it is reported as a proxy failure.
    // The reset below keeps its network text and code.
    net.os->sock(h).eof = true;
    net_event(h, NET_EVENT_READ);
    expect_failure("Proxy error: Proxy closed the connection during negotiation");

    owner.closings.clear();
    owner.closing_codes.clear();
    open(PROXY_SOCKS5, "far.example", 22);
    net.os->sock(h).recv_error = NET_ECONNRESET;
    net_event(h, NET_EVENT_READ);
    expect_failure("Network error: Connection reset by peer", NET_ECONNRESET);
}

TEST_F(ProxyFixture, Socks4AndSocks4A)
{
    cfg.ProxyUsername = "fred";
    open(PROXY_SOCKS4, "192.0.2.5", 2222);
    // Version 4, command 1, then the port with its high byte first: 2222 is 0x08AE. The address
    // follows, and the user name ends with a zero byte.
    EXPECT_EQ(take(), bytes({4, 1, 0x08, 0xAE, 192, 0, 2, 5}) + "fred" + bytes({0}));
    s->write("hi", 2);
    // The grant is exactly 8 bytes, so "srv" behind it must reach the owner as stream data.
    reply(bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "srv");
    EXPECT_EQ(sent(), "hi");
    EXPECT_EQ(owner.received, "srv");

    // A name left to the proxy: the 4A form.
    cfg.ProxyDNS = FORCE_ON;
    open(PROXY_SOCKS4, "far.example", 22);
    EXPECT_EQ(take(), bytes({4, 1, 0, 22, 0, 0, 0, 1}) + "fred" + bytes({0}) + "far.example" + bytes({0}));

    struct Case {
        // A std::string and not a char pointer, because the replies contain zero bytes that would
        // cut a C string short.
        std::string reply;
        const char* text;
    } cases[] = {
        {bytes({0, 91, 0, 0, 0, 0, 0, 0}), "Proxy error: Error while communicating with proxy"},
        {bytes({0, 92, 0, 0, 0, 0, 0, 0}), "Proxy error: SOCKS server wanted IDENTD on client"},
        {bytes({0, 93, 0, 0, 0, 0, 0, 0}), "Proxy error: Username and IDENTD on client don't agree"},
        {bytes({4, 90, 0, 0, 0, 0, 0, 0}), "Proxy error: SOCKS proxy responded with unexpected reply code version"},
    };
    for (const Case& c : cases) {
        owner.closings.clear();
        owner.closing_codes.clear();
        open(PROXY_SOCKS4, "192.0.2.5", 22);
        // Five bytes already include the result code, yet nothing may be reported until the other
        // three arrive.
        reply(c.reply.substr(0, 5));
        EXPECT_TRUE(owner.closings.empty());  // waits for all 8 bytes
        reply(c.reply.substr(5));
        expect_failure(c.text);
    }
}

TEST_F(ProxyFixture, Socks4RefusesIPv6)
{
    OsAddressEntry v6;
    v6.family = NET_FAMILY_IPV6;
    v6.bytes[0] = 0x20;
    v6.bytes[15] = 5;
    net.os->hosts["six"] = {v6};
    // SOCKS4 resolves the name locally and gets an IPv6 address, which its request cannot hold.
    // The error therefore shows on the returned socket, and the owner gets no closing on top of
    // it.
    open(PROXY_SOCKS4, "six", 22);
    ASSERT_NE(s->error_text(), nullptr);
    EXPECT_STREQ(s->error_text(), "Proxy error: SOCKS version 4 does not support IPv6");
    EXPECT_TRUE(owner.closings.empty());
}

TEST_F(ProxyFixture, Socks5NoAuthWithNameReply)
{
    open(PROXY_SOCKS5, "far.example", 443);
    // Without a user name the greeting offers a single method, 0 for no authentication.
    EXPECT_EQ(take(), bytes({5, 1, 0}));
    reply(bytes({5, 0}));
    // Address type 3 is a name led by its length, 11, and 0x01BB is port 443.
    EXPECT_EQ(take(), bytes({5, 1, 0, 3, 11}) + "far.example" + bytes({1, 0xBB}));
    s->write("data", 4);
    // Address type 3 with a 9-character name: 16 bytes, then the stream.
    reply(bytes({5, 0, 0, 3, 9}) + "proxyname" + bytes({0, 80}) + "stream");
    EXPECT_EQ(owner.received, "stream");
    EXPECT_EQ(sent(), "data");
}

TEST_F(ProxyFixture, Socks5AddressRequests)
{
    cfg.ProxyDNS = FORCE_OFF;
    open(PROXY_SOCKS5, "192.0.2.9", 22);
    take();
    reply(bytes({5, 0}));
    // A destination known by address goes as type 1 with four bytes and no length.
    EXPECT_EQ(take(), bytes({5, 1, 0, 1, 192, 0, 2, 9, 0, 22}));
    // The proxy may answer with another address type than it was sent. Type 4 makes this reply 4 +
    // 16 + 2 = 22 bytes, and all of them must be consumed before the stream starts.
    reply(bytes({5, 0, 0, 4}) + std::string(16, '\0') + bytes({0, 1}));
    EXPECT_TRUE(owner.closings.empty());
    s->write("z", 1);
    EXPECT_EQ(sent(), "z");
}

TEST_F(ProxyFixture, Socks5PasswordAuthentication)
{
    cfg.ProxyUsername = "alice";
    cfg.ProxyPassword = "secret";
    open(PROXY_SOCKS5, "far.example", 22);
    // With a user name set, three methods are offered in this order: 0 for none, 3 for CHAP and 2
    // for a password.
    EXPECT_EQ(take(), bytes({5, 3, 0, 3, 2}));
    reply(bytes({5, 2}));
    // The password exchange has its own version number, 1, followed by the name and the password,
    // each led by its length.
    EXPECT_EQ(take(), bytes({1, 5}) + "alice" + bytes({6}) + "secret");
    reply(bytes({1, 0}));
    EXPECT_EQ(take(), bytes({5, 1, 0, 3, 11}) + "far.example" + bytes({0, 22}));
    reply(bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 5}));
    EXPECT_TRUE(owner.closings.empty());

    // An empty password goes as one zero byte.
    cfg.ProxyPassword = "";
    open(PROXY_SOCKS5, "far.example", 22);
    take();
    reply(bytes({5, 2}));
    // The final 1 and 0 are a length of one and a single zero byte, not a length of zero.
    EXPECT_EQ(take(), bytes({1, 5}) + "alice" + bytes({1, 0}));
}

TEST_F(ProxyFixture, Socks5Failures)
{
    struct Case {
        // Sets a user name, without which the client does not offer password authentication and
        // must reject a proxy that picks it.
        bool auth;
        std::string reply;
        const char* text;
    } cases[] = {
        {false, bytes({4, 0}), "Proxy error: SOCKS proxy returned unexpected version"},
        {false, bytes({5, 0xFF}), "Proxy error: SOCKS proxy did not accept our authentication"},
        {false, bytes({5, 1}), "Proxy error: We don't support GSSAPI authentication"},
        {false, bytes({5, 2}), "Proxy error: Server chose username/password authentication but we didn't offer it!"},
        {false, bytes({5, 3}), "Proxy error: Server chose CHAP authentication but we didn't offer it!"},
        {true, bytes({5, 2, 2, 0}), "Proxy error: SOCKS password subnegotiation contained wrong version number"},
        {true, bytes({5, 2, 1, 1}), "Proxy error: SOCKS proxy refused password authentication"},
        {false, bytes({5, 0, 4, 0, 0, 0, 0}), "Proxy error: SOCKS proxy returned wrong version number"},
        {false, bytes({5, 0, 5, 5, 0, 1, 0}), "Proxy error: Connection refused"},
        {false, bytes({5, 0, 5, 2, 0, 1, 0}), "Proxy error: Connection not allowed by ruleset"},
        {false, bytes({5, 0, 5, 8, 0, 1, 0}), "Proxy error: Address type not supported"},
        {false, bytes({5, 0, 5, 42, 0, 1, 0}), "Proxy error: Unrecognised SOCKS error code 42"},
        {false, bytes({5, 0, 5, 0, 0, 7, 0}), "Proxy error: SOCKS proxy returned unrecognised address format"},
    };
    for (const Case& c : cases) {
        owner.closings.clear();
        owner.closing_codes.clear();
        cfg.ProxyUsername = c.auth ? "u" : "";
        open(PROXY_SOCKS5, "far.example", 22);
        // One packet can hold several answers: in 5, 0, 5, 5, 0, 1, 0 the first two bytes pick no
        // authentication and the rest is the reply to the connect request. Five bytes of that
        // reply are enough to report its error code; the full address is not awaited.
        reply(c.reply);
        expect_failure(c.text);
    }
}

// HMAC-MD5 test case 2 of RFC 2202: key "Jefe".
TEST_F(ProxyFixture, Socks5Chap)
{
    cfg.ProxyUsername = "bob";
    cfg.ProxyPassword = "Jefe";
    open(PROXY_SOCKS5, "far.example", 22);
    take();
    reply(bytes({5, 3}));
    // Version 1 and two attributes, each as type, length and value: 0x11 offers algorithm 0x85,
    // which is HMAC-MD5, and 0x02 carries the user name.
    EXPECT_EQ(take(), bytes({1, 2, 0x11, 1, 0x85, 0x02, 3}) + "bob");
    // The server's message in two packets: algorithm chosen and challenge.
    std::string challenge = "what do ya want for nothing?";
    std::string msg = bytes({1, 2, 0x11, 1, 0x85, 0x03, int(challenge.size())}) + challenge;
    // Nine bytes hold the algorithm and the first two of the challenge's 28 characters. Answering
    // now would hash a truncated challenge, so nothing may be sent yet.
    reply(msg.substr(0, 9));
    EXPECT_EQ(sent(), "");
    reply(msg.substr(9));
    // One attribute of type 4 holding the 16-byte digest, keyed with the password.
    EXPECT_EQ(take(), bytes({1,    1,    4,    16,   0x75, 0x0c, 0x78, 0x3e, 0x6a, 0xb0,
                             0xb5, 0x03, 0xea, 0xa8, 0x6e, 0x31, 0x0a, 0x5d, 0xb7, 0x38}));
    // Attribute 0 is the verdict. Value 0 accepts, and the value 1 in the cases below refuses.
    reply(bytes({1, 1, 0, 1, 0}));
    EXPECT_EQ(take(), bytes({5, 1, 0, 3, 11}) + "far.example" + bytes({0, 22}));
    reply(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(owner.closings.empty());

    struct Case {
        std::string reply;
        const char* text;
    } cases[] = {
        {bytes({2, 1}), "Proxy error: SOCKS proxy wants a different CHAP version"},
        {bytes({1, 0}), "Proxy error: SOCKS proxy won't negotiate CHAP with us"},
        {bytes({1, 1, 0, 1, 1}), "Proxy error: SOCKS proxy refused CHAP authentication"},
        {bytes({1, 1, 0x11, 1, 0x86}), "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!"},
    };
    for (const Case& c : cases) {
        owner.closings.clear();
        owner.closing_codes.clear();
        open(PROXY_SOCKS5, "far.example", 22);
        reply(bytes({5, 3}));
        reply(c.reply);
        expect_failure(c.text);
    }
}

// Every reply fed a byte at a time: each waiting point must hold until its
// bytes are all there, and take no more than its own.
TEST_F(ProxyFixture, Socks5RepliesOneByteAtATime)
{
    auto trickle = [this](const std::string& data) {
        for (char c : data) {
            // Checked before each byte, so a failure is caught at the byte that follows it. The
            // assertion leaves only the lambda.
            ASSERT_TRUE(owner.closings.empty());
            reply(std::string(1, c));
        }
    };
    cfg.ProxyUsername = "alice";
    cfg.ProxyPassword = "secret";
    open(PROXY_SOCKS5, "far.example", 22);
    take();
    trickle(bytes({5, 2}));
    EXPECT_EQ(take(), bytes({1, 5}) + "alice" + bytes({6}) + "secret");
    trickle(bytes({1, 0}));
    EXPECT_EQ(take(), bytes({5, 1, 0, 3, 11}) + "far.example" + bytes({0, 22}));
    // Takes 4 + 1 + 2 + 2 = 9 bytes. Nothing may reach the owner until they are all consumed, and
    // the next packet must then pass through untouched.
    trickle(bytes({5, 0, 0, 3, 2}) + "px" + bytes({0, 80}));
    EXPECT_EQ(owner.received, "");
    reply("go");
    EXPECT_EQ(owner.received, "go");
    EXPECT_TRUE(owner.closings.empty());

    // CHAP: an attribute we do not know is skipped, and the challenge and
    // verdict may come in one message.
    cfg.ProxyPassword = "Jefe";
    owner.received.clear();
    open(PROXY_SOCKS5, "far.example", 22);
    take();
    trickle(bytes({5, 3}));
    take();
    std::string challenge = "what do ya want for nothing?";
    // Attribute 0x42 is skipped by its length of 2. No algorithm is named in this message, yet the
    // digest starts with the same bytes as in the previous test.
    trickle(bytes({1, 2, 0x42, 2, 7, 7, 0x03, int(challenge.size())}) + challenge);
    EXPECT_EQ(take().substr(0, 6), bytes({1, 1, 4, 16, 0x75, 0x0c}));
    trickle(bytes({1, 1, 0, 1, 0}));
    EXPECT_EQ(take(), bytes({5, 1, 0, 3, 11}) + "far.example" + bytes({0, 22}));
    trickle(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "z");
    EXPECT_EQ(owner.received, "z");
    EXPECT_TRUE(owner.closings.empty());
}

TEST_F(ProxyFixture, TelnetProxy)
{
    cfg.ProxyDNS = FORCE_OFF;
    open(PROXY_TELNET, "192.0.2.7", 22);
    EXPECT_EQ(take(), "connect 192.0.2.7 22\n");
    s->write("pre", 3);
    // The telnet kind does not interpret an answer: the proxy's text itself is passed to the owner
    // as stream data.
    reply("Connected.\r\n");
    EXPECT_EQ(owner.received, "Connected.\r\n");
    EXPECT_EQ(sent(), "pre");
}

TEST_F(ProxyFixture, CommandExpansion)
{
    cfg.ProxyUsername = "u1";
    cfg.ProxyPassword = "p1";
    cfg.ProxyHost = "gw";
    cfg.ProxyPort = 8080;
    NetAddressPtr dest = net_unresolved_address("dest");
    struct Case {
        // Keywords match in any case, and unknown ones stay as written. An escape is replaced only
        // when complete: \x41 gives A, while \xZZ and \x4 are left alone, as are a lone percent
        // sign or backslash at the end.
        const char* in;
        const char* out;
    } cases[] = {
        {"connect %host %port\\n", "connect dest 22\n"},
        {"%USER:%Pass@%proxyhost:%proxyport", "u1:p1@gw:8080"},
        {"a\\\\b\\%c\\r\\t", "a\\b%c\r\t"},
        {"\\x41\\X4a\\xZZ\\x4", "AJ\\xZZ\\x4"},
        {"\\q %% %zz %", "\\q % %zz %"},
        {"end\\", "end\\"},
    };
    for (const Case& c : cases) {
        SecretBytes cmd = proxy_expand_command(dest.get(), 22, cfg, c.in);
        EXPECT_EQ(std::string(cmd.begin(), cmd.end()), c.out) << c.in;
    }
}

// For a local command, names from the settings or the command line must
// not change what the shell runs: anything but a plain word is quoted.
TEST_F(ProxyFixture, CommandExpansionForTheShell)
{
    // Characters such as colon, percent, at sign and hyphen count as plain. A quote inside a value
    // closes the quoting, is escaped and reopens it, so it's becomes 'it'\''s'. An empty value
    // turns into two quotes, and quotes in the template are kept, which gives four in the last
    // case.
    struct Case {
        const char* host;
        const char* user;
        const char* pass;
        const char* in;
        const char* out;
        const char* logged;
    } cases[] = {
        {"dest.example", "u1", "p1", "nc %host %port", "nc dest.example 22", "nc dest.example 22"},
        {"fe80::1%eth0", "u-1@x", "p1", "x %host %user", "x fe80::1%eth0 u-1@x", "x fe80::1%eth0 u-1@x"},
        {"a;touch /tmp/x", "u", "p", "nc %host %port", "nc 'a;touch /tmp/x' 22", "nc 'a;touch /tmp/x' 22"},
        {"$(id)", "`id`", "it's", "%host %user %pass", "'$(id)' '`id`' 'it'\\''s'", "'$(id)' '`id`' %pass"},
        {"h", "", "secret", "-l '%user' -p %PASS", "-l '''' -p secret", "-l '''' -p %PASS"},
    };
    for (const Case& c : cases) {
        cfg.ProxyUsername = c.user;
        cfg.ProxyPassword = c.pass;
        NetAddressPtr dest = net_unresolved_address(c.host);
        // Made anew for each case, because the flag set further down must still be off for the
        // first expansion.
        ExpandOptions sh;
        sh.quote = ExpandOptions::Quote::posix_shell;
        SecretBytes cmd = proxy_expand_command(dest.get(), 22, cfg, c.in, sh);
        EXPECT_EQ(std::string(cmd.begin(), cmd.end()), c.out) << c.host;
        // The variant for display: the password keyword stays exactly as typed, %PASS included,
        // while the other values are expanded and quoted as before.
        sh.keep_password_keyword = true;
        SecretBytes shown = proxy_expand_command(dest.get(), 22, cfg, c.in, sh);
        EXPECT_EQ(std::string(shown.begin(), shown.end()), c.logged) << c.host;
    }
}

// On Windows the command's own argument parsing splits the line: values
// with blanks, quotes or a command interpreter's specials are quoted in
// the form that parsing undoes.
TEST_F(ProxyFixture, CommandExpansionForWindowsArguments)
{
    struct Case {
        const char* host;
        const char* out;
    } cases[] = {
        {"dest.example", "relay dest.example 22"},
        {"C:\\dir\\", "relay C:\\dir\\ 22"},
        {"a b", "relay \"a b\" 22"},
        {"x&calc", "relay \"x&calc\" 22"},
        {"q\"uote", "relay \"q\\\"uote\" 22"},
        {"tail\\ x\\", "relay \"tail\\ x\\\\\" 22"},
        {"bs\\\"q", "relay \"bs\\\\\\\"q\" 22"},
    };
    ExpandOptions win;
    win.quote = ExpandOptions::Quote::windows_argument;
    for (const Case& c : cases) {
        NetAddressPtr dest = net_unresolved_address(c.host);
        SecretBytes cmd = proxy_expand_command(dest.get(), 22, cfg, "relay %host %port", win);
        EXPECT_EQ(std::string(cmd.begin(), cmd.end()), c.out) << c.host;
    }
}

TEST_F(ProxyFixture, FreezeDuringNegotiationIsKept)
{
    open(PROXY_HTTP, "far.example", 22);
    take();
    s->pause_reading(1);
    reply("HTTP/1.1 200 OK\r\n\r\nheld");
    EXPECT_EQ(owner.received, "");
    // No read event follows: "held" came in the same packet as the proxy's reply, so thawing alone
    // has to deliver it.
    s->pause_reading(0);
    EXPECT_EQ(owner.received, "held");
}

}  // namespace
