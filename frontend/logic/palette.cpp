/*
 * One order table decides where a configured colour lands, both for build_palette and for
 * palette_entry_for_config_colour, so the two agree. apply_system_colours overwrites entries in
 * place and must therefore run after build_palette.
 */
#include "frontend/logic/palette.h"

namespace {

// Order of the configured colours: defaults and cursor first, then each
// ANSI colour followed by its bold form.
// clang-format off
constexpr int config_colour_entry[CONFIG_COLOURS] = {
    PAL_DEFAULT_FG, PAL_DEFAULT_BOLD_FG, PAL_DEFAULT_BG, PAL_DEFAULT_BOLD_BG, PAL_CURSOR_TEXT, PAL_CURSOR,
    0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
};
// clang-format on

uint8_t cube_level(int level) { return uint8_t(level == 0 ? 0 : 40 * level + 55); }

}  // namespace

int palette_entry_for_config_colour(int i) { return i >= 0 && i < CONFIG_COLOURS ? config_colour_entry[i] : -1; }

PaletteColour xterm_colour(int index)
{
    // Index 110 gives n = 94, hence levels 2, 3, 4 and the colour 135, 175, 215.
    if (index >= 16 && index < 232) {
        int n = index - 16;
        return {cube_level(n / 36), cube_level(n / 6 % 6), cube_level(n % 6)};
    }
    // Greys run from 8 to 238, so the narrowing loses nothing.
    if (index >= 232 && index < 256) {
        uint8_t grey = uint8_t(8 + 10 * (index - 232));
        return {grey, grey, grey};
    }
    // Black for indices below 16 or above 255.
    return {};
}

Palette build_palette(const uint8_t (&colours)[CONFIG_COLOURS][3])
{
    Palette p{};
    // Configured colour 7 sets entry 8.
    for (int i = 0; i < CONFIG_COLOURS; i++)
        p[size_t(config_colour_entry[i])] = {colours[i][0], colours[i][1], colours[i][2]};
    for (int i = 16; i < 256; i++)
        p[size_t(i)] = xterm_colour(i);
    return p;
}

void apply_system_colours(Palette& palette, const SystemColours& system)
{
    // Bold default text loses its separate colour here.
    palette[PAL_DEFAULT_FG] = palette[PAL_DEFAULT_BOLD_FG] = system.window_text;
    palette[PAL_DEFAULT_BG] = palette[PAL_DEFAULT_BOLD_BG] = system.window;
    palette[PAL_CURSOR_TEXT] = system.highlight_text;
    palette[PAL_CURSOR] = system.highlight;
}
