// Runs of text are written by a fast path that skips the per-byte
// interpreter. A terminal with a session log attached always takes the
// per-byte path, so feeding both the same text-heavy streams must leave
// identical screens, scrollback and cursors.
#include <random>

#include "tests/terminal/terminal_fixture.h"

namespace {

// clang-format off
const char* const kPieces[] = {
    "lorem ", "ipsum", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "x", " ",
    "\xe4\xb8\xad\xe6\x96\x87",   // two wide characters
    "caf\xc3\xa9", "\xce\xb1\xce\xb2", "\xe2\x94\x80\xe2\x94\x82",
    "e\xcc\x81",                  // combining acute
    "\r\n", "\r", "\b", "\033[K", "\033[1K", "\033[J",
    "\033[31;42m", "\033[0m", "\033[7m", "\033[?7l", "\033[?7h",
    "\033(0lqk\033(B", "\033[4h", "\033[4l", "\033[2@", "\033[3P",
    // Whole sequences are parsed in one sweep: arguments past the stored
    // ones, saturating values, empty arguments, private and intermediate
    // bytes, and a sequence broken by a control must act as byte by byte.
    "\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;41m",
    "\033[99999999999C", "\033[;5H", "\033[38;5;196m", "\033[?25l\033[?25h", "\033[?7;?7l", "\033[2 q",
    "\033[3\r;4H", "\033[5\033[2D",
    // Other escape sequences are taken whole too: cursor save and
    // restore, index, reverse index, next line, character sets, one
    // broken by a control and one by DEL.
    "\0337", "\0338", "\033D", "\033M", "\033E", "\033)0\016q\017", "\033(\r0", "\033(\1770",
    // Text in the line-drawing set, in UTF-8 mode and out of it.
    "\033(0", "\033(B", "\033%@", "\033%G",
    // A wide character that did not fit pads its line; one that fits
    // exactly in the last two columns of that line clears the mark.
    "\033[1;999H\xe4\xb8\xad\033[1;999H\b\xe4\xb8\xad",
};
// clang-format on

void expect_same_terminals(TerminalEmulator* a, TerminalEmulator* b, uint32_t seed)
{
    ASSERT_EQ(a->cursor.row, b->cursor.row) << "seed " << seed;
    ASSERT_EQ(a->cursor.col, b->cursor.col) << "seed " << seed;
    ASSERT_EQ(a->cursor.wrapnext, b->cursor.wrapnext) << "seed " << seed;
    ASSERT_EQ(scrollback_rows(a), scrollback_rows(b)) << "seed " << seed;
    for (int y = -scrollback_rows(a); y < a->rows; y++) {
        FetchedLine la = fetch_line(a, y), lb = fetch_line(b, y);
        ASSERT_EQ(la->cols, lb->cols) << "seed " << seed << " row " << y;
        EXPECT_EQ(la->lattr, lb->lattr) << "seed " << seed << " row " << y;
        for (int x = 0; x < la->cols; x++)
            ASSERT_TRUE(cells_equal(*la, x, *lb, x)) << "seed " << seed << " row " << y << " col " << x;
    }
}

using FastPath = TerminalTest;

TEST_F(FastPath, SameResultAsThePerByteInterpreter)
{
    for (uint32_t seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        conf.LineCodePage = seed % 2 ? "UTF-8" : "ISO-8859-1";
        int cols = 2 + int(rng() % 30), rows = 1 + int(rng() % 8);
        make(cols, rows, 20);
        FakeFrontEnd fe2;
        RecordingLog log;
        TerminalPtr slow = terminal_create(conf, &fe2);
        terminal_resize(slow.get(), rows, cols, 20);
        terminal_set_log(slow.get(), &log);
        std::string data = "\033%G";
        for (int k = 0; k < 400; k++) {
            if (rng() % 6 == 0) {
                // Land on either half of earlier wide characters.
                data += "\033[" + std::to_string(1 + rng() % unsigned(rows)) + ";" +
                        std::to_string(1 + rng() % unsigned(cols)) + "H";
            } else {
                data += kPieces[rng() % std::size(kPieces)];
            }
        }
        for (size_t off = 0; off < data.size();) {
            size_t n = 1 + rng() % 64;
            n = std::min(n, data.size() - off);
            terminal_feed(term.get(), 0, data.data() + off, n);
            terminal_feed(slow.get(), 0, data.data() + off, n);
            off += n;
        }
        ASSERT_FALSE(log.printable.empty());  // the slow terminal did log
        expect_same_terminals(term.get(), slow.get(), seed);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
