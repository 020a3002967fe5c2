// Telnet option negotiation against a scripted server: the opening
// requests of active and passive mode, the per-option state machine,
// window size, terminal type and speed, and the environment options.
#include <gtest/gtest.h>

#include "backends/telnet.h"
#include "tests/backends/telnet_peer.h"

namespace {

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31, TSPEED = 32, OLD_ENV = 36, NEW_ENV = 39 };

std::string cmd(int c, int opt) { return bytes({IAC, c, opt}); }

struct TelnetPeer : ScriptedPeer {
    TelnetPeer() : ScriptedPeer(&telnet_backend) {}
};

bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

TEST(TelnetNegotiation, ActiveModeRequestsEveryOptionInOrder)
{
    TelnetPeer p;
    ASSERT_EQ(p.open(), nullptr);
    EXPECT_EQ(FakeSocketOs::key(p.sock().connected), "127.0.0.1:23");  // port -1 means 23
    EXPECT_EQ(p.sent(), cmd(WILL, NAWS) + cmd(WILL, TSPEED) + cmd(WILL, TTYPE) + cmd(WILL, NEW_ENV) + cmd(DO, ECHO_) +
                            cmd(WILL, SGA) + cmd(DO, SGA));
    std::vector<std::string> expected = {
        "Looking up host \"127.0.0.1\"",
        "Connecting to 127.0.0.1 port 23",
        "client:\tWILL NAWS",
        "client:\tWILL TSPEED",
        "client:\tWILL TTYPE",
        "client:\tWILL NEW_ENVIRON",
        "client:\tDO ECHO",
        "client:\tWILL SGA",
        "client:\tDO SGA",
    };
    EXPECT_EQ(p.events(), expected);
    EXPECT_EQ(p.fe.special_menu_rebuilds, 1);
    EXPECT_EQ(telnet_backend.standard_port, 23);
}

TEST(TelnetNegotiation, PassiveModeWaitsForTheServerThenAsksForEchoAndSga)
{
    TelnetPeer p;
    p.cfg.PassiveTelnet = 1;
    ASSERT_EQ(p.open(), nullptr);
    EXPECT_EQ(p.sent(), "");
    p.events();

    // The server's first request: we agree, report the size, and only then
    // make the follow-up requests of active mode's second half.
    p.server(cmd(DO, NAWS));
    EXPECT_EQ(p.sent(), cmd(WILL, NAWS) + bytes({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + cmd(DO, ECHO_) +
                            cmd(WILL, SGA) + cmd(DO, SGA));
    std::vector<std::string> expected = {
        "server:\tDO NAWS", "client:\tWILL NAWS", "client:\tSB NAWS 80,24",
        "client:\tDO ECHO", "client:\tWILL SGA",  "client:\tDO SGA",
    };
    EXPECT_EQ(p.events(), expected);

    // Options we did not request in passive mode are taken when offered.
    p.server(cmd(DO, TTYPE));
    EXPECT_EQ(p.sent(), cmd(WILL, TTYPE));
    // Answers to the follow-ups need nothing more.
    p.server(cmd(WILL, ECHO_) + cmd(DO, SGA) + cmd(WILL, SGA));
    EXPECT_EQ(p.sent(), "");
    EXPECT_EQ(telnet_backend.line_option(p.inst(), LINE_OPTION_ECHO), 0);
    EXPECT_EQ(telnet_backend.line_option(p.inst(), LINE_OPTION_EDITING), 0);
}

TEST(TelnetNegotiation, PassiveModeFollowUpsWaitForARealNegotiation)
{
    TelnetPeer p;
    p.cfg.PassiveTelnet = 1;
    ASSERT_EQ(p.open(), nullptr);
    // Nothing was requested, so a WONT changes no state, and a WILL for
    // an unknown option is refused without counting as a negotiation.
    p.server(cmd(WILL, 99) + cmd(WONT, ECHO_));
    EXPECT_EQ(p.sent(), cmd(DONT, 99));
    p.server(cmd(WILL, ECHO_));
    EXPECT_EQ(p.sent(), cmd(DO, ECHO_) + cmd(WILL, SGA) + cmd(DO, SGA));
}

TEST(TelnetNegotiation, StateMachineAnswers)
{
    // Each row: what the server sends after the active-mode opening, and
    // what the client must answer.
    struct Case {
        const char* what;
        std::string server, reply;
    } cases[] = {
        {"agreeing to a request needs no answer", cmd(DO, TTYPE), ""},
        {"agreeing twice needs no answer", cmd(DO, TTYPE) + cmd(DO, TTYPE), ""},
        {"refusing a request needs no answer", cmd(DONT, TTYPE), ""},
        {"switching off an active option is confirmed", cmd(DO, TTYPE) + cmd(DONT, TTYPE), cmd(WONT, TTYPE)},
        {"switching it on again is agreed to", cmd(DO, TTYPE) + cmd(DONT, TTYPE) + cmd(DO, TTYPE),
         cmd(WONT, TTYPE) + cmd(WILL, TTYPE)},
        {"an inactive option offered is taken", cmd(WILL, BINARY), cmd(DO, BINARY)},
        {"an inactive option asked for is agreed to", cmd(DO, BINARY), cmd(WILL, BINARY)},
        {"a refusal of an inactive option is ignored", cmd(WONT, BINARY) + cmd(DONT, BINARY), ""},
        {"an unknown option offered is refused", cmd(WILL, 99), cmd(DONT, 99)},
        {"an unknown option asked for is refused", cmd(DO, 99), cmd(WONT, 99)},
        {"refusals of unknown options are ignored", cmd(WONT, 99) + cmd(DONT, 99), ""},
        {"the two SGA directions are separate", cmd(WILL, SGA) + cmd(DONT, SGA), ""},
        {"the server's SGA switched off", cmd(WILL, SGA) + cmd(WONT, SGA), cmd(DONT, SGA)},
    };
    for (const Case& c : cases) {
        TelnetPeer p;
        ASSERT_EQ(p.open(), nullptr);
        p.sent();
        p.server(c.server);
        EXPECT_EQ(p.sent(), c.reply) << c.what;
    }
}

TEST(TelnetNegotiation, EveryStepIsLoggedWithOptionNames)
{
    TelnetPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.events();
    p.server(cmd(WILL, 99) + cmd(DO, 5) + cmd(WILL, 29) + cmd(DONT, 255) + cmd(DO, 140));
    std::vector<std::string> expected = {
        "server:\tWILL <unknown>", "client:\tDONT <unknown>",      "server:\tDO STATUS",
        "client:\tWONT STATUS",    "server:\tWILL <unknown>",      "client:\tDONT <unknown>",
        "server:\tDONT EXOPL",     "server:\tDO PRAGMA_HEARTBEAT", "client:\tWONT PRAGMA_HEARTBEAT",
    };
    EXPECT_EQ(p.events(), expected);
}

TEST(TelnetNegotiation, WindowSizeOnceAgreedAndOnEveryResize)
{
    TelnetPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    // Before the server agrees nothing is reported, but the size is kept.
    telnet_backend.resize(p.inst(), 100, 40);
    EXPECT_EQ(p.sent(), "");
    p.server(cmd(DO, NAWS));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, NAWS, 0, 100, 0, 40, IAC, SE}));
    // A size byte of 255 is doubled so it cannot end the subnegotiation.
    telnet_backend.resize(p.inst(), 255, 511);
    EXPECT_EQ(p.sent(), bytes({IAC, SB, NAWS, 0, IAC, IAC, 1, IAC, IAC, IAC, SE}));
    EXPECT_TRUE(has_line(p.events(), "client:\tSB NAWS 255,511"));
    // Switched off: resizes are no longer reported.
    p.server(cmd(DONT, NAWS));
    EXPECT_EQ(p.sent(), cmd(WONT, NAWS));
    telnet_backend.resize(p.inst(), 80, 24);
    EXPECT_EQ(p.sent(), "");
}

TEST(TelnetNegotiation, TerminalTypeAndSpeed)
{
    TelnetPeer p;
    p.cfg.TerminalType = "xterm-256Color";
    p.cfg.TerminalSpeed = "9600,4800";
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    p.events();
    p.server(cmd(DO, TTYPE) + bytes({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, TTYPE, 0}) + "XTERM-256COLOR" + bytes({IAC, SE}));
    p.server(cmd(DO, TSPEED) + bytes({IAC, SB, TSPEED, 1, IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, TSPEED, 0}) + "9600,4800" + bytes({IAC, SE}));
    std::vector<std::string> expected = {
        "server:\tDO TTYPE",  "server:\tSB TTYPE SEND",  "client:\tSB TTYPE IS XTERM-256COLOR",
        "server:\tDO TSPEED", "server:\tSB TSPEED SEND", "client:\tSB TSPEED IS 9600,4800",
    };
    EXPECT_EQ(p.events(), expected);

    // Anything but a lone SEND is not answered.
    p.server(bytes({IAC, SB, TTYPE, 1, 1, IAC, SE}) + bytes({IAC, SB, TTYPE, IAC, SE}) +
             bytes({IAC, SB, TSPEED, 0, '9', IAC, SE}));
    EXPECT_EQ(p.sent(), "");
    expected = {"server:\tSB TTYPE <something weird>\r\n", "server:\tSB TTYPE <something weird>\r\n",
                "server:\tSB TSPEED <something weird>"};
    EXPECT_EQ(p.events(), expected);
}

TEST(TelnetNegotiation, NewEnvironSendsEnvironmentAndUser)
{
    TelnetPeer p;
    p.cfg.Environment.append("LANG", "C.UTF-8");
    p.cfg.Environment.append("EMPTY");
    p.cfg.UserName = "alice";
    ASSERT_EQ(p.open(), nullptr);
    p.server(cmd(DO, NEW_ENV));
    p.sent();
    p.events();
    p.server(bytes({IAC, SB, NEW_ENV, 1, 0, 'U', 'S', 'E', 'R', IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, NEW_ENV, 0, 0}) + "LANG" + bytes({1}) + "C.UTF-8" + bytes({0}) + "EMPTY" +
                            bytes({1, 0}) + "USER" + bytes({1}) + "alice" + bytes({IAC, SE}));
    std::vector<std::string> expected = {"server:\tSB NEW_ENVIRON SEND",
                                         "client:\tSB NEW_ENVIRON IS USER=alice <stuff>"};
    EXPECT_EQ(p.events(), expected);
    // A subnegotiation that is not a SEND is ignored.
    p.server(bytes({IAC, SB, NEW_ENV, 0, IAC, SE}) + bytes({IAC, SB, NEW_ENV, IAC, SE}));
    EXPECT_EQ(p.sent(), "");
    EXPECT_TRUE(p.events().empty());
}

TEST(TelnetNegotiation, EnvironmentLogVariants)
{
    struct Case {
        bool env, user;
        const char* line;
    } cases[] = {
        {false, false, "client:\tSB NEW_ENVIRON IS <nothing>"},
        {true, false, "client:\tSB NEW_ENVIRON IS <stuff>"},
        {false, true, "client:\tSB NEW_ENVIRON IS USER=bob "},
    };
    for (const Case& c : cases) {
        TelnetPeer p;
        if (c.env)
            p.cfg.Environment.append("A", "1");
        if (c.user)
            p.cfg.UserName = "bob";
        ASSERT_EQ(p.open(), nullptr);
        p.server(cmd(DO, NEW_ENV) + bytes({IAC, SB, NEW_ENV, 1, IAC, SE}));
        EXPECT_TRUE(has_line(p.events(), c.line)) << c.line;
        if (!c.env && !c.user) {
            EXPECT_EQ(p.sent().substr(21), bytes({IAC, SB, NEW_ENV, 0, IAC, SE}));
        }
    }
}

TEST(TelnetNegotiation, EnvironmentTextCannotBreakTheFraming)
{
    // A value holding 255 or one of the coding bytes would end the
    // subnegotiation or start a new variable in the middle of this one.
    TelnetPeer p;
    p.cfg.Environment.append("X", "a\xff\x01"
                                  "b\x02\x03");
    ASSERT_EQ(p.open(), nullptr);
    p.server(cmd(DO, NEW_ENV));
    p.sent();
    p.server(bytes({IAC, SB, NEW_ENV, 1, IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, NEW_ENV, 0, 0, 'X', 1, 'a', IAC, IAC, 2, 1, 'b', 2, 2, 2, 3, IAC, SE}));
}

TEST(TelnetNegotiation, RefusedNewEnvironFallsBackToOldEnviron)
{
    TelnetPeer p;
    p.cfg.UserName = "u";
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    p.server(cmd(DONT, NEW_ENV));
    EXPECT_EQ(p.sent(), cmd(WILL, OLD_ENV));
    p.server(cmd(DO, OLD_ENV));
    EXPECT_EQ(p.sent(), "");  // the new option is already off: nothing to refuse
    // Once the old option is in use, the new one is refused for good.
    p.server(cmd(DO, NEW_ENV));
    EXPECT_EQ(p.sent(), cmd(WONT, NEW_ENV));
    // The old option answers with the default (swapped) coding.
    p.server(bytes({IAC, SB, OLD_ENV, 1, IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, OLD_ENV, 0, 1, 'U', 'S', 'E', 'R', 0, 'u', IAC, SE}));
    EXPECT_TRUE(has_line(p.events(), "client:\tSB OLD_ENVIRON IS USER=u "));
}

TEST(TelnetNegotiation, OldEnvironCodingFollowsSettingAndRequest)
{
    // RFCEnviron picks the starting coding; a VAR (0) or VALUE (1) byte in
    // the request switches to the coding the server used; the last wins.
    struct Case {
        int rfc;
        std::string request;  // after SEND
        int var, value;
    } cases[] = {
        {0, "", 1, 0},
        {1, "", 0, 1},
        {0, bytes({0, 'U', 'S', 'E', 'R'}), 0, 1},
        {1, bytes({1, 'U', 'S', 'E', 'R'}), 1, 0},
        {1, bytes({1, 'A', 0, 'B'}), 0, 1},
        {0, bytes({0, 'A', 1, 'B'}), 1, 0},
    };
    for (const Case& c : cases) {
        TelnetPeer p;
        p.cfg.RFCEnviron = c.rfc;
        p.cfg.UserName = "u";
        ASSERT_EQ(p.open(), nullptr);
        p.server(cmd(DONT, NEW_ENV) + cmd(DO, OLD_ENV));
        p.sent();
        p.server(bytes({IAC, SB, OLD_ENV, 1}) + c.request + bytes({IAC, SE}));
        EXPECT_EQ(p.sent(), bytes({IAC, SB, OLD_ENV, 0, c.var, 'U', 'S', 'E', 'R', c.value, 'u', IAC, SE}))
            << "RFCEnviron " << c.rfc << " request size " << c.request.size();
    }
}

TEST(TelnetNegotiation, OldEnvironTakenWhileNewIsRequestedWithdrawsTheNewOne)
{
    // Only one of the two environment options may be in use: the server
    // asks for the old one while our WILL NEW_ENVIRON is still out.
    TelnetPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    p.server(cmd(DO, OLD_ENV));
    EXPECT_EQ(p.sent(), cmd(WILL, OLD_ENV) + cmd(WONT, NEW_ENV));
    p.server(cmd(DO, NEW_ENV));
    EXPECT_EQ(p.sent(), cmd(WONT, NEW_ENV));
    p.server(cmd(DO, OLD_ENV));
    EXPECT_EQ(p.sent(), "");
}

TEST(TelnetNegotiation, OtherSubnegotiationsAreIgnored)
{
    TelnetPeer p;
    ASSERT_EQ(p.open(), nullptr);
    p.sent();
    p.events();
    p.server(bytes({IAC, SB, 5, 1, IAC, SE}) + "ok");
    EXPECT_EQ(p.sent(), "");
    EXPECT_TRUE(p.events().empty());
    EXPECT_EQ(p.output(), "ok");
}

}  // namespace
