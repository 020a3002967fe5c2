// Translation between the bytes exchanged with the host, the characters
// the terminal stores and the glyphs the screen fonts can draw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

// Values the terminal stores for received bytes that are looked up at
// drawing time in the table of their set.
constexpr char16_t CSET_LINE = 0xD800;     // line_to_unicode
constexpr char16_t CSET_DRAWING = 0xD900;  // drawing_to_unicode
constexpr char16_t CSET_SCO = 0xDA00;      // sco_to_unicode
// Direct-to-font values: draw glyph b of the OEM or the text font.
constexpr char16_t DIRECT_OEM = 0xF000;
constexpr char16_t DIRECT_FONT = 0xF100;

inline bool charset_is_cset_value(char16_t v) { return v >= 0xD800 && v <= 0xDBFF; }
inline bool charset_is_direct_font(char16_t v) { return v >= 0xF000 && v <= 0xF1FF; }

// How line drawing reaches the screen (the FontVTMode setting).
enum FontVTMode {
    FONT_VT_XWINDOWS = 0,  // the font has X Window System encoding
    FONT_VT_OEM_ANSI = 1,  // ANSI font plus the OEM font
    FONT_VT_OEM_ONLY = 2,  // the font is in OEM mode
    FONT_VT_POORMAN = 3,   // draw lines with + - |
    FONT_VT_UNICODE = 4,   // Unicode line drawing
};

// Kinds of fill_codepage_table: 0 all 256 bytes; 1 also glyphs for control
// positions; 2 the first 128 bytes, with glyphs.
enum CodepageTableKind { CP_TABLE_LINE = 0, CP_TABLE_FONT = 1, CP_TABLE_FONT_LOW = 2 };

using ReversePage = std::array<unsigned char, 256>;
using ReverseTable = std::array<std::unique_ptr<ReversePage>, 256>;

struct CharsetTables {
    // Unicode to line byte: page by high byte, entry by low byte, 0 for
    // none. Absent when text is converted by the system instead.
    std::unique_ptr<ReverseTable> unicode_to_line;
    bool font_is_multibyte = false;  // set by the front end
    int32_t font_cp = -1;            // set by the front end; -1 unknown
    int32_t line_cp = 0;
    char16_t sco_to_unicode[256] = {};
    char16_t line_to_unicode[256] = {};
    char16_t font_to_unicode[256] = {};
    char16_t drawing_to_unicode[256] = {};
    char16_t oem_to_unicode[256] = {};
    // Each line byte that the line code page makes a control character is
    // itself here; every other byte is 0xFF.
    unsigned char control_codes[256] = {};
};

struct SessionConfig;

// Rebuilds every table from LineCodePage, FontVTMode and the font fields
// already set in `tables` (font_cp, font_is_multibyte).
void build_charset_tables(const SessionConfig& config, CharsetTables& tables);
void build_charset_tables(const char* line_codepage, int font_vt_mode, CharsetTables& tables);

// Tables for a terminal made without tables of its own, which has no font
// to draw with (tests, tools): every entry is the character itself, with
// ISO 8859-1 on the line (UTF-8 when line_utf8) and code page 437 for the
// SCO set. The font tables stay empty. Built on first use, shared by the
// whole process.
const CharsetTables& default_charset_tables(bool line_utf8);

// Fills 256 entries (CP_TABLE_LINE, CP_TABLE_FONT) or 128
// (CP_TABLE_FONT_LOW) of `table` with the characters of each byte.
void fill_codepage_table(int codepage, char16_t* table, int kind);

// Converts 16-bit text into a code page; a negative count converts up to
// and including the terminating zero. With `tables` for the line code page
// the reverse table is used: characters without a byte become
// default_text, or "." without one, and set *used_default. Returns the
// bytes written (never more than output_size).
int unicode_to_codepage(int codepage, const char16_t* text, int count, char* output, int output_size,
                        const char* default_text, bool* used_default, const CharsetTables* tables);

// 16-bit text from code-page bytes; returns the units written, 0 when the
// conversion fails.
int codepage_to_unicode(int codepage, const char* bytes, int len, char16_t* output, int output_size);

// Whether a byte starts a two-byte character in this code page.
bool codepage_is_lead_byte(int codepage, unsigned char byte);
