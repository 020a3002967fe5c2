// The program's window shows received text in its colours: a Raw session
// sends coloured text and the window's pixels are read back.
#include "tests/win32/window_fixture.h"

#include <gtest/gtest.h>

#include "config/session_config.h"
#include "frontend/logic/palette.h"

using namespace frontend_test;

namespace {

COLORREF palette_colour(const SessionConfig& cfg, int n)
{
    PaletteColour c = build_palette(cfg.Colour)[size_t(n)];
    return RGB(c.red, c.green, c.blue);
}

// Pixels of each colour in the top-left corner of the client area.
void count_corner(HWND w, COLORREF a, COLORREF b, int* na, int* nb)
{
    *na = *nb = 0;
    HDC dc = GetDC(w);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 120; x++) {
            COLORREF c = GetPixel(dc, x, y);
            *na += c == a;
            *nb += c == b;
        }
    ReleaseDC(w, dc);
}

// Counts as count_corner does until both colours are there (at most 5 s).
void wait_for_corner(HWND w, COLORREF a, COLORREF b, int* na, int* nb)
{
    for (int i = 0; i < 100; i++) {
        count_corner(w, a, b, na, nb);
        if (*na > 0 && *nb > 0)
            return;
        Sleep(50);
    }
}

}  // namespace

TEST(DrawWindow, ReceivedTextIsDrawnInItsColours)
{
    Listener server;
    SessionConfig cfg = raw_session_config(server.port());
    cfg.TermWidth = 40;
    cfg.TermHeight = 10;
    cfg.WindowBorder = 0;
    cfg.FontQuality = 2;  // exact colours
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();
    // Red on blue.
    ASSERT_TRUE(server.send_text("\033[31;44mMMMMMMMMMMMMMMMMMMMM\033[0m"));

    COLORREF red = palette_colour(cfg, 1), blue = palette_colour(cfg, 4);
    int nred = 0, nblue = 0;
    wait_for_corner(w, red, blue, &nred, &nblue);
    EXPECT_GT(nred, 0);
    EXPECT_GT(nblue, nred / 4);

    // The same cells in colours given as red, green and blue, drawn as
    // given rather than as the nearest palette entries.
    ASSERT_TRUE(server.send_text("\r\033[38;2;18;52;86;48;2;254;220;186mMMMMMMMMMMMMMMMMMMMM\033[0m"));
    const COLORREF fg = RGB(18, 52, 86), bg = RGB(254, 220, 186);
    int nfg = 0, nbg = 0;
    wait_for_corner(w, fg, bg, &nfg, &nbg);
    EXPECT_GT(nfg, 0);
    EXPECT_GT(nbg, nfg / 4);
    count_corner(w, red, blue, &nred, &nblue);
    EXPECT_EQ(nred + nblue, 0);
    EXPECT_EQ(v.close(), 0);
}
