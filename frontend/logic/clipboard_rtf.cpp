/*
 * Turns copied terminal text into one RTF string in two passes over the same units. The first
 * resolves the attribute words to colours and collects the palette entries and direct colours in
 * use, from which the colour table is numbered and written. The second resolves them again, writes
 * a control word only where the state changes, then the character. Both passes must choose colours
 * by the same conditions, or the text would refer to numbers the table does not hold.
 */
#include "frontend/logic/clipboard_rtf.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "terminal/screen_line.h"

namespace {

// The colours a character is drawn in: palette entries, or direct
// colours (0xRRGGBB; else -1).
struct CellColours {
    int fg, bg;
    int fg_rgb, bg_rgb;
    bool bold, underline;
};

// Entries 0 to 7 move up by 8 and entries from 256 on move to the next one; 8 to 255 stay. So 1
// becomes 9, and 9 stays 9.
int brighter(int index) { return index < 8 ? index + 8 : index >= 256 ? index + 1 : index; }

CellColours colours_of(uint32_t attr, const DirectColours* direct, const RtfStyle& style)
{
    int fg = int(attr & ATTR_FGMASK), bg = int((attr & ATTR_BGMASK) >> ATTR_BGSHIFT);
    int fg_rgb = -1, bg_rgb = -1;
    // A direct colour sets the palette index to the default entry, so without a colour array the
    // text falls back to that default.
    if (attr & ATTR_FGDIRECT) {
        fg = PAL_DEFAULT_FG;
        fg_rgb = direct ? int(direct->fg & 0xFFFFFF) : -1;
    }
    if (attr & ATTR_BGDIRECT) {
        bg = PAL_DEFAULT_BG;
        bg_rgb = direct ? int(direct->bg & 0xFFFFFF) : -1;
    }
    // The swap comes before the brightening below, so bold acts on the colour the character ends
    // up drawn in.
    if (attr & ATTR_REVERSE) {
        std::swap(fg, bg);
        std::swap(fg_rgb, bg_rgb);
    }
    // Bold and blink brighten palette colours only.
    if ((attr & ATTR_BOLD) && style.bold_as_colour && fg_rgb < 0)
        fg = brighter(fg);
    if ((attr & ATTR_BLINK) && bg_rgb < 0)
        bg = brighter(bg);
    // These later index the palette and number tables, so an entry past the end becomes the
    // default.
    fg = fg < PALETTE_SIZE ? fg : PAL_DEFAULT_FG;
    bg = bg < PALETTE_SIZE ? bg : PAL_DEFAULT_BG;
    return {fg, bg, fg_rgb, bg_rgb, (attr & ATTR_BOLD) != 0, (attr & ATTR_UNDER) != 0};
}

void append_escaped(std::string& out, unsigned char b)
{
    if (b == '\\' || b == '{' || b == '}') {
        out += '\\';
        out += char(b);
    } else if (b < 0x20 || b > 0x7E) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\'%02x", b);
        out += hex;
    } else {
        out += char(b);
    }
}

void append_escaped(std::string& out, std::string_view bytes)
{
    for (char b : bytes)
        append_escaped(out, static_cast<unsigned char>(b));
}

// RTF's \u takes a signed 16-bit number.
int rtf_unicode_number(char16_t c) { return c > 0x7FFF ? int(c) - 0x10000 : int(c); }

}  // namespace

std::string clipboard_rtf(std::u16string_view text, const uint32_t* attrs, const DirectColours* colours,
                          const Palette& palette, const RtfStyle& style, const AnsiCodePage& ansi)
{
    char buf[96];
    std::string out;
    // RTF counts font sizes in half points, so 10 points is written as 20.
    std::snprintf(buf, sizeof buf, "\\f0\\fs%d", style.font_height * 2);
    out = "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern " + style.font_face + ";}" + buf;

    // Each used palette entry gets its number in palette order; a default
    // colour (not reversed) is number 0, the document's own.
    // Direct colours are numbered after them.
    std::vector<int> number(PALETTE_SIZE, 0);
    std::vector<int> direct;  // 0xRRGGBB, numbered from direct_base
    // Moves past the used palette entries while the table is written, so direct_number is right
    // only after that. With three entries used it ends at 4, and the second direct colour is 5.
    int direct_base = 1;
    auto direct_number = [&](int rgb) {
        return direct_base + int(std::find(direct.begin(), direct.end(), rgb) - direct.begin());
    };
    auto unit_colours = [&](size_t i) { return colours_of(attrs[i], colours ? colours + i : nullptr, style); };
    if (attrs) {
        std::vector<bool> used(PALETTE_SIZE, false);
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\r' || text[i] == '\n')
                continue;  // line ends carry no colour
            CellColours c = unit_colours(i);
            const bool reversed = attrs[i] & ATTR_REVERSE;
            for (int rgb : {c.fg_rgb, c.bg_rgb})
                if (rgb >= 0 && std::find(direct.begin(), direct.end(), rgb) == direct.end())
                    direct.push_back(rgb);
            // Entries from 256 up count only when reversed: plain default text can use number 0,
            // but reversed text needs its swapped colours in the table.
            if (c.fg_rgb < 0 && (c.fg < 256 || reversed))
                used[size_t(c.fg)] = true;
            if (c.bg_rgb < 0 && (c.bg < 256 || reversed))
                used[size_t(c.bg)] = true;
        }
        // The bare semicolon is entry 0, left empty for the reader's automatic colour, which is
        // why numbering starts at 1.
        out += "{\\colortbl ;";
        for (int e = 0; e < PALETTE_SIZE; e++) {
            if (!used[size_t(e)])
                continue;
            number[size_t(e)] = direct_base++;
            const PaletteColour& p = palette[size_t(e)];
            std::snprintf(buf, sizeof buf, "\\red%d\\green%d\\blue%d;", p.red, p.green, p.blue);
            out += buf;
        }
        for (int rgb : direct) {
            std::snprintf(buf, sizeof buf, "\\red%d\\green%d\\blue%d;", rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
            out += buf;
        }
        out += "}";
    }

    // The state the reader has in force so far. Plain text in colour 0 matches the start and needs
    // no control words.
    int fg_now = 0, bg_now = 0;
    bool bold_now = false, under_now = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char16_t ch = text[i];
        const bool line_end = ch == '\r' || ch == '\n';
        if (attrs && !line_end) {
            CellColours c = unit_colours(i);
            const bool reversed = attrs[i] & ATTR_REVERSE;
            int fg = c.fg_rgb >= 0 ? direct_number(c.fg_rgb) : c.fg < 256 || reversed ? number[size_t(c.fg)] : 0;
            int bg = c.bg_rgb >= 0 ? direct_number(c.bg_rgb) : c.bg < 256 || reversed ? number[size_t(c.bg)] : 0;
            // A direct colour has no brighter form: its bold is bold.
            bool bold = c.bold && (style.bold_by_font || (style.bold_as_colour && c.fg_rgb >= 0));
            // Bold shown as colour on the default colours has no palette
            // entry of its own here: it is shown as bold.
            if (style.bold_as_colour && c.fg == PAL_DEFAULT_BOLD_FG && c.bg == PAL_DEFAULT_BG && c.fg_rgb < 0 &&
                c.bg_rgb < 0 && !reversed)
                bold = true;
            if (fg != fg_now) {
                std::snprintf(buf, sizeof buf, "\\cf%d ", fg);
                out += buf;
                fg_now = fg;
            }
            if (bg != bg_now) {
                std::snprintf(buf, sizeof buf, "\\highlight%d ", bg);
                out += buf;
                bg_now = bg;
            }
            if (bold != bold_now) {
                out += bold ? "\\b " : "\\b0 ";
                bold_now = bold;
            }
            if (c.underline != under_now) {
                out += c.underline ? "\\ul " : "\\ulnone ";
                under_now = c.underline;
            }
        }
        // CR LF makes one paragraph break, and so does a CR or an LF alone.
        if (line_end) {
            if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            out += "\\par\r\n";
            continue;
        }
        std::string bytes = ansi.encode(ch);
        // Decoding back tells a real form in the code page from a mere replacement.
        if (bytes.size() == 1 && ansi.decode(bytes) == ch) {
            append_escaped(out, static_cast<unsigned char>(bytes[0]));
        } else if (bytes.size() == 1) {
            // The byte after the number is the fallback for readers without Unicode. RTF expects
            // one such byte by default, so no count is written. A surrogate is a unit like the
            // others here: 0xD83D gives -10179.
            std::snprintf(buf, sizeof buf, "\\u%d", rtf_unicode_number(ch));
            out += buf;
            append_escaped(out, bytes);
        } else {
            // Any other number of fallback bytes has to be announced, and the braces confine that
            // count to this character.
            std::snprintf(buf, sizeof buf, "{\\uc%d\\u%d", int(bytes.size()), rtf_unicode_number(ch));
            out += buf;
            append_escaped(out, bytes);
            out += "}";
        }
    }
    out += "}";
    out.append(2, '\0');
    return out;
}
