// The Rlogin backend against a scripted server: the login record, the
// privileged source port, the acknowledgement byte and the window-size
// reports the server asks for with an urgent byte.
#include <gtest/gtest.h>

#include "backends/rlogin.h"
#include "tests/backends/telnet_peer.h"

namespace {

// Each test builds a peer tied to rlogin_backend, opens it, and then alternates scripted server
// input with checks on what the client sent or displayed. sent() and output() return only what is
// new since their last call, so a bare p.sent() after open discards the login record before later
// checks. Ordinary server data goes through server(), while urgent() places a byte in the socket's
// separate urgent slot and raises the out-of-band event.
struct RloginPeer : ScriptedPeer {
    RloginPeer() : ScriptedPeer(&rlogin_backend) {}
    // The server sends one urgent byte out of band.
    void urgent(int byte)
    {
        sock().inbound_urgent = bytes({byte});
        net_event(h, NET_EVENT_OOB);
    }
};

// The report is 12 bytes: ff ff, "ss", then four 16-bit numbers with the high byte first. Rows
// come before columns, so 0x0018 is 24 rows and 0x0050 is 80 columns; the two pixel sizes are sent
// as zero.
const std::string size_80x24 = bytes({0xff, 0xff, 0x73, 0x73, 0x00, 0x18, 0x00, 0x50, 0, 0, 0, 0});

TEST(Rlogin, LoginRecordFromAPrivilegedPort)
{
    RloginPeer p;
    p.cfg.LocalUserName = "local";
    p.cfg.UserName = "remote";
    p.cfg.TerminalType = "vt100";
    p.cfg.TerminalSpeed = "9600";
    ASSERT_EQ(p.open(), nullptr);
    auto& k = p.sock();
    EXPECT_EQ(FakeSocketOs::key(k.connected), "127.0.0.1:513");  // port -1 means 513
    // A bound port of 0 would mean that no source port was chosen; the valid range is 1 to 1023.
    EXPECT_GT(k.bound.port, 0);
    EXPECT_LT(k.bound.port, 1024);
    EXPECT_NE(k.options[SocketOption::OobInline], 1);  // urgent bytes are read apart
    // A zero byte opens the record, and another ends each of the three strings: local name, remote
    // name, terminal type with speed.
    EXPECT_EQ(p.sent(), bytes({0}) + "local" + bytes({0}) + "remote" + bytes({0}) + "vt100/9600" + bytes({0}));
    EXPECT_EQ(p.fe.events[0], "Looking up host \"127.0.0.1\"");
    EXPECT_EQ(p.fe.events[1], "Connecting to 127.0.0.1 port 513");
}

TEST(Rlogin, SpeedIsItsLeadingDigitsAndEmptyNamesAreSent)
{
    struct Case {
        const char* speed;
        // Reading stops at the first character that is not a digit: "38400,38400" gives 38400 and
        // "12x4" gives 12. Without leading digits the speed is empty, but the slash stays.
        const char* sent;
    } cases[] = {{"38400,38400", "38400"}, {"19200", "19200"}, {"fast", ""}, {"", ""}, {"12x4", "12"}};
    for (const Case& c : cases) {
        RloginPeer p;
        p.cfg.LocalUserName = "";
        p.cfg.UserName = "";
        p.cfg.TerminalType = "xterm";
        p.cfg.TerminalSpeed = c.speed;
        ASSERT_EQ(p.open(1513), nullptr);
        EXPECT_EQ(FakeSocketOs::key(p.sock().connected), "127.0.0.1:1513");
        // The three zeros are the opening byte and the ends of two empty names.
        EXPECT_EQ(p.sent(), bytes({0, 0, 0}) + "xterm/" + c.sent + bytes({0})) << c.speed;
    }
}

TEST(Rlogin, AcknowledgementByteIsDroppedOnlyAtTheStart)
{
    {
        RloginPeer p;
        ASSERT_EQ(p.open(), nullptr);
        p.server(bytes({0}));
        EXPECT_EQ(p.fe.output, "");
        // The first zero used up the only chance, so this one is data.
        p.server(bytes({0}) + "x");
        EXPECT_EQ(p.output(), bytes({0}) + "x");
    }
    {
        RloginPeer p;
        ASSERT_EQ(p.open(), nullptr);
        // The zero is dropped even when text follows it in the same read.
        p.server(bytes({0}) + "Password: ");
        EXPECT_EQ(p.output(), "Password: ");
    }
    {
        RloginPeer p;
        ASSERT_EQ(p.open(), nullptr);
        // Only the very first byte is examined. Here it is "L", so the zero at the end is passed
        // on.
        p.server("Last login" + bytes({0}));
        EXPECT_EQ(p.output(), "Last login" + bytes({0}));
    }
}

TEST(Rlogin, WindowSizeOnlyAfterTheServerAsks)
{
    RloginPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    // The size is stored but not sent, because the server has not asked yet.
    rlogin_backend.resize(p.inst(), 132, 50);
    EXPECT_EQ(p.sent(), "");
    // Other urgent bytes (flush, mode changes) are not acted on.
    p.urgent(0x02);
    p.urgent(0x10);
    EXPECT_EQ(p.sent(), "");
    // The request reports the size remembered from the earlier resize.
    p.urgent(0x80);
    EXPECT_EQ(p.sent(), bytes({0xff, 0xff, 0x73, 0x73, 0, 50, 0, 132, 0, 0, 0, 0}));
    // One request is enough: from here on each resize is reported without being asked for.
    rlogin_backend.resize(p.inst(), 80, 24);
    EXPECT_EQ(p.sent(), size_80x24);
    // Both sizes need their high byte: 256 rows are 1, 0 and 300 columns are 1, 44 (256 + 44).
    rlogin_backend.resize(p.inst(), 300, 256);
    EXPECT_EQ(p.sent(), bytes({0xff, 0xff, 0x73, 0x73, 1, 0, 1, 44, 0, 0, 0, 0}));
    EXPECT_EQ(p.fe.output, "");  // urgent bytes are not terminal output
}

TEST(Rlogin, RequestBeforeAnyResizeUsesTheConfiguredSize)
{
    RloginPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    // With no resize to remember, the size comes from the session settings, 80 by 24 by default.
    p.urgent(0x80);
    EXPECT_EQ(p.sent(), size_80x24);
}

TEST(Rlogin, DataPassesUnchangedAndTheServerEchoes)
{
    RloginPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(rlogin_backend.send(p.inst(), all.data(), all.size()), 0u);
    EXPECT_EQ(p.sent(), all);
    // The leading "x" is needed because the 256 bytes begin with zero, which would be dropped as
    // the acknowledgement if it came first.
    p.server("x" + all);
    EXPECT_EQ(p.output(), "x" + all);
    EXPECT_EQ(rlogin_backend.line_option(p.inst(), LINE_OPTION_ECHO), 0);
    EXPECT_EQ(rlogin_backend.line_option(p.inst(), LINE_OPTION_EDITING), 0);
    EXPECT_EQ(rlogin_backend.list_specials(p.inst()), nullptr);
    // A break has no form in this protocol, so the request sends nothing.
    rlogin_backend.special(p.inst(), SPECIAL_BREAK);
    EXPECT_EQ(p.sent(), "");
}

TEST(Rlogin, ClosingAndFlowControl)
{
    RloginPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.server("a");
    p.fe.output_backlog = 4097;
    // "b" is still shown, and the backlog of 4097 it returns stops reading, so "c" waits in the
    // socket.
    p.server("b");
    p.server("c");
    EXPECT_EQ(p.output(), "ab");
    p.fe.output_backlog = 0;
    rlogin_backend.output_drained(p.inst(), 0);
    net_event(p.h, NET_EVENT_READ);
    EXPECT_EQ(p.output(), "c");

    EXPECT_EQ(rlogin_backend.exit_code(p.inst()), -1);
    p.sock().eof = true;
    net_event(p.h, NET_EVENT_READ);
    EXPECT_EQ(p.fe.remote_exits, 1);
    EXPECT_TRUE(p.fe.connection_errors.empty());
    EXPECT_EQ(rlogin_backend.is_connected(p.inst()), 0);
    EXPECT_EQ(rlogin_backend.exit_code(p.inst()), 0);
    EXPECT_EQ(rlogin_backend.send(p.inst(), "x", 1), 0u);
    // No check follows; the point is that a resize after the end of the session returns normally.
    rlogin_backend.resize(p.inst(), 1, 1);
}

TEST(Rlogin, NoFreePrivilegedPortIsAnOpenError)
{
    RloginPeer p;
    // Every port the backend may bind is taken, so the search ends without a socket and open
    // returns the bind error.
    for (int port = 1; port < 1024; ++port)
        p.net.os->ports_in_use.insert(port);
    const char* err = p.open();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Network error: Address already in use");
}

}  // namespace
