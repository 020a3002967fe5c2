/*
 * Turns one screen or scrollback row into plain strings, one for its characters and one for its
 * attribute runs. Both functions fetch the row, walk its cells from column 0 to the terminal's
 * width and append to a result string. Characters pass through term_text_char to become Unicode
 * and then append_utf8 to become bytes. Run positions are cell columns, so they need not match
 * offsets in the text, where wide characters and multi-byte sequences shift things.
 */
#include "terminal/screen_text.h"

#include <cstdio>
#include <vector>

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"

// The value's size picks one to four bytes: 0xE9 is below 0x800 and gives C3 A9. Values from
// 0x110000 up become U+FFFD.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | cp >> 6));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | cp >> 12));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
        out.push_back(char(0xF0 | cp >> 18));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out += "\xEF\xBF\xBD";
    }
}

// Text of a cell value: direct-to-font values become the byte's character
// (ANSI font bytes as Latin-1, OEM font bytes as code page 437).
uint32_t term_text_char(const TerminalEmulator* term, uint32_t c)
{
    c = term_display_char(term, c);
    if (c >= 0xF000 && c <= 0xF0FF)
        return term_sco_to_unicode(nullptr, c & 0xFF);
    if (c >= 0xF100 && c <= 0xF1FF)
        return c & 0xFF;
    return c;
}

std::string terminal_row_text(TerminalEmulator* term, int row)
{
    // For a scrollback row this object owns the decompressed copy, so it must outlive every use of
    // the cells.
    FetchedLine line = fetch_line(term, row);
    std::string out;
    std::vector<uint32_t> chain;
    // Byte length of out up to the last cell that shows something; the final resize cuts the
    // blanks after it.
    size_t keep = 0;
    for (int x = 0; x < term->cols; x++) {
        uint32_t c = line->cells[size_t(x)].chr;
        if (c == UCSWIDE)
            continue;
        // Concealed text is shown as blanks, as the window draws it.
        bool concealed = line->cells[size_t(x)].attr & ATTR_CONCEAL;
        uint32_t shown = concealed ? ' ' : term_text_char(term, c);
        append_utf8(out, shown);
        // The chain is reused from cell to cell, so without this the previous cell's combining
        // characters would be appended to a concealed one.
        if (concealed)
            chain.clear();
        else
            combining_chars(*line, x, chain);
        for (uint32_t cc : chain)
            append_utf8(out, term_text_char(term, cc));
        if (shown != ' ' || !chain.empty())
            keep = out.size();
    }
    out.resize(keep);
    return out;
}

static std::string colour_text(uint32_t c, uint32_t def) { return c == def ? std::string("d") : std::to_string(c); }

static std::string rgb_text(uint32_t rgb)
{
    // Exactly '#', six digits and the terminating zero; the mask below keeps the number to six
    // digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb & 0xFFFFFF));
    return buf;
}

std::string terminal_row_attrs(TerminalEmulator* term, int row)
{
    constexpr uint32_t kShownAttrs = ATTR_COLOURS | ATTR_BOLD | ATTR_UNDER | ATTR_REVERSE | ATTR_BLINK | ATTR_CONCEAL;
    FetchedLine line = fetch_line(term, row);
    std::string out;
    int x = 0;
    while (x < term->cols) {
        uint32_t a = line->cells[size_t(x)].attr & kShownAttrs;
        int end = x;
        while (end + 1 < term->cols && (line->cells[size_t(end + 1)].attr &
                                        kShownAttrs) == a)
            end++;
        if (a != ATTR_DEFAULT) {
            if (!out.empty())
                out += ' ';
            const DirectColours direct = line_colours_of(*line, a);
            // Bold cells 3 to 5 with foreground 1 on the default background give "3-5:1,d,b". 256
            // and 258 are the default colours that SGR 39 and 49 set.
            out += std::to_string(x) + "-" + std::to_string(end) + ":" +
                   (a & ATTR_FGDIRECT ? rgb_text(direct.fg) : colour_text(a & ATTR_FGMASK, 256)) + "," +
                   (a & ATTR_BGDIRECT ? rgb_text(direct.bg) : colour_text((a & ATTR_BGMASK) >> ATTR_BGSHIFT, 258));
            std::string flags;
            if (a & ATTR_BOLD)
                flags += 'b';
            if (a & ATTR_UNDER)
                flags += 'u';
            if (a & ATTR_REVERSE)
                flags += 'r';
            if (a & ATTR_BLINK)
                flags += 'k';
            if (a & ATTR_CONCEAL)
                flags += 'c';
            if (!flags.empty())
                out += "," + flags;
        }
        x = end + 1;
    }
    return out;
}
