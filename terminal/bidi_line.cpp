/*
 * Builds the form of one window row that is drawn when it holds right-to-left or shaped text.
 * Characters are translated to Unicode, reordered and shaped as the settings allow, then copied
 * into a temporary line together with column maps in both directions. The result is kept in
 * t->bidi by window row and reused while the stored cells and colours are unchanged. Settings are
 * not part of that comparison, so bidi_forget has to run when they change.
 */
#include "terminal/bidi_line.h"

#include <algorithm>

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"

namespace {

// The whole vectors are compared, cells past the drawn columns included.
bool same_cells(const std::vector<ScreenCell>& a, const std::vector<ScreenCell>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const ScreenCell& x, const ScreenCell& y) {
               return x.chr == y.chr && x.attr == y.attr && x.cc_next == y.cc_next;
           });
}

// Nothing below the Hebrew block is right-to-left or shaped.
constexpr uint32_t kFirstRightToLeft = 0x0590;

}  // namespace

const BidiRow* bidi_line(TerminalEmulator* t, const ScreenLine& line, int row)
{
    const bool reorder = !t->conf.DisableBidi, shape = !t->conf.DisableArabicShaping;
    if ((!reorder && !shape) || row < 0)
        return nullptr;
    const int cols = std::min(t->cols, line.cols);
    BidiRows& b = t->bidi;
    b.work.resize(size_t(std::max(cols, 0)));
    bool interesting = false;
    for (int i = 0; i < cols; ++i) {
        uint32_t c = line.cells[size_t(i)].chr;
        if (is_charset_value(c))
            c = term_display_char(t, c);
        b.work[size_t(i)] = BidiChar{c, c, uint16_t(i)};
        // The right half of a wide character doesn't count, so a row with only wide characters
        // below the limit is still drawn as stored.
        interesting |= c >= kFirstRightToLeft && c != UCSWIDE;
    }
    if (!interesting) {
        if (size_t(row) < b.rows.size())
            b.rows[size_t(row)].valid = false;  // the mouse maps this row as stored now
        return nullptr;
    }
    if (size_t(row) >= b.rows.size())
        b.rows.resize(size_t(row) + 1);
    BidiRow& r = b.rows[size_t(row)];
    if (r.valid && same_cells(r.before, line.cells) && r.display.colours == line.colours)  // the copy has them too
        return &r;

    if (reorder)
        bidi_reorder(b.work.data(), cols);
    std::vector<BidiChar>* out = &b.work;
    if (shape) {
        b.shaped.resize(b.work.size());
        arabic_shape(b.work.data(), b.shaped.data(), cols);
        out = &b.shaped;
    }
    std::vector<BidiChar>& o = *out;
    // A double-width character reversed with its right half is put back
    // in its own order, so it is still drawn from its left cell.
    for (int i = 0; i + 1 < cols; ++i)
        if (line.cells[o[size_t(i)].column].chr == UCSWIDE && o[size_t(i + 1)].column + 1 == o[size_t(i)].column) {
            // A wide character at columns 4 and 5 arrives here as 5, 4 and leaves as 4, 5.
            std::swap(o[size_t(i)], o[size_t(i + 1)]);
            ++i;
        }

    r.before = line.cells;
    r.display = line;
    r.display.temporary = true;
    r.forward.assign(size_t(cols), 0);
    r.backward.assign(size_t(cols), 0);
    for (int i = 0; i < cols; ++i) {
        int from = o[size_t(i)].column;
        ScreenCell cell = line.cells[size_t(from)];
        // cc_next is an offset from its own cell. A cell moved from column 7 to 2 with offset 10
        // pointed at 17; 10 + 5 = 15 from column 2 still does.
        if (cell.cc_next)
            cell.cc_next += from - i;  // the chain stays where it was
        // An unchanged character keeps its stored value, which may be a charset value and not the
        // translated one in input.
        if (o[size_t(i)].shown != o[size_t(i)].input)
            cell.chr = o[size_t(i)].shown;
        r.display.cells[size_t(i)] = cell;
        r.backward[size_t(i)] = from;
        r.forward[size_t(from)] = i;
    }
    r.valid = true;
    return &r;
}

const BidiRow* bidi_drawn(const TerminalEmulator* t, int row)
{
    if (row < 0 || size_t(row) >= t->bidi.rows.size() || !t->bidi.rows[size_t(row)].valid)
        return nullptr;
    return &t->bidi.rows[size_t(row)];
}

void bidi_forget(TerminalEmulator* t)
{
    for (BidiRow& r : t->bidi.rows)
        r.valid = false;
}
