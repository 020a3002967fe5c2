// Terminal text on the window: the font variants, the colour palette and
// the text, cursor and glyph-width services the screen update calls.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "frontend/logic/draw_logic.h"
#include "frontend/logic/palette.h"

struct SessionConfig;
struct CharsetTables;

// Where the text area lies, set by the window code before drawing.
struct DrawView {
    int offset_width = 0, offset_height = 0;
    int columns = 80;
    bool big_cursor = false;
};

class TerminalDrawer {
public:
    TerminalDrawer() = default;
    ~TerminalDrawer();
    TerminalDrawer(const TerminalDrawer&) = delete;
    TerminalDrawer& operator=(const TerminalDrawer&) = delete;

    // The configuration and tables are kept by pointer and read at each
    // font or palette rebuild; the window may be none.
    void attach(HWND window, const SessionConfig* config, CharsetTables* tables);
    void set_window(HWND window) { window_ = window; }
    void set_view(const DrawView& view);

    // fonts.cpp. Sizes in pixels, 0 taking them from the configuration.
    void init_fonts(int width, int height);
    void deinit_fonts();
    // Variant `index`, made when first asked for; none when it cannot be.
    HFONT font(int index);
    int font_width() const { return setup_.font_width; }
    int font_height() const { return setup_.font_height; }
    int descent() const { return setup_.descent; }
    BoldMode bold_mode() const { return setup_.bold_mode; }
    UnderlineMode underline_mode() const { return setup_.underline_mode; }
    bool dual_width() const { return dual_width_; }
    int font_code_page() const { return font_cp_; }
    bool dbcs_screen_font() const { return dbcs_; }
    int glyph_cell_width(HDC dc, uint32_t character);

    // draw.cpp. The palette from the configured colours (no window needed).
    void init_palette();
    // The logical palette, with TryPalette on a palette display.
    void create_logical_palette();
    void free_palette();
    bool has_logical_palette() const { return palette_handle_ != nullptr; }
    // Selects and realises the logical palette (if any) on a device context;
    // returns what to restore with restore_palette_on, or none.
    HPALETTE select_palette_into(HDC dc);
    static void restore_palette_on(HDC dc, HPALETTE old);
    void set_palette_entry(int index, int red, int green, int blue);
    void restore_palette();
    // The system changed its palette or colours: realise ours again and,
    // with UseSystemColours, take the new colours. True when the window
    // should be repainted.
    bool palette_changed();
    bool system_colours_changed();
    COLORREF colour(int entry) const;
    // A palette entry, or the direct colour rgb (0xRRGGBB) when it is not -1.
    COLORREF colour(int entry, int rgb) const;
    // The colours as drawn now (the host may have changed some).
    const Palette& palette() const { return current_; }

    HDC begin_draw();
    void end_draw(HDC dc);
    // colours: the run's direct colours, where attr marks any.
    void draw_text(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                   DirectColours colours = {});
    void draw_cursor(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                     DirectColours colours = {});

private:
    HFONT make_font(int index);
    std::string face_to_use() const;
    bool underline_font_shows_line();
    void draw_run(HDC dc, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                  const DirectColours& colours);
    void draw_unicode(HDC dc, int x, int y, const RECT& clip, const uint16_t* text, int count, int char_width);
    void recompute_colours();
    void realise(HDC dc);
    HDC measuring_dc();

    HWND window_ = nullptr;
    const SessionConfig* config_ = nullptr;
    CharsetTables* tables_ = nullptr;

    DrawSetup setup_;
    FontGeometry geometry_;
    std::array<HFONT, FONT_COUNT> fonts_{};
    std::array<bool, FONT_COUNT> tried_{};
    std::string face_;
    bool dual_width_ = false;
    int font_cp_ = -1;
    bool dbcs_ = false;
    HDC measure_dc_ = nullptr;

    Palette configured_{};
    Palette current_{};
    std::array<COLORREF, PALETTE_SIZE> colours_{};
    HPALETTE palette_handle_ = nullptr;

    std::vector<int> advances_;
    std::vector<uint16_t> text_buf_;
    std::vector<wchar_t> wide_buf_;
};

// The window's drawer.
TerminalDrawer& frontend_drawer();
