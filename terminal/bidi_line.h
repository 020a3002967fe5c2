// The display step between a stored row and the window: right-to-left
// runs reordered and Arabic letters shaped on a copy of the row, with the
// maps between display and logical columns, cached per window row.
#pragma once

#include <cstdint>
#include <vector>

#include "terminal/bidi.h"
#include "terminal/screen_line.h"

struct TerminalEmulator;

struct BidiRow {
    bool valid = false;
    std::vector<ScreenCell> before;  // the stored cells the copy was made from
    ScreenLine display;              // the row as drawn
    std::vector<int> forward;        // logical column -> display column
    std::vector<int> backward;       // display column -> logical column
};

struct BidiRows {
    std::vector<BidiRow> rows;  // by window row
    std::vector<BidiChar> work, shaped;
};

// The row as it is drawn in window row `row`: null when it is drawn as
// stored (both steps off, or nothing in it to reorder or shape).
const BidiRow* bidi_line(TerminalEmulator* t, const ScreenLine& line, int row);
// The entry last drawn in window row `row`, or null.
const BidiRow* bidi_drawn(const TerminalEmulator* t, int row);
// Forgets every row (the settings changed).
void bidi_forget(TerminalEmulator* t);
