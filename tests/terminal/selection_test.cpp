// Selection by the mouse and what it copies, mouse reports, and paste
// through the line discipline.
#include <string>

#include "tests/terminal/terminal_fixture.h"

namespace {

// UTF-16 as UTF-8, so that failures print readably.
std::string u8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        append_utf8(out, c);
    }
    return out;
}

using MB = MouseButton;
using MA = MouseAction;

class SelectionTest : public TerminalTest {
public:
    void mouse(MB meaning, MA action, int x, int y, bool shift = false, bool ctrl = false, bool alt = false)
    {
        MB raw = meaning == MB::Select ? MB::Left : meaning == MB::Extend ? MB::Right : MB::Middle;
        terminal_mouse(term.get(), raw, meaning, action, x, y, shift, ctrl, alt);
    }
    // Press at one cell, drag to another, release there.
    void drag(int x0, int y0, int x1, int y1, bool alt = false)
    {
        mouse(MB::Select, MA::Click, x0, y0, false, false, alt);
        mouse(MB::Select, MA::Drag, x1, y1, false, false, alt);
        mouse(MB::Select, MA::Release, x1, y1, false, false, alt);
    }
    void clicks(int n, int x, int y)
    {
        const MA kinds[] = {MA::Click, MA::DoubleClick, MA::TripleClick};
        for (int i = 0; i < n; i++) {
            mouse(MB::Select, kinds[i % 3], x, y);
            mouse(MB::Select, MA::Release, x, y);
        }
    }
};

struct DragCase {
    const char* name;
    const char* output;  // fed to a 20x5 terminal
    int x0, y0, x1, y1;
    bool alt;
    const char16_t* copied;
};

TEST_F(SelectionTest, DragCopiesWhatIsShown)
{
    // clang-format off
    const DragCase cases[] = {
        {"within a line", "hello world", 0, 0, 10, 0, false, u"hello world"},
        {"part of a line", "hello world", 6, 0, 8, 0, false, u"wor"},
        {"backwards", "hello world", 8, 0, 6, 0, false, u"wor"},
        {"trailing blanks dropped, line end as CR LF", "abc   \r\ndef", 0, 0, 1, 1, false, u"abc\r\nde"},
        {"into the blanks takes the line end", "hello", 0, 0, 12, 0, false, u"hello\r\n"},
        {"no line end at a wrap", "abcdefghijklmnopqrstuvwxy", 0, 0, 4, 1, false, u"abcdefghijklmnopqrstuvwxy"},
        {"spaces inside a line kept", "a    b", 0, 0, 5, 0, false, u"a    b"},
        {"right of the window clamps", "abc", 1, 0, 40, 0, false, u"bc\r\n"},
        {"rectangle of three rows", "abcdef\r\nghijkl\r\nmnopqr", 2, 0, 4, 2, true, u"cde\r\nijk\r\nopq"},
        {"rectangle over short lines", "abcdef\r\ngh\r\nmnopqr", 2, 0, 4, 2, true, u"cde\r\n\r\nopq"},
    };
    // clang-format on
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        make(20, 5);
        feed(c.output);
        drag(c.x0, c.y0, c.x1, c.y1, c.alt);
        EXPECT_EQ(u8(fe.clipboard), u8(c.copied));
        EXPECT_EQ(fe.clipboard.size(), fe.clipboard_attrs.size());
        EXPECT_EQ(term->sel.state, SelectionState::Selected);
        EXPECT_FALSE(fe.clipboard_deselect);
        fe.clipboard.clear();
    }
}

TEST_F(SelectionTest, AReorderedRowIsSelectedAndCopiedInLogicalOrder)
{
    make(20, 2);
    // Shown as "ab gimel bet alef"; dragging over the three Hebrew cells
    // copies them in the order they were sent.
    feed("ab \xd7\x90\xd7\x91\xd7\x92");
    advance(25);
    drag(3, 0, 5, 0);
    EXPECT_EQ(u8(fe.clipboard), "\xd7\x90\xd7\x91\xd7\x92");
    // From the displayed gimel to the end of the Latin text: the display
    // column of gimel is the logical column of alef's neighbour.
    drag(0, 0, 3, 0);
    EXPECT_EQ(u8(fe.clipboard), "ab \xd7\x90\xd7\x91\xd7\x92");
}

TEST_F(SelectionTest, WideAndCombiningCharacters)
{
    conf.LineCodePage = "UTF-8";
    make(20, 5);
    // a, a wide ideograph over two cells, e with a combining acute, and a
    // character beyond the 16-bit range.
    feed("a\xE4\xB8\xAD"
         "e\xCC\x81"
         "\xF0\x9F\x98\x80"
         "z");
    drag(0, 0, 5, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"a\u4E2De\u0301\U0001F600z"));
    // From the right half of the wide character on.
    drag(2, 0, 3, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"e\u0301"));
}

TEST_F(SelectionTest, LineDrawingCopiedAsShownOrAsSent)
{
    for (int raw : {0, 1}) {
        conf.RawCNP = raw;
        make(20, 5);
        feed("\033(0qx\033(B.");
        drag(0, 0, 2, 0);
        EXPECT_EQ(u8(fe.clipboard), u8(raw ? u"qx." : u"\u2500\u2502."));
    }
}

TEST_F(SelectionTest, AttributesTravelWithTheText)
{
    make(20, 5);
    feed("a\033[1;31mb\033[0m\r\nc");
    drag(0, 0, 0, 1);
    ASSERT_EQ(u8(fe.clipboard), "ab\r\nc");
    EXPECT_EQ(fe.clipboard_attrs[0], uint32_t(ATTR_DEFAULT));
    EXPECT_EQ(fe.clipboard_attrs[1] & (ATTR_BOLD | ATTR_FGMASK), uint32_t(ATTR_BOLD | 1));
    EXPECT_EQ(fe.clipboard_attrs[2], 0u);  // the line end
}

struct ClickCase {
    const char* name;
    const char* output;
    int count, x, y;
    const char16_t* copied;
};

TEST_F(SelectionTest, WordAndLineByClicks)
{
    // clang-format off
    const ClickCase cases[] = {
        {"word of letters, digits, underscore", "say foo_bar1 now", 2, 6, 0, u"foo_bar1"},
        {"punctuation is its own class", "a.b,,c", 2, 3, 0, u",,"},
        {"run of ideographs", "ab \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 cd", 2, 5, 0, u"\u4E2D\u6587\u5B57"},
        {"word over a wrap", "xxxxxxxxxxxxxxxxx abcdef gh", 2, 19, 0, u"abcdef"},
        {"word from the wrapped part back", "xxxxxxxxxxxxxxxxx abcdef gh", 2, 1, 1, u"abcdef"},
        {"line with its end", "one two\r\nthree", 3, 4, 0, u"one two\r\n"},
        {"fourth click starts again", "one two", 4, 1, 0, u"one two\r\n"},
    };
    // clang-format on
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        conf.LineCodePage = "UTF-8";
        make(20, 5);
        feed(c.output);
        fe.clipboard_stores = 0;
        clicks(c.count, c.x, c.y);
        EXPECT_EQ(u8(fe.clipboard), u8(c.copied));
        fe.clipboard.clear();
    }
    // A fourth click is a plain click again: nothing selected, the last
    // copy stays.
    make(20, 5);
    feed("one two");
    fe.clipboard_stores = 0;
    clicks(4, 1, 0);
    EXPECT_EQ(fe.clipboard_stores, 2);
    EXPECT_EQ(term->sel.state, SelectionState::None);
}

TEST_F(SelectionTest, HostChangesWordClasses)
{
    make(20, 5);
    feed("\033]W2;.\007"
         "a.b c");  // OSC W: '.' joins words
    clicks(2, 0, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"a.b"));
}

TEST_F(SelectionTest, ExtendMovesTheNearerEnd)
{
    make(40, 5);
    feed("alpha beta gamma delta");
    drag(6, 0, 9, 0);  // "beta"
    ASSERT_EQ(u8(fe.clipboard), "beta");
    mouse(MB::Extend, MA::Click, 17, 0);  // past the end: the end moves
    mouse(MB::Extend, MA::Release, 17, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"beta gamma d"));
    mouse(MB::Extend, MA::Click, 0, 0);  // before the start: the start moves
    mouse(MB::Extend, MA::Release, 0, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"alpha beta gamma d"));
}

TEST_F(SelectionTest, ScrollbackAndCopyAll)
{
    make(20, 3, 10);
    feed("line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5");
    // Across the scrollback boundary, with the view moved up one line.
    terminal_update(term.get());  // the output is drawn before the user scrolls
    terminal_scroll_view(term.get(), 0, -1);
    drag(0, 0, 3, 1);  // rows -1 and 0 of the buffer
    EXPECT_EQ(u8(fe.clipboard), u8(u"line 2\r\nline"));
    // Above the window while dragging scrolls the view up.
    mouse(MB::Select, MA::Click, 0, 1);
    mouse(MB::Select, MA::Drag, 0, -5);
    EXPECT_EQ(term->view_top, -2);
    mouse(MB::Select, MA::Release, 0, -5);
    EXPECT_EQ(u8(fe.clipboard), u8(u"line 1\r\nline 2\r\nl"));

    terminal_copy_all(term.get());
    EXPECT_EQ(u8(fe.clipboard), u8(u"line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n"));
    EXPECT_TRUE(fe.clipboard_deselect);
}

TEST_F(SelectionTest, OutputHeldWhileDraggingAndDeselect)
{
    make(20, 5);
    feed("abc");
    mouse(MB::Select, MA::Click, 0, 0);
    mouse(MB::Select, MA::Drag, 1, 0);
    feed("XYZ");
    EXPECT_EQ(row(0), "abc");  // held until the drag ends
    mouse(MB::Select, MA::Release, 1, 0);
    EXPECT_EQ(u8(fe.clipboard), u8(u"ab"));
    EXPECT_EQ(row(0), "abcXYZ");
    terminal_deselect(term.get());
    EXPECT_EQ(term->sel.state, SelectionState::None);
}

TEST_F(SelectionTest, PasteButtonAsksTheFrontEnd)
{
    make(20, 5);
    mouse(MB::Paste, MA::Click, 3, 3);
    EXPECT_EQ(fe.paste_requests, 1);
}

TEST_F(SelectionTest, MouseReports)
{
    make(80, 24);
    feed("\033[?1000h");
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Click, 0, 0, false, false, false);
    EXPECT_EQ(ldisc.sent, std::string("\033[M\x20\x21\x21"));
    // Again without a release: nothing.
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Click, 0, 0, false, false, false);
    EXPECT_EQ(ldisc.sent.size(), 6u);
    // Drags are not reported in this mode; the release is, with Ctrl.
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Drag, 5, 5, false, false, false);
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Release, 9, 3, false, true, false);
    EXPECT_EQ(ldisc.sent.substr(6), std::string("\033[M\x33\x2A\x24"));
    EXPECT_EQ(fe.clipboard_stores, 0);

    // Shift selects locally when the settings allow it.
    conf.MouseOverride = 1;
    make(80, 24);
    feed("\033[?1002hword");
    ldisc.sent.clear();
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Click, 0, 0, true, false, false);
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Drag, 3, 0, true, false, false);
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Release, 3, 0, true, false, false);
    EXPECT_EQ(ldisc.sent, "");
    EXPECT_EQ(u8(fe.clipboard), u8(u"word"));
    // Without Shift, mode 1002 reports the drag (button 1 + 32).
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Click, 0, 0, false, false, false);
    terminal_mouse(term.get(), MB::Left, MB::Select, MA::Drag, 1, 0, false, false, false);
    EXPECT_EQ(ldisc.sent, std::string("\033[M\x20\x21\x21\033[M\x40\x22\x21"));
    // Released by the host: the mouse selects again.
    feed("\033[?1002l");
    ldisc.sent.clear();
    drag(0, 0, 1, 0);
    EXPECT_EQ(ldisc.sent, "");
    EXPECT_EQ(u8(fe.clipboard), u8(u"wo"));
}

TEST_F(SelectionTest, CtrlClickOpensAddresses)
{
    struct Case {
        const char* line;
        int x;
        const char16_t* copied;
        const char16_t* opened;  // none: nothing opened
    };
    const Case cases[] = {
        {"see https://example.org/a?b=1 now", 10, u"https://example.org/a?b=1", u"https://example.org/a?b=1"},
        {"http://h/x", 0, u"http://h/x", u"http://h/x"},
        {"get ftp://f.example/p.tgz", 6, u"ftp://f.example/p.tgz", u"ftp://f.example/p.tgz"},
        {"go www.example.org!", 5, u"www.example.org!", u"http://www.example.org!"},
        {"ftp.example.org", 3, u"ftp.example.org", u"ftp://ftp.example.org"},
        {"file:///etc/passwd", 2, u"file:///etc/passwd", nullptr},
        {"just words", 1, u"just", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        make(40, 3);
        feed(c.line);
        fe.opened_addresses.clear();
        mouse(MB::Select, MA::Click, c.x, 0, false, true);
        mouse(MB::Select, MA::Release, c.x, 0, false, true);
        EXPECT_EQ(u8(fe.clipboard), u8(c.copied));
        if (c.opened) {
            ASSERT_EQ(fe.opened_addresses.size(), 1u);
            EXPECT_EQ(u8(fe.opened_addresses[0]), u8(c.opened));
        } else {
            EXPECT_TRUE(fe.opened_addresses.empty());
        }
        // The click goes on as a plain click: no selection is left.
        EXPECT_EQ(term->sel.state, SelectionState::None);
    }
    // Without Ctrl nothing opens.
    make(40, 3);
    feed("http://h/x");
    mouse(MB::Select, MA::Click, 2, 0);
    mouse(MB::Select, MA::Release, 2, 0);
    EXPECT_TRUE(fe.opened_addresses.empty());
}

// What each tracking mode and encoding sends for one gesture: a press at
// (0,0), motion to (1,0) twice (the second in the same cell), a release
// there with Ctrl, a wheel notch up at column 300 (beyond the old
// encoding's reach) and plain motion with no button.
TEST_F(SelectionTest, TrackingModesAndEncodings)
{
    struct Case {
        const char* modes;
        std::string sent;
    } cases[] = {
        {"\033[?1000h", std::string("\033[M\x20\x21\x21") + "\033[M\x33\x22\x21" + "\033[M\x60\xFF\x21"},
        {"\033[?1002h",
         std::string("\033[M\x20\x21\x21") + "\033[M\x40\x22\x21" + "\033[M\x33\x22\x21" + "\033[M\x60\xFF\x21"},
        {"\033[?1003h",
         std::string("\033[M\x20\x21\x21") + "\033[M\x40\x22\x21" + "\033[M\x33\x22\x21" + "\033[M\x60\xFF\x21" +
             "\033[M\x43\x24\x22"},
        {"\033[?1000h\033[?1006h", "\033[<0;1;1M\033[<16;2;1m\033[<64;301;1M"},
        {"\033[?1003h\033[?1006h", "\033[<0;1;1M\033[<32;2;1M\033[<16;2;1m\033[<64;301;1M\033[<35;4;2M"},
        // 1006 alone turns no tracking on.
        {"\033[?1006h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        make(400, 24);
        feed(c.modes);
        ldisc.sent.clear();
        terminal_mouse(term.get(), MB::Left, MB::Select, MA::Click, 0, 0, false, false, false);
        terminal_mouse(term.get(), MB::Left, MB::Select, MA::Drag, 1, 0, false, false, false);
        terminal_mouse(term.get(), MB::Left, MB::Select, MA::Drag, 1, 0, false, false, false);
        terminal_mouse(term.get(), MB::Left, MB::Select, MA::Release, 1, 0, false, true, false);
        terminal_mouse(term.get(), MB::WheelUp, MB::None, MA::Click, 300, 0, false, false, false);
        terminal_mouse(term.get(), MB::WheelUp, MB::None, MA::Release, 300, 0, false, false, false);
        terminal_mouse(term.get(), MB::None, MB::None, MA::Move, 3, 1, false, false, false);
        EXPECT_EQ(ldisc.sent, c.sent);
    }
}

// ---- paste ---------------------------------------------------------------

class PasteTest : public TerminalTest {
public:
    void paste(const std::u16string& s) { terminal_paste_text(term.get(), s.data(), s.size()); }
    void cont() { terminal_paste_continue(term.get()); }
};

TEST_F(PasteTest, ShortTextGoesAtOnceWithCrLfAsCr)
{
    make();
    paste(u"ls -l\r\npwd\r\n");
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"ls -l\rpwd\r"));
    EXPECT_FALSE(terminal_paste_pending(term.get()));
}

TEST_F(PasteTest, LongTextLineByLineOnEchoOrAfter450ms)
{
    make();
    std::u16string a(99, u'a'), b(99, u'b'), c(99, u'c');
    paste(a + u"\r\n" + b + u"\r\n" + c);
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u""));
    cont();
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(a + u"\r"));
    cont();
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(a + u"\r"));  // waiting for the echo
    feed("\r\n");                                      // the host echoes the line end
    cont();
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(a + u"\r" + b + u"\r"));
    advance(449);
    EXPECT_EQ(ldisc.sent_unicode.size(), 200u);
    advance(1);  // the wait is over: the paste's own timer sends the rest
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(a + u"\r" + b + u"\r" + c));
    EXPECT_FALSE(terminal_paste_pending(term.get()));
}

TEST_F(PasteTest, WaitsWhileTheBackendIsFull)
{
    make();
    std::u16string big(300000, u'x');
    ldisc.backlog = 1 << 20;
    paste(big);
    cont();
    EXPECT_EQ(ldisc.sent_unicode.size(), 0u);
    ldisc.backlog = 0;
    // One round sends a bounded amount; repeated rounds finish in order.
    cont();
    EXPECT_GT(ldisc.sent_unicode.size(), 0u);
    EXPECT_LT(ldisc.sent_unicode.size(), big.size());
    for (int i = 0; i < 20 && terminal_paste_pending(term.get()); i++)
        advance(20);
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(big));
}

TEST_F(PasteTest, BracketedWhenTheHostAsks)
{
    make();
    paste(u"a\x1b[201~b");
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"a\x1b[201~b"));  // not asked: unchanged

    feed("\033[?2004h");
    ldisc.sent_unicode.clear();
    paste(u"x\x1b[200~y\x1b[201~z\r\n");
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"\x1b[200~xyz\r\x1b[201~"));

    // A long one goes out as one block, no line waits, markers around it.
    ldisc.sent_unicode.clear();
    std::u16string line(100, u'q');
    paste(line + u"\r" + line + u"\r" + line);
    cont();
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"\x1b[200~" + line + u"\r" + line + u"\r" + line + u"\x1b[201~"));

    // A paste cut short still closes its bracket.
    ldisc.sent_unicode.clear();
    paste(line + u"\r" + line + u"\r" + line);
    terminal_cancel_paste(term.get());
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"\x1b[200~\x1b[201~"));

    feed("\033[?2004l");
    ldisc.sent_unicode.clear();
    paste(u"plain");
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"plain"));
}

TEST_F(PasteTest, FromTheClipboard)
{
    make();
    fe.clipboard = u"echo hi\r\n";
    terminal_paste_from_clipboard(term.get());
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u""));  // nothing readable
    fe.clipboard_readable = true;
    terminal_paste_from_clipboard(term.get());
    EXPECT_EQ(u8(ldisc.sent_unicode), u8(u"echo hi\r"));
}

}  // namespace
