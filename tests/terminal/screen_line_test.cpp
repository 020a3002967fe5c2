#include <gtest/gtest.h>

#include <random>

#include "terminal/screen_line.h"

namespace {

const ScreenCell kBlank{0xD820, ATTR_DEFAULT, 0};

void expect_same_line(const ScreenLine& a, const ScreenLine& b)
{
    ASSERT_EQ(a.cols, b.cols);
    EXPECT_EQ(a.lattr, b.lattr);
    EXPECT_EQ(a.colours, b.colours);
    for (int x = 0; x < a.cols; x++) {
        EXPECT_TRUE(cells_equal(a, x, b, x)) << "column " << x;
    }
}

TEST(CompactLine, FlatLinesCodeTheirTailOnceAndEachBlockChange)
{
    // cols, lattr, cells coded; the characters: three bytes for the first
    // and for each that leaves the block of 128 of the one before, else
    // one; then runs of a length and a two-byte attribute code.
    const struct {
        const char* what;
        std::vector<uint32_t> chars;  // the rest of the 80 columns are blanks
        size_t size;
    } cases[] = {
        {"blank", {}, 1 + 3 + 1 + 3 + (1 + 2)},
        {"ASCII", {0xD868, 0xD869}, 1 + 3 + 1 + (3 + 1 + 1) + (1 + 2)},
        {"Greek, one block", {0x3B1, 0x3C0, 0x3B2}, 1 + 3 + 1 + (3 + 1 + 1 + 3) + (1 + 2)},
        {"sets and wide", {0xD868, 0x3B1, 0x4E2D, UCSWIDE}, 1 + 3 + 1 + 5 * 3 + (1 + 2)},
        {"above 0xFFFF", {0x1F600, 0x1F601, 0xD868}, 1 + 3 + 1 + (3 + 1 + 3 + 1) + (1 + 2)},
    };
    for (const auto& k : cases) {
        LinePtr line = line_new(80, kBlank);
        for (size_t x = 0; x < k.chars.size(); x++)
            line->cells[x].chr = k.chars[x];
        const std::string c = compress_line(*line);
        EXPECT_EQ(c.size(), k.size) << k.what;
        LinePtr back = decompress_line(c);
        ASSERT_TRUE(back) << k.what;
        EXPECT_TRUE(back->temporary);
        expect_same_line(*line, *back);
        for (size_t n = 0; n < c.size(); n++)
            EXPECT_FALSE(decompress_line(c.substr(0, n))) << k.what << ", cut to " << n;
        EXPECT_FALSE(decompress_line(c + "x")) << k.what;
    }
    // Attribute runs within the coded cells, and a tail whose attribute
    // differs from the cell before it.
    LinePtr line = line_new(300, kBlank);
    for (int x = 0; x < 10; x++)
        line->cells[size_t(x)] = ScreenCell{0xD861 + uint32_t(x % 3), x < 4 ? ATTR_BOLD | ATTR_DEFAULT : ATTR_DEFAULT, 0};
    line->cells[10].attr = ATTR_UNDER | ATTR_DEFAULT;
    for (int x = 11; x < 300; x++)
        line->cells[size_t(x)].attr = ATTR_REVERSE | ATTR_DEFAULT;
    LinePtr back = decompress_line(compress_line(*line));
    ASSERT_TRUE(back);
    expect_same_line(*line, *back);
}

TEST(CompactLine, DirectColoursTravelWithTheLineAndMustBeThere)
{
    LinePtr line = line_new(10, kBlank);
    line->cells[2].attr = line_take_colours(*line, ATTR_DEFAULT | ATTR_FGDIRECT, {0x112233, 0});
    line->cells[3].attr = line_take_colours(*line, ATTR_DIRECT, {0x445566, 0x112233});
    EXPECT_EQ(line->colours, (std::vector<uint32_t>{0x112233, 0x445566}));
    const std::string c = compress_line(*line);
    LinePtr back = decompress_line(c);
    ASSERT_TRUE(back);
    expect_same_line(*line, *back);
    EXPECT_EQ(line_colours_of(*back, back->cells[3].attr), (DirectColours{0x445566, 0x112233}));
    // The table ends the line: its count and three bytes a colour.
    EXPECT_EQ(c.substr(c.size() - 7), std::string("\x02\x11\x22\x33\x44\x55\x66"));
    // A cell naming a colour the table lacks is not a well-formed line.
    line->colours.pop_back();
    EXPECT_FALSE(decompress_line(compress_line(*line)));
    line->colours.clear();
    EXPECT_FALSE(decompress_line(compress_line(*line)));
    // Copied to another line, a cell takes its colours along.
    LinePtr other = line_new(4, kBlank);
    line->colours = {0x112233, 0x445566};
    copy_cell(*other, 0, *line, 3);
    EXPECT_EQ(line_colours_of(*other, other->cells[0].attr), (DirectColours{0x445566, 0x112233}));
    EXPECT_TRUE(cells_equal(*other, 0, *line, 3));
    EXPECT_FALSE(cells_equal(*other, 0, *line, 2));
}

TEST(CompactLine, WideLineSplitsRepeatRunsAt129)
{
    // A combining mark on the last cell keeps the line in the run form.
    LinePtr line = line_new(300, kBlank);
    add_combining(*line, 299, 0x301);
    std::string c = compress_line(*line);
    LinePtr back = decompress_line(c);
    ASSERT_TRUE(back);
    expect_same_line(*line, *back);
    // Characters: one literal, then 129 + 129 + 41; the attributes 129 +
    // 129 + 42; the chains 129 + 129 + 41 empty ones, then the mark.
    EXPECT_EQ(c.size(), 2u + 1 + (1 + 3) + 3 * (1 + 1) + 3 * (1 + 2) + 3 * (1 + 1) + (1 + 3));
}

TEST(CompactLine, RandomLinesRoundTrip)
{
    std::mt19937 rng(12345);
    const uint32_t chars[] = {0xD820,  0xD841,   0xD961,    0xDA41,     0x41,       0xE9, 0x3042, 0xDFFF,
                              0x1F600, 0x10FFFF, 0xFFFFFFF, 0x10000000, 0xFFFFFFFF, 0x7F, 0x80};
    for (int iter = 0; iter < 300; iter++) {
        int cols = 1 + int(rng() % 200);
        LinePtr line = line_new(cols, kBlank);
        line->lattr = uint16_t(rng() % 4 | ((rng() & 1) ? LATTR_WRAPPED : 0));
        // Half the lines have a full table of direct colours, so that any
        // colour field is a valid index; the others have no direct colours.
        const bool direct = rng() & 1;
        if (direct)
            for (size_t k = 0; k < LINE_COLOURS_MAX; k++)
                line->colours.push_back(uint32_t(rng()) & 0xFFFFFF);
        int mode = int(rng() % 3);
        for (int x = 0; x < cols; x++) {
            ScreenCell& c = line->cells[size_t(x)];
            if (mode == 0 || rng() % 4 == 0)
                c.chr = chars[rng() % std::size(chars)];
            if (mode == 1 || rng() % 5 == 0)
                c.attr = uint32_t(rng()) & ATTR_MASK & ~uint32_t(ATTR_NARROW | (direct ? 0u : uint32_t(ATTR_DIRECT)));
            if (rng() % 6 == 0) {
                int n = 1 + int(rng() % 3);
                for (int k = 0; k < n; k++)
                    add_combining(*line, x, chars[rng() % std::size(chars)]);
            }
        }
        LinePtr back = decompress_line(compress_line(*line));
        ASSERT_TRUE(back) << "iteration " << iter;
        expect_same_line(*line, *back);
    }
}

// The runs of the character stream of a compact line, as "L<n>" for a
// literal run and "R<n>" for a repeat run.
std::string character_runs(const std::string& c)
{
    size_t i = 0;
    auto byte = [&]() { return i < c.size() ? (unsigned char)c[i++] : 0xFF; };
    uint32_t cols = 0;
    for (int shift = 0;; shift += 7) {
        unsigned b = byte();
        cols |= (b & 0x7Fu) << shift;
        if (!(b & 0x80))
            break;
    }
    while (byte() & 0x80) {  // line attributes
    }
    auto skip_literal = [&]() {
        unsigned b = byte();
        size_t extra = b < 0x80 ? 0 : b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        i += extra;
    };
    std::string runs;
    for (uint32_t col = 0; col < cols && i < c.size();) {
        unsigned r = byte();
        uint32_t count = r < 0x80 ? r + 1 : r - 126;
        runs += (r < 0x80 ? "L" : "R") + std::to_string(count) + " ";
        for (uint32_t k = 0; k < (r < 0x80 ? count : 1); k++)
            skip_literal();
        col += count;
    }
    return runs;
}

TEST(CompactLine, RepeatRunsStartWhereTheRulesSay)
{
    // A one-byte literal repeats from three in a row, a longer one from
    // two; literal runs close at 128 and repeat runs at 129. Plain ASCII
    // cells after the first code as one byte; U+00E9 always takes two.
    const uint32_t a = 0xD861, b = 0xD862, c = 0xD863, e = 0xE9;
    // A combining mark on the last cell keeps the line in the run form.
    auto line_of = [&](std::vector<uint32_t> chars) {
        LinePtr line = line_new(int(chars.size()), kBlank);
        for (size_t x = 0; x < chars.size(); x++)
            line->cells[x].chr = chars[x];
        add_combining(*line, line->cols - 1, 0x301);
        return line;
    };
    auto alternating = [&](size_t n) {
        std::vector<uint32_t> v;
        for (size_t k = 0; k < n; k++)
            v.push_back(k % 2 ? b : a);
        return v;
    };
    auto join = [](std::vector<uint32_t> x, const std::vector<uint32_t>& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> chars;
        const char* runs;
    } cases[] = {
        {"first literal, then 129 equal", std::vector<uint32_t>(130, a), "L1 R129 "},
        {"a pair of one-byte literals stays literal", {c, a, a, b}, "L4 "},
        {"three one-byte literals repeat", {c, a, a, a, b}, "L1 R3 L1 "},
        {"two two-byte literals repeat", {c, e, e, c}, "L1 R2 L1 "},
        {"131 two-byte literals", std::vector<uint32_t>(131, e), "R129 R2 "},
        {"130 two-byte literals", std::vector<uint32_t>(130, e), "R129 L1 "},
        {"a literal run closes at 128", alternating(140), "L128 L12 "},
        {"a repeat may end a run of 127", join(alternating(127), {c, c, c}), "L127 R3 "},
        {"a pair after a full run", join(alternating(128), {c, c, a}), "L128 L3 "},
        {"a triple after a full run", join(alternating(128), {c, c, c}), "L128 R3 "},
    };
    for (const Case& k : cases) {
        LinePtr line = line_of(k.chars);
        std::string code = compress_line(*line);
        EXPECT_EQ(character_runs(code), k.runs) << k.what;
        LinePtr back = decompress_line(code);
        ASSERT_TRUE(back) << k.what;
        expect_same_line(*line, *back);
    }
}

TEST(CompactLine, OneCellWithAnotherAttributeIsKept)
{
    // The character stream notices a line with one attribute throughout;
    // a single cell unlike the rest must end that, whether it falls in
    // plain text, on a longer literal, in a pair or in a repeat.
    const uint32_t text[] = {0xD861,  0xD862, 0xE9,   0xD863, 0xD86C, 0xD86C, 0xD864, 0x4E2D,
                             UCSWIDE, 0xD820, 0xD820, 0xD820, 0xD820, 0xD865, 0xD866};
    const int cols = int(std::size(text));
    // In both forms: a combining mark on the last cell keeps the line in
    // the run form.
    for (int odd = 0; odd < cols; odd++) {
        for (bool runs : {false, true}) {
            LinePtr line = line_new(cols, kBlank);
            for (int x = 0; x < cols; x++)
                line->cells[size_t(x)].chr = text[x];
            line->cells[size_t(odd)].attr = ATTR_DEFAULT | ATTR_BOLD;
            if (runs)
                add_combining(*line, cols - 1, 0x301);
            LinePtr back = decompress_line(compress_line(*line));
            ASSERT_TRUE(back) << "column " << odd;
            expect_same_line(*line, *back);
        }
    }
}

TEST(CompactLine, AttributeChangesAroundAFullLiteralRunAreKept)
{
    // The 128th literal of a run is taken back when the next cell equals
    // it, and coded again after the run closes; an attribute that changes
    // on it, before it or after it must come out where it was.
    const int cols = 134;
    // A combining mark on the last cell keeps the line in the run form.
    for (int odd = 124; odd < cols; odd++) {
        LinePtr line = line_new(cols, kBlank);
        for (int x = 0; x < cols; x++)
            line->cells[size_t(x)].chr = x < 127 ? (x % 2 ? 0xD862 : 0xD861) : 0xD863;
        for (int x = odd; x < std::min(cols, odd + 2); x++)
            line->cells[size_t(x)].attr = ATTR_DEFAULT | ATTR_UNDER;
        add_combining(*line, cols - 1, 0x301);
        LinePtr back = decompress_line(compress_line(*line));
        ASSERT_TRUE(back) << "column " << odd;
        expect_same_line(*line, *back);
    }
}

TEST(CompactLine, TruncatedDataIsRejected)
{
    LinePtr line = line_new(10, kBlank);
    line->cells[3].chr = 0x3042;
    add_combining(*line, 3, 0x301);
    std::string c = compress_line(*line);
    for (size_t n = 0; n < c.size(); n++)
        EXPECT_FALSE(decompress_line(c.substr(0, n))) << n;
    EXPECT_FALSE(decompress_line(c + "x"));
}

TEST(Combining, ChainsSurviveMovesWidthChangesAndClears)
{
    LinePtr line = line_new(6, kBlank);
    add_combining(*line, 1, 0x301);
    add_combining(*line, 1, 0x302);
    add_combining(*line, 4, 0x303);
    std::vector<uint32_t> chain;
    combining_chars(*line, 1, chain);
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x301, 0x302}));

    move_cell(*line, 2, 1);
    combining_chars(*line, 2, chain);
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x301, 0x302}));
    EXPECT_FALSE(cell_has_combining(*line, 1));

    set_line_width(*line, 10, kBlank);
    combining_chars(*line, 2, chain);
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x301, 0x302}));
    combining_chars(*line, 4, chain);
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x303}));
    EXPECT_EQ(line->cells[9].chr, 0xD820u);

    set_line_width(*line, 3, kBlank);  // column 4 and its chain go
    combining_chars(*line, 2, chain);
    EXPECT_EQ(chain, (std::vector<uint32_t>{0x301, 0x302}));

    LinePtr other = line_new(3, kBlank);
    copy_cell(*other, 0, *line, 2);
    EXPECT_TRUE(cells_equal(*other, 0, *line, 2));
    clear_combining(*line, 2);
    EXPECT_FALSE(cell_has_combining(*line, 2));
    // Freed chain cells are reused before the area grows.
    int size = line->size();
    add_combining(*line, 0, 0x304);
    add_combining(*line, 0, 0x305);
    EXPECT_EQ(line->size(), size);
}

}  // namespace
