// Cells and lines of the terminal screen, their combining-character chains
// and the compact byte form that scrollback lines are kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utils/direct_colours.h"

// Character values beyond Unicode: a received byte tagged with its set.
enum : uint32_t {
    CSET_ASCII = 0xD800,    // line code page byte
    CSET_LINEDRW = 0xD900,  // DEC special graphics
    CSET_SCOACS = 0xDA00,   // SCO alternate set (code page 437 glyphs)
    CSET_GBCHR = 0xDB00,    // UK national set (designation only)
    CSET_MASK = 0xFFFFFF00u,
    UCSWIDE = 0xDFFF,  // right half of a double-width character
    UCSERR = 0xD961,   // error glyph for malformed UTF-8
};

inline bool is_charset_value(uint32_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }

// Attribute word.
enum : uint32_t {
    ATTR_FGMASK = 0x001FF,
    ATTR_BGMASK = 0x3FE00,
    ATTR_BGSHIFT = 9,
    ATTR_COLOURS = 0xC03FFFF,  // both colour fields and their direct flags
    ATTR_DEFFG = 256,
    ATTR_DEFBG = 258 << 9,
    ATTR_BOLD = 0x40000,
    ATTR_UNDER = 0x80000,
    ATTR_REVERSE = 0x100000,
    ATTR_BLINK = 0x200000,
    ATTR_WIDE = 0x400000,
    ATTR_NARROW = 0x800000,
    ATTR_CONCEAL = 0x1000000,  // SGR 8: shown as blanks
    ATTR_PROTECT = 0x2000000,  // DECSCA: kept by the selective erases
    // The colour field is an index into the line's table of direct
    // colours (ScreenLine::colours), not a palette entry.
    ATTR_FGDIRECT = 0x4000000,
    ATTR_BGDIRECT = 0x8000000,
    ATTR_DIRECT = 0xC000000,
    ATTR_MASK = 0x0FFFFFFF,  // bits a stored cell may use
    ATTR_RIGHTCURS = 0x10000000,
    ATTR_PASCURS = 0x20000000,
    ATTR_ACTCURS = 0x40000000,
    ATTR_CURSOR = 0x70000000,
    TATTR_COMBINING = 0x80000000u,  // display copy: run start / run has combining
    ATTR_DEFAULT = 0x20500,
    ATTR_INVALID = 0x3FFFF,  // display copy: cell unknown
};

// Line attributes.
enum : uint16_t {
    LATTR_NORM = 0,
    LATTR_WIDE = 1,
    LATTR_TOP = 2,
    LATTR_BOT = 3,
    LATTR_MODE = 3,
    LATTR_WRAPPED = 0x10,
    LATTR_WRAPPED2 = 0x20,
};

struct ScreenCell {
    uint32_t chr = 0xD820;
    uint32_t attr = ATTR_DEFAULT;
    int32_t cc_next = 0;  // distance to the next cell of the combining chain

    bool same_text(const ScreenCell& o) const { return chr == o.chr && attr == o.attr; }
};

struct ScreenLine {
    uint16_t lattr = 0;
    int32_t cols = 0;               // text cells
    bool temporary = false;         // decompressed scrollback copy
    int32_t cc_free = 0;            // first free combining cell, 0 none
    std::vector<ScreenCell> cells;  // text cells then the combining area
    // The direct colours the cells' colour fields refer to (ATTR_FGDIRECT,
    // ATTR_BGDIRECT); a line keeps its own, so they travel with it into
    // the scrollback and go when it is cleared.
    std::vector<uint32_t> colours;

    int32_t size() const { return int32_t(cells.size()); }
};

// A line's table holds at most this many colours (a colour field has nine bits).
constexpr size_t LINE_COLOURS_MAX = 512;

using LinePtr = std::unique_ptr<ScreenLine>;

// fill's direct colours, if its attribute word has any, are given in colours.
LinePtr line_new(int cols, const ScreenCell& fill, const DirectColours& colours = {});
// Make the line exactly cols text cells wide; new cells become fill.
void set_line_width(ScreenLine& line, int cols, const ScreenCell& fill);
// Clear the line to cols copies of fill with no combining cells and no
// direct colours but fill's own.
void line_reset(ScreenLine& line, int cols, const ScreenCell& fill, const DirectColours& colours = {});
// Set n cells that have no combining characters to chr and attr.
void fill_cells(ScreenCell* dst, size_t n, uint32_t chr, uint32_t attr);

void add_combining(ScreenLine& line, int col, uint32_t chr);
void clear_combining(ScreenLine& line, int col);
void copy_cell(ScreenLine& dst, int dcol, const ScreenLine& src, int scol);
void move_cell(ScreenLine& line, int to, int from);
// An attribute word with direct flags but no meaningful colour fields (a
// pen's, whose colours are given) as the cells of this line store it: the
// colours entered in the line's table, their indices in the fields. A
// full table drops the entries no cell uses first; if that is not enough,
// the colour becomes the nearest of the 256-colour palette. Other words
// are returned as they are.
uint32_t line_enter_colours(ScreenLine& line, uint32_t attr, const DirectColours& colours);
inline uint32_t line_take_colours(ScreenLine& line, uint32_t attr, const DirectColours& colours)
{
    return attr & ATTR_DIRECT ? line_enter_colours(line, attr, colours) : attr;
}
// The direct colours a cell's attribute word refers to (0 where it has none).
DirectColours line_colours_of(const ScreenLine& line, uint32_t attr);
// Bits 0-27 of the word with the colour fields that index the table cleared.
uint32_t attr_without_indices(uint32_t attr);
// The entry of the 256-colour palette nearest to 0xRRGGBB (16 to 255).
uint32_t nearest_palette_colour(uint32_t rgb);

// Characters of a cell's combining chain, in order.
void combining_chars(const ScreenLine& line, int col, std::vector<uint32_t>& out);
bool cell_has_combining(const ScreenLine& line, int col);
// Character, attribute bits 0-27 and combining chain all equal (direct
// colours compared as colours).
bool cells_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc);
// Same combining characters in the same order.
bool chains_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc);
// A cell that carries only the text of c (no chain) is equal to c, whose
// direct colours, if any, are given.
bool cell_equals_plain(const ScreenLine& a, int ac, const ScreenCell& c, const DirectColours& colours = {});

// Compact scrollback form.
std::string compress_line(const ScreenLine& line);
// The same into out, whose storage is reused.
void compress_line_into(const ScreenLine& line, std::string& out);
// Returns none when the bytes are not a well-formed compact line.
LinePtr decompress_line(const std::string& data);
