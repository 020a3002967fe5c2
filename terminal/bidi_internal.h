// The bidirectional classes as the display step numbers them, and the
// generated table of code-point ranges (terminal/bidi_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum BidiType : uint8_t {
    BIDI_L,
    BIDI_LRE,
    BIDI_LRO,
    BIDI_R,
    BIDI_AL,
    BIDI_RLE,
    BIDI_RLO,
    BIDI_PDF,
    BIDI_EN,
    BIDI_ES,
    BIDI_ET,
    BIDI_AN,
    BIDI_CS,
    BIDI_NSM,
    BIDI_BN,
    BIDI_B,
    BIDI_S,
    BIDI_WS,
    BIDI_ON,
};

struct BidiRange {
    uint32_t first, last;
    BidiType type;
};

extern const BidiRange bidi_ranges[];
extern const size_t bidi_range_count;

// The class of a character; ON for one outside every range.
BidiType bidi_class(uint32_t c);
