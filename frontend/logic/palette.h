// The terminal's 262 colours: the 16 ANSI colours, the 256-colour cube and
// grey ramp, and the default, bold-default and cursor colours, built from
// the session's configured colours.
#pragma once

#include <array>
#include <cstdint>

#include "config/session_config.h"

constexpr int PALETTE_SIZE = 262;

// Entries past the 256 indexed colours.
enum : int {
    PAL_DEFAULT_FG = 256,
    PAL_DEFAULT_BOLD_FG = 257,
    PAL_DEFAULT_BG = 258,
    PAL_DEFAULT_BOLD_BG = 259,
    PAL_CURSOR_TEXT = 260,
    PAL_CURSOR = 261,
};

struct PaletteColour {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const PaletteColour&) const = default;
};

using Palette = std::array<PaletteColour, PALETTE_SIZE>;

// Palette entry that configured colour i (0 .. CONFIG_COLOURS-1) sets.
int palette_entry_for_config_colour(int i);

// Colour of an entry of the cube (16 .. 231) or grey ramp (232 .. 255).
PaletteColour xterm_colour(int index);

// Every entry from the configured colours.
Palette build_palette(const uint8_t (&colours)[CONFIG_COLOURS][3]);

// The system's colours that replace the defaults with UseSystemColours.
struct SystemColours {
    PaletteColour window_text, window, highlight_text, highlight;
};
void apply_system_colours(Palette& palette, const SystemColours& system);
