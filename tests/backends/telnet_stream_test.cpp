// The Telnet data stream against a scripted server: decoding of received
// bytes (commands and subnegotiations split across reads, CR NUL, IAC
// doubling, Synch), escaping of sent data, the special commands,
// keepalives, the line discipline's wishes and closing.
#include <gtest/gtest.h>

#include "backends/line_discipline.h"
#include "backends/telnet.h"
#include "tests/backends/telnet_peer.h"
#include "utils/timers.h"

namespace {

enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, DM = 242, NOP = 241, SE = 240 };
enum { BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24 };

std::string cmd(int c, int opt) { return bytes({IAC, c, opt}); }

struct TelnetPeer : ScriptedPeer {
    TelnetPeer() : ScriptedPeer(&telnet_backend) {}
    // Opens in active mode and forgets the opening requests and log.
    void start()
    {
        ASSERT_EQ(open(), nullptr);
        sent();
        events();
    }
    size_t send(const std::string& s) { return telnet_backend.send(inst(), s.data(), s.size()); }
};

TEST(TelnetReceive, LineEndsAndDoubledIac)
{
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"CR NUL is a bare CR", bytes({'a', 13, 0, 'b'}), bytes({'a', 13, 'b'})},
        {"CR LF stays", "a\r\nb", "a\r\nb"},
        {"only the NUL right after CR goes", bytes({13, 'x', 0}), bytes({13, 'x', 0})},
        {"IAC IAC is one 255", bytes({'a', IAC, IAC, 'b'}), bytes({'a', IAC, 'b'})},
        {"IAC then an unknown command is dropped", bytes({'a', IAC, 200, 'b'}), "ab"},
        {"a NOP is dropped", bytes({'a', IAC, NOP, 'b'}), "ab"},
    };
    for (const Case& c : cases) {
        TelnetPeer p;
        p.start();
        p.server(c.in);
        EXPECT_EQ(p.output(), c.out) << c.what;
        EXPECT_EQ(p.sent(), "") << c.what;
    }
}

TEST(TelnetReceive, BinaryFromTheServerKeepsCrNul)
{
    TelnetPeer p;
    p.start();
    p.server(cmd(WILL, BINARY));
    EXPECT_EQ(p.sent(), cmd(DO, BINARY));
    p.server(bytes({'a', 13, 0, 'b'}));
    EXPECT_EQ(p.output(), bytes({'a', 13, 0, 'b'}));
    p.server(cmd(WONT, BINARY));
    EXPECT_EQ(p.sent(), cmd(DONT, BINARY));
    p.server(bytes({'a', 13, 0, 'b'}));
    EXPECT_EQ(p.output(), bytes({'a', 13, 'b'}));
}

TEST(TelnetReceive, CommandsAndSubnegotiationsSplitAcrossReads)
{
    // Every state of the decoder survives the end of a read: the same
    // stream delivered one byte per read gives the same result.
    std::string stream = "x\r" + bytes({0}) + cmd(DO, TTYPE) + bytes({IAC}) + bytes({IAC}) +
                         bytes({IAC, SB, TTYPE, 1, IAC, SE}) + "y" + cmd(WILL, 99) + "z";
    for (size_t chunk : {stream.size(), size_t(1), size_t(2), size_t(3)}) {
        TelnetPeer p;
        p.start();
        for (size_t i = 0; i < stream.size(); i += chunk)
            p.server(stream.substr(i, chunk));
        EXPECT_EQ(p.output(), "x\r" + bytes({IAC}) + "yz") << "chunk " << chunk;
        EXPECT_EQ(p.sent(), bytes({IAC, SB, TTYPE, 0}) + "XTERM" + bytes({IAC, SE}) + cmd(DONT, 99))
            << "chunk " << chunk;
    }
}

TEST(TelnetReceive, MalformedSubnegotiations)
{
    TelnetPeer p;
    p.start();
    p.server(cmd(DO, TTYPE));
    // IAC followed by something other than SE inside a subnegotiation
    // is kept as a byte, so this is not a lone SEND.
    p.server(bytes({IAC, SB, TTYPE, 1, IAC, 7, IAC, SE}) + "a");
    EXPECT_EQ(p.sent(), "");
    // IAC IAC inside is one 255 byte.
    p.server(bytes({IAC, SB, TTYPE, IAC, IAC, IAC, SE}) + "b");
    EXPECT_EQ(p.sent(), "");
    EXPECT_EQ(p.output(), "ab");
    // The decoder is back at the top level: a proper request is answered.
    p.server(bytes({IAC, SB, TTYPE, 1, IAC, SE}));
    EXPECT_EQ(p.sent(), bytes({IAC, SB, TTYPE, 0}) + "XTERM" + bytes({IAC, SE}));
}

TEST(TelnetReceive, EndlessSubnegotiationIsSwallowedWithinItsLimit)
{
    TelnetPeer p;
    p.start();
    p.server(cmd(DO, TTYPE));
    // A megabyte of subnegotiation body, many times the limit.
    p.server(bytes({IAC, SB, TTYPE, 1}));
    const std::string block(4096, 'q');
    for (int i = 0; i < 256; ++i) {
        p.server(block);
        ASSERT_EQ(p.output(), "");
    }
    EXPECT_EQ(p.sent(), "");
    p.server(bytes({IAC, SE}) + "after");
    EXPECT_EQ(p.output(), "after");
    EXPECT_EQ(p.sent(), "");  // not answered: it was not a lone SEND
    std::vector<std::string> expected = {"server:\tDO TTYPE", "server:\tSB TTYPE <too long, ignored>"};
    EXPECT_EQ(p.events(), expected);

    // A body of exactly the limit is still processed; one byte more is not.
    for (size_t extra : {size_t(0), size_t(1)}) {
        TelnetPeer q;
        q.start();
        q.server(bytes({IAC, SB, 5}) + std::string(TELNET_SUBNEG_LIMIT + extra, 'z') + bytes({IAC, SE}));
        std::vector<std::string> ev = q.events();
        EXPECT_EQ(ev.empty(), extra == 0) << extra;
    }
}

TEST(TelnetReceive, UrgentDataStartsSynchUntilDataMark)
{
    TelnetPeer p;
    p.start();
    p.server("before ");
    EXPECT_EQ(p.output(), "before ");
    // Data before the urgent mark is discarded, commands still work.
    p.sock().inbound = "flushed" + cmd(WILL, 99);
    p.sock().at_mark = false;
    net_event(p.h, NET_EVENT_OOB);
    EXPECT_EQ(p.output(), "");
    EXPECT_EQ(p.sent(), cmd(DONT, 99));
    p.sock().at_mark = true;
    p.server("still flushed" + bytes({IAC, DM}) + "after");
    EXPECT_EQ(p.output(), "after");
    // A bare DM byte also ends it.
    p.sock().inbound = "x";
    p.sock().at_mark = false;
    net_event(p.h, NET_EVENT_OOB);
    p.sock().at_mark = true;
    p.server(bytes({'y', DM, 'z'}));
    EXPECT_EQ(p.output(), "z");
}

TEST(TelnetSend, IacDoubledAndCrFollowedByNulUnlessBinary)
{
    TelnetPeer p;
    p.start();
    EXPECT_EQ(p.send(bytes({'a', IAC, 'b', 13, 10, 13})), 0u);
    EXPECT_EQ(p.sent(), bytes({'a', IAC, IAC, 'b', 13, 0, 10, 13, 0}));
    p.server(cmd(DO, BINARY));
    EXPECT_EQ(p.sent(), cmd(WILL, BINARY));
    p.send(bytes({'a', IAC, 13, 10}));
    EXPECT_EQ(p.sent(), bytes({'a', IAC, IAC, 13, 10}));
}

TEST(TelnetSend, ReportsTheSocketBacklog)
{
    TelnetPeer p;
    p.start();
    p.sock().capacity = 2;
    EXPECT_EQ(p.send("hello"), 3u);
    EXPECT_EQ(telnet_backend.send_buffer_size(p.inst()), 3u);
    p.sock().capacity = 100;
    net_event(p.h, NET_EVENT_WRITE);
    EXPECT_EQ(telnet_backend.send_buffer_size(p.inst()), 0u);
    EXPECT_EQ(p.sent(), "hello");
}

TEST(TelnetSpecials, CommandBytes)
{
    struct Case {
        int code;
        std::string wire;
    } cases[] = {
        {SPECIAL_ARE_YOU_THERE, bytes({IAC, 246})},
        {SPECIAL_BREAK, bytes({IAC, 243})},
        {SPECIAL_ERASE_CHAR, bytes({IAC, 247})},
        {SPECIAL_ERASE_LINE, bytes({IAC, 248})},
        {SPECIAL_GO_AHEAD, bytes({IAC, 249})},
        {SPECIAL_NOP, bytes({IAC, 241})},
        {SPECIAL_ABORT_PROCESS, bytes({IAC, 238})},
        {SPECIAL_ABORT_OUTPUT, bytes({IAC, 245})},
        {SPECIAL_INTERRUPT, bytes({IAC, 244})},
        {SPECIAL_SUSPEND, bytes({IAC, 237})},
        {SPECIAL_END_OF_RECORD, bytes({IAC, 239})},
        {SPECIAL_EOF, bytes({IAC, 236})},
        {SPECIAL_END_OF_LINE, "\r\n"},
        {SPECIAL_PING, ""},  // server still sends go-aheads
        {SPECIAL_REKEY, ""},
        {SPECIAL_SIGNAL_INT, ""},
    };
    TelnetPeer p;
    p.start();
    for (const Case& c : cases) {
        telnet_backend.special(p.inst(), c.code);
        EXPECT_EQ(p.sent(), c.wire) << "code " << c.code;
    }
    EXPECT_EQ(p.sock().sent_urgent, "");

    // Synch: IAC in the normal stream, DM as the urgent byte.
    telnet_backend.special(p.inst(), SPECIAL_SYNCH);
    EXPECT_EQ(p.sent(), bytes({IAC}));
    EXPECT_EQ(p.sock().sent_urgent, bytes({DM}));
    EXPECT_EQ(p.sock().order.substr(p.sock().order.size() - 2), "nu");

    // The server suppresses go-ahead: pings go out. We send binary: the
    // end of line is a bare CR.
    p.server(cmd(WILL, SGA) + cmd(DO, BINARY));
    p.sent();
    telnet_backend.special(p.inst(), SPECIAL_PING);
    EXPECT_EQ(p.sent(), bytes({IAC, NOP}));
    telnet_backend.special(p.inst(), SPECIAL_END_OF_LINE);
    EXPECT_EQ(p.sent(), "\r");
}

TEST(TelnetSpecials, MenuList)
{
    TelnetPeer p;
    p.start();
    const SpecialEntry* list = telnet_backend.list_specials(p.inst());
    ASSERT_NE(list, nullptr);
    std::vector<std::pair<std::string, int>> got;
    for (const SpecialEntry* e = list; e->code != SPECIAL_SUBMENU_END; ++e)
        got.emplace_back(e->name ? e->name : "-", e->code);
    std::vector<std::pair<std::string, int>> expected = {
        {"Are You There", SPECIAL_ARE_YOU_THERE},
        {"Break", SPECIAL_BREAK},
        {"Synch", SPECIAL_SYNCH},
        {"Erase Character", SPECIAL_ERASE_CHAR},
        {"Erase Line", SPECIAL_ERASE_LINE},
        {"Go Ahead", SPECIAL_GO_AHEAD},
        {"No Operation", SPECIAL_NOP},
        {"-", SPECIAL_SEPARATOR},
        {"Abort Process", SPECIAL_ABORT_PROCESS},
        {"Abort Output", SPECIAL_ABORT_OUTPUT},
        {"Interrupt Process", SPECIAL_INTERRUPT},
        {"Suspend Process", SPECIAL_SUSPEND},
        {"-", SPECIAL_SEPARATOR},
        {"End Of Record", SPECIAL_END_OF_RECORD},
        {"End Of File", SPECIAL_EOF},
    };
    EXPECT_EQ(got, expected);
}

TEST(TelnetKeepalive, PingsOnlyWhileTheServerSuppressesGoAhead)
{
    int32_t now = 1000;
    timer_queue().reset([&] { return now; });
    {
        TelnetPeer p;
        p.cfg.PingInterval = 5;
        p.start();
        int32_t next = 0;
        now += 5000;
        timer_queue_run(now, &next);
        EXPECT_EQ(p.sent(), "");  // go-aheads not suppressed yet
        p.server(cmd(WILL, SGA));
        now += 5000;
        timer_queue_run(now, &next);
        EXPECT_EQ(p.sent(), bytes({IAC, NOP}));

        // A new interval takes effect; switched off, pings stop.
        SessionConfig c = p.cfg;
        c.PingInterval = 0;
        telnet_backend.reconfigure(p.inst(), c);
        now += 5000;
        timer_queue_run(now, &next);
        EXPECT_EQ(p.sent(), "");
    }
    // Closing the backend took its keepalive off the queue.
    now += 5000;
    int32_t next = 0;
    timer_queue_run(now, &next);
    timer_queue().reset(nullptr);
}

// A terminal for the line discipline that asks for nothing itself.
struct QuietTerminal : LineDisciplineTerminal {
    bool host_local_echo() const override { return false; }
    bool host_local_edit() const override { return false; }
    bool utf8_mode() const override { return false; }
    const CharsetTables* charset_tables() const override { return nullptr; }
    void attach_line_discipline(LineDiscipline*) override {}
};

TEST(TelnetLineDiscipline, ServerEchoAndSgaSwitchLocalEchoAndEditing)
{
    TelnetPeer p;
    p.cfg.Protocol = PROT_TELNET;
    p.cfg.TelnetKey = 1;
    p.cfg.TelnetRet = 1;
    p.cfg.LineCodePage = "ISO-8859-1";
    p.start();
    QuietTerminal term;
    std::unique_ptr<LineDiscipline> ld = line_discipline_create(p.cfg, &term, &telnet_backend, p.inst(), &p.fe);
    EXPECT_TRUE(ld->echoing());
    EXPECT_TRUE(ld->editing());

    // Locally edited: the line goes out when Return is pressed, and the
    // Return key sends the Telnet new line.
    line_discipline_send(ld.get(), "ls", 2, 1);
    EXPECT_EQ(p.sent(), "");
    line_discipline_send(ld.get(), "\r", -1, 1);
    EXPECT_EQ(p.sent(), "ls\r\n");
    p.output();

    // The server echoes and suppresses go-aheads: every key goes out at
    // once, unechoed, and the keyboard's Telnet keys become commands.
    p.server(cmd(WILL, ECHO_) + cmd(WILL, SGA));
    EXPECT_FALSE(ld->echoing());
    EXPECT_FALSE(ld->editing());
    line_discipline_send(ld.get(), "a", 1, 1);
    line_discipline_send(ld.get(), "\x03", -1, 1);
    line_discipline_send(ld.get(), "\r", -1, 1);
    EXPECT_EQ(p.sent(), "a" + bytes({IAC, 244}) + "\r\n");
    EXPECT_EQ(p.output(), "");

    // The server stops echoing: we echo again (and say we noticed).
    p.server(cmd(WONT, ECHO_));
    EXPECT_EQ(p.sent(), cmd(DONT, ECHO_));
    EXPECT_TRUE(ld->echoing());
    EXPECT_EQ(telnet_backend.line_option(p.inst(), LINE_OPTION_ECHO), 1);
    EXPECT_EQ(telnet_backend.line_option(p.inst(), LINE_OPTION_EDITING), 0);
    line_discipline_free(ld);
}

TEST(TelnetClosing, ServerCloseAndConnectionErrors)
{
    {
        TelnetPeer p;
        p.start();
        EXPECT_EQ(telnet_backend.is_connected(p.inst()), 1);
        EXPECT_EQ(telnet_backend.exit_code(p.inst()), -1);
        p.sock().inbound = "bye";
        p.sock().eof = true;
        net_event(p.h, NET_EVENT_CLOSE);
        EXPECT_EQ(p.output(), "bye");
        EXPECT_EQ(p.fe.remote_exits, 1);
        EXPECT_TRUE(p.fe.connection_errors.empty());
        EXPECT_EQ(telnet_backend.is_connected(p.inst()), 0);
        EXPECT_EQ(telnet_backend.exit_code(p.inst()), 0);
        EXPECT_EQ(telnet_backend.send(p.inst(), "x", 1), 0u);
        telnet_backend.special(p.inst(), SPECIAL_BREAK);
        telnet_backend.resize(p.inst(), 10, 10);
    }
    {
        TelnetPeer p;
        p.start();
        p.sock().recv_error = NET_ECONNRESET;
        net_event(p.h, NET_EVENT_READ);
        EXPECT_EQ(p.fe.remote_exits, 1);
        ASSERT_EQ(p.fe.connection_errors.size(), 1u);
        EXPECT_EQ(p.fe.connection_errors[0], "Network error: Connection reset by peer");
        EXPECT_EQ(p.events(), std::vector<std::string>{"Network error: Connection reset by peer"});
    }
}

TEST(TelnetClosing, LookupFailureIsReturnedFromOpen)
{
    TelnetPeer p;
    const char* err = telnet_backend.open(&p.fe, &p.b, p.cfg, "no.such.host", 23, &p.canonical, 1, 0);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(p.net.os->order_opened.empty());
}

TEST(TelnetFlow, LargeBacklogFreezesReading)
{
    TelnetPeer p;
    p.start();
    p.fe.output_backlog = 4097;
    p.server("a");
    EXPECT_EQ(p.output(), "a");
    p.server("held");
    EXPECT_EQ(p.output(), "");  // frozen: nothing read
    // Exactly the limit thaws it and keeps it reading.
    p.fe.output_backlog = 4096;
    telnet_backend.output_drained(p.inst(), 4096);
    net_event(p.h, NET_EVENT_READ);
    EXPECT_EQ(p.output(), "held");
    p.server("x");
    p.server("y");
    EXPECT_EQ(p.output(), "xy");
}

}  // namespace
