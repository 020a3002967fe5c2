// Random and truncated escape sequences: the interpreter must never crash,
// hang or touch memory outside the screen (the sanitizers watch the
// latter), and the cursor must stay on the screen.
#include <cstdlib>
#include <random>

#include "tests/terminal/terminal_fixture.h"

namespace {

// clang-format off
const char* const kFragments[] = {
    "\033[", "\033]", "\033P", "\033(", "\033)", "\033#", "\033%", "\033Y", "\033[?", "\033[>", "\033[=",
    "\033[\"", "\033[$", "\033[*", "\x9b", "\x9d", "\x9c", "\033\\", ";", "0", "1", "9", "99999999999",
    "m", "H", "J", "K", "L", "M", "P", "@", "X", "r", "h", "l", "t", "n", "c", "|", "p", "S", "T", "Z",
    "\033[?1049h", "\033[?1049l", "\033[?47h", "\033[?1047l", "\033[?2l", "\033<", "\033[?3h", "\033[?6h",
    "\033[4h", "\033#8", "\033#6", "\033#3", "\033c", "\033%G", "\033%@", "\xe4\xb8\xad", "\xcc\x81",
    "\xf0\x9f\x98", "\xc3", "\r", "\n", "\b", "\t", "\x7f", "\x0e", "\x0f", "\x07", "\x05", "\x0c",
    "\033[11m", "\033[12m", "\033[10m", "\033(0", "\033(U", "\033]0;t", "\033]P", "\033]W", "\033[5i",
    "\033[38;5;", "\033[2;3r", "\033[r", "\033D", "\033M", "\033E", "\033[9999;9999H", "\033[3J",
};
// clang-format on

void fuzz_one(TerminalTest& t, uint32_t seed)
{
    // Every random choice below is drawn from this generator, so the seed alone repeats a run;
    // adding or moving a draw changes what the seeds do.
    std::mt19937 rng(seed);
    // Screens start with 1 to 40 columns and 1 to 12 rows, so a single cell is possible.
    int cols = 1 + int(rng() % 40), rows = 1 + int(rng() % 12);
    t.conf.EraseToScrollback = int(rng() % 2);
    t.conf.CJKAmbigWide = int(rng() % 2);
    t.conf.Printer = (rng() % 4 == 0) ? "lp" : "";
    t.make(cols, rows, int(rng() % 20));
    std::string data;
    for (int chunk = 0; chunk < 40; chunk++) {
        data.clear();
        int n = 1 + int(rng() % 30);
        for (int k = 0; k < n; k++) {
            // About a third each of fragments, single random bytes and plain text.
            switch (rng() % 3) {
            case 0:
                data += kFragments[rng() % std::size(kFragments)];
                break;
            case 1:
                data.push_back(char(rng()));
                break;
            default:
                data += "abc";
                break;
            }
        }
        // Sometimes cut a sequence in two calls at a random point.
        size_t cut = data.empty() ? 0 : rng() % data.size();
        // cut may be 0, which makes the first call empty. The terminal is not reset between
        // chunks, so a sequence left open here runs on into the next one.
        t.feed(data.substr(0, cut));
        t.feed(data.substr(cut));
        TerminalEmulator* term = t.term.get();
        ASSERT_GE(term->cursor.col, 0);
        // The column stays below cols even after a character is written in the last one; the
        // pending wrap is kept in wrapnext.
        ASSERT_LT(term->cursor.col, term->cols) << "seed " << seed;
        ASSERT_GE(term->cursor.row, 0);
        ASSERT_LT(term->cursor.row, term->rows) << "seed " << seed;
        ASSERT_LE(term->screen_modes.marg_b, term->rows - 1);
        if (rng() % 8 == 0)
            t.advance(30);  // draw what is there
        if (rng() % 16 == 0) {
            // The new size does not depend on the old one, so the checks above compare with the
            // terminal's current cols and rows.
            int r = 1 + int(rng() % 12), c = 1 + int(rng() % 40);
            terminal_resize(term, r, c, int(rng() % 20));
        }
        if (rng() % 16 == 0)
            terminal_scroll_view(term, 0, -int(rng() % 10));
        if (rng() % 32 == 0) {
            // Changes a copy, so t.conf keeps the settings the seed began with.
            SessionConfig c = t.conf;
            c.NoAltScreen = int(rng() % 2);
            c.EraseToScrollback = int(rng() % 2);
            c.NoRemoteCharset = int(rng() % 2);
            terminal_reconfigure(term, c);
        }
    }
    // Every row can still be read back, scrollback included.
    TerminalEmulator* term = t.term.get();
    // Scrollback rows have negative numbers, from -scrollback_rows up to -1. The text is thrown
    // away: reading it is the check.
    for (int y = -scrollback_rows(term); y < term->rows; y++)
        (void)terminal_row_text(term, y);
}

using Fuzz = TerminalTest;

TEST_F(Fuzz, RandomAndTruncatedSequences)
{
    uint32_t first = 1, last = 2000;
    // Text that is not a number makes strtoul return 0, so seed 0 is run.
    if (const char* s = getenv("TERMINAL_FUZZ_SEED"))  // reproduce one seed
        first = last = uint32_t(strtoul(s, nullptr, 10));
    for (uint32_t seed = first; seed <= last; seed++) {
        // A failed ASSERT only leaves fuzz_one, so the loop has to look for the failure itself and
        // stop.
        fuzz_one(*this, seed);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
