// Terminal text on the window: palette, drawing contexts, text runs and
// the cursor.
#include <algorithm>
#include <cstring>

#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "frontend/draw.h"
#include "terminal/bidi.h"
#include "terminal/screen_line.h"

namespace {

// Goes from the packed COLORREF that GetSysColor returns to the separate components the palette
// tables hold. recompute_colours makes the opposite trip.
PaletteColour from_colorref(COLORREF c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }

// The values are read afresh on each call, so running init_palette again picks up a change of
// system colours.
SystemColours current_system_colours()
{
    return {from_colorref(GetSysColor(COLOR_WINDOWTEXT)), from_colorref(GetSysColor(COLOR_WINDOW)),
            from_colorref(GetSysColor(COLOR_HIGHLIGHTTEXT)), from_colorref(GetSysColor(COLOR_HIGHLIGHT))};
}

// Has the plain function shape font_fallback takes as a callback, with the drawer passed through
// the void pointer. A null font counts as a missing variant.
bool variant_exists(void* drawer, int index) { return static_cast<TerminalDrawer*>(drawer)->font(index) != nullptr; }

// LineTo leaves out its end point, so a line from x 10 to x 14 paints pixels 10 to 13. Callers
// therefore pass an exclusive end.
void draw_line(HDC dc, COLORREF colour, int x0, int y0, int x1, int y1)
{
    HPEN pen = CreatePen(PS_SOLID, 0, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    // The old pen goes back first, because a pen still selected into a context must not be
    // deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

}  // namespace

TerminalDrawer::~TerminalDrawer()
{
    deinit_fonts();
    free_palette();
    if (measure_dc_)
        DeleteDC(measure_dc_);
}

// Keeps the pointers without copying what they point to, so the configuration and tables must
// outlive their use here. A null configuration leaves the font mode and cursor type in setup_ as
// they were.
void TerminalDrawer::attach(HWND window, const SessionConfig* config, CharsetTables* tables)
{
    window_ = window;
    config_ = config;
    tables_ = tables;
    if (config_) {
        setup_.font_vt_mode = config_->FontVTMode;
        setup_.cursor_type = config_->CurType;
    }
}

void TerminalDrawer::set_view(const DrawView& view)
{
    setup_.offset_width = view.offset_width;
    setup_.offset_height = view.offset_height;
    setup_.columns = view.columns;
    setup_.big_cursor = view.big_cursor;
    // Read again with each view, so a font mode or cursor type changed in the configuration since
    // attach takes effect here.
    if (config_) {
        setup_.font_vt_mode = config_->FontVTMode;
        setup_.cursor_type = config_->CurType;
    }
}

// Palette ----------------------------------------------------------------

void TerminalDrawer::init_palette()
{
    static const uint8_t no_colours[CONFIG_COLOURS][3] = {};
    configured_ = build_palette(config_ ? config_->Colour : no_colours);
    if (config_ && config_->UseSystemColours)
        apply_system_colours(configured_, current_system_colours());
    // configured_ stays as the baseline for restore_palette, while current_ takes the changes made
    // by set_palette_entry. System colours are applied before the copy, so a restore brings them
    // back too.
    current_ = configured_;
    recompute_colours();
}

void TerminalDrawer::create_logical_palette()
{
    // The old handle is dropped first, so calling this again neither leaks it nor keeps it when
    // the option has been turned off.
    free_palette();
    if (!config_ || !config_->TryPalette || !window_)
        return;
    HDC dc = GetDC(window_);
    if (!dc)
        return;
    // Only devices that report RC_PALETTE get a logical palette. Elsewhere the handle stays null
    // and colours are plain RGB values.
    if (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) {
        // LOGPALETTE already contains one entry, so room is added for PALETTE_SIZE - 1 more.
        std::vector<unsigned char> mem(sizeof(LOGPALETTE) + (PALETTE_SIZE - 1) * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(mem.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = PALETTE_SIZE;
        for (int i = 0; i < PALETTE_SIZE; i++)
            lp->palPalEntry[i] = {current_[size_t(i)].red, current_[size_t(i)].green, current_[size_t(i)].blue,
                                  PC_NOCOLLAPSE};
        palette_handle_ = CreatePalette(lp);
        if (palette_handle_)
            realise(dc);
    }
    ReleaseDC(window_, dc);
    // Needed after the handle is settled, since its presence decides which form of COLORREF the
    // table holds.
    recompute_colours();
}

void TerminalDrawer::free_palette()
{
    if (palette_handle_)
        DeleteObject(palette_handle_);
    palette_handle_ = nullptr;
}

// The caller keeps the returned palette and hands it to restore_palette_on when finished with the
// context. Null means nothing was selected, and restore_palette_on then does nothing.
HPALETTE TerminalDrawer::select_palette_into(HDC dc)
{
    if (!palette_handle_)
        return nullptr;
    HPALETTE old = SelectPalette(dc, palette_handle_, FALSE);
    RealizePalette(dc);
    return old;
}

void TerminalDrawer::restore_palette_on(HDC dc, HPALETTE old)
{
    if (old)
        SelectPalette(dc, old, FALSE);
}

// Maps the entries to the device and puts the earlier palette back, so the handle isn't left
// selected in a context about to be released. Callers make sure the handle is not null.
void TerminalDrawer::realise(HDC dc)
{
    HPALETTE old = SelectPalette(dc, palette_handle_, FALSE);
    RealizePalette(dc);
    SelectPalette(dc, old, FALSE);
}

void TerminalDrawer::recompute_colours()
{
    for (int i = 0; i < PALETTE_SIZE; i++) {
        const PaletteColour& c = current_[size_t(i)];
        // PALETTERGB asks GDI for the nearest entry of the selected logical palette, while RGB
        // would be matched without regard to it. Must run after each change to current_ or to the
        // handle.
        colours_[size_t(i)] = palette_handle_ ? PALETTERGB(c.red, c.green, c.blue) : RGB(c.red, c.green, c.blue);
    }
}

// An index outside the table gives the default foreground, so a bad entry never reads past the
// array.
COLORREF TerminalDrawer::colour(int entry) const
{
    return entry >= 0 && entry < PALETTE_SIZE ? colours_[size_t(entry)] : colours_[PAL_DEFAULT_FG];
}

// A negative rgb means no direct colour, and the palette entry is used. Otherwise rgb is packed
// with red highest: 0xFF8000 gives red 255, green 128, blue 0.
COLORREF TerminalDrawer::colour(int entry, int rgb) const
{
    if (rgb < 0)
        return colour(entry);
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return palette_handle_ ? PALETTERGB(r, g, b) : RGB(r, g, b);
}

void TerminalDrawer::set_palette_entry(int index, int red, int green, int blue)
{
    if (index < 0 || index >= PALETTE_SIZE)
        return;
    // Changes current_ only, so restore_palette can still undo it. Components are cut to their low
    // eight bits.
    current_[size_t(index)] = {uint8_t(red), uint8_t(green), uint8_t(blue)};
    if (palette_handle_) {
        PALETTEENTRY e = {uint8_t(red), uint8_t(green), uint8_t(blue), PC_NOCOLLAPSE};
        // The logical palette is edited in place and then realised again so that the device
        // mapping follows the new entry.
        SetPaletteEntries(palette_handle_, UINT(index), 1, &e);
        if (HDC dc = window_ ? GetDC(window_) : nullptr) {
            realise(dc);
            ReleaseDC(window_, dc);
        }
    }
    recompute_colours();
}

void TerminalDrawer::restore_palette()
{
    current_ = configured_;
    if (palette_handle_) {
        // The whole table is sent in one call, so the palette is realised once and not once per
        // entry.
        PALETTEENTRY e[PALETTE_SIZE];
        for (int i = 0; i < PALETTE_SIZE; i++)
            e[i] = {current_[size_t(i)].red, current_[size_t(i)].green, current_[size_t(i)].blue, PC_NOCOLLAPSE};
        SetPaletteEntries(palette_handle_, 0, PALETTE_SIZE, e);
        if (HDC dc = window_ ? GetDC(window_) : nullptr) {
            realise(dc);
            ReleaseDC(window_, dc);
        }
    }
    recompute_colours();
}

bool TerminalDrawer::palette_changed()
{
    if (!palette_handle_ || !window_)
        return false;
    HDC dc = GetDC(window_);
    HPALETTE old = SelectPalette(dc, palette_handle_, FALSE);
    // RealizePalette returns how many entries were mapped differently, so a nonzero count tells
    // the caller that colours on the window may have shifted.
    bool changed = RealizePalette(dc) > 0;
    SelectPalette(dc, old, FALSE);
    ReleaseDC(window_, dc);
    return changed;
}

bool TerminalDrawer::system_colours_changed()
{
    if (!config_ || !config_->UseSystemColours)
        return false;
    // The whole palette is rebuilt from the configuration, so entries changed by set_palette_entry
    // are lost here as well.
    init_palette();
    if (palette_handle_)
        restore_palette();
    return true;
}

// Drawing ----------------------------------------------------------------

HDC TerminalDrawer::begin_draw()
{
    if (!window_)
        return nullptr;
    HDC dc = GetDC(window_);
    if (dc && palette_handle_) {
        SelectPalette(dc, palette_handle_, FALSE);
        RealizePalette(dc);
    }
    return dc;
}

void TerminalDrawer::end_draw(HDC dc)
{
    if (!dc)
        return;
    // Stock objects replace the drawer's palette and font before release, so neither is still held
    // by the context when free_palette or deinit_fonts later runs.
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    if (window_)
        ReleaseDC(window_, dc);
}

void TerminalDrawer::draw_text(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr,
                               int line_attr, DirectColours colours)
{
    if (!dc || !text || count <= 0)
        return;
    // With three units, this makes three runs of one unit at the same column. The first goes
    // without the flag and the others with it, which lets plan_text_run treat the base and the
    // marks differently.
    if (attr & TATTR_COMBINING) {
        // A base character and what combines with it, each drawn over the
        // one before.
        draw_run(dc, column, row, text, 1, attr & ~uint32_t(TATTR_COMBINING), line_attr, colours);
        for (int i = 1; i < count; i++)
            draw_run(dc, column, row, text + i, 1, attr | TATTR_COMBINING, line_attr, colours);
        return;
    }
    draw_run(dc, column, row, text, count, attr, line_attr, colours);
}

// The flags from rtl_placement_flags go straight to GetCharacterPlacementW, so the separately
// defined constants must have the same values as the GDI ones.
static_assert(placement_reorder == GCP_REORDER && placement_glyphshape == GCP_GLYPHSHAPE &&
              placement_ligate == GCP_LIGATE && placement_diacritic == GCP_DIACRITIC);

// Splits the text into stretches of one direction and places each by its own index. With x 10,
// width 8 and a stretch starting at index 3, drawing begins at 34. Stretches can share the start
// of advances_ because its values are all equal.
void TerminalDrawer::draw_unicode(HDC dc, int x, int y, const RECT& clip, const uint16_t* text, int count,
                                  int char_width)
{
    wide_buf_.assign(text, text + count);
    int i = 0;
    while (i < count) {
        bool rtl = is_right_to_left(text[i]);
        int j = i + 1;
        while (j < count && is_right_to_left(text[j]) == rtl)
            j++;
        int n = j - i;
        int px = x + i * char_width;
        bool drawn = false;
        if (rtl) {
            // Shaped and joined by the platform, drawn as glyphs.
            std::vector<wchar_t> glyphs(size_t(n) + 1);
            GCP_RESULTSW gcp = {};
            gcp.lStructSize = sizeof gcp;
            gcp.lpGlyphs = reinterpret_cast<LPWSTR>(glyphs.data());
            gcp.nGlyphs = UINT(n);
            // The terminal's own reordering has already put the run in
            // display order; reordering it again would undo that.
            bool reordered = config_ && !config_->DisableBidi;
            // If placement fails or yields no glyphs, drawn stays false and the stretch is output
            // below as ordinary characters. Joining may return fewer glyphs than characters, so
            // the returned count is used for drawing.
            if (GetCharacterPlacementW(dc, wide_buf_.data() + i, n, 0, &gcp, rtl_placement_flags(reordered)) &&
                gcp.nGlyphs > 0) {
                ExtTextOutW(dc, px, y, ETO_CLIPPED | ETO_GLYPH_INDEX, &clip, glyphs.data(), gcp.nGlyphs,
                            advances_.data());
                drawn = true;
            }
        }
        if (!drawn)
            ExtTextOutW(dc, px, y, ETO_CLIPPED, &clip, wide_buf_.data() + i, UINT(n), advances_.data());
        i = j;
    }
}

void TerminalDrawer::draw_run(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr,
                              int line_attr, const DirectColours& colours)
{
    // The plan fixes geometry, colours and text kind before anything is drawn. The steps below
    // only carry it out, and a skipped run touches neither the context nor the buffers.
    RunPlan plan = plan_text_run(setup_, column, row, text, count, attr, line_attr, dbcs_, colours);
    if (plan.skip)
        return;
    // Works on a copy because rewrite_run_text changes the units in place, and the caller's text
    // is const.
    text_buf_.assign(text, text + count);
    rewrite_run_text(plan, setup_, text_buf_.data(), count);
    if (advances_.size() < size_t(count))
        advances_.resize(size_t(count) + 16);
    // Giving every character the same advance holds the text to the cell grid whatever widths the
    // font reports. The buffer only grows, with some spare room to save reallocations.
    std::fill(advances_.begin(), advances_.end(), plan.char_width);

    // When the planned variant is missing, another index is chosen, and the result may ask for an
    // underline drawn by hand. That fallback underline is left out on LATTR_TOP lines, while one
    // requested by the plan itself is kept.
    FontChoice fc = font_fallback(plan.font, variant_exists, this);
    bool hand_underline = plan.hand_underline || (fc.hand_underline && line_attr != LATTR_TOP);
    HFONT f = font(fc.index);
    if (f)
        SelectObject(dc, f);
    SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
    COLORREF fg = colour(plan.fg, plan.fg_rgb), bg = colour(plan.bg, plan.bg_rgb);
    SetTextColor(dc, fg);
    SetBkColor(dc, bg);
    // An empty string with ETO_OPAQUE fills the rectangle with the background colour, so no brush
    // has to be created.
    RECT clip = {plan.clip.left, plan.clip.top, plan.clip.right, plan.clip.bottom};
    // The background first, then the text over it in one or more pieces.
    if (!plan.transparent)
        ExtTextOutW(dc, clip.left, clip.top, ETO_OPAQUE, &clip, L"", 0, nullptr);
    // Glyphs must not paint their own background from here on, or the second bold pass would erase
    // the first.
    SetBkMode(dc, TRANSPARENT);

    const int passes = plan.shadow_bold ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
        int x = plan.text_x - pass;  // the shadow one pixel to the left
        int y = plan.text_y;
        if (plan.kind == TextKind::DoubleByte) {
            // A lead byte and its trail byte make one character covering
            // both cells; a lead byte with nothing after it stays alone.
            wide_buf_.clear();
            std::vector<int> dx;
            // Each output character takes one advance covering all its bytes. A lead byte, its
            // trail byte and a single byte at width 8 give two characters with advances 16 and 8.
            for (int i = 0; i < count; i++) {
                char bytes[2] = {char(text_buf_[size_t(i)] & 0xFF), 0};
                int len = 1;
                if (i + 1 < count && IsDBCSLeadByteEx(UINT(font_cp_), BYTE(bytes[0]))) {
                    bytes[1] = char(text_buf_[size_t(i) + 1] & 0xFF);
                    len = 2;
                }
                wchar_t wc = 0xFFFD;
                // Anything that does not convert to exactly one wide character is shown as U+FFFD,
                // which keeps wide_buf_ and dx the same length.
                if (MultiByteToWideChar(UINT(font_cp_), MB_USEGLYPHCHARS, bytes, len, &wc, 1) != 1)
                    wc = 0xFFFD;
                wide_buf_.push_back(wc);
                dx.push_back(plan.char_width * len);
                i += len - 1;
            }
            ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, wide_buf_.data(), UINT(wide_buf_.size()), dx.data());
        } else if (plan.kind == TextKind::Unicode) {
            draw_unicode(dc, x, y, clip, text_buf_.data(), count, plan.char_width);
        } else {
            std::string bytes(size_t(count), '\0');
            for (int i = 0; i < count; i++)
                bytes[size_t(i)] = char(text_buf_[size_t(i)] & 0xFF);
            ExtTextOutA(dc, x, y, ETO_CLIPPED, &clip, bytes.data(), UINT(count), advances_.data());
        }
    }
    SetBkMode(dc, OPAQUE);

    if (hand_underline) {
        // The line is not covered by ETO_CLIPPED, so its right end is limited here. Four
        // characters of width 8 from x 10 end at 42, but a clip edge at 40 stops the line there.
        int right = std::min(int(clip.right), plan.text_x + count * plan.char_width);
        draw_line(dc, fg, plan.text_x, plan.underline_y, right, plan.underline_y);
    }
}

void TerminalDrawer::draw_cursor(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr,
                                 int line_attr, DirectColours colours)
{
    if (!dc || !text || count <= 0)
        return;
    // plan_cursor picks the shape and its position. The Text shape goes back through draw_text
    // with the same attributes, and the others are drawn over what is already in the cell.
    CursorPlan c = plan_cursor(setup_, column, row, text, count, attr, line_attr);
    COLORREF cc = colour(PAL_CURSOR);
    switch (c.shape) {
    case CursorShape::None:
        break;
    case CursorShape::Text:
        draw_text(dc, column, row, text, count, attr, line_attr, colours);
        break;
    case CursorShape::Outline: {
        HPEN pen = CreatePen(PS_SOLID, 0, cc);
        HGDIOBJ old = SelectObject(dc, pen);
        // The right and bottom edges of the cell are exclusive, hence the - 1, and the fifth point
        // repeats the first to close the box.
        POINT pts[5] = {{c.cell.left, c.cell.top},
                        {c.cell.left, c.cell.bottom - 1},
                        {c.cell.right - 1, c.cell.bottom - 1},
                        {c.cell.right - 1, c.cell.top},
                        {c.cell.left, c.cell.top}};
        Polyline(dc, pts, 5);
        SelectObject(dc, old);
        DeleteObject(pen);
        break;
    }
    case CursorShape::Line:
        draw_line(dc, cc, c.x, c.y, c.x + c.dx * c.length, c.y + c.dy * c.length);
        break;
    case CursorShape::DottedLine:
        // Sets every second pixel from the start, so a length of 5 paints offsets 0, 2 and 4.
        for (int i = 0; i < c.length; i += 2)
            SetPixel(dc, c.x + c.dx * i, c.y + c.dy * i, cc);
        break;
    }
}

// One drawer is shared by all callers. It is built on the first call and destroyed at program
// exit, when its destructor releases the fonts, palette and measuring context.
TerminalDrawer& frontend_drawer()
{
    static TerminalDrawer drawer;
    return drawer;
}
