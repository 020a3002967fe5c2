/*
 * Checks what the line discipline sends to the backend and echoes to the screen for typed bytes,
 * keys and converted text. The fixture wires it to a fake backend, terminal and front end that
 * record calls and return scripted wishes for echo and editing. Tests set the configuration, call
 * start(), feed input and compare the records. Several change the configuration or the wishes
 * afterwards, and expect the next input to follow them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/line_discipline.h"
#include "charset/charset_tables.h"
#include "charset/codepage_names.h"
#include "config/session_config.h"
#include "tests/support/fake_frontend.h"

namespace {

// A backend that records what reaches it and reports scripted echo and
// editing wishes.
struct FakeBackend : BackendInstance {
    std::vector<std::string> sends;
    std::vector<int> specials;
    int echo_wish = 0, edit_wish = 0;
    LineDiscipline* attached = nullptr;
    // For tests that care about the bytes but not how they were split into calls.
    std::string all_sent() const
    {
        std::string s;
        for (const std::string& x : sends)
            s += x;
        return s;
    }
};

// Holds because every instance these tests pass in is a FakeBackend.
FakeBackend* fake(BackendInstance* b) { return static_cast<FakeBackend*>(b); }

const ProtocolBackend fake_backend = {
    .open = nullptr,
    .close = nullptr,
    .reconfigure = nullptr,
    .send = [](BackendInstance* b, const char* data, size_t len) -> size_t {
        fake(b)->sends.emplace_back(data, len);
        return 0;
    },
    .send_buffer_size = nullptr,
    .resize = nullptr,
    .special = [](BackendInstance* b, int code) { fake(b)->specials.push_back(code); },
    .list_specials = nullptr,
    .is_connected = nullptr,
    .exit_code = nullptr,
    .send_ok = nullptr,
    .line_option = [](BackendInstance* b, int option) -> int {
        // Any option other than echo is answered with the editing wish.
        return option == LINE_OPTION_ECHO ? fake(b)->echo_wish : fake(b)->edit_wish;
    },
    .attach_line_discipline = [](BackendInstance* b, LineDiscipline* l) { fake(b)->attached = l; },
    .attach_log = nullptr,
    .output_drained = nullptr,
    .config_info = nullptr,
    .standard_port = 0,
};

struct FakeTerminal : LineDisciplineTerminal {
    bool echo = false, edit = false, utf8 = false;
    const CharsetTables* tables = nullptr;
    LineDiscipline* attached = nullptr;
    // Counts detaching as well, which arrives as a call with null.
    int attach_calls = 0;
    bool host_local_echo() const override { return echo; }
    bool host_local_edit() const override { return edit; }
    bool utf8_mode() const override { return utf8; }
    const CharsetTables* charset_tables() const override { return tables; }
    void attach_line_discipline(LineDiscipline* l) override
    {
        attached = l;
        ++attach_calls;
    }
};

struct RecordingFrontEnd : FakeFrontEnd {
    int keypresses = 0;
    std::vector<std::pair<int, int>> states;
    void keypress_notice() override { ++keypresses; }
    void echo_edit_state(int echoing, int editing) override { states.emplace_back(echoing, editing); }
};

class LineDisciplineTest : public ::testing::Test {
protected:
    // Starts with echo and editing forced on; a test wanting something else changes cfg before
    // start().
    LineDisciplineTest() : cfg(config_defaults())
    {
        cfg.Protocol = PROT_TELNET;
        cfg.LocalEcho = FORCE_ON;
        cfg.LocalEdit = FORCE_ON;
        cfg.TelnetKey = 0;
        cfg.TelnetRet = 0;
        cfg.LineCodePage = "ISO-8859-1";
        tables.font_cp = 1252;
        // Needs the line code page and font code page set above. The terminal points at this same
        // table, so a test that rebuilds it later changes the running discipline too.
        build_charset_tables(cfg, tables);
        term.tables = &tables;
    }
    void start() { ld = line_discipline_create(cfg, &term, &fake_backend, &backend, &fe); }
    // Runs while the fake terminal and backend still exist, so detaching from them works. The
    // pointer may be empty here, either because the test freed it or because it never called
    // start().
    ~LineDisciplineTest() override { line_discipline_free(ld); }

    // type() passes a byte count, and the bytes are ordinary typed input. key() passes length -1,
    // which marks a special key. The difference decides the result: key("\x08") erases a
    // character, while type("\x08") adds one.
    void type(const std::string& s) { line_discipline_send(ld.get(), s.data(), int(s.size()), 1); }
    void key(const char* s) { line_discipline_send(ld.get(), s, -1, 1); }

    SessionConfig cfg;
    CharsetTables tables;
    FakeTerminal term;
    FakeBackend backend;
    RecordingFrontEnd fe;
    std::unique_ptr<LineDiscipline> ld;
};

TEST_F(LineDisciplineTest, CreateAndFreeAttachToTerminalAndBackend)
{
    start();
    EXPECT_EQ(term.attached, ld.get());
    EXPECT_EQ(backend.attached, ld.get());
    line_discipline_free(ld);
    EXPECT_EQ(ld, nullptr);
    EXPECT_EQ(term.attached, nullptr);
    EXPECT_EQ(backend.attached, nullptr);
    // One call to attach and one to detach.
    EXPECT_EQ(term.attach_calls, 2);
}

TEST_F(LineDisciplineTest, AutomaticEchoFollowsBackendAndHost)
{
    // Under AUTO, a wish from either the backend or the terminal turns echo on, and it is asked
    // again for each input.
    cfg.LocalEcho = AUTO;
    cfg.LocalEdit = FORCE_OFF;
    backend.echo_wish = 1;  // a Telnet server that has not negotiated ECHO
    start();
    type("ab");
    EXPECT_EQ(fe.output, "ab");
    backend.echo_wish = 0;  // the server echoes now
    type("c");
    EXPECT_EQ(fe.output, "ab");
    EXPECT_EQ(backend.all_sent(), "abc");
    term.echo = true;  // the host asked the terminal for local echo
    type("d");
    EXPECT_EQ(fe.output, "abd");

    // Forced off wins over both wishes, which are still set.
    cfg.LocalEcho = FORCE_OFF;
    backend.echo_wish = 1;
    type("e");
    EXPECT_EQ(fe.output, "abd");
    // One notice per call, not per byte: "ab", "c", "d" and "e" were four calls.
    EXPECT_EQ(fe.keypresses, 4);
}

TEST_F(LineDisciplineTest, UpdateReportsStateAndSendsNothing)
{
    cfg.LocalEcho = AUTO;
    cfg.LocalEdit = AUTO;
    start();
    line_discipline_update(ld.get());
    backend.edit_wish = 1;
    term.echo = true;
    line_discipline_update(ld.get());
    ASSERT_EQ(fe.states.size(), 2u);
    // The pairs are echo, then editing. In the second, echo comes from the terminal's wish and
    // editing from the backend's.
    EXPECT_EQ(fe.states[0], std::make_pair(0, 0));
    EXPECT_EQ(fe.states[1], std::make_pair(1, 1));
    EXPECT_TRUE(backend.sends.empty());
    EXPECT_EQ(fe.keypresses, 0);
}

TEST_F(LineDisciplineTest, EditedLineWithBackspaceAndReturn)
{
    start();
    type("abc");
    key("\x08");  // the Backspace key
    type("d");
    // While editing, the line is held back until Return.
    EXPECT_TRUE(backend.sends.empty());
    key("\r");
    EXPECT_EQ(backend.sends, (std::vector<std::string>{"abd", "\r"}));
    // Erasing one column is written as back, space, back. Return is echoed as CR LF, though only
    // CR is sent.
    EXPECT_EQ(fe.output, "abc\b \bd\r\n");
    // A typed ^H byte is an ordinary character, shown as two.
    type("x\x08");
    key("\r");
    EXPECT_EQ(backend.sends.back(), "\r");
    // Sends 0 and 1 were the first line and its Return.
    EXPECT_EQ(backend.sends[2], "x\x08");
    // Backspace on an empty line does nothing.
    fe.output.clear();
    key("\x7f");
    EXPECT_EQ(fe.output, "");
}

TEST_F(LineDisciplineTest, ReturnPerProtocol)
{
    // The Return setting counts only for Telnet, where it replaces CR by the end-of-line code. Raw
    // sends CR LF whatever the setting, and the others send a bare CR.
    struct Case {
        int protocol, telnet_ret;
        std::vector<std::string> sends;
        std::vector<int> specials;
    } cases[] = {
        {PROT_TELNET, 0, {"ab", "\r"}, {}}, {PROT_TELNET, 1, {"ab"}, {SPECIAL_END_OF_LINE}},
        {PROT_RAW, 1, {"ab", "\r\n"}, {}},  {PROT_RLOGIN, 1, {"ab", "\r"}, {}},
        {PROT_SSH, 0, {"ab", "\r"}, {}},
    };
    for (const Case& c : cases) {
        cfg.Protocol = c.protocol;
        cfg.TelnetRet = c.telnet_ret;
        FakeBackend b;
        // Each case has its own backend and discipline, without a terminal, so the records do not
        // mix.
        auto l = line_discipline_create(cfg, nullptr, &fake_backend, &b, &fe);
        line_discipline_send(l.get(), "ab", 2, 1);
        line_discipline_send(l.get(), "\r", -1, 1);
        EXPECT_EQ(b.sends, c.sends) << c.protocol;
        EXPECT_EQ(b.specials, c.specials) << c.protocol;
        line_discipline_free(l);
    }
}

TEST_F(LineDisciplineTest, Utf8BackspaceRemovesWholeCharacter)
{
    term.utf8 = true;
    start();
    type("a\xC3\xA9");
    EXPECT_EQ(fe.output, "a\xC3\xA9");
    key("\x08");
    EXPECT_EQ(fe.output, "a\xC3\xA9\b \b");  // one column erased
    key("\r");
    // Both bytes of the two-byte character are gone, leaving only the first letter.
    EXPECT_EQ(backend.sends[0], "a");
}

TEST_F(LineDisciplineTest, EchoFormsAndWidths)
{
    start();
    type("\x01\x7f\x85\xE9");
    // The four bytes take 2, 2, 4 and 1 columns on the screen.
    EXPECT_EQ(fe.output, "^A^?<85>\xE9");
    fe.output.clear();
    key("\x08");
    key("\x08");
    EXPECT_EQ(fe.output, "\b \b"
                         "\b \b\b \b\b \b\b \b");  // widths 1 then 4
    key("\x08");
    // The third Backspace removes "^?", two columns wide. That makes 1 + 4 + 2 columns at three
    // bytes each, 21 in all.
    EXPECT_EQ(fe.output.size(), 5 * 3 + 2 * 3u);

    // In UTF-8 a continuation byte shows as itself with no width.
    cfg.LineCodePage = "UTF-8";
    build_charset_tables(cfg, tables);
    fe.output.clear();
    type("\x85");
    EXPECT_EQ(fe.output, "\x85");
}

TEST_F(LineDisciplineTest, ControlKeysWhileEditing)
{
    start();
    // ^D: end-of-file on an empty line, else the line without a newline.
    type("\x04");
    EXPECT_EQ(backend.specials, std::vector<int>{SPECIAL_EOF});
    type("ab\x04");
    EXPECT_EQ(backend.sends, std::vector<std::string>{"ab"});

    // ^W removes the last word, ^R shows the line again.
    fe.output.clear();
    type("foo bar\x17");
    // Three columns go, for "bar"; the space after "foo" stays in the line, as the text sent below
    // shows.
    EXPECT_EQ(fe.output, "foo bar\b \b\b \b\b \b");
    type("\x12");
    EXPECT_EQ(fe.output, "foo bar\b \b\b \b\b \b^R\r\nfoo ");
    key("\r");
    // Index 1, because the ^D above sent "ab" with no Return after it.
    EXPECT_EQ(backend.sends[1], "foo ");

    // ^V takes the next byte literally.
    type("\x16\x15"
         "z");
    key("\r");
    // Without the ^V, the 0x15 byte would have erased the line instead of joining it.
    EXPECT_EQ(backend.sends[3], "\x15z");
}

TEST_F(LineDisciplineTest, InterruptKeysWithAndWithoutTelnetKeys)
{
    cfg.TelnetKey = 1;
    start();
    type("ab\x03");
    EXPECT_EQ(fe.output, "ab\b \b\b \b");
    // The line is erased on the screen and reported as erased before the interrupt goes out.
    EXPECT_EQ(backend.specials, (std::vector<int>{SPECIAL_ERASE_LINE, SPECIAL_INTERRUPT}));
    type("x\x1a\x1c\x15");
    EXPECT_EQ(backend.specials,
              (std::vector<int>{SPECIAL_ERASE_LINE, SPECIAL_INTERRUPT, SPECIAL_ERASE_LINE, SPECIAL_SUSPEND,
                                SPECIAL_ERASE_LINE, SPECIAL_ABORT_PROCESS, SPECIAL_ERASE_LINE}));
    key("\r");
    EXPECT_EQ(backend.sends, std::vector<std::string>{"\r"});  // nothing left of the line

    // Without the Telnet keys the byte stays in the line after the erase.
    cfg.TelnetKey = 0;
    backend.specials.clear();
    type("ab\x03");
    key("\r");
    EXPECT_EQ(backend.specials, std::vector<int>{SPECIAL_ERASE_LINE});
    // The interrupt byte is now the whole line: "ab" was erased before it was added.
    EXPECT_EQ(backend.sends[1], "\x03");
}

TEST_F(LineDisciplineTest, RawCrLfEndsTheLine)
{
    cfg.Protocol = PROT_RAW;
    start();
    type("abc");
    type("\r");  // an interactive CR byte is just a character
    EXPECT_TRUE(backend.sends.empty());
    // The CR is held in the line and shown as two columns.
    EXPECT_EQ(fe.output, "abc^M");
    type("\n");
    EXPECT_EQ(backend.sends, (std::vector<std::string>{"abc", "\r\n"}));
    // LF right after that CR completes the line end: the CR's two columns are erased, then the
    // line is sent, followed by CR LF.
    EXPECT_EQ(fe.output, "abc^M\b \b\b \b\r\n");
    // A pasted CR is Return.
    line_discipline_send(ld.get(), "x\r", 2, 0);
    EXPECT_EQ(backend.sends[2], "x");
    EXPECT_EQ(backend.sends[3], "\r\n");
    // Elsewhere LF is an ordinary character.
    type("y\n");
    key("\r");
    // Here LF follows a letter rather than a CR, so it stays in the line.
    EXPECT_EQ(backend.sends[4], "y\n");
}

TEST_F(LineDisciplineTest, TelnetKeysWithoutEditing)
{
    cfg.LocalEdit = FORCE_OFF;
    cfg.LocalEcho = FORCE_OFF;
    cfg.TelnetKey = 1;
    cfg.TelnetRet = 1;
    start();
    key("\x08");
    key("\x7f");
    key("\x03");
    key("\x1a");
    key("\r");
    // Backspace and Delete keys give the same erase code.
    EXPECT_EQ(backend.specials, (std::vector<int>{SPECIAL_ERASE_CHAR, SPECIAL_ERASE_CHAR, SPECIAL_INTERRUPT,
                                                  SPECIAL_SUSPEND, SPECIAL_END_OF_LINE}));
    EXPECT_TRUE(backend.sends.empty());
    type("\x03");   // a typed byte, not the key
    key("\x1b[A");  // more than one byte: as it is
    EXPECT_EQ(backend.sends, (std::vector<std::string>{"\x03", "\x1b[A"}));

    cfg.TelnetKey = 0;
    cfg.TelnetRet = 0;
    key("\x08");
    key("\r");
    EXPECT_EQ(backend.sends[2], "\x08");
    EXPECT_EQ(backend.sends[3], "\r");
    // Still the five from before: with the settings off, the keys went out as plain bytes.
    EXPECT_EQ(backend.specials.size(), 5u);

    // Other protocols send the keys as they are.
    cfg.Protocol = PROT_SSH;
    cfg.TelnetKey = 1;
    key("\x03");
    EXPECT_EQ(backend.sends[4], "\x03");
}

TEST_F(LineDisciplineTest, EditingOffFlushesThePartialLine)
{
    cfg.LocalEdit = AUTO;
    backend.edit_wish = 1;
    start();
    type("ab");
    backend.edit_wish = 0;
    cfg.LocalEcho = FORCE_OFF;  // the line leaves the screen even without echo
    type("c");
    // The held text goes out first, ahead of the new byte, so the order of typing is kept.
    EXPECT_EQ(backend.sends, (std::vector<std::string>{"ab", "c"}));
    EXPECT_EQ(fe.output, "ab\b \b\b \b");
}

TEST_F(LineDisciplineTest, UnicodeAndCodepageText)
{
    cfg.LocalEdit = FORCE_OFF;
    cfg.LocalEcho = FORCE_OFF;
    start();
    // ISO 8859-1 through the reverse table.
    line_discipline_send_unicode(ld.get(), u"a\u00e9\u20ac", 3, 1);
    // The euro sign has no place in ISO 8859-1 and is sent as a full stop.
    EXPECT_EQ(backend.sends.back(), "a\xE9.");
    // A code page's bytes go through 16-bit text into the line code page.
    line_discipline_send_codepage(ld.get(), 1252, "\xE9\x80", 2, 1);
    // 0x80 is the euro sign in code page 1252, so it is lost in the same way.
    EXPECT_EQ(backend.sends.back(), "\xE9.");
    line_discipline_send_codepage(ld.get(), -1, "\x80\x81", 2, 1);
    // With code page -1 the bytes are passed on unconverted.
    EXPECT_EQ(backend.sends.back(), "\x80\x81");
    // Nothing is sent for an empty result.
    size_t n = backend.sends.size();
    line_discipline_send_unicode(ld.get(), u"", 0, 1);
    EXPECT_EQ(backend.sends.size(), n);

    cfg.LineCodePage = "KOI8-U";
    build_charset_tables(cfg, tables);
    line_discipline_send_codepage(ld.get(), 1251, "\xC0\xFF", 2, 1);  // U+0410 U+044F
    EXPECT_EQ(backend.sends.back(), "\xE1\xD1");

    term.utf8 = true;
    line_discipline_send_unicode(ld.get(), u"\u00e9\u20ac\U0001F600x", 5, 1);
    // The length 5 counts 16-bit units, and the emoji takes two of them, hence two full stops. The
    // terminal's UTF-8 mode takes precedence over the KOI8-U set above.
    EXPECT_EQ(backend.sends.back(), "\xC3\xA9\xE2\x82\xAC..x");  // surrogates as "."
    line_discipline_send_codepage(ld.get(), 1252, "\x80", 1, 1);
    EXPECT_EQ(backend.sends.back(), "\xE2\x82\xAC");
}

TEST_F(LineDisciplineTest, WithoutTerminalUsesTheConfiguredCodepage)
{
    cfg.LocalEdit = FORCE_OFF;
    cfg.LocalEcho = FORCE_OFF;
    cfg.LineCodePage = "UTF-8";
    // Stored in the fixture's pointer, so the destructor frees it.
    ld = line_discipline_create(cfg, nullptr, &fake_backend, &backend, &fe);
    line_discipline_send_unicode(ld.get(), u"\u00e9", 1, 1);
    EXPECT_EQ(backend.sends.back(), "\xC3\xA9");
}

}  // namespace
