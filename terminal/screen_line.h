// Cells and lines of the terminal screen, their combining-character chains
// and the compact byte form that scrollback lines are kept in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    ATTR_COLOURS = 0x3FFFF,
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

    int32_t size() const { return int32_t(cells.size()); }
};

using LinePtr = std::unique_ptr<ScreenLine>;

LinePtr line_new(int cols, const ScreenCell& fill);
// Make the line exactly cols text cells wide; new cells become fill.
void set_line_width(ScreenLine& line, int cols, const ScreenCell& fill);
// Clear the line to cols copies of fill with no combining cells.
void line_reset(ScreenLine& line, int cols, const ScreenCell& fill);
// Set n cells that have no combining characters to chr and attr.
void fill_cells(ScreenCell* dst, size_t n, uint32_t chr, uint32_t attr);

void add_combining(ScreenLine& line, int col, uint32_t chr);
void clear_combining(ScreenLine& line, int col);
void copy_cell(ScreenLine& dst, int dcol, const ScreenLine& src, int scol);
void move_cell(ScreenLine& line, int to, int from);
// Characters of a cell's combining chain, in order.
void combining_chars(const ScreenLine& line, int col, std::vector<uint32_t>& out);
bool cell_has_combining(const ScreenLine& line, int col);
// Character, attribute bits 0-27 and combining chain all equal.
bool cells_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc);
// Same combining characters in the same order.
bool chains_equal(const ScreenLine& a, int ac, const ScreenLine& b, int bc);
// A cell that carries only the text of c (no chain) is equal to c.
bool cell_equals_plain(const ScreenLine& a, int ac, const ScreenCell& c);

// Compact scrollback form.
std::string compress_line(const ScreenLine& line);
// The same into out, whose storage is reused.
void compress_line_into(const ScreenLine& line, std::string& out);
// Returns none when the bytes are not a well-formed compact line.
LinePtr decompress_line(const std::string& data);
