// Display-only reordering of right-to-left text and contextual shaping of
// Arabic letters, applied to a copy of a screen row before it is drawn.
// The stored screen is never changed.
#pragma once

#include <cstdint>

struct BidiChar {
    uint32_t input;   // the character as stored (in Unicode)
    uint32_t shown;   // what is drawn: mirrored or shaped
    uint16_t column;  // logical column it came from
};

// Whether a character starts or is right-to-left text (R, AL, RLE, RLO).
bool is_right_to_left(uint32_t c);
// Reorders a row (one paragraph) from logical to display order; a row
// without right-to-left letters is left alone.
void bidi_reorder(BidiChar* line, int count);
// Shapes the Arabic letters of a row already in display order into their
// presentation forms: to[i].shown from from[] and its neighbours.
void arabic_shape(const BidiChar* from, BidiChar* to, int count);
