#include "charset/charset_tables.h"
#include "tests/terminal/terminal_fixture.h"

namespace {

using Interp = TerminalTest;

TEST_F(Interp, SequenceSplitAcrossCallsActsAsWhole)
{
    make(20, 5);
    feed("abc\r\ndef");
    feed("\033[");
    feed("2");
    feed("J");
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(row(1), "");

    TerminalPtr other;
    std::swap(other, term);
    make(20, 5);
    feed("abc\r\ndef\033[2J");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(term->cursor.row, 1);
    EXPECT_EQ(term->cursor.col, 3);
    EXPECT_EQ(other->cursor.row, term->cursor.row);
    EXPECT_EQ(other->cursor.col, term->cursor.col);
}

TEST_F(Interp, ControlCharacterInsideCsiRunsAndSequenceContinues)
{
    make(20, 5);
    feed("\033[3;5Hxy\033[1;\b2H");
    EXPECT_EQ(term->cursor.row, 0);
    EXPECT_EQ(term->cursor.col, 1);
}

TEST_F(Interp, WrapPendingInLastColumn)
{
    make(10, 4);
    feed("\033[1;10HA");
    EXPECT_TRUE(term->cursor.wrapnext);
    EXPECT_EQ(term->cursor.col, 9);
    feed("B");
    EXPECT_EQ(row(0), "         A");
    EXPECT_EQ(row(1), "B");
    EXPECT_TRUE(line(0).lattr & LATTR_WRAPPED);

    feed("\033[3;10HA\rC");
    EXPECT_EQ(row(2), "C        A");
    EXPECT_EQ(row(3), "");
    EXPECT_FALSE(line(2).lattr & LATTR_WRAPPED);

    // Without auto wrap the last column is overwritten.
    feed("\033[?7l\033[4;9HXYZ");
    EXPECT_EQ(row(3), "        XZ");
}

TEST_F(Interp, DoubleWidthCharacters)
{
    make(10, 3);
    feed("\033%G\033[1;10H\xe4\xb8\xad");  // U+4E2D in the last column
    EXPECT_EQ(line(0).lattr & (LATTR_WRAPPED | LATTR_WRAPPED2), LATTR_WRAPPED | LATTR_WRAPPED2);
    EXPECT_EQ(cell(0, 9).chr, 0xD820u);
    EXPECT_EQ(cell(1, 0).chr, 0x4E2Du);
    EXPECT_EQ(cell(1, 1).chr, uint32_t(UCSWIDE));
    EXPECT_EQ(term->cursor.col, 2);
    // Overwriting one half blanks both.
    feed("\033[2;2Hx");
    EXPECT_EQ(row(1), " x");
    EXPECT_EQ(cell(1, 0).chr, 0xD820u);
}

TEST_F(Interp, CombiningCharacters)
{
    make(10, 3);
    feed("\033%G\xcc\x81");  // at column 0: dropped
    EXPECT_FALSE(cell_has_combining(line(0), 0));
    EXPECT_EQ(term->cursor.col, 0);
    feed("\xe4\xb8\xad\xcc\x81");  // joins the left half of the wide character
    std::vector<uint32_t> chain;
    combining_chars(line(0), 0, chain);
    EXPECT_EQ(chain, std::vector<uint32_t>{0x301});
    feed("e\xcc\x82");
    combining_chars(line(0), 2, chain);
    EXPECT_EQ(chain, std::vector<uint32_t>{0x302});
    EXPECT_EQ(row(0), "\xe4\xb8\xad\xcc\x81"
                      "e\xcc\x82");
}

TEST_F(Interp, Utf8Decoding)
{
    struct Case {
        const char* in;
        std::vector<uint32_t> cells;
    } cases[] = {
        {"\xc3\x28", {UCSERR, 0xD800 | '('}},
        {"\xe2\x80\xa8", {0xFFFD}},
        {"\xef\xbb\xbf"
         "a",
         {0xD800 | 'a'}},
        {"\xc0\xaf", {UCSERR}},          // overlong
        {"\xed\xa0\x80", {UCSERR}},      // surrogate
        {"\xf4\x90\x80\x80", {UCSERR}},  // above U+10FFFF
        {"\xef\xbf\xbe", {UCSERR}},      // U+FFFE
        {"\xc2\x85", {0xFFFD}},          // C1 range
        {"\x80", {UCSERR}},              // stray continuation
        {"\xf3\xa0\x80\x81"
         "b",
         {0xD800 | 'b'}},  // language tag dropped
        {"\xc3\xa9", {0xE9}},
        {"\xf0\x9f\x98\x80", {0x1F600}},
    };
    for (const Case& c : cases) {
        make(20, 2);
        feed("\033%G");
        feed(c.in);
        for (size_t i = 0; i < c.cells.size(); i++)
            EXPECT_EQ(cell(0, int(i)).chr, c.cells[i]) << c.in << " cell " << i;
        EXPECT_EQ(term->cursor.col, int(c.cells.size())) << c.in;
    }
}

TEST_F(Interp, AlternateScreen1049)
{
    make(20, 5);
    feed("primary\033[3;4H");
    feed("\033[?1049h");
    EXPECT_TRUE(term->on_alt_screen);
    EXPECT_EQ(row(0), "");
    feed("alt text");
    feed("\033[?1049l");
    EXPECT_FALSE(term->on_alt_screen);
    EXPECT_EQ(row(0), "primary");
    EXPECT_EQ(term->cursor.row, 2);
    EXPECT_EQ(term->cursor.col, 3);

    conf.NoAltScreen = 1;
    make(20, 5);
    feed("primary\033[?1049hX\033[?1049l");
    EXPECT_FALSE(term->on_alt_screen);
    EXPECT_EQ(row(0), "primaryX");
}

TEST_F(Interp, AlternateScreenResetUsesBackground)
{
    make(10, 3);
    feed("\033[44m\033[?1049h");
    EXPECT_EQ(attrs(0), "0-9:d,4");
    feed("\033[?1049l");
    EXPECT_EQ(attrs(0), "");
}

TEST_F(Interp, Replies)
{
    make(80, 24);
    struct Case {
        const char* in;
        const char* reply;
    } cases[] = {
        {"\033[5;10H\033[6n", "\033[5;10R"},
        {"\033[5n", "\033[0n"},
        {"\033[c", "\033[?6c"},
        {"\033Z", "\033[?6c"},
        {"\033[>c", "\033[>0;136;0c"},
        {"\033[x", "\033[2;1;1;112;112;1;0x"},
        {"\033[1x", "\033[3;1;1;112;112;1;0x"},
        {"\033[18t", "\033[8;24;80t"},
        {"\033[13t", "\033[3;12;34t"},
        {"\033[14t", "\033[4;392;656t"},  // height first, as programs read it
        {"\033[21t", "\033]ltitle\033\\"},
        {"\033[2x", ""},
    };
    for (const Case& c : cases) {
        ldisc.sent.clear();
        feed(c.in);
        EXPECT_EQ(ldisc.sent, c.reply) << c.in + 1;
    }
    // DECSCL 50 changes the identification reply.
    ldisc.sent.clear();
    feed("\033[50;1;2\"p\033[c");
    EXPECT_EQ(ldisc.sent, "\033[?1;2c");
    // No line discipline: replies are dropped.
    terminal_set_ldisc(term.get(), nullptr);
    feed("\033[6n");
}

TEST_F(Interp, AnswerbackExpandsCaretNotation)
{
    conf.Answerback = "ok^M^Jx^";
    make();
    feed("\005");
    EXPECT_EQ(ldisc.sent_codepage, "ok\r\nx^");
}

TEST_F(Interp, Titles)
{
    make();
    feed("\033]0;both\007");
    feed("\033]2;win\033\\");
    feed("\033]1;icon\x9c");
    feed("\033]0;never\n");
    EXPECT_EQ(fe.window_titles, (std::vector<std::string>{"both", "win"}));
    EXPECT_EQ(fe.icon_titles, (std::vector<std::string>{"both", "icon"}));
    EXPECT_EQ(term->parser.state, TerminalParser::State::Ground);
    // A long title is cut at 2048 bytes.
    feed("\033]2;" + std::string(5000, 'x') + "\007");
    EXPECT_EQ(fe.window_titles.back().size(), 2048u);
    // Word classes and palette.
    feed("\033]W5;ab\007");
    EXPECT_EQ(term->sel.wordness['a'], 5);
    feed("\033]P1ff8000");
    ASSERT_EQ(fe.palette_sets.size(), 1u);
    EXPECT_EQ(fe.palette_sets[0], (std::vector<int>{1, 255, 128, 0}));
    feed("\033]R");
    EXPECT_EQ(fe.palette_restores, 1);
}

TEST_F(Interp, CompatibilityLevel)
{
    conf.LineCodePage = "ISO-8859-1";  // 8-bit bytes as single characters
    make(20, 5);
    // 40 drops the non-VT classes, then 61 keeps only up to VT102.
    feed("\033[40\"p\033[61\"p");
    feed("\033[?25l");
    EXPECT_TRUE(term->modes.cursor_on);
    feed("\033[4h");
    EXPECT_TRUE(term->screen_modes.insert);
    feed("\033[62\"p\033[?25l");
    EXPECT_EQ(term->modes.compatibility, 0x1Fu);
    EXPECT_FALSE(term->modes.cursor_on);
    // Without the VT220 class 8-bit CSI is an ordinary byte.
    feed("\033[61\"p\033[4l\033[H\x9b"
         "2J");
    EXPECT_EQ(term->cursor.col, 2);
    feed("\033[0\"p\x9b"
         "1;1H");
    EXPECT_EQ(term->cursor.col, 0);
}

TEST_F(Interp, BellOverload)
{
    conf.BellOverloadN = 5;
    conf.BellOverloadT = 2000;
    conf.BellOverloadS = 5000;
    make();
    for (int i = 0; i < 6; i++) {
        feed("\007");
        g_test_now += 10;
    }
    // The bell that brings the list to five records starts the overload.
    EXPECT_EQ(fe.bells.size(), 4u);
    g_test_now += 1000;
    feed("\007");  // still within the silence
    EXPECT_EQ(fe.bells.size(), 4u);
    g_test_now += 5001;
    feed("\007");
    EXPECT_EQ(fe.bells.size(), 5u);
    // A key press ends the overload at once.
    for (int i = 0; i < 8; i++)
        feed("\007");
    size_t before = fe.bells.size();
    terminal_bell_key_notice(term.get());
    feed("\007");
    EXPECT_EQ(fe.bells.size(), before + 1);
}

TEST_F(Interp, VisualBellEndsAfter100ms)
{
    conf.Beep = 2;
    make();
    feed("\007");
    EXPECT_TRUE(term->bell.in_vbell);
    advance(50);
    EXPECT_TRUE(term->bell.in_vbell);
    advance(60);
    EXPECT_FALSE(term->bell.in_vbell);
}

TEST_F(Interp, Sgr)
{
    make(30, 3);
    struct Case {
        const char* in;
        const char* attrs;
    } cases[] = {
        {"\033[38;5;196mx", "0-0:196,d"},
        {"\033[38;5mx", ""},
        {"\033[1;4;5;7mx", "0-0:d,d,burk"},
        {"\033[1;22mx", ""},
        {"\033[31;42mx", "0-0:1,2"},
        {"\033[91;102mx", "0-0:9,10"},
        {"\033[30;47;37;40mx", "0-0:7,0"},  // the ends of both colour ranges
        {"\033[29;38;48mx", ""},            // and the codes just outside them
        {"\033[48;5;17;39mx", "0-0:d,17"},
        {"\033[31m\033[0mx", ""},
        {"\033[31m\033[mx", ""},
    };
    for (const Case& c : cases) {
        feed("\033[m\033[H\033[2K");
        feed(c.in);
        EXPECT_EQ(attrs(0), c.attrs) << c.in + 1;
    }
}

TEST_F(Interp, EditingSequences)
{
    make(10, 4);
    struct Case {
        const char* in;
        std::vector<std::string> rows;
    } cases[] = {
        {"abcdef\033[1;3H\033[2@", {"ab  cdef"}},
        {"abcdef\033[1;3H\033[2P", {"abef"}},
        {"abcdef\033[1;3H\033[2X", {"ab  ef"}},
        {"abcdef\033[1;3H\033[K", {"ab"}},
        {"abcdef\033[1;3H\033[1K", {"   def"}},
        {"a\r\nb\r\nc\033[1;1H\033[L", {"", "a", "b", "c"}},
        {"a\r\nb\r\nc\033[1;1H\033[M", {"b", "c", ""}},
        {"a\r\nb\r\nc\r\nd\033[2;3r\033[3;1H\n", {"a", "c", "", "d"}},
        {"a\r\nb\r\nc\033[1;1H\033M", {"", "a", "b", "c"}},
        {"abcdefghij\033[1;2H\033[4h12", {"a12bcdefgh"}},
        {"\tx\033[1;20H\033[Zy", {"        y"}},
        {"\033[3g\033[1;4H\033H\033[1;1H\tz", {"   z"}},
        {"\033#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}},
        {"abc\b\bX", {"aXc"}},
        {"abc\x7f"
         "Y",
         {"abY"}},
    };
    for (const Case& c : cases) {
        feed("\033[r\033[4l\033[H\033[2J");
        term->tabs.assign(10, 0);
        term->tabs[0] = term->tabs[8] = 1;
        feed(c.in);
        for (size_t y = 0; y < c.rows.size(); y++)
            EXPECT_EQ(row(int(y)), c.rows[y]) << c.in << " row " << y;
    }
}

TEST_F(Interp, OriginModeAndMargins)
{
    make(10, 6);
    feed("\033[2;4r\033[?6h\033[1;1HX\033[10;1HY");
    EXPECT_EQ(row(1), "X");
    EXPECT_EQ(row(3), "Y");
    feed("\033[6n");
    EXPECT_EQ(ldisc.sent, "\033[4;2R");
}

TEST_F(Interp, SaveAndRestoreCursorWithCharset)
{
    make(10, 3);
    feed("\033(0\033[2;3H\0337\033(B\033[H\0338q");
    EXPECT_EQ(cell(1, 2).chr, uint32_t(CSET_LINEDRW | 'q'));
    EXPECT_EQ(row(1), "  \xe2\x94\x80");
}

TEST_F(Interp, LineDrawingUkAndScoSets)
{
    conf.LineCodePage = "ISO-8859-1";  // 8-bit bytes as single characters
    make(10, 3);
    feed("\033(0lqk\033(A#\033(Ba\033[12mA");
    EXPECT_EQ(row(0), "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\xc2\xa3"
                      "a\xe2\x94\xb4");
    conf.NoRemoteCharset = 1;
    make(10, 3);
    feed("\033(0q");
    EXPECT_EQ(row(0), "q");
}

TEST_F(Interp, Vt52Mode)
{
    make(10, 4);
    feed("\033[?2l");
    EXPECT_TRUE(term->modes.vt52_mode);
    feed("\033Y\"$X\033H\033BZ\033Z");
    EXPECT_EQ(row(2), "    X");
    EXPECT_EQ(row(1), "Z");
    EXPECT_EQ(ldisc.sent, "\033/Z");
    feed("\033<\033[1;1H");
    EXPECT_FALSE(term->modes.vt52_mode);
    EXPECT_EQ(term->cursor.row, 0);
}

TEST_F(Interp, PrinterPassThrough)
{
    conf.Printer = "lp";
    make(10, 3);
    feed("a\033[5ihello\033[");
    feed("4iz");
    EXPECT_EQ(fe.printed, "hello");
    EXPECT_EQ(fe.print_jobs_closed, 1);
    EXPECT_EQ(row(0), "az");
    // Also to the screen with CSI ? 5 i.
    feed("\033[?5iq\033[4i");
    EXPECT_EQ(fe.printed, "helloq");
    EXPECT_EQ(row(0), "azq");
}

TEST_F(Interp, ModesReachLineDisciplineAndFrontEnd)
{
    make();
    feed("\033[12l");
    EXPECT_TRUE(term->modes.term_echoing);
    feed("\033[?10h");
    EXPECT_TRUE(term->modes.term_editing);
    EXPECT_EQ(ldisc.updates, 2);
    feed("\033[?1000h\033[?1002h\033[?1002l");
    EXPECT_EQ(fe.mouse_reporting, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(term->modes.xterm_mouse, 0);
    feed("\033[?3h");
    ASSERT_FALSE(fe.window_size_requests.empty());
    EXPECT_EQ(fe.window_size_requests.back(), std::make_pair(132, 24));
    feed("\033c");
    EXPECT_EQ(fe.window_size_requests.back(), std::make_pair(80, 24));
    EXPECT_EQ(ldisc.updates, 3);
}

TEST_F(Interp, LoggingAndUntrustedText)
{
    conf.LogType = 2;
    make(20, 3);
    RecordingLog log;
    terminal_set_log(term.get(), &log);
    feed("a\033[1mb\r\n");
    EXPECT_EQ(log.raw, "a\033[1mb\r\n");
    EXPECT_EQ(log.printable, "ab\r\n");
    EXPECT_GE(log.flushes, 1);
    terminal_write_untrusted(term.get(), "x\033[2Jy\nz", 8);
    EXPECT_EQ(row(1), "x[2Jy");
    EXPECT_EQ(row(2), "z");
    terminal_set_log(term.get(), nullptr);
}

TEST_F(Interp, TtyModeErase)
{
    make();
    EXPECT_EQ(terminal_tty_mode(term.get(), "ERASE"), "^?");
    EXPECT_EQ(terminal_tty_mode(term.get(), "INTR"), std::nullopt);
}

}  // namespace

namespace {

TEST_F(Interp, CharsetTablesDecideDecodingAndDisplay)
{
    CharsetTables greek;
    build_charset_tables("ISO-8859-7:1987 (Latin/Greek)", 4, greek);
    term = terminal_create(conf, &greek, &fe);
    terminal_resize(term.get(), 2, 10, 0);
    feed("\xe1\xe2");
    EXPECT_EQ(cell(0, 0).chr, 0xD8E1u);
    EXPECT_EQ(row(0), "\xce\xb1\xce\xb2");  // alpha beta

    CharsetTables utf8;
    build_charset_tables("UTF-8", 4, utf8);
    terminal_set_charset_tables(term.get(), &utf8);
    feed("\r\xce\xb3");
    EXPECT_EQ(cell(0, 0).chr, 0x3B3u);
    term.reset();
}

}  // namespace

namespace {

TEST_F(Interp, ScoCommands)
{
    make(10, 3);
    feed("\033[=1F\033[=14Gx");  // SCO 1 is ANSI blue (4); 14 is bright yellow (8 + 3)
    EXPECT_EQ(attrs(0), "0-0:4,11");
    EXPECT_EQ(term->pen.default_attr & ATTR_FGMASK, 4u);
    feed("\033[my");  // SGR 0 returns to the changed default
    EXPECT_EQ(attrs(0), "0-1:4,11");
    feed("\033[=0c");
    EXPECT_FALSE(term->modes.cursor_on);
    feed("\033[=2c");
    EXPECT_TRUE(term->modes.cursor_on);
    EXPECT_TRUE(term->modes.big_cursor);
    feed("\033[=1D");
    EXPECT_TRUE(term->pen.attr & ATTR_BLINK);
    feed("\033[2;1H\f");  // FF clears the screen in SCO mode
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(term->cursor.row, 0);
}

TEST_F(Interp, ReverseVideoFlashActsAsVisualBell)
{
    make(10, 3);
    feed("\033[?5h");
    advance(30);
    feed("\033[?5l");
    EXPECT_TRUE(term->bell.in_vbell);  // 30 ms on: the rest of 100 ms flashes
    advance(80);
    EXPECT_FALSE(term->bell.in_vbell);
    feed("\033[?5h");
    advance(200);
    feed("\033[?5l");
    EXPECT_FALSE(term->bell.in_vbell);
}

TEST_F(Interp, EightBitControlsAndLineAttributes)
{
    conf.LineCodePage = "ISO-8859-1";  // 8-bit bytes as single characters
    make(20, 3);
    feed("\x9b"
         "2;3Hx\x9b"
         "6n");
    EXPECT_EQ(row(1), "  x");
    EXPECT_EQ(ldisc.sent, "\033[2;4R");
    feed("\033[1;1H\033#6\033[2;1H\033#3\033[3;1H\033#4");
    EXPECT_EQ(line(0).lattr, LATTR_WIDE);
    EXPECT_EQ(line(1).lattr, LATTR_TOP);
    EXPECT_EQ(line(2).lattr, LATTR_BOT);
    // A tab on a double-width line stops at the middle.
    feed("\033[1;1H\t\t\tz");
    EXPECT_EQ(cell(0, 9).chr, uint32_t(CSET_ASCII | 'z'));
}

// DCS, SOS, PM and APC strings are dropped whole (vim sends DCS queries
// at start): in 7-bit and C1 form, ended by ESC \\ or C1 ST, with a
// sequence after the string working as usual.
TEST_F(Interp, ControlStringsAreDropped)
{
    struct Case {
        const char* input;
        const char* shown;
    } cases[] = {
        {"a\033P+q436f\033\\b", "ab"},
        {"a\033P$q q\033\\b\033[1Cc", "ab c"},
        {"a\033X any text\033\\b\033^pm\033\\c\033_apc\033\\d", "abcd"},
        {"a\033Pline\r\nfeeds\033\\b", "ab"},
        {"a\033Pzz\033[2Cb", "a  b"},  // another sequence ends it
    };
    for (const Case& c : cases) {
        make(20, 3);
        feed(c.input);
        EXPECT_EQ(row(0), c.shown) << c.input;
        EXPECT_EQ(row(1), "") << c.input;
    }
    conf.LineCodePage = "ISO-8859-1";
    make(20, 3);
    feed("a\x90" "1$r\x9c" "b");
    EXPECT_EQ(row(0), "ab");
}

// A new session reads UTF-8: box drawing, an accented word and CJK text
// show as sent, and the line-drawing set still draws in UTF-8 mode, on the
// per-character path and the run path alike.
TEST_F(Interp, NewSessionsReadUtf8)
{
    make(20, 3);
    feed("\xe2\x94\x8c\xe2\x94\x80 caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87\r\n");
    EXPECT_EQ(row(0), "\xe2\x94\x8c\xe2\x94\x80 caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87");
    feed("\033(0lq\033(Bq\033)0\016x\017x\033(A#");
    EXPECT_EQ(row(1), "\xe2\x94\x8c\xe2\x94\x80q\xe2\x94\x82x#");
    EXPECT_EQ(cell(1, 0).chr, uint32_t(CSET_LINEDRW | 'l'));
}

// The cases the recorded xterm screens leave open: what each sequence
// keeps, and its limits.
TEST_F(Interp, CurrentTerminfoSequences)
{
    struct Case {
        const char* name;
        const char* input;
        int row;
        const char* want;
    };
    const Case cases[] = {
        // REP repeats the character just written, once by default;
        // anything between forgets it, another REP too.
        {"rep default, not chained", "x\033[b\033[2b", 0, "xx"},
        {"rep after esc 7", "x\0337\033[2b", 0, "x"},
        {"rep after a control", "x\r\033[3b", 0, "x"},
        {"rep after sgr", "x\033[1m\033[3b", 0, "x"},
        // SL and SR outside the margins leave the rows alone.
        {"sl outside region", "abcdef\033[2;3r\033[2 @", 0, "abcdef"},
        {"sr in region", "\033[2;1Habcdef\033[2;3r\033[2 A", 1, "  abcdef"},
        // DECSCA 0 and 2 unprotect; normal erases ignore protection.
        {"el erases protected", "\033[1\"qab\033[0\"q\033[1;1H\033[K", 0, ""},
        {"decsca 2", "\033[1\"qa\033[2\"qb\033[1;1H\033[?K", 0, "a"},
        {"decsed all", "\033[1\"qa\033[0\"qb\r\nc\033[?2J", 0, "a"},
        {"decsed 3 ignored", "ab\033[?3J", 0, "ab"},
        // SPA's protection (ESC V to ESC W) holds against ED, EL and ECH;
        // DECSCA returns to its own kind.
        {"spa el ed ech", "a\033Vbc\033Wd\033[1;1H\033[K\033[J\033[2K\033[9X", 0, " bc"},
        {"spa then decsca", "\033Vab\033W\033[0\"q\033[1;1H\033[K", 0, ""},
    };
    for (const Case& c : cases) {
        make(10, 3);
        feed(c.input);
        EXPECT_EQ(row(c.row), c.want) << c.name;
    }
    // A huge REP count stops after a screen and a row more: on the last
    // row of a 10x3 screen, 1 + 40 characters scroll four lines away.
    make(10, 3);
    feed("\033[3;1Hy\033[99999999b");
    EXPECT_EQ(row(1), "yyyyyyyyyy");
    EXPECT_EQ(row(2), "y");
    EXPECT_EQ(term->scrollback.size(), 4);
}

// Without auto wrap a wide character in the last column takes the last two
// columns: no line feed, so the bottom row does not scroll the screen.
TEST_F(Interp, WideCharacterAtTheMarginWithoutAutoWrap)
{
    make(6, 2);
    feed("top\033[?7l\033[2;6H\xe4\xb8\xad");
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(row(1), "    \xe4\xb8\xad");
    EXPECT_EQ(term->cursor.col, 5);
    feed("\xe6\x96\x87");  // again over itself, from the pending position
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(row(1), "    \xe6\x96\x87");
}

}  // namespace
