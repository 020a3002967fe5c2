// Drawing decisions for a run of terminal cells: colours, font variant,
// placement and clipping, hand-drawn underlines, scan-line glyphs, the
// cursor's shapes, font parameters and glyph cell widths.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "charset/charset_tables.h"
#include "frontend/logic/draw_logic.h"
#include "terminal/bidi.h"
#include "frontend/logic/palette.h"
#include "terminal/screen_line.h"

namespace {

constexpr uint32_t fg(uint32_t c) { return c; }
// The background index sits above the foreground one in the same attribute word, so the two
// helpers can be joined with a bitwise or.
constexpr uint32_t bg(uint32_t c) { return c << ATTR_BGSHIFT; }

// A fixed geometry that the pixel values below are worked from: column c starts at 5 + 10 * c and
// row r at 6 + 20 * r. The text area therefore ends at 5 + 80 * 10 = 805.
DrawSetup setup(BoldMode bold = BoldMode::Colours, UnderlineMode under = UnderlineMode::Font)
{
    DrawSetup s;
    s.font_width = 10;
    s.font_height = 20;
    s.descent = 16;
    s.bold_mode = bold;
    s.underline_mode = under;
    s.offset_width = 5;
    s.offset_height = 6;
    s.columns = 80;
    return s;
}

// Takes the text by value so that a braced list can be passed. The default cell, column 2 of row
// 3, starts at pixel 25, 66.
RunPlan plan(const DrawSetup& s, std::vector<uint16_t> text, uint32_t attr, int lattr = LATTR_NORM, int column = 2,
             int row = 3, bool dbcs = false)
{
    return plan_text_run(s, column, row, text.data(), int(text.size()), attr, lattr, dbcs);
}

// Stands in for the table of fonts already made. The static function has the plain callback form
// that the font choosers take, with the set itself passed through the context pointer.
struct FontSet {
    std::set<int> have;
    static bool exists(void* ctx, int n) { return static_cast<FontSet*>(ctx)->have.count(n) != 0; }
};

}  // namespace

TEST(DrawColours, BoldReverseAndBlink)
{
    // Brightening adds 8 to the entries 0 to 7 and 1 to the defaults, 256 to 257 and 258 to 259.
    // Bold acts on the foreground and blink on the background, both after a reverse swap: red 1 on
    // blue 4, reversed and bold, gives 4 + 8 = 12 on 1.
    struct Case {
        uint32_t attr;
        BoldMode mode;
        int fg, bg;
    } cases[] = {
        {fg(1) | bg(258) | ATTR_BOLD, BoldMode::Colours, 9, 258},
        {fg(256) | bg(258) | ATTR_BOLD, BoldMode::Colours, 257, 258},
        {fg(9) | bg(258) | ATTR_BOLD, BoldMode::Colours, 9, 258},      // already bright
        {fg(196) | bg(258) | ATTR_BOLD, BoldMode::Colours, 196, 258},  // the cube has no bright form
        {fg(1) | bg(258) | ATTR_BOLD, BoldMode::Font, 1, 258},
        {fg(1) | bg(258) | ATTR_BOLD, BoldMode::Shadow, 1, 258},
        {fg(1) | bg(4) | ATTR_REVERSE, BoldMode::Colours, 4, 1},
        {fg(1) | bg(4) | ATTR_REVERSE | ATTR_BOLD, BoldMode::Colours, 12, 1},  // swapped, then brightened
        {fg(256) | bg(4) | ATTR_BLINK, BoldMode::Colours, 256, 12},
        {fg(256) | bg(258) | ATTR_BLINK, BoldMode::Colours, 256, 259},
        {fg(256) | bg(258) | ATTR_BLINK, BoldMode::Font, 256, 258},
        {fg(300) | bg(511), BoldMode::Colours, 256, 258},  // beyond the palette: the defaults
    };
    for (const auto& c : cases) {
        RunColours r = run_colours(c.attr, c.mode);
        EXPECT_EQ(r.fg, c.fg) << std::hex << c.attr;
        EXPECT_EQ(r.bg, c.bg) << std::hex << c.attr;
        // A value of -1 says that no direct colour applies and the palette entry is to be used.
        EXPECT_EQ(r.fg_rgb, -1) << std::hex << c.attr;
        EXPECT_EQ(r.bg_rgb, -1) << std::hex << c.attr;
    }
}

TEST(DrawColours, DirectColoursAreDrawnAsGivenAndSwapWithReverse)
{
    // Two different values, so that a swap or a mix-up of foreground and background shows in the
    // results.
    const DirectColours given{0x123456, 0xABCDEF};
    // A direct colour leaves its palette entry at the default, 256 for the foreground and 258 for
    // the background, whatever the index field holds. Reverse moves entry and direct value
    // together: a direct foreground on palette 4 becomes foreground 4 with no direct value, over
    // background 256 carrying 0x123456.
    struct Case {
        uint32_t attr;
        int fg, bg, fg_rgb, bg_rgb;
    } cases[] = {
        // The field of a direct colour is an index elsewhere, not an entry.
        {ATTR_FGDIRECT | fg(7) | bg(258), 256, 258, 0x123456, -1},
        {ATTR_BGDIRECT | fg(1) | bg(3), 1, 258, -1, 0xABCDEF},
        {ATTR_DIRECT | ATTR_REVERSE, 258, 256, 0xABCDEF, 0x123456},
        {ATTR_FGDIRECT | bg(4) | ATTR_REVERSE, 4, 256, -1, 0x123456},
        // Bold and blink brighten palette colours only.
        {ATTR_DIRECT | ATTR_BOLD | ATTR_BLINK, 256, 258, 0x123456, 0xABCDEF},
        {ATTR_FGDIRECT | bg(1) | ATTR_BLINK, 256, 9, 0x123456, -1},
        {ATTR_BGDIRECT | fg(1) | ATTR_BOLD, 9, 258, -1, 0xABCDEF},
    };
    for (const auto& c : cases) {
        RunColours r = run_colours(c.attr, BoldMode::Colours, given);
        EXPECT_EQ(r.fg, c.fg) << std::hex << c.attr;
        EXPECT_EQ(r.bg, c.bg) << std::hex << c.attr;
        EXPECT_EQ(r.fg_rgb, c.fg_rgb) << std::hex << c.attr;
        EXPECT_EQ(r.bg_rgb, c.bg_rgb) << std::hex << c.attr;
    }
    // The block cursor's colours replace direct ones too.
    DrawSetup s = setup();
    // The temporary vector lives until the end of the full statement, so its pointer is valid
    // throughout the call.
    RunPlan p = plan_text_run(s, 0, 0, std::vector<uint16_t>{'x'}.data(), 1, ATTR_DIRECT | ATTR_ACTCURS, LATTR_NORM,
                              false, given);
    EXPECT_EQ(p.fg, PAL_CURSOR_TEXT);
    EXPECT_EQ(p.bg, PAL_CURSOR);
    EXPECT_EQ(p.fg_rgb, -1);
    EXPECT_EQ(p.bg_rgb, -1);
    // The same run without the cursor bit keeps both direct values, which shows that the cursor
    // alone cleared them above.
    p = plan_text_run(s, 0, 0, std::vector<uint16_t>{'x'}.data(), 1, ATTR_DIRECT, LATTR_NORM, false, given);
    EXPECT_EQ(p.fg_rgb, 0x123456);
    EXPECT_EQ(p.bg_rgb, 0xABCDEF);
}

TEST(DrawColours, BoldOnADirectForegroundIsOverstruckInBoldAsColourMode)
{
    // A direct foreground has no brighter entry: in bold-as-colour mode it
    // keeps its colour and the run is drawn twice; a palette foreground is
    // brightened as before, and the other modes show bold their own way.
    const DirectColours given{0x123456, 0xABCDEF};
    // What counts is the colour in front after reverse. In the third row the direct background
    // becomes the foreground, so that run is overstruck, while the second row has palette
    // foreground 1 and simply turns to 9.
    struct Case {
        uint32_t attr;
        BoldMode mode;
        bool shadow;
        int font, fg, fg_rgb;
    } cases[] = {
        {ATTR_FGDIRECT | bg(258) | ATTR_BOLD, BoldMode::Colours, true, 0, 256, 0x123456},
        {ATTR_BGDIRECT | fg(1) | ATTR_BOLD, BoldMode::Colours, false, 0, 9, -1},
        {ATTR_BGDIRECT | fg(1) | ATTR_REVERSE | ATTR_BOLD, BoldMode::Colours, true, 0, 258, 0xABCDEF},
        {ATTR_FGDIRECT | bg(258), BoldMode::Colours, false, 0, 256, 0x123456},
        {ATTR_FGDIRECT | bg(258) | ATTR_BOLD, BoldMode::Font, false, FONT_BOLD, 256, 0x123456},
        {ATTR_FGDIRECT | bg(258) | ATTR_BOLD, BoldMode::Shadow, true, 0, 256, 0x123456},
    };
    for (const auto& c : cases) {
        RunPlan p = plan_text_run(setup(c.mode), 0, 0, std::vector<uint16_t>{'x'}.data(), 1, c.attr, LATTR_NORM, false,
                                  given);
        // Overstriking and the bold font exclude each other in these cases, otherwise bold would
        // be applied twice.
        EXPECT_EQ(p.shadow_bold, c.shadow) << std::hex << c.attr;
        EXPECT_EQ(p.font, c.font) << std::hex << c.attr;
        EXPECT_EQ(p.fg, c.fg) << std::hex << c.attr;
        EXPECT_EQ(p.fg_rgb, c.fg_rgb) << std::hex << c.attr;
    }
    // Under the block cursor the cursor's colours and no bold.
    RunPlan cur = plan_text_run(setup(), 0, 0, std::vector<uint16_t>{'x'}.data(), 1,
                                ATTR_FGDIRECT | ATTR_BOLD | ATTR_ACTCURS, LATTR_NORM, false, given);
    EXPECT_FALSE(cur.shadow_bold);
}

TEST(DrawColours, ActiveBlockCursorUsesCursorColours)
{
    DrawSetup s = setup();
    // Reverse, blink and bold are all set to show that the cursor colours win over each of them.
    uint32_t a = fg(1) | bg(4) | ATTR_REVERSE | ATTR_BLINK | ATTR_BOLD | ATTR_ACTCURS;
    RunPlan p = plan(s, {'x'}, a);
    EXPECT_EQ(p.fg, PAL_CURSOR_TEXT);
    EXPECT_EQ(p.bg, PAL_CURSOR);
    // Bold has no colour left to brighten here, so its bit is taken out of the attributes that the
    // plan carries.
    EXPECT_FALSE(p.attr & ATTR_BOLD);
    // Bold kept as a font when bold is not a colour.
    s.bold_mode = BoldMode::Font;
    p = plan(s, {'x'}, a);
    EXPECT_EQ(p.fg, PAL_CURSOR_TEXT);
    EXPECT_EQ(p.font, FONT_BOLD);
    // A passive cursor, or an underline cursor, leaves the colours alone.
    s = setup();
    EXPECT_EQ(plan(s, {'x'}, fg(1) | bg(4) | ATTR_PASCURS).fg, 1);
    s.cursor_type = CURSOR_UNDERLINE;
    EXPECT_EQ(plan(s, {'x'}, fg(1) | bg(4) | ATTR_ACTCURS).fg, 1);
    s.big_cursor = true;
    // The big cursor setting makes an underline cursor take the block's colours.
    EXPECT_EQ(plan(s, {'x'}, fg(1) | bg(4) | ATTR_ACTCURS).fg, PAL_CURSOR_TEXT);
}

TEST(DrawRun, FontVariantBits)
{
    // Both halves of a double-height line use the same wide and high font. A hand-drawn underline
    // goes with the bottom half alone, because it falls in the lower part of the doubled glyph.
    // The poor man's mode asks for no enlarged font at all.
    struct Case {
        uint16_t ch;
        uint32_t attr;
        int lattr;
        BoldMode bold;
        UnderlineMode under;
        int vt_mode;
        int font;
        bool hand_underline;
    } cases[] = {
        {'a', ATTR_DEFAULT, LATTR_NORM, BoldMode::Colours, UnderlineMode::Font, 4, 0, false},
        {'a', ATTR_DEFAULT, LATTR_WIDE, BoldMode::Colours, UnderlineMode::Font, 4, FONT_WIDE, false},
        {'a', ATTR_DEFAULT, LATTR_TOP, BoldMode::Colours, UnderlineMode::Font, 4, FONT_WIDE | FONT_HIGH, false},
        {'a', ATTR_DEFAULT, LATTR_BOT, BoldMode::Colours, UnderlineMode::Font, 4, FONT_WIDE | FONT_HIGH, false},
        {'a', ATTR_DEFAULT, LATTR_TOP, BoldMode::Colours, UnderlineMode::Font, FONT_VT_POORMAN, 0, false},
        {'a', ATTR_DEFAULT | ATTR_NARROW, LATTR_NORM, BoldMode::Colours, UnderlineMode::Font, 4, FONT_NARROW, false},
        {0xF0C4, ATTR_DEFAULT, LATTR_NORM, BoldMode::Colours, UnderlineMode::Font, 1, FONT_OEM, false},
        {0xF112, ATTR_DEFAULT, LATTR_NORM, BoldMode::Colours, UnderlineMode::Font, 0, 0, false},
        {'a', ATTR_DEFAULT | ATTR_BOLD, LATTR_NORM, BoldMode::Font, UnderlineMode::Font, 4, FONT_BOLD, false},
        {'a', ATTR_DEFAULT | ATTR_BOLD, LATTR_NORM, BoldMode::Shadow, UnderlineMode::Font, 4, 0, false},
        {'a', ATTR_DEFAULT | ATTR_UNDER, LATTR_NORM, BoldMode::Colours, UnderlineMode::Font, 4, FONT_UNDERLINE, false},
        {'a', ATTR_DEFAULT | ATTR_UNDER, LATTR_NORM, BoldMode::Colours, UnderlineMode::Line, 4, 0, true},
        {'a', ATTR_DEFAULT | ATTR_UNDER, LATTR_TOP, BoldMode::Colours, UnderlineMode::Line, 4, FONT_WIDE | FONT_HIGH,
         false},
        {'a', ATTR_DEFAULT | ATTR_UNDER, LATTR_BOT, BoldMode::Colours, UnderlineMode::Line, 4, FONT_WIDE | FONT_HIGH,
         true},
    };
    for (const auto& c : cases) {
        DrawSetup s = setup(c.bold, c.under);
        // The line-drawing mode affects both the enlarged fonts and the OEM font, so it is set for
        // each case before planning.
        s.font_vt_mode = c.vt_mode;
        RunPlan p = plan(s, {c.ch}, c.attr, c.lattr, 0);
        EXPECT_EQ(p.font, c.font) << std::hex << c.ch << " " << c.attr << " lattr " << c.lattr;
        EXPECT_EQ(p.hand_underline, c.hand_underline) << std::hex << c.ch << " " << c.attr << " lattr " << c.lattr;
    }
    DrawSetup s = setup(BoldMode::Shadow);
    // Overstriking needs both the shadow mode and the bold attribute; either one alone leaves it
    // off.
    EXPECT_TRUE(plan(s, {'a'}, ATTR_DEFAULT | ATTR_BOLD).shadow_bold);
    EXPECT_FALSE(plan(s, {'a'}, ATTR_DEFAULT).shadow_bold);
    EXPECT_FALSE(plan(setup(BoldMode::Font), {'a'}, ATTR_DEFAULT | ATTR_BOLD).shadow_bold);
}

TEST(DrawRun, PlacementClippingAndDoubleLines)
{
    DrawSetup s = setup();
    RunPlan p = plan(s, {'a', 'b', 'c', 'd'}, ATTR_DEFAULT, LATTR_NORM, 2, 3);
    // Edges are left, top, right, bottom: 5 + 2 * 10 = 25, 6 + 3 * 20 = 66, then four cells of 10
    // and one row of 20 further on.
    EXPECT_EQ(p.clip, (PixelRect{25, 66, 65, 86}));
    EXPECT_EQ(p.text_x, 25);
    EXPECT_EQ(p.text_y, 66);
    EXPECT_EQ(p.underline_y, 66 + 16);
    EXPECT_FALSE(p.transparent);
    // A combining run must not paint a background, which would cover the character it is placed
    // on.
    EXPECT_TRUE(plan(s, {'a'}, ATTR_DEFAULT | TATTR_COMBINING).transparent);

    // Wide characters take two cells; the clip stops at the text area.
    p = plan(s, {'a', 'b'}, ATTR_DEFAULT | ATTR_WIDE, LATTR_NORM, 78, 0);
    EXPECT_EQ(p.char_width, 20);
    // Two wide characters from 785 would reach 825, so the right edge is held at 805.
    EXPECT_EQ(p.clip, (PixelRect{785, 6, 805, 26}));

    // Double-width lines: doubled spacing, only the first half shown.
    p = plan(s, {'a', 'b'}, ATTR_DEFAULT, LATTR_WIDE, 39, 0);
    EXPECT_FALSE(p.skip);
    EXPECT_EQ(p.fnt_width, 20);
    // On a double-width line column 39 starts at 5 + 39 * 20 = 785. One character reaches the edge
    // at 805 and the second is clipped away.
    EXPECT_EQ(p.clip, (PixelRect{785, 6, 805, 26}));
    // Half of 80 columns fit on such a line, so a run starting at column 40 or later has nothing
    // to show and is skipped.
    EXPECT_TRUE(plan(s, {'a'}, ATTR_DEFAULT, LATTR_WIDE, 40, 0).skip);
    EXPECT_TRUE(plan(s, {'a'}, ATTR_DEFAULT, LATTR_TOP, 45, 0).skip);
    s.font_vt_mode = FONT_VT_POORMAN;
    // The spacing is still doubled in this mode, although the font itself is not enlarged.
    EXPECT_EQ(plan(s, {'a'}, ATTR_DEFAULT, LATTR_WIDE, 3, 0).fnt_width, 20);

    // A bottom half is the lower half of text drawn one row up.
    s = setup();
    p = plan(s, {'a'}, ATTR_DEFAULT | ATTR_UNDER, LATTR_BOT, 0, 3);
    EXPECT_EQ(p.text_y, 66 - 20);
    EXPECT_EQ(p.clip.top, 66);
    // The doubled descent is 32 from the top of the glyph, which starts at 46, so the underline
    // lands at 78, inside the visible row from 66 to 86.
    EXPECT_EQ(p.underline_y, 66 + 2 * 16 - 20);
}

TEST(DrawRun, ScanLinesAndLoneSurrogates)
{
    // Offsets are in fifths of the cell height: with 20 pixels the four scan lines move by -8, -4,
    // 4 and 8. Double-height lines double the shift, as the glyph is twice as tall, while
    // double-width ones leave it alone. An ordinary character does not move.
    struct Case {
        uint16_t ch;
        int lattr;
        int offset;
    } cases[] = {
        {0x23BA, LATTR_NORM, -8}, {0x23BB, LATTR_NORM, -4}, {0x23BC, LATTR_NORM, 4},  {0x23BD, LATTR_NORM, 8},
        {0x23BA, LATTR_TOP, -16}, {0x23BD, LATTR_BOT, 16},  {0x23BB, LATTR_WIDE, -4}, {'q', LATTR_NORM, 0},
    };
    DrawSetup s = setup();
    s.horizontal_line = 0x2500;
    for (const auto& c : cases) {
        EXPECT_EQ(scan_line_offset(c.ch, 20, c.lattr), c.offset) << std::hex << c.ch;
        RunPlan p = plan(s, {c.ch}, ATTR_DEFAULT, c.lattr, 0, 1);
        // Row 1 starts at 6 + 20 = 26. A bottom half is drawn from one row higher, so 0x23BD there
        // gives 6 + 16 = 22.
        int top = 6 + 20 - (c.lattr == LATTR_BOT ? 20 : 0);
        EXPECT_EQ(p.text_y, top + c.offset) << std::hex << c.ch;
    }
    // An underlined scan line is underlined by hand, not by the font.
    RunPlan p = plan(s, {0x23BC, 0x23BA, 'a'}, ATTR_DEFAULT | ATTR_UNDER);
    EXPECT_TRUE(p.scan_line);
    EXPECT_TRUE(p.hand_underline);
    // The font's own underline would move with the shifted glyph, so its bit must be clear when
    // the line is drawn by hand.
    EXPECT_EQ(p.font & FONT_UNDERLINE, 0);
    std::vector<uint16_t> text = {0x23BC, 0x23BA, 'a'};
    // Rewriting works in place and keeps the length. Scan-line characters become the configured
    // horizontal line, since their height on screen comes from the plan's offset, and the ordinary
    // letter stays as it is.
    rewrite_run_text(p, s, text.data(), 3);
    EXPECT_EQ(text, (std::vector<uint16_t>{0x2500, 0x2500, 'a'}));

    // 0xD812 is the first half of a surrogate pair, but 'a' cannot complete it.
    p = plan(s, {0xD812, 'a', 'b'}, ATTR_DEFAULT);
    EXPECT_TRUE(p.all_replacement);
    text = {0xD812, 'a', 'b'};
    rewrite_run_text(p, s, text.data(), 3);
    // The whole run is replaced, letters included, one replacement character for each unit so that
    // the cell count still holds.
    EXPECT_EQ(text, (std::vector<uint16_t>{0xFFFD, 0xFFFD, 0xFFFD}));
    EXPECT_FALSE(plan(s, {0xDC00}, ATTR_DEFAULT).all_replacement);
}

// What each line-drawing mode gives for the horizontal line ("q") and how
// that character is drawn.
TEST(DrawRun, LineDrawingInEveryFontMode)
{
    struct Case {
        int mode;
        TextKind kind;
        bool oem;
    } cases[] = {
        {FONT_VT_XWINDOWS, TextKind::FontBytes, false}, {FONT_VT_OEM_ANSI, TextKind::FontBytes, true},
        {FONT_VT_OEM_ONLY, TextKind::FontBytes, false}, {FONT_VT_POORMAN, TextKind::FontBytes, false},
        {FONT_VT_UNICODE, TextKind::Unicode, false},
    };
    for (const auto& c : cases) {
        CharsetTables t;
        // The code page and the mode both go into the build, so each mode starts from new tables.
        t.font_cp = 1252;
        build_charset_tables("ISO-8859-1", c.mode, t);
        // This is the value the terminal would store for "q" in line-drawing mode, and the plan
        // must recognise its kind from that value alone.
        uint16_t q = t.drawing_to_unicode[unsigned('q')];
        DrawSetup s = setup();
        s.font_vt_mode = c.mode;
        RunPlan p = plan(s, {q}, ATTR_DEFAULT);
        EXPECT_EQ(p.kind, c.kind) << "mode " << c.mode << " q " << std::hex << q;
        EXPECT_EQ((p.font & FONT_OEM) != 0, c.oem) << "mode " << c.mode;
        if (c.mode == FONT_VT_UNICODE) {
            EXPECT_EQ(q, 0x2500);
        }
        if (c.mode == FONT_VT_POORMAN) {
            // With no line glyphs to draw on, this mode falls back to a plain hyphen, marked as a
            // direct font code.
            EXPECT_EQ(q, DIRECT_FONT | '-');
        }
    }
    DrawSetup s = setup();
    // Double-byte drawing needs both the flag and a code from the 0xF1 range; dropping either one
    // gives single font bytes.
    EXPECT_EQ(plan(s, {0xF1A1}, ATTR_DEFAULT, LATTR_NORM, 0, 0, true).kind, TextKind::DoubleByte);
    EXPECT_EQ(plan(s, {0xF0A1}, ATTR_DEFAULT, LATTR_NORM, 0, 0, true).kind, TextKind::FontBytes);
    EXPECT_EQ(plan(s, {0xF1A1}, ATTR_DEFAULT, LATTR_NORM, 0, 0, false).kind, TextKind::FontBytes);
}

TEST(DrawCursor, Shapes)
{
    DrawSetup s = setup();
    std::vector<uint16_t> a = {'a'};
    CursorPlan c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS, LATTR_NORM);
    // An active block cursor is the text drawn again in the cursor's colours, so there is no
    // separate shape to place.
    EXPECT_EQ(c.shape, CursorShape::Text);

    // The right half of a wide character: a bar at the cell's right edge.
    std::vector<uint16_t> half = {uint16_t(UCSWIDE)};
    c = plan_cursor(s, 2, 3, half.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS, LATTR_NORM);
    EXPECT_EQ(c.shape, CursorShape::Line);
    // The bar is on the last pixel column of the 10-wide cell, and dy of 1 with length 20 runs it
    // down the full cell height.
    EXPECT_EQ(c.x, 25 + 9);
    EXPECT_EQ(c.dy, 1);
    EXPECT_EQ(c.length, 20);

    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_PASCURS, LATTR_NORM);
    EXPECT_EQ(c.shape, CursorShape::Outline);
    EXPECT_EQ(c.cell, (PixelRect{25, 66, 35, 86}));
    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_PASCURS, LATTR_WIDE);
    // Doubled spacing moves the cell as well as widening it: it starts at 5 + 2 * 20 = 45 and is
    // 20 across.
    EXPECT_EQ(c.cell, (PixelRect{45, 66, 65, 86}));

    s.cursor_type = CURSOR_UNDERLINE;
    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS | ATTR_WIDE, LATTR_NORM);
    EXPECT_EQ(c.shape, CursorShape::Line);
    EXPECT_EQ(c.x, 25);
    EXPECT_EQ(c.y, 66 + 16);
    EXPECT_EQ(c.dx, 1);
    // The wide attribute makes the underline span two cells of 10, at the height of the text's own
    // underline.
    EXPECT_EQ(c.length, 20);
    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_PASCURS, LATTR_NORM);
    EXPECT_EQ(c.shape, CursorShape::DottedLine);

    s.cursor_type = CURSOR_VERTICAL;
    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS, LATTR_NORM);
    EXPECT_EQ(c.x, 25);
    EXPECT_EQ(c.y, 66);
    c = plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS | ATTR_RIGHTCURS, LATTR_NORM);
    // The right-hand cursor bit moves the bar to the far edge of the same cell, 25 + 9.
    EXPECT_EQ(c.x, 34);
    s.big_cursor = true;
    EXPECT_EQ(plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT | ATTR_ACTCURS, LATTR_NORM).shape, CursorShape::Text);
    // Without a cursor bit nothing is drawn, even with the big cursor set.
    EXPECT_EQ(plan_cursor(s, 2, 3, a.data(), 1, ATTR_DEFAULT, LATTR_NORM).shape, CursorShape::None);
}

TEST(DrawFonts, ParametersWeightsAndHeights)
{
    EXPECT_EQ(font_weights(false).normal, 0);
    EXPECT_EQ(font_weights(false).bold, 700);
    // When the normal font is already bold, the bold one must be heavier still or the two would
    // look the same.
    EXPECT_EQ(font_weights(true).normal, 700);
    EXPECT_EQ(font_weights(true).bold, 900);

    // A given height wins. Otherwise points become pixels as points * dpi / 72, negated because a
    // negative height asks Windows for character height, not cell height: 10 at 96 dpi gives -13.
    // Negative points are taken as pixels already, and zero stays zero.
    struct HeightCase {
        int given, points, dpi, height;
    } heights[] = {{15, 10, 96, 15}, {0, 10, 96, -13},  {0, 12, 96, -16},
                   {0, 9, 120, -15}, {0, -14, 96, -14}, {0, 0, 96, 0}};
    for (const auto& h : heights)
        EXPECT_EQ(font_request_height(h.given, h.points, h.dpi), h.height) << h.points << "pt at " << h.dpi;

    FontGeometry g{9, 18, {0, 700}};
    // The index is a set of bits, each changing the base of 9 by 18 separately. Wide doubles the
    // width and high the height, while narrow halves it rounding up, so 9 becomes 5. Narrow and
    // wide together cancel out to 9.
    struct ParamCase {
        int index, height, width, weight;
        bool underline, oem;
    } params[] = {
        {0, 18, 9, 0, false, false},
        {FONT_BOLD, 18, 9, 700, false, false},
        {FONT_UNDERLINE | FONT_BOLD, 18, 9, 700, true, false},
        {FONT_WIDE, 18, 18, 0, false, false},
        {FONT_WIDE | FONT_HIGH, 36, 18, 0, false, false},
        {FONT_NARROW, 18, 5, 0, false, false},
        {FONT_NARROW | FONT_WIDE, 18, 9, 0, false, false},
        {FONT_OEM | FONT_UNDERLINE, 18, 9, 0, true, true},
    };
    for (const auto& c : params) {
        FontParams p = font_params(c.index, g);
        EXPECT_EQ(p.height, c.height) << c.index;
        EXPECT_EQ(p.width, c.width) << c.index;
        EXPECT_EQ(p.weight, c.weight) << c.index;
        EXPECT_EQ(p.underline, c.underline) << c.index;
        EXPECT_EQ(p.oem, c.oem) << c.index;
    }
    EXPECT_EQ(underline_descent(15, 18), 16);
    // The line goes one below the first argument but no lower than the font's last row, 18 - 1 =
    // 17, so that it stays inside the cell.
    EXPECT_EQ(underline_descent(17, 18), 17);
    EXPECT_EQ(underline_descent(20, 18), 17);
}

TEST(DrawFonts, OnDemandOrderAndFallback)
{
    FontSet fs{{0, 1}};
    // The wide font without bold has to exist before the combined one, so it is named first; once
    // it is in the set, the combination itself is returned.
    EXPECT_EQ(font_to_make_first(FONT_WIDE | FONT_BOLD, FontSet::exists, &fs), FONT_WIDE);
    fs.have.insert(FONT_WIDE);
    EXPECT_EQ(font_to_make_first(FONT_WIDE | FONT_BOLD, FontSet::exists, &fs), FONT_WIDE | FONT_BOLD);
    // An index without bold or underline needs nothing made ahead of it.
    EXPECT_EQ(font_to_make_first(FONT_HIGH, FontSet::exists, &fs), FONT_HIGH);

    FontChoice c = font_fallback(FONT_WIDE | FONT_UNDERLINE, FontSet::exists, &fs);
    // The wide font is kept and the lost underline is reported, so that the caller can draw it.
    EXPECT_EQ(c.index, FONT_WIDE);
    EXPECT_TRUE(c.hand_underline);
    c = font_fallback(FONT_HIGH | FONT_BOLD, FontSet::exists, &fs);
    // With no high font to fall back on, the plain font 0 is used. No underline was asked for, so
    // none is reported.
    EXPECT_EQ(c.index, 0);
    EXPECT_FALSE(c.hand_underline);
    c = font_fallback(FONT_BOLD, FontSet::exists, &fs);
    EXPECT_EQ(c.index, FONT_BOLD);
}

TEST(DrawGlyphWidth, WhatIsMeasuredAndTheCellCount)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("ISO-8859-1", FONT_VT_UNICODE, t);
    // Known means the width is settled at one cell without measuring, as it is for everything when
    // dual widths are off. Otherwise the kind says which character set to measure in and code is
    // the value to ask for: line-drawing "q" is first mapped to 0x2500, and font codes are cut to
    // their low byte.
    struct Case {
        uint32_t ch;
        bool dual, dbcs;
        GlyphQuery::Kind kind;
        uint32_t code;
    } cases[] = {
        {0x4E00, false, false, GlyphQuery::Known, 0},
        {'A', true, false, GlyphQuery::Known, 0},
        {0x4E00, true, false, GlyphQuery::UnicodeAdvance, 0x4E00},
        {CSET_LINEDRW | 'q', true, false, GlyphQuery::UnicodeAdvance, 0x2500},
        {CSET_ASCII | 'A', true, false, GlyphQuery::Known, 0},
        {0xF041, true, false, GlyphQuery::Known, 0},
        {0xF0C4, true, false, GlyphQuery::OemByte, 0xC4},
        {0xF1C4, true, false, GlyphQuery::FontByte, 0xC4},
        {0xF1C4, true, true, GlyphQuery::Known, 0},
    };
    for (const auto& c : cases) {
        GlyphQuery q = glyph_query(c.ch, c.dual, c.dbcs, &t);
        EXPECT_EQ(q.kind, c.kind) << std::hex << c.ch;
        // Only one of the two fields is checked, depending on whether an answer or a question came
        // back.
        if (q.kind == GlyphQuery::Known)
            EXPECT_EQ(q.cells, 1) << std::hex << c.ch;
        else
            EXPECT_EQ(q.code, c.code) << std::hex << c.ch;
    }
    // Advances are rounded to the nearest cell of 10, with an exact half going down: 15 is one
    // cell and 16 is two. Very wide glyphs stop at two cells, and 5 or less counts as none.
    struct Advance {
        int advance, cells;
    } advances[] = {{0, 0}, {5, 0}, {6, 1}, {10, 1}, {15, 1}, {16, 2}, {20, 2}, {40, 2}};
    for (const auto& a : advances)
        EXPECT_EQ(cells_for_advance(a.advance, 10), a.cells) << a.advance;

    EXPECT_TRUE(is_right_to_left(0x05D0));
    EXPECT_TRUE(is_right_to_left(0x0627));
    EXPECT_TRUE(is_right_to_left(0xFEFC));
    EXPECT_FALSE(is_right_to_left('a'));
    EXPECT_FALSE(is_right_to_left(0x2500));
    // A run the terminal has reordered is shaped by the platform but not
    // put in order a second time.
    EXPECT_FALSE(rtl_placement_flags(true) & placement_reorder);
    EXPECT_TRUE(rtl_placement_flags(false) & placement_reorder);
    // The two results differ in the reorder flag alone, so shaping is the same either way.
    EXPECT_EQ(rtl_placement_flags(true) | placement_reorder, rtl_placement_flags(false));
    EXPECT_TRUE(rtl_placement_flags(true) & placement_glyphshape);
}
