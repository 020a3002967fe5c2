/*
 * Turns attribute words, cell positions and cursor settings into plain plans, without touching a
 * window or a font itself. A text run passes through plan_text_run, which settles the cursor
 * colours before it picks the font variant and asks run_colours for the palette entries.
 * rewrite_run_text must then get that same plan, since the plan's flags tell it what to replace.
 * plan_cursor sends an active block cursor back to the text path and works out lines and outlines
 * on its own. Functions that need to know which fonts exist ask through a callback. No state is
 * kept between calls.
 */
#include "frontend/logic/draw_logic.h"

#include <algorithm>

#include "charset/charset_tables.h"
#include "frontend/logic/palette.h"
#include "terminal/screen_line.h"

FontWeights font_weights(bool configured_bold)
{
    // A configured bold font needs a heavier weight for its bold variant, or the two would look
    // the same.
    if (configured_bold)
        return {700, 900};
    return {0, 700};
}

int font_request_height(int given_height, int point_size, int dpi_y)
{
    if (given_height)
        return given_height;
    if (point_size > 0) {
        // Adding 36, half of 72, rounds to the nearest pixel: 10 points at 96 dpi give 996 / 72 =
        // 13, returned as -13. The product is formed in 64 bits so that a large size cannot
        // overflow.
        long long px = (static_cast<long long>(point_size) * dpi_y + 36) / 72;
        return -int(px);
    }
    return point_size;
}

FontParams font_params(int index, const FontGeometry& g)
{
    FontParams p;
    p.height = (index & FONT_HIGH) ? 2 * g.font_height : g.font_height;
    p.width = (index & FONT_WIDE) ? 2 * g.font_width : g.font_width;
    // Halves what the wide bit left, rounding up: a 9 pixel cell gives 5, and wide with narrow
    // gives (18 + 1) / 2 = 9.
    if (index & FONT_NARROW)
        p.width = (p.width + 1) / 2;
    p.weight = (index & FONT_BOLD) ? g.weights.bold : g.weights.normal;
    p.underline = (index & FONT_UNDERLINE) != 0;
    p.oem = (index & FONT_OEM) != 0;
    return p;
}

int font_to_make_first(int index, bool (*exists)(void*, int), void* ctx)
{
    // Only bold and underline are stripped, so the size and OEM bits survive: bold, wide and
    // underlined (7) asks for wide (4) first. An index with neither bit is its own basic form and
    // needs no lookup.
    int basic = index & ~(FONT_BOLD | FONT_UNDERLINE);
    if (basic != index && !exists(ctx, basic))
        return basic;
    return index;
}

// With a height of 20, an ascent of 16 gives row 17, while an ascent of 19 is held at 19, the
// cell's last row.
int underline_descent(int ascent, int font_height) { return std::min(ascent + 1, font_height - 1); }

FontChoice font_fallback(int wanted, bool (*exists)(void*, int), void* ctx)
{
    if (exists(ctx, wanted))
        return {wanted, false};
    FontChoice c;
    // Taken from the wanted variant, so the underline is still drawn when the choice drops all the
    // way to font 0.
    c.hand_underline = (wanted & FONT_UNDERLINE) != 0;
    int plain = wanted & ~(FONT_BOLD | FONT_UNDERLINE);
    c.index = exists(ctx, plain) ? plain : 0;
    return c;
}

bool is_scan_line_char(uint32_t c) { return c >= 0x23BA && c <= 0x23BD; }

int scan_line_offset(uint32_t c, int font_height, int line_attr)
{
    int off;
    switch (c) {
    case 0x23BA:
        // Division truncates toward zero, so the moves up and down mirror each other: height 18
        // gives -7 and -3 above, 3 and 7 below.
        off = -2 * font_height / 5;
        break;
    case 0x23BB:
        off = -1 * font_height / 5;
        break;
    case 0x23BC:
        off = font_height / 5;
        break;
    case 0x23BD:
        off = 2 * font_height / 5;
        break;
    default:
        return 0;
    }
    // Double-height glyphs are twice as tall, so their distance from the middle doubles too.
    if (line_attr == LATTR_TOP || line_attr == LATTR_BOT)
        off *= 2;
    return off;
}

namespace {

// Brightening for bold or blink shown as colour: the normal ANSI colours
// take their bright forms and the defaults their bold forms; the bright
// colours and the cube stay as they are.
int brighten(int c)
{
    // Setting a bit rather than adding makes this harmless to repeat: 1 becomes 9, and 9 stays 9.
    if (c < 16)
        return c | 8;
    if (c >= 256)
        return c | 1;
    return c;
}

// Attribute words carry nine bits per colour; entries past the palette
// fall back to the defaults.
int checked_entry(uint32_t v, int fallback) { return v < uint32_t(PALETTE_SIZE) ? int(v) : fallback; }

}  // namespace

RunColours run_colours(uint32_t attr, BoldMode bold_mode, const DirectColours& direct)
{
    RunColours c;
    // A direct colour's field indexes the terminal's table: its entry here
    // is only the default of its kind.
    c.fg = attr & ATTR_FGDIRECT ? PAL_DEFAULT_FG : checked_entry(attr & ATTR_FGMASK, PAL_DEFAULT_FG);
    c.bg = attr & ATTR_BGDIRECT ? PAL_DEFAULT_BG : checked_entry((attr & ATTR_BGMASK) >> ATTR_BGSHIFT, PAL_DEFAULT_BG);
    if (attr & ATTR_FGDIRECT)
        c.fg_rgb = int(direct.fg & 0xFFFFFF);
    if (attr & ATTR_BGDIRECT)
        c.bg_rgb = int(direct.bg & 0xFFFFFF);
    // Swapping before the bold and blink steps makes them act on the colours as shown: bold
    // brightens whatever ends up as the foreground.
    if (attr & ATTR_REVERSE) {
        std::swap(c.fg, c.bg);
        std::swap(c.fg_rgb, c.bg_rgb);
    }
    if (bold_mode == BoldMode::Colours && (attr & ATTR_BOLD)) {
        if (c.fg_rgb < 0)
            c.fg = brighten(c.fg);
        else
            c.bold_by_weight = true;
    }
    // A direct background is left alone, and unlike bold it has no substitute for the lost
    // brightening.
    if (bold_mode == BoldMode::Colours && (attr & ATTR_BLINK) && c.bg_rgb < 0)
        c.bg = brighten(c.bg);
    return c;
}

RunPlan plan_text_run(const DrawSetup& s, int column, int row, const uint16_t* text, int count, uint32_t attr,
                      int line_attr, bool dbcs_screen_font, const DirectColours& direct_colours)
{
    RunPlan p;
    p.fnt_width = s.font_width * (line_attr != LATTR_NORM ? 2 : 1);
    p.char_width = p.fnt_width * ((attr & ATTR_WIDE) ? 2 : 1);
    // Each column of such a line takes two cells: of 80 columns, 39 is still drawn and 40 is
    // skipped. The rest of the plan then keeps its defaults, so callers must test skip first.
    if (line_attr != LATTR_NORM && column * 2 >= s.columns) {
        p.skip = true;
        return p;
    }
    if ((attr & ATTR_ACTCURS) && (s.cursor_type == CURSOR_BLOCK || s.big_cursor)) {
        attr &= ~uint32_t(ATTR_REVERSE | ATTR_BLINK | ATTR_COLOURS);
        // Left set, bold would send the cursor's text colour through brighten. The other modes
        // show bold by font or overstrike, so there it stays.
        if (s.bold_mode == BoldMode::Colours)
            attr &= ~uint32_t(ATTR_BOLD);
        attr |= uint32_t(PAL_CURSOR_TEXT) | (uint32_t(PAL_CURSOR) << ATTR_BGSHIFT);
    }

    int font = 0;
    // In the poor man's mode the run keeps a normal-sized font, though the cell widths above are
    // still doubled.
    if (line_attr != LATTR_NORM && s.font_vt_mode != FONT_VT_POORMAN) {
        font |= FONT_WIDE;
        if (line_attr != LATTR_WIDE)
            font |= FONT_HIGH;
    }
    if (attr & ATTR_NARROW)
        font |= FONT_NARROW;
    // The first unit alone decides the OEM font, the scan-line shift, the replacement and the text
    // kind for the whole run, so callers must not mix these kinds in one run.
    uint16_t first = count > 0 ? text[0] : 0;
    if (first >= DIRECT_OEM && first < DIRECT_FONT)
        font |= FONT_OEM;

    int text_adjust = 0;
    if (count > 0 && is_scan_line_char(first)) {
        p.scan_line = true;
        text_adjust = scan_line_offset(first, s.font_height, line_attr);
        // The glyph is moved vertically and a font's own underline would move with it. Clearing
        // the bit here, before the font is chosen, leaves a hand-drawn line at the normal row.
        if (attr & ATTR_UNDER) {
            attr &= ~uint32_t(ATTR_UNDER);
            p.hand_underline = true;
        }
    }
    if (count > 0 && first >= 0xD800 && first <= 0xDBFF)
        p.all_replacement = true;

    if (s.bold_mode == BoldMode::Font && (attr & ATTR_BOLD))
        font |= FONT_BOLD;
    if (s.underline_mode == UnderlineMode::Font && (attr & ATTR_UNDER))
        font |= FONT_UNDERLINE;
    if (s.underline_mode == UnderlineMode::Line && (attr & ATTR_UNDER))
        p.hand_underline = true;
    p.font = font;

    const RunColours colours = run_colours(attr, s.bold_mode, direct_colours);
    p.fg = colours.fg;
    p.bg = colours.bg;
    p.fg_rgb = colours.fg_rgb;
    p.bg_rgb = colours.bg_rgb;
    p.transparent = (attr & TATTR_COMBINING) != 0;
    // Overstriking needs no second font, so it serves whatever font the
    // bold-as-colour mode made.
    p.shadow_bold = (s.bold_mode == BoldMode::Shadow && (attr & ATTR_BOLD)) || colours.bold_by_weight;

    // Positions step by fnt_width, while the clip counts char_width per character: a wide
    // character covers two columns but starts on a single one.
    int x = s.offset_width + column * p.fnt_width;
    int y = s.offset_height + row * s.font_height;
    p.clip = {x, y, x + count * p.char_width, y + s.font_height};
    int text_right = s.offset_width + s.columns * s.font_width;
    if (p.clip.right > text_right)
        p.clip.right = text_right;
    p.text_x = x;
    // A bottom half is drawn one cell higher so that the clip shows the glyph's lower part: at y
    // 40 and height 20, the text spans 20 to 60 and the clip keeps 40 to 60.
    p.text_y = y + text_adjust - (line_attr == LATTR_BOT ? s.font_height : 0);
    // A top half shows no underline; a bottom half shows the lower half of
    // a doubled one.
    if (line_attr == LATTR_TOP)
        p.hand_underline = false;
    // A descent of 16 in a cell of 20 doubles to 32, which is row 12 of the lower half.
    p.underline_y = y + (line_attr == LATTR_BOT ? 2 * s.descent - s.font_height : s.descent);

    bool direct = first >= DIRECT_OEM && first <= 0xF1FF;
    if (!direct)
        p.kind = TextKind::Unicode;
    else if (dbcs_screen_font && first >= DIRECT_FONT)
        p.kind = TextKind::DoubleByte;
    else
        p.kind = TextKind::FontBytes;
    p.attr = attr;
    return p;
}

void rewrite_run_text(const RunPlan& plan, const DrawSetup& s, uint16_t* text, int count)
{
    // Units are replaced in place, so the count and the column spacing stay valid; a surrogate
    // pair becomes two U+FFFD.
    for (int i = 0; i < count; i++) {
        if (plan.all_replacement)
            text[i] = 0xFFFD;
        else if (plan.scan_line && is_scan_line_char(text[i]))
            text[i] = s.horizontal_line;
    }
}

CursorPlan plan_cursor(const DrawSetup& s, int column, int row, const uint16_t* text, int count, uint32_t attr,
                       int line_attr)
{
    CursorPlan c;
    int type = s.cursor_type;
    bool block = type == CURSOR_BLOCK || s.big_cursor;
    if ((attr & ATTR_ACTCURS) && block) {
        // An active block is normally the run redrawn in cursor colours, so Text returns without a
        // cell. The placeholder has no glyph to redraw and goes on as a line.
        if (!(count > 0 && text[0] == UCSWIDE)) {
            c.shape = CursorShape::Text;
            return c;
        }
        // The right half of a wide character: a bar at its right edge.
        type = CURSOR_VERTICAL;
        block = false;
        attr |= ATTR_RIGHTCURS;
    }
    int fnt_width = s.font_width * (line_attr != LATTR_NORM ? 2 : 1);
    int char_width = fnt_width * ((attr & ATTR_WIDE) ? 2 : 1);
    int x = s.offset_width + column * fnt_width;
    int y = s.offset_height + row * s.font_height;
    c.cell = {x, y, x + char_width, y + s.font_height};
    if ((attr & ATTR_PASCURS) && block) {
        c.shape = CursorShape::Outline;
        return c;
    }
    if (!(attr & (ATTR_ACTCURS | ATTR_PASCURS)) || type == CURSOR_BLOCK)
        return c;
    if (type == CURSOR_UNDERLINE) {
        c.x = x;
        c.y = y + s.descent;
        c.dx = 1;
        c.length = char_width;
    } else {
        // The last pixel column inside the cell: for a width of 10, x + 9.
        c.x = x + ((attr & ATTR_RIGHTCURS) ? char_width - 1 : 0);
        c.y = y;
        c.dy = 1;
        c.length = s.font_height;
    }
    c.shape = (attr & ATTR_ACTCURS) ? CursorShape::Line : CursorShape::DottedLine;
    return c;
}

GlyphQuery glyph_query(uint32_t c, bool dual_width, bool dbcs_screen_font, const CharsetTables* tables)
{
    GlyphQuery q;
    if (!dual_width)
        return q;
    // Translation comes first because a table may yield a direct-to-font code, which the next test
    // must see.
    if (tables) {
        unsigned low = c & 0xFF;
        switch (c & CSET_MASK) {
        case CSET_ASCII:
            c = tables->line_to_unicode[low];
            break;
        case CSET_LINEDRW:
            c = tables->drawing_to_unicode[low];
            break;
        case CSET_SCOACS:
            c = tables->sco_to_unicode[low];
            break;
        default:
            break;
        }
    }
    if (c >= DIRECT_OEM && c <= 0xF1FF) {
        uint32_t byte = c & 0xFF;
        // Returning q unchanged means one cell, with nothing to measure.
        if (dbcs_screen_font || (byte >= ' ' && byte <= '~'))
            return q;
        q.kind = c >= DIRECT_FONT ? GlyphQuery::FontByte : GlyphQuery::OemByte;
        q.code = byte;
        return q;
    }
    if (c >= ' ' && c <= '~')
        return q;
    q.kind = GlyphQuery::UnicodeAdvance;
    q.code = c;
    return q;
}

int cells_for_advance(int advance, int font_width)
{
    if (advance <= 0 || font_width <= 0)
        return 0;
    // Rounds to the nearest cell, exact halves down, and caps at two: with width 10, an advance of
    // 15 gives 1, 16 gives 2 and 30 still gives 2.
    return std::min((advance + font_width / 2 - 1) / font_width, 2);
}

unsigned rtl_placement_flags(bool terminal_reordered)
{
    unsigned f = placement_ligate | placement_glyphshape | placement_diacritic;
    return terminal_reordered ? f : f | placement_reorder;
}
