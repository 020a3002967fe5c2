// Text, cursor and palette drawing through real GDI: runs are drawn into a
// bitmap and its pixels read back. The drawer's two source files are
// compiled into this test, since the window code around them is only
// linked into the program.
#include <gtest/gtest.h>

#include "frontend/draw.cpp"
#include "frontend/fonts.cpp"

#include "charset/charset_tables.h"
#include "config/session_config.h"

namespace {

constexpr COLORREF SENTINEL = RGB(1, 2, 3);  // in no palette
constexpr int BMP_W = 1000, BMP_H = 120;

COLORREF entry(int n, const SessionConfig& cfg)
{
    PaletteColour c = build_palette(cfg.Colour)[size_t(n)];
    return RGB(c.red, c.green, c.blue);
}

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = config_defaults();
        cfg.Font.face = "Courier New";
        cfg.Font.height = 10;
        cfg.FontQuality = 2;  // no antialiasing: exact colours
        attach_and_init();
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = BMP_W;
        bi.bmiHeader.biHeight = -BMP_H;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_TRUE(bmp);
        old_bmp = SelectObject(dc, bmp);
        clear();
    }
    void TearDown() override
    {
        SelectObject(dc, old_bmp);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    void attach_and_init()
    {
        tables = CharsetTables{};
        drawer = std::make_unique<TerminalDrawer>();
        drawer->attach(nullptr, &cfg, &tables);
        drawer->init_palette();
        drawer->init_fonts(0, 0);
        drawer->set_view(DrawView{0, 0, 80, false});
        fw = drawer->font_width();
        fh = drawer->font_height();
    }
    void clear()
    {
        RECT r = {0, 0, BMP_W, BMP_H};
        HBRUSH b = CreateSolidBrush(SENTINEL);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    void text(int col, int row, const std::u16string& s, uint32_t attr, int lattr = LATTR_NORM,
              DirectColours direct = {})
    {
        std::vector<uint16_t> t(s.begin(), s.end());
        drawer->draw_text(dc, col, row, t.data(), int(t.size()), attr, lattr, direct);
    }
    void cursor(int col, int row, const std::u16string& s, uint32_t attr, int lattr = LATTR_NORM)
    {
        std::vector<uint16_t> t(s.begin(), s.end());
        drawer->draw_cursor(dc, col, row, t.data(), int(t.size()), attr, lattr);
    }
    // How many pixels of the rectangle have this colour.
    int count(COLORREF c, int left, int top, int right, int bottom)
    {
        int n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++)
                n += GetPixel(dc, x, y) == c;
        return n;
    }

    SessionConfig cfg{};
    CharsetTables tables;
    std::unique_ptr<TerminalDrawer> drawer;
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old_bmp = nullptr;
    int fw = 0, fh = 0;
};

constexpr uint32_t colours(uint32_t f, uint32_t b) { return f | (b << ATTR_BGSHIFT); }

}  // namespace

TEST_F(DrawTest, FontsComeFromTheMetricCompatibleFaceWhenTheConfiguredOneIsMissing)
{
    ASSERT_TRUE(drawer->font(0));
    EXPECT_GT(fw, 3);
    EXPECT_GT(fh, 8);
    EXPECT_LT(drawer->descent(), fh);
    EXPECT_EQ(drawer->bold_mode(), BoldMode::Colours);
    HGDIOBJ old = SelectObject(dc, drawer->font(0));
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, old);
    bool have_configured = face_installed(dc, "Courier New");
    EXPECT_STREQ(face, have_configured ? "Courier New" : "Liberation Mono");
    // The tables learnt the font's code page.
    EXPECT_EQ(tables.font_cp, drawer->font_code_page());

    // A given cell size is kept.
    drawer->init_fonts(12, 24);
    EXPECT_EQ(drawer->font_width(), 12);
    EXPECT_EQ(drawer->font_height(), 24);
    // Without bold as colour a same-sized bold font or the shadow is used.
    cfg.BoldAsColour = 0;
    drawer->init_fonts(0, 0);
    EXPECT_NE(drawer->bold_mode(), BoldMode::Colours);
    EXPECT_EQ(drawer->bold_mode() == BoldMode::Font, drawer->font(FONT_BOLD) != nullptr);
}

TEST_F(DrawTest, RunColoursReverseAndBoldAsColour)
{
    struct Case {
        uint32_t attr;
        int fg, bg;
    } cases[] = {
        {colours(1, 4), 1, 4},
        {colours(1, 4) | ATTR_REVERSE, 4, 1},
        {colours(1, 4) | ATTR_BOLD, 9, 4},
        {colours(256, 258) | ATTR_BOLD, 257, 258},
        {colours(196, 21), 196, 21},
        {colours(1, 4) | ATTR_ACTCURS, 260, 261},
    };
    for (const auto& c : cases) {
        clear();
        text(0, 0, u"MMMM", c.attr);
        int cells = 4 * fw * fh;
        int f = count(entry(c.fg, cfg), 0, 0, 4 * fw, fh);
        int b = count(entry(c.bg, cfg), 0, 0, 4 * fw, fh);
        EXPECT_GT(f, 0) << std::hex << c.attr;
        EXPECT_GT(b, 0) << std::hex << c.attr;
        EXPECT_EQ(f + b, cells) << std::hex << c.attr;  // nothing but the two colours
        // Nothing outside the run.
        EXPECT_EQ(count(SENTINEL, 4 * fw, 0, 5 * fw, fh), fw * fh) << std::hex << c.attr;
        EXPECT_EQ(count(SENTINEL, 0, fh, 4 * fw, 2 * fh), 4 * fw * fh) << std::hex << c.attr;
    }
}

TEST_F(DrawTest, DirectColoursAreDrawnExactly)
{
    const DirectColours given{0x123456, 0xFEDCBA};
    const COLORREF fg = RGB(0x12, 0x34, 0x56), bg = RGB(0xFE, 0xDC, 0xBA);
    struct Case {
        uint32_t attr;
        COLORREF fg, bg;
    } cases[] = {
        {ATTR_DIRECT, fg, bg},
        {ATTR_DIRECT | ATTR_REVERSE, bg, fg},
        {ATTR_DIRECT | ATTR_BOLD, fg, bg},  // bold as colour leaves a direct colour alone...
        {ATTR_FGDIRECT | 4u << ATTR_BGSHIFT, fg, entry(4, cfg)},
        {ATTR_BGDIRECT | 1u | ATTR_BOLD, entry(9, cfg), bg},
    };
    const int cells = 4 * fw * fh;
    for (const auto& c : cases) {
        clear();
        text(0, 0, u"MMMM", c.attr, LATTR_NORM, given);
        int f = count(c.fg, 0, 0, 4 * fw, fh), b = count(c.bg, 0, 0, 4 * fw, fh);
        EXPECT_GT(f, 0) << std::hex << c.attr;
        EXPECT_GT(b, f / 4) << std::hex << c.attr;
        EXPECT_EQ(f + b, cells) << std::hex << c.attr;
    }
    // ...and shows its bold by weight: the same colour on more pixels.
    auto foreground = [&](uint32_t attr) {
        clear();
        text(0, 0, u"MMMM", attr, LATTR_NORM, given);
        return count(fg, 0, 0, 4 * fw, fh);
    };
    EXPECT_GT(foreground(ATTR_DIRECT | ATTR_BOLD), foreground(ATTR_DIRECT));
}

TEST_F(DrawTest, PlacementClipAndDoubleWidthLines)
{
    drawer->set_view(DrawView{3, 4, 10, false});
    text(2, 1, u"ab", colours(256, 4));
    int left = 3 + 2 * fw, top = 4 + fh;
    EXPECT_EQ(count(entry(4, cfg), left, top, left + 2 * fw, top + fh) +
                  count(entry(256, cfg), left, top, left + 2 * fw, top + fh),
              2 * fw * fh);
    EXPECT_EQ(count(SENTINEL, left - 1, top, left, top + fh), fh);
    // A run past the last column is cut at the text area's edge.
    clear();
    text(9, 0, u"abc", colours(256, 4));
    EXPECT_EQ(count(SENTINEL, 3 + 10 * fw, 4, 3 + 12 * fw, 4 + fh), 2 * fw * fh);
    EXPECT_GT(count(entry(4, cfg), 3 + 9 * fw, 4, 3 + 10 * fw, 4 + fh), 0);

    // Double width: cells twice as wide, and only the first half of the
    // columns shown.
    clear();
    text(1, 0, u"a", colours(256, 4), LATTR_WIDE);
    EXPECT_GT(count(entry(4, cfg), 3 + 2 * fw, 4, 3 + 4 * fw, 4 + fh), 2 * fw * fh / 2);
    EXPECT_EQ(count(SENTINEL, 3 + fw, 4, 3 + 2 * fw, 4 + fh), fw * fh);
    clear();
    text(5, 0, u"a", colours(256, 4), LATTR_WIDE);
    EXPECT_EQ(count(SENTINEL, 0, 0, BMP_W, BMP_H), BMP_W * BMP_H);
}

TEST_F(DrawTest, UnderlineRowAndCombiningRunsKeepTheBackground)
{
    // Blanks show only the underline: by the font, or by hand on the
    // descent row. The sans face's underline font fails the test at
    // creation here, so both ways are drawn.
    bool saw_hand_drawn = false;
    for (const char* face : {"Courier New", "Liberation Sans"}) {
        cfg.Font.face = face;
        attach_and_init();
        clear();
        text(0, 0, u"    ", colours(7, 0) | ATTR_UNDER);
        std::vector<int> full_rows;
        for (int y = 0; y < fh; y++)
            if (count(entry(7, cfg), fw, y, 3 * fw, y + 1) == 2 * fw)
                full_rows.push_back(y);
        ASSERT_FALSE(full_rows.empty()) << face;
        if (drawer->underline_mode() == UnderlineMode::Line) {
            saw_hand_drawn = true;
            EXPECT_EQ(full_rows, std::vector<int>{drawer->descent()}) << face;
        }
        EXPECT_EQ(count(entry(7, cfg), 0, 0, 4 * fw, full_rows[0]), 0) << face;
    }
    EXPECT_TRUE(saw_hand_drawn);

    // Combining: the base drawn with its background, the rest over it.
    clear();
    text(0, 0, u"e\u0301", colours(7, 4) | TATTR_COMBINING);
    EXPECT_EQ(count(SENTINEL, 0, 0, fw, fh), 0);
    EXPECT_GT(count(entry(7, cfg), 0, 0, fw, fh), 0);
}

TEST_F(DrawTest, CursorShapes)
{
    COLORREF cc = entry(261, cfg);
    cursor(1, 0, u"a", ATTR_DEFAULT | ATTR_PASCURS);
    EXPECT_EQ(GetPixel(dc, fw, 0), cc);
    EXPECT_EQ(GetPixel(dc, 2 * fw - 1, fh - 1), cc);
    EXPECT_EQ(GetPixel(dc, fw + fw / 2, fh / 2), SENTINEL);
    EXPECT_EQ(count(cc, fw, 0, 2 * fw, fh), 2 * fw + 2 * fh - 4);

    // Active block: the text path in the cursor colours.
    clear();
    cursor(0, 0, u"a", ATTR_DEFAULT | ATTR_ACTCURS);
    EXPECT_GT(count(cc, 0, 0, fw, fh), fw * fh / 2);

    cfg.CurType = CURSOR_UNDERLINE;
    drawer->set_view(DrawView{0, 0, 80, false});
    clear();
    cursor(0, 0, u"a", ATTR_DEFAULT | ATTR_ACTCURS);
    EXPECT_EQ(count(cc, 0, drawer->descent(), fw, drawer->descent() + 1), fw);
    EXPECT_EQ(count(cc, 0, 0, fw, fh), fw);

    cfg.CurType = CURSOR_VERTICAL;
    drawer->set_view(DrawView{0, 0, 80, false});
    clear();
    cursor(0, 0, u"a", ATTR_DEFAULT | ATTR_PASCURS);  // dotted when passive
    EXPECT_EQ(GetPixel(dc, 0, 0), cc);
    EXPECT_EQ(GetPixel(dc, 0, 1), SENTINEL);
    EXPECT_EQ(count(cc, 0, 0, 1, fh), (fh + 1) / 2);
    clear();
    cursor(0, 0, u"a", ATTR_DEFAULT | ATTR_ACTCURS | ATTR_RIGHTCURS);
    EXPECT_EQ(count(cc, fw - 1, 0, fw, fh), fh);
}

TEST_F(DrawTest, PaletteEntriesSetAndRestored)
{
    drawer->set_palette_entry(1, 10, 200, 30);
    text(0, 0, u"MM", colours(1, 0));
    EXPECT_GT(count(RGB(10, 200, 30), 0, 0, 2 * fw, fh), 0);
    drawer->set_palette_entry(600, 1, 2, 3);  // out of range: ignored
    drawer->restore_palette();
    clear();
    text(0, 0, u"MM", colours(1, 0));
    EXPECT_EQ(count(RGB(10, 200, 30), 0, 0, 2 * fw, fh), 0);
    EXPECT_GT(count(entry(1, cfg), 0, 0, 2 * fw, fh), 0);
}

TEST_F(DrawTest, DrawingContextsNeedAWindow)
{
    EXPECT_EQ(drawer->begin_draw(), nullptr);
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    drawer->set_window(w);
    HDC wdc = drawer->begin_draw();
    EXPECT_NE(wdc, nullptr);
    drawer->end_draw(wdc);
    DestroyWindow(w);
}

TEST_F(DrawTest, GlyphCellWidths)
{
    // A fixed-pitch face: every character one cell.
    EXPECT_EQ(drawer->glyph_cell_width(nullptr, 'A'), 1);
    if (!drawer->dual_width()) {
        EXPECT_EQ(drawer->glyph_cell_width(nullptr, 0x4E00), 1);
    }
    // A face whose widths vary: printable ASCII is still one cell; other
    // characters count the cells their advance covers.
    cfg.Font.face = "DejaVu Sans";
    attach_and_init();
    ASSERT_TRUE(drawer->dual_width());
    EXPECT_EQ(drawer->glyph_cell_width(dc, 'i'), 1);
    EXPECT_EQ(drawer->glyph_cell_width(dc, 'W'), 1);
    INT per_mille = 0, acute = -1;
    HGDIOBJ old = SelectObject(dc, drawer->font(0));
    ASSERT_TRUE(GetCharWidth32W(dc, 0x2030, 0x2030, &per_mille));
    ASSERT_TRUE(GetCharWidth32W(dc, 0x0301, 0x0301, &acute));
    SelectObject(dc, old);
    ASSERT_GE(per_mille, 2 * fw);
    ASSERT_EQ(acute, 0);
    EXPECT_EQ(drawer->glyph_cell_width(dc, 0x2030), 2);
    EXPECT_EQ(drawer->glyph_cell_width(nullptr, 0x2030), 2);  // no context: measured all the same
    EXPECT_EQ(drawer->glyph_cell_width(dc, 0x0301), 0);
}

// The longest horizontal stretch of one colour in each pixel row of a cell
// run, and the row it is on.
static int widest_row(HDC dc, COLORREF c, int left, int right, int height, int* row)
{
    int best = 0;
    for (int y = 0; y < height; y++) {
        int run = 0, longest = 0;
        for (int x = left; x < right; x++) {
            run = GetPixel(dc, x, y) == c ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > best) {
            best = longest;
            *row = y;
        }
    }
    return best;
}

// The modes that go through the OEM character set are left out: the
// faces installed here have none, so the system substitutes ANSI glyphs.
TEST_F(DrawTest, LineDrawingInTheUnicodeAndPoorMansModes)
{
    cfg.FontVTMode = FONT_VT_UNICODE;
    attach_and_init();
    uint16_t q = tables.drawing_to_unicode[unsigned('q')];
    text(0, 0, std::u16string(3, char16_t(q)), colours(7, 0));
    int row = -1;
    EXPECT_GE(widest_row(dc, entry(7, cfg), 0, 3 * fw, fh, &row), 3 * fw - 2);
    EXPECT_GT(row, fh / 4);
    EXPECT_LT(row, 3 * fh / 4);

    // Lines made of ASCII: a dash in each cell, drawn from the font's bytes.
    cfg.FontVTMode = FONT_VT_POORMAN;
    attach_and_init();
    clear();
    q = tables.drawing_to_unicode[unsigned('q')];
    ASSERT_EQ(q, DIRECT_FONT | '-');
    text(0, 0, std::u16string(3, char16_t(q)), colours(7, 0));
    for (int cell = 0; cell < 3; cell++) {
        EXPECT_GT(widest_row(dc, entry(7, cfg), cell * fw, (cell + 1) * fw, fh, &row), 1) << cell;
        EXPECT_GT(row, fh / 4) << cell;
        EXPECT_LT(row, 3 * fh / 4) << cell;
        EXPECT_EQ(count(entry(7, cfg), cell * fw, 0, (cell + 1) * fw, fh / 4), 0) << cell;
    }
}

TEST_F(DrawTest, ScanLinesAreTheHorizontalLineMovedUpOrDown)
{
    int rows[4] = {};
    for (int i = 0; i < 4; i++) {
        clear();
        text(0, 0, std::u16string(3, char16_t(0x23BA + i)), colours(7, 0));
        ASSERT_GE(widest_row(dc, entry(7, cfg), 0, 3 * fw, fh, &rows[i]), 3 * fw - 2) << i;
    }
    clear();
    int middle = -1;
    text(0, 0, u"\u2500\u2500\u2500", colours(7, 0));
    widest_row(dc, entry(7, cfg), 0, 3 * fw, fh, &middle);
    const int moves[4] = {-2 * fh / 5, -fh / 5, fh / 5, 2 * fh / 5};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(rows[i], middle + moves[i]) << i;
}

TEST_F(DrawTest, RightToLeftTextIsDrawn)
{
    cfg.Font.face = "DejaVu Sans Mono";
    attach_and_init();
    text(0, 0, u"ab\u05D0\u05D1\u05D2cd", colours(7, 0));
    for (int cell = 0; cell < 7; cell++)
        EXPECT_GT(count(entry(7, cfg), cell * fw, 0, (cell + 1) * fw, fh), 0) << cell;
}
