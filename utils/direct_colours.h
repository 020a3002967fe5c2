// Colours given as red, green and blue (0xRRGGBB) rather than as palette
// entries: what a run or a copied character is drawn in where its
// attribute word marks its foreground or background as direct.
#pragma once

#include <cstdint>

struct DirectColours {
    uint32_t fg = 0, bg = 0;
    bool operator==(const DirectColours&) const = default;
};
