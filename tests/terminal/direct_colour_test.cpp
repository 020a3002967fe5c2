// Colours given as red, green and blue: the SGR forms that set them, how
// cells keep them through the line's own table (erasing, scrolling, the
// scrollback, saving the cursor), and how they reach drawing and copying.
#include <gtest/gtest.h>

#include "tests/terminal/terminal_fixture.h"

namespace {

using Direct = TerminalTest;

TEST_F(Direct, SgrFormsAndMalformedOnes)
{
    make(30, 3);
    struct Case {
        const char* in;
        const char* attrs;
    } cases[] = {
        {"\033[38;2;255;0;10mx", "0-0:#ff000a,d"},
        {"\033[48;2;1;2;3mx", "0-0:d,#010203"},
        {"\033[38;2;1;2;3;48;2;4;5;6;1mx", "0-0:#010203,#040506,b"},
        {"\033[38;2;1;2;3;48;5;17mx", "0-0:#010203,17"},
        // The colon forms: with an empty or given colour space, or none.
        {"\033[38:2::1:2:3mx", "0-0:#010203,d"},
        {"\033[38:2:9:1:2:3mx", "0-0:#010203,d"},
        {"\033[48:2:1:2:3;4mx", "0-0:d,#010203,u"},
        {"\033[38:5:196mx", "0-0:196,d"},
        {"\033[4;4:0mx", ""},
        {"\033[4:3mx", "0-0:d,d,u"},
        // A palette colour, a default or a reset replaces a direct one.
        {"\033[38;2;1;2;3;31mx", "0-0:1,d"},
        {"\033[48;2;1;2;3;49mx", ""},
        {"\033[38;2;1;2;3;0mx", ""},
        // Broken ones change nothing, and what follows them still counts
        // where it is a parameter of its own.
        {"\033[38;2;256;0;0mx", ""},
        {"\033[38;2;1;2mx", ""},
        {"\033[38;2mx", ""},
        {"\033[38:2:1:2mx", ""},
        {"\033[38:2:1:2:3:4:5mx", ""},
        {"\033[38:7:1:2:3;1mx", "0-0:d,d,b"},
        {"\033[1:2mx", ""},
        {"\033[:1mx", ""},
        // The underline colour is skipped whole: its values are not renditions.
        {"\033[58;2;1;4;7mx", ""},
        {"\033[58:2::1:4:7;5mx", "0-0:d,d,k"},
        {"\033[58;5;1mx", ""},
    };
    for (const Case& c : cases) {
        feed("\033[m\033[H\033[2K");
        feed(c.in);
        EXPECT_EQ(attrs(0), c.attrs) << c.in + 1;
    }
    // Only SGR takes sub-parameters: another sequence with them is ignored.
    feed("\033[m\033[H\033[2;5:1Hy");
    EXPECT_EQ(row(0), "y");
    // The palette and the defaults still work after all that.
    feed("\033[H\033[2K\033[38;5;100;41mz");
    EXPECT_EQ(attrs(0), "0-0:100,1");
}

TEST_F(Direct, ColoursStayWithTheirCellsThroughEditsScrollingAndTheScrollback)
{
    conf.BCE = 1;
    make(10, 4, 50);
    feed("\033[38;2;10;20;30mab\033[48;2;1;1;1mcd\033[m");
    EXPECT_EQ(attrs(0), "0-1:#0a141e,d 2-3:#0a141e,#010101");
    // Inserting and deleting characters moves them within the line.
    feed("\033[H\033[2@");
    EXPECT_EQ(attrs(0), "2-3:#0a141e,d 4-5:#0a141e,#010101");
    feed("\033[P");
    EXPECT_EQ(attrs(0), "1-2:#0a141e,d 3-4:#0a141e,#010101");
    // With background colour erase, erasing leaves the direct background,
    // and inserted lines, characters and new lines from scrolling get it.
    feed("\033[2;1H\033[48;2;200;100;0m\033[K");
    EXPECT_EQ(attrs(1), "0-9:d,#c86400");
    feed("\033[3;1H\033[L");
    EXPECT_EQ(attrs(2), "0-9:d,#c86400");
    feed("\033[4;1Hx\033[H\033[3@");
    EXPECT_EQ(attrs(0), "0-2:d,#c86400 4-5:#0a141e,d 6-7:#0a141e,#010101");
    feed("\033[m");
    // Saving the cursor saves the colours; SGR 0 and restoring bring them back.
    feed("\033[38;2;5;6;7m\0337\033[m\0338\033[4;1Hz");
    EXPECT_EQ(attrs(3), "0-0:#050607,d");
    feed("\033[m");
    // Scrolled into the scrollback and back into view, then brought back
    // onto the screen by a resize.
    const std::string row0 = attrs(0);
    feed("\033[4;1H\n\n\n\n");
    EXPECT_EQ(terminal_row_attrs(term.get(), -4), row0);
    terminal_resize(term.get(), 8, 10, 50);
    EXPECT_EQ(attrs(0), row0);
    EXPECT_EQ(row(0), "    abcd");
}

TEST_F(Direct, EachLineKeepsABoundedTableThatIsReused)
{
    make(20, 3, 10);
    // One cell given a thousand colours in turn: the table keeps what the
    // line uses, the last colour is exact.
    for (int i = 0; i < 1000; i++)
        feed("\033[H\033[38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256) + ";9mx");
    EXPECT_EQ(attrs(0), "0-0:#e70309,d");
    EXPECT_LE(line(0).colours.size(), LINE_COLOURS_MAX);
    // Erasing the whole line empties its table; scrolling reuses the line
    // with none.
    feed("\033[m\033[2K");
    EXPECT_TRUE(line(0).colours.empty());
    feed("\033[H\033[48;2;1;2;3mq\033[m\033[3;1H\n");
    EXPECT_TRUE(line(2).colours.empty());
    EXPECT_EQ(terminal_row_attrs(term.get(), -1), "0-0:d,#010203");
    // Plain lines carry no table into the scrollback.
    feed("plain\n");
    LinePtr back = decompress_line(term->scrollback.at(term->scrollback.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->colours.empty());
}

TEST_F(Direct, ALineWithMoreColoursThanItsTableFallsBackToThePalette)
{
    make(300, 2, 0);
    // 600 distinct colours on one line: the first 512 are exact, the rest
    // the nearest palette entries.
    std::string s;
    for (int x = 0; x < 300; x++)
        s += "\033[38;2;" + std::to_string(x % 256) + ";" + std::to_string(x / 256) + ";0;48;2;0;" +
             std::to_string(x % 256) + ";" + std::to_string(1 + x / 256) + "m#";
    feed(s);
    EXPECT_EQ(line(0).colours.size(), LINE_COLOURS_MAX);
    const ScreenCell& first = cell(0, 0);
    EXPECT_EQ(first.attr & ATTR_DIRECT, uint32_t(ATTR_DIRECT));
    EXPECT_EQ(line_colours_of(line(0), first.attr), (DirectColours{0x000000, 0x000001}));
    // Cell 299 asked for (43, 1, 0) on (0, 43, 2).
    const ScreenCell& last = cell(0, 299);
    EXPECT_EQ(last.attr & ATTR_DIRECT, 0u);
    EXPECT_EQ(last.attr & ATTR_FGMASK, nearest_palette_colour(0x2B0100));
    EXPECT_EQ((last.attr & ATTR_BGMASK) >> ATTR_BGSHIFT, nearest_palette_colour(0x002B02));
}

TEST(DirectColourPalette, NearestEntries)
{
    struct Case {
        uint32_t rgb, entry;
    } cases[] = {
        {0x000000, 16},  {0xFFFFFF, 231}, {0xFF0000, 196}, {0x5F87AF, 67},
        {0x808080, 244}, {0x767676, 243}, {0x0A0A0A, 232}, {0xEEEEEE, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearest_palette_colour(c.rgb), c.entry) << std::hex << c.rgb;
}

TEST_F(Direct, DrawingGetsTheColoursAndTheSettingsTurnThemOff)
{
    make(10, 2);
    feed("\033[38;2;1;2;3;48;2;4;5;6mab\033[m");
    terminal_update(term.get());
    auto run_at = [&](int row, int col) -> const FakeFrontEnd::DrawCall* {
        for (auto it = fe.draws.rbegin(); it != fe.draws.rend(); ++it)
            if (it->row == row && it->column == col && !it->cursor)
                return &*it;
        return nullptr;
    };
    const FakeFrontEnd::DrawCall* ab = run_at(0, 0);
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->text, u"ab");
    EXPECT_EQ(ab->attr & ATTR_DIRECT, uint32_t(ATTR_DIRECT));
    EXPECT_EQ(ab->colours, (DirectColours{0x010203, 0x040506}));

    // Same cell, same place in a fresh table, another colour: drawn again.
    feed("\033[H\033[2K\033[38;2;9;9;9mab\033[m");
    fe.draws.clear();
    terminal_update(term.get());
    ab = run_at(0, 0);
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->colours.fg, 0x090909u);
    // The same for a right-to-left row, which is drawn from a reordered copy.
    feed("\033%G\033[2;1H\033[38;2;1;1;1m\xd7\x90\xd7\x91\033[m");
    terminal_update(term.get());
    feed("\033[2;1H\033[2K\033[38;2;2;2;2m\xd7\x90\xd7\x91\033[m");
    fe.draws.clear();
    terminal_update(term.get());
    const FakeFrontEnd::DrawCall* rtl = nullptr;
    for (const auto& d : fe.draws)
        if (d.row == 1 && d.text.find(u'\u05d0') != std::u16string::npos)
            rtl = &d;
    ASSERT_TRUE(rtl);
    EXPECT_EQ(rtl->colours.fg, 0x020202u);

    // Without 256 colours, direct ones are the defaults too; without
    // colour, everything is.
    for (int setting : {0, 1}) {
        SessionConfig c = conf;
        (setting ? c.ANSIColour : c.Xterm256Colour) = 0;
        terminal_reconfigure(term.get(), c);
        terminal_invalidate(term.get());
        fe.draws.clear();
        terminal_update(term.get());
        ab = run_at(0, 0);
        ASSERT_TRUE(ab) << setting;
        EXPECT_EQ(ab->attr & (ATTR_DIRECT | ATTR_FGMASK | ATTR_BGMASK), uint32_t(ATTR_DEFFG | ATTR_DEFBG)) << setting;
    }
}

TEST_F(Direct, CopiedTextCarriesTheColours)
{
    make(10, 2);
    feed("a\033[38;2;1;2;3mb\033[48;2;4;5;6;39mc\033[m");
    CopiedText t = terminal_region_text(term.get(), {0, 0}, {0, 3}, false);
    ASSERT_EQ(t.text, u"abc");
    ASSERT_EQ(t.colours.size(), 3u);
    EXPECT_EQ(t.colours[0], DirectColours{});
    EXPECT_EQ(t.attrs[1] & ~ATTR_BGMASK, uint32_t(ATTR_FGDIRECT));  // no index of the line's table
    EXPECT_EQ(t.colours[1].fg, 0x010203u);
    EXPECT_EQ(t.attrs[2], uint32_t(ATTR_BGDIRECT | ATTR_DEFFG));
    EXPECT_EQ(t.colours[2].bg, 0x040506u);
    // Text without direct colours has no list.
    feed("\r\nplain");
    EXPECT_TRUE(terminal_region_text(term.get(), {1, 0}, {1, 5}, false).colours.empty());
    // A copy hands them to the front end.
    terminal_copy_all(term.get());
    EXPECT_EQ(fe.clipboard_colours.size(), fe.clipboard.size());
}

}  // namespace
