// The terminal's font variants: the three made at start-up, whose tests
// choose how bold and underline are shown, and the rest made on demand.
#include <cstring>

#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "frontend/draw.h"

namespace {

// A metric-compatible face for when the configured one is not installed.
constexpr const char* FALLBACK_FACE = "Liberation Mono";

// Runs only when the enumeration finds a match, so being called is the answer; returning 0 stops
// after the first one.
int CALLBACK note_family(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool face_installed(HDC dc, const char* face)
{
    LOGFONTA lf = {};
    // DEFAULT_CHARSET makes the enumeration match on the name alone, whatever character sets the
    // face has.
    lf.lfCharSet = DEFAULT_CHARSET;
    // The structure starts zeroed and the last byte is never written, so the name stays terminated
    // even when a long one is cut.
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExA(dc, &lf, note_family, LPARAM(&found), 0);
    return found;
}

DWORD font_quality(int setting)
{
    switch (setting) {
    case 1:
        return ANTIALIASED_QUALITY;
    case 2:
        return NONANTIALIASED_QUALITY;
    case 3:
        return CLEARTYPE_QUALITY;
    default:
        return DEFAULT_QUALITY;
    }
}

// Has the callback shape font_to_make_first expects. Asking whether a variant exists goes through
// font() and so makes it if it has not been tried yet.
bool font_exists(void* drawer, int index) { return static_cast<TerminalDrawer*>(drawer)->font(index) != nullptr; }

}  // namespace

// A memory context that needs no window, made on first use and then kept for later measurements.
HDC TerminalDrawer::measuring_dc()
{
    if (!measure_dc_)
        measure_dc_ = CreateCompatibleDC(nullptr);
    return measure_dc_;
}

std::string TerminalDrawer::face_to_use() const
{
    std::string face = config_ ? config_->Font.face.c_str() : "";
    HDC screen = GetDC(nullptr);
    // The fallback replaces the configured face only if it is installed itself. When neither is,
    // the configured name stays and GDI picks a substitute.
    if (!face.empty() && !face_installed(screen, face.c_str()) && face_installed(screen, FALLBACK_FACE))
        face = FALLBACK_FACE;
    ReleaseDC(nullptr, screen);
    return face;
}

HFONT TerminalDrawer::make_font(int index)
{
    FontParams p = font_params(index, geometry_);
    int charset = p.oem ? OEM_CHARSET : (config_ ? config_->Font.charset : DEFAULT_CHARSET);
    return CreateFontA(p.height, p.width, 0, 0, p.weight, FALSE, p.underline, FALSE, DWORD(charset), OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, font_quality(config_ ? config_->FontQuality : 0), FIXED_PITCH | FF_DONTCARE,
                       face_.c_str());
}

HFONT TerminalDrawer::font(int index)
{
    if (index < 0 || index >= FONT_COUNT)
        return nullptr;
    // tried_ remembers failures too: a variant that could not be made, or that init_fonts
    // rejected, stays none until deinit_fonts clears the flags, rather than being made again at
    // each request.
    if (fonts_[size_t(index)] || tried_[size_t(index)])
        return fonts_[size_t(index)];
    // Another variant may have to exist before this one. tried_ is not yet set for this index, so
    // the helper must not ask about the index itself, or the calls would recurse without end.
    int first = font_to_make_first(index, font_exists, this);
    if (first != index)
        font(first);
    tried_[size_t(index)] = true;
    fonts_[size_t(index)] = make_font(index);
    return fonts_[size_t(index)];
}

// Some fonts draw nothing for an underlined blank; then underlines are
// drawn by hand. Looks for the line in the middle column of one cell.
bool TerminalDrawer::underline_font_shows_line()
{
    HFONT f = fonts_[FONT_UNDERLINE];
    if (!f || setup_.font_width <= 0 || setup_.font_height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the new memory context, which starts with a
    // monochrome bitmap and would give a monochrome one.
    HBITMAP bmp = CreateCompatibleBitmap(screen, setup_.font_width, setup_.font_height);
    ReleaseDC(nullptr, screen);
    bool seen = false;
    if (dc && bmp) {
        HGDIOBJ old_bmp = SelectObject(dc, bmp);
        HGDIOBJ old_font = SelectObject(dc, f);
        SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, OPAQUE);
        RECT r = {0, 0, setup_.font_width, setup_.font_height};
        // ETO_OPAQUE paints the whole cell black first, so old bitmap contents cannot pass for a
        // line; any other colour found below comes from the underline.
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, " ", 1, nullptr);
        for (int y = 0; y < setup_.font_height && !seen; y++) {
            COLORREF c = GetPixel(dc, setup_.font_width / 2, y);
            seen = c != CLR_INVALID && c != RGB(0, 0, 0);
        }
        // Both old objects go back before the deletes, as GDI does not delete a bitmap that is
        // still selected.
        SelectObject(dc, old_font);
        SelectObject(dc, old_bmp);
    }
    if (bmp)
        DeleteObject(bmp);
    if (dc)
        DeleteDC(dc);
    return seen;
}

// Rebuilds the fonts in a fixed order. Variant 0 comes first because its metrics settle the cell;
// underline and bold are then made for that cell and compared with it; the character tables come
// last, since they depend on the font's code page.
void TerminalDrawer::init_fonts(int width, int height)
{
    deinit_fonts();
    const bool bold_colours = config_ && config_->BoldAsColour;
    setup_.bold_mode = bold_colours ? BoldMode::Colours : BoldMode::Font;
    setup_.underline_mode = UnderlineMode::Font;
    geometry_.weights = font_weights(config_ && config_->Font.bold);
    face_ = face_to_use();

    HDC dc = measuring_dc();
    HDC screen = GetDC(nullptr);
    int dpi_y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    int request_height = font_request_height(height, config_ ? config_->Font.height : 0, dpi_y);
    geometry_.font_width = width;
    // The requested height serves only to make variant 0. The geometry is overwritten below with
    // the final cell size, from which the other variants are made.
    geometry_.font_height = request_height;
    setup_.font_width = width;
    setup_.font_height = request_height;

    tried_[0] = true;
    fonts_[0] = make_font(0);
    TEXTMETRICA tm = {};
    // If variant 0 could not be made, a stock font is measured instead, so the metrics are still
    // filled in.
    HGDIOBJ old = SelectObject(dc, fonts_[0] ? HGDIOBJ(fonts_[0]) : GetStockObject(ANSI_FIXED_FONT));
    GetTextMetricsA(dc, &tm);
    // One zero is enough to take both sizes from the font: a call with (0, 20) drops the 20 as
    // cell height and uses tmHeight.
    if (width == 0 || height == 0) {
        setup_.font_width = int(tm.tmAveCharWidth);
        setup_.font_height = int(tm.tmHeight);
    }
    if (setup_.font_width <= 0)
        setup_.font_width = 1;
    if (setup_.font_height <= 0)
        setup_.font_height = 1;
    geometry_.font_width = setup_.font_width;
    geometry_.font_height = setup_.font_height;
    // A font whose average width is 8 and widest glyph 16 counts as dual width; one with 8 and 8
    // does not.
    dual_width_ = tm.tmAveCharWidth != tm.tmMaxCharWidth;

    // The code page that the font's bytes are in.
    font_cp_ = -1;
    // Reads the font selected in dc, so it must come before the old one is put back. If no code
    // page is found, font_cp_ stays -1 and dbcs_ is false.
    int cs = GetTextCharset(dc);
    CHARSETINFO info = {};
    if (cs == OEM_CHARSET)
        font_cp_ = int(GetOEMCP());
    else if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(cs)), &info, TCI_SRCCHARSET))
        font_cp_ = int(info.ciACP);
    CPINFO cp = {};
    // Code page 932 has characters of up to 2 bytes and sets this; 1252 has 1 and does not.
    dbcs_ = font_cp_ > 0 && GetCPInfo(UINT(font_cp_), &cp) && cp.MaxCharSize > 1;
    SelectObject(dc, old);

    tried_[FONT_UNDERLINE] = true;
    fonts_[FONT_UNDERLINE] = make_font(FONT_UNDERLINE);
    if (!underline_font_shows_line()) {
        setup_.underline_mode = UnderlineMode::Line;
        if (fonts_[FONT_UNDERLINE])
            DeleteObject(fonts_[FONT_UNDERLINE]);
        // tried_ stays set, so font() goes on returning none for this variant and does not bring
        // the rejected font back.
        fonts_[FONT_UNDERLINE] = nullptr;
    }
    if (setup_.bold_mode == BoldMode::Font) {
        tried_[FONT_BOLD] = true;
        fonts_[FONT_BOLD] = make_font(FONT_BOLD);
    }
    setup_.descent = underline_descent(int(tm.tmAscent), setup_.font_height);

    // Variants of another size cannot share the cell: show the attribute
    // another way.
    auto same_cell = [&](HFONT f) {
        // Compares with variant 0's own metrics, not with setup_, which may hold a size the caller
        // asked for and the font only came near.
        TEXTMETRICA v = {};
        HGDIOBJ prev = SelectObject(dc, f);
        GetTextMetricsA(dc, &v);
        SelectObject(dc, prev);
        return v.tmHeight == tm.tmHeight && v.tmAveCharWidth == tm.tmAveCharWidth;
    };
    if (fonts_[FONT_UNDERLINE] && !same_cell(fonts_[FONT_UNDERLINE])) {
        setup_.underline_mode = UnderlineMode::Line;
        DeleteObject(fonts_[FONT_UNDERLINE]);
        fonts_[FONT_UNDERLINE] = nullptr;
    }
    // A bold font that is missing, or is 9 pixels wide on average beside a regular 8, gives way to
    // BoldMode::Shadow.
    if (setup_.bold_mode == BoldMode::Font && (!fonts_[FONT_BOLD] || !same_cell(fonts_[FONT_BOLD]))) {
        setup_.bold_mode = BoldMode::Shadow;
        if (fonts_[FONT_BOLD])
            DeleteObject(fonts_[FONT_BOLD]);
        fonts_[FONT_BOLD] = nullptr;
    }

    if (tables_ && config_) {
        tables_->font_cp = font_cp_;
        tables_->font_is_multibyte = dbcs_;
        // Must run after font_cp_ and dbcs_ are settled and before the 'q' entry is read below, or
        // that entry would come from the previous font's tables.
        build_charset_tables(*config_, *tables_);
    }
    setup_.horizontal_line = tables_ ? uint16_t(tables_->drawing_to_unicode[unsigned('q')]) : uint16_t(0x2500);
}

// Clears tried_ along with the handles, so that each variant can be made afresh, including those
// that failed before.
void TerminalDrawer::deinit_fonts()
{
    for (size_t i = 0; i < fonts_.size(); i++) {
        if (fonts_[i])
            DeleteObject(fonts_[i]);
        fonts_[i] = nullptr;
        tried_[i] = false;
    }
}

// The query may settle the width without a font. Otherwise the glyph's advance is measured in the
// OEM variant or variant 0 and turned into cells; no font gives 0.
int TerminalDrawer::glyph_cell_width(HDC dc, uint32_t character)
{
    GlyphQuery q = glyph_query(character, dual_width_, dbcs_, tables_);
    if (q.kind == GlyphQuery::Known)
        return q.cells;
    HFONT f = font(q.kind == GlyphQuery::OemByte ? FONT_OEM : 0);
    if (!f)
        return 0;
    if (!dc)
        dc = measuring_dc();
    HGDIOBJ old = SelectObject(dc, f);
    INT advance = 0;
    bool ok;
    // The older call is tried only when the 32-bit one fails; if both fail, an advance of 0 is
    // passed on.
    if (q.kind == GlyphQuery::UnicodeAdvance)
        ok = GetCharWidth32W(dc, UINT(q.code), UINT(q.code), &advance) ||
             GetCharWidthW(dc, UINT(q.code), UINT(q.code), &advance);
    else
        ok = GetCharWidth32A(dc, UINT(q.code), UINT(q.code), &advance) ||
             GetCharWidthA(dc, UINT(q.code), UINT(q.code), &advance);
    SelectObject(dc, old);
    return cells_for_advance(ok ? advance : 0, setup_.font_width);
}
