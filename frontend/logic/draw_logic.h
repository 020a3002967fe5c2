// The window-free decisions of drawing terminal text: which font variant a
// run needs, its colours, where it goes and what is drawn by hand, the
// cursor's shape, font creation parameters and the cell width of a glyph.
#pragma once

#include <cstdint>

#include "utils/direct_colours.h"

struct CharsetTables;

// Bits of a font variant's index.
enum : int {
    FONT_BOLD = 1,
    FONT_UNDERLINE = 2,
    FONT_WIDE = 4,
    FONT_HIGH = 8,
    FONT_NARROW = 16,
    FONT_OEM = 32,
    FONT_COUNT = 47,  // variants with an index below this can be made
};

enum class BoldMode { Colours, Font, Shadow };
enum class UnderlineMode { Font, Line };

// CurType values.
enum : int { CURSOR_BLOCK = 0, CURSOR_UNDERLINE = 1, CURSOR_VERTICAL = 2 };

// Font weights for the Font setting's bold flag (0 lets the font decide).
struct FontWeights {
    int normal = 0, bold = 700;
};
FontWeights font_weights(bool configured_bold);

// Character height to ask for: the given pixel height, else a positive
// point size as minus its pixel height at dpi_y (rounded), else the
// configured value as it is.
int font_request_height(int given_height, int point_size, int dpi_y);

// The cell geometry every font is made from.
struct FontGeometry {
    int font_width = 0, font_height = 0;
    FontWeights weights;
};
struct FontParams {
    int height = 0, width = 0, weight = 0;
    bool underline = false, oem = false;
};
FontParams font_params(int index, const FontGeometry& g);

// The variant to make before `index`: its form without bold and underline
// when that does not exist yet, else `index` itself.
int font_to_make_first(int index, bool (*exists)(void*, int), void* ctx);

// Underline row: the font's ascent plus one, kept inside the cell.
int underline_descent(int ascent, int font_height);

// Font actually used for a wanted variant that may not exist: without
// bold and underline (the underline then drawn by hand), else font 0.
struct FontChoice {
    int index = 0;
    bool hand_underline = false;
};
FontChoice font_fallback(int wanted, bool (*exists)(void*, int), void* ctx);

// Everything about the window a run's drawing depends on.
struct DrawSetup {
    int font_width = 10, font_height = 20, descent = 19;
    BoldMode bold_mode = BoldMode::Colours;
    UnderlineMode underline_mode = UnderlineMode::Font;
    int offset_width = 0, offset_height = 0;
    int columns = 80;
    int font_vt_mode = 4;
    int cursor_type = CURSOR_BLOCK;
    bool big_cursor = false;
    // The line-drawing table's horizontal line, for the scan-line glyphs.
    uint16_t horizontal_line = 0x2500;
};

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

enum class TextKind {
    Unicode,     // drawn as wide characters
    DoubleByte,  // direct-to-font bytes through a double-byte font code page
    FontBytes,   // direct-to-font bytes drawn as they are
};

struct RunPlan {
    bool skip = false;  // beyond the visible half of a double-width line
    int fnt_width = 0, char_width = 0;
    uint32_t attr = 0;         // after the cursor colours
    int font = 0;              // wanted variant (see font_fallback)
    int fg = 0, bg = 0;        // palette entries
    int fg_rgb = -1, bg_rgb = -1;  // direct colours (0xRRGGBB) instead, or -1
    bool transparent = false;  // combining: no background
    bool shadow_bold = false;  // draw again one pixel to the left
    bool hand_underline = false;
    int underline_y = 0;  // row of a hand-drawn underline
    PixelRect clip;
    int text_x = 0, text_y = 0;
    TextKind kind = TextKind::Unicode;
    // The text is rewritten: scan-line glyphs become the horizontal line,
    // a lone surrogate makes every character U+FFFD.
    bool scan_line = false;
    bool all_replacement = false;
};

bool is_scan_line_char(uint32_t c);
// Vertical move of a scan-line glyph (0 for other characters).
int scan_line_offset(uint32_t c, int font_height, int line_attr);

// direct: the run's direct colours, where attr has any.
RunPlan plan_text_run(const DrawSetup& s, int column, int row, const uint16_t* text, int count, uint32_t attr,
                      int line_attr, bool dbcs_screen_font, const DirectColours& direct = {});

// Rewrites the run's text as the plan says (scan-line and surrogate cases).
void rewrite_run_text(const RunPlan& plan, const DrawSetup& s, uint16_t* text, int count);

// Foreground and background for an attribute word: palette entries, and
// where the word marks a colour as direct, that colour (0xRRGGBB; else -1).
// Bold and blink brighten palette colours only: a direct colour is drawn
// as given, so in bold-as-colour mode its bold is shown by weight instead.
struct RunColours {
    int fg = 0, bg = 0;
    int fg_rgb = -1, bg_rgb = -1;
    bool bold_by_weight = false;
};
RunColours run_colours(uint32_t attr, BoldMode bold_mode, const DirectColours& direct = {});

enum class CursorShape { None, Text, Outline, Line, DottedLine };
struct CursorPlan {
    CursorShape shape = CursorShape::None;
    // Text: draw the run through the text path. Outline: the cell rectangle.
    // Line and DottedLine: from (x, y) for length pixels along dx, dy.
    PixelRect cell;
    int x = 0, y = 0, dx = 0, dy = 0, length = 0;
};
CursorPlan plan_cursor(const DrawSetup& s, int column, int row, const uint16_t* text, int count, uint32_t attr,
                       int line_attr);

// What glyph_cell_width has to measure.
struct GlyphQuery {
    enum Kind { Known, UnicodeAdvance, FontByte, OemByte } kind = Known;
    int cells = 1;      // Known
    uint32_t code = 0;  // character or byte to measure
};
GlyphQuery glyph_query(uint32_t c, bool dual_width, bool dbcs_screen_font, const CharsetTables* tables);
// Cells for a measured advance (a failed measurement passes 0).
int cells_for_advance(int advance, int font_width);

// How the platform places a run of right-to-left characters (its
// GCP_* flags): it shapes and ligates them, and puts them in display
// order only when the terminal has not done so already.
enum : unsigned {
    placement_reorder = 0x02,
    placement_glyphshape = 0x10,
    placement_ligate = 0x20,
    placement_diacritic = 0x100,
};
unsigned rtl_placement_flags(bool terminal_reordered);
