// Reordering and shaping of right-to-left rows: the algorithm's steps on
// small rows, and plain mixed rows against fribidi, an independent
// implementation of the full algorithm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/bidi.h"
#include "terminal/bidi_internal.h"
#include "tests/support/missing_tool.h"

#ifndef _WIN32
#include "tests/crypto/run_command.h"
#endif

namespace {

using Text = std::u32string;

// Builds a row in logical order: the first two fields both hold the character and column holds its
// index, so a later difference comes from the code under test. The index is cast to 16 bits, so a
// row must stay under 65536 characters.
std::vector<BidiChar> chars_of(const Text& t)
{
    std::vector<BidiChar> v;
    for (size_t i = 0; i < t.size(); ++i)
        v.push_back({t[i], t[i], uint16_t(i)});
    return v;
}

// Reads the shown field alone, which is where mirrored brackets and joined letter forms turn up.
Text shown(const std::vector<BidiChar>& v)
{
    Text t;
    for (const BidiChar& c : v)
        t += char32_t(c.shown);
    return t;
}

Text reorder(const Text& t)
{
    std::vector<BidiChar> v = chars_of(t);
    bidi_reorder(v.data(), int(v.size()));
    return shown(v);
}

// Hebrew alef, bet, gimel; Arabic alef, lam, beh.
constexpr char32_t A = 0x05D0, B = 0x05D1, G = 0x05D2;
// These are single char32_t values, so a row must begin with a Text: A + B alone would add two
// numbers instead of joining letters.
constexpr char32_t ALEF = 0x0627, LAM = 0x0644, BEH = 0x0628;

TEST(Bidi, ClassesComeFromTheCharacterDatabase)
{
    struct Case {
        uint32_t c;
        BidiType type;
    } cases[] = {{'a', BIDI_L},       {'1', BIDI_EN},     {' ', BIDI_WS},      {'(', BIDI_ON},     {'+', BIDI_ES},
                 {'$', BIDI_ET},      {',', BIDI_CS},     {'\t', BIDI_S},      {0, BIDI_BN},       {A, BIDI_R},
                 {ALEF, BIDI_AL},     {0x0661, BIDI_AN},  {0x0300, BIDI_NSM},  {0x202B, BIDI_RLE}, {0x202E, BIDI_RLO},
                 {0x202C, BIDI_PDF},  {0x4E00, BIDI_L},   {0x10FFFD, BIDI_L},  {0x10FFFF, BIDI_ON}};
    for (const Case& c : cases)
        EXPECT_EQ(bidi_class(c.c), c.type) << std::hex << c.c;
    // The override code 0x202E counts as right-to-left although it is no letter; still, the next
    // test expects a row with that code and no right-to-left letter to stay unmoved.
    EXPECT_TRUE(is_right_to_left(A));
    EXPECT_TRUE(is_right_to_left(0x202E));
    EXPECT_FALSE(is_right_to_left('a'));
}

// In the number case, "x " A B " 123", the stretch from A to the end is turned round as a whole
// while the digits keep their order, giving "x 123 " B A. Explicit codes keep a cell each, so the
// row's length does not change: the overridden bcd comes out as dcb followed by both codes.
TEST(Bidi, RowsAreReorderedIntoDisplayOrder)
{
    struct Case {
        const char* what;
        Text logical, display;
    } cases[] = {
        {"Latin only: unchanged", U"abc (1+2) def", U"abc (1+2) def"},
        {"a Hebrew word in Latin text", Text(U"ab ") + A + B + G + U" cd", Text(U"ab ") + G + B + A + U" cd"},
        {"Hebrew then a number: the number keeps its order", Text(U"x ") + A + B + U" 123",
         Text(U"x 123 ") + B + A},
        {"a right-to-left paragraph puts the Latin run at the left", Text() + A + B + U" xy", Text(U"xy ") + B + A},
        {"brackets in right-to-left text are mirrored", Text() + A + U"(" + B + U")", Text(U"(") + B + U")" + A},
        {"an override reverses Latin letters",
         Text(U"a") + char32_t(0x202E) + U"bcd" + char32_t(0x202C) + U"e " + A,
         Text(U"adcb") + char32_t(0x202E) + char32_t(0x202C) + U"e " + A},
        {"without a right-to-left letter nothing moves, overrides included",
         Text(U"a") + char32_t(0x202E) + U"bcd" + char32_t(0x202C), Text(U"a") + char32_t(0x202E) + U"bcd" + char32_t(0x202C)},
        {"trailing white space stays at the row's end", Text() + A + B + U"  ", Text(U"  ") + B + A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reorder(c.logical), c.display) << c.what;
}

TEST(Bidi, LogicalColumnsFollowTheCharacters)
{
    std::vector<BidiChar> v = chars_of(Text(U"a ") + A + B);
    bidi_reorder(v.data(), int(v.size()));
    std::vector<uint16_t> columns;
    for (const BidiChar& c : v)
        columns.push_back(c.column);
    // Display cell 2 shows B, which came from column 3, and cell 3 shows A from column 2; the
    // Latin cells keep 0 and 1.
    EXPECT_EQ(columns, (std::vector<uint16_t>{0, 1, 3, 2}));
}

TEST(Bidi, ArabicLettersTakeTheirJoiningForms)
{
    // In display order: beh, lam, beh reads right to left as beh-lam-beh,
    // all joined: medial lam between initial and final beh.
    auto shape = [](const Text& display) {
        // in is declared first so that out can take its size: arabic_shape gets one length for
        // both arrays.
        std::vector<BidiChar> in = chars_of(display), out(in.size());
        arabic_shape(in.data(), out.data(), int(in.size()));
        return shown(out);
    };
    struct Case {
        const char* what;
        // Both are in display order, so the letter read first is the rightmost. ALEF + LAM is thus
        // lam followed by alef; the pair becomes one ligature, and a space fills the left cell so
        // that the row keeps its width.
        Text display, shaped;
    } cases[] = {
        {"a lone beh is isolated", Text() + BEH, Text() + char32_t(0xFE8F)},
        {"beh lam beh: final, medial, initial", Text() + BEH + LAM + BEH,
         Text() + char32_t(0xFE90) + char32_t(0xFEDF + 1) + char32_t(0xFE91)},
        {"alef then lam: a space and the isolated ligature", Text() + ALEF + LAM, Text(U" ") + char32_t(0xFEFB)},
        {"alef, lam, then a joining letter: the final ligature", Text() + ALEF + LAM + BEH,
         Text(U" ") + char32_t(0xFEFC) + char32_t(0xFE91)},
        {"Latin letters are left alone", U"abc", U"abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(c.display), c.shaped) << c.what;
}

#ifndef _WIN32
// Encodes at most three bytes per character, so characters must be below 0x10000, as those in the
// rows here are. For 0x05D0 the second branch gives 0xC0 | 0x17 and 0x80 | 0x10, the bytes D7 90.
std::string utf8(const Text& t)
{
    std::string s;
    for (char32_t c : t) {
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xE0 | (c >> 12));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}
#endif

// Plain rows (no explicit codes) where the compact algorithm and the full
// one agree. Rows where they differ are listed with both results below.
TEST(Bidi, PlainRowsAgreeWithFribidi)
{
#ifdef _WIN32
    GTEST_SKIP() << "fribidi runs on the host";
#else
    // command -v prints nothing when the program is not found.
    if (run_command("command -v fribidi").empty())
        SKIP_FOR_MISSING_TOOL("fribidi is not installed");
    const Text rows[] = {
        Text(U"hello ") + A + B + G + U" world",
        Text() + A + B + U" " + G + A + U" 42",
        Text(U"abc ") + A + B + G + U" 123",
        Text() + A + U" abc def " + B,
        Text(U"price: ") + A + B + U" $15",
        Text() + A + B + U" (abc) " + G,
        Text() + ALEF + LAM + U" 12 " + BEH,
        Text() + BEH + LAM + BEH + U" " + BEH + BEH,
        Text(U"a.") + A + U".b",
        Text() + A + U"[" + B + U"]" + G,
    };
    for (const Text& row : rows) {
        // The row goes to printf as an argument, not as the format, and in single quotes, so the
        // shell leaves $15 alone; a row must not contain a single quote itself.
        std::string cmd = "printf '%s\\n' '" + utf8(row) + "' | fribidi --nopad --nobreak";
        std::string want = run_command(cmd);
        // Trailing blanks are cut here and from our row below, so a difference in their number
        // does not fail the test.
        while (!want.empty() && (want.back() == '\n' || want.back() == ' '))
            want.pop_back();
        // fribidi shapes as well.
        std::vector<BidiChar> v = chars_of(row), out(row.size());
        // Reordering comes first because arabic_shape expects display order.
        bidi_reorder(v.data(), int(v.size()));
        arabic_shape(v.data(), out.data(), int(v.size()));
        Text ours = shown(out);
        while (!ours.empty() && ours.back() == U' ')
            ours.pop_back();
        EXPECT_EQ(utf8(ours), want) << utf8(row);
    }
    // Where the compact algorithm parts from the full one: an override in
    // a row without right-to-left letters is not applied (fribidi reverses
    // "bcd"), and the lam-alef ligature keeps the row's width with a space.
    struct Differs {
        Text row, ours;
    } differs[] = {
        {Text(U"a") + char32_t(0x202E) + U"bcd" + char32_t(0x202C) + U"e",
         Text(U"a") + char32_t(0x202E) + U"bcd" + char32_t(0x202C) + U"e"},
        {Text() + LAM + ALEF, Text(U" ") + char32_t(0xFEFB)},
    };
    for (const Differs& d : differs) {
        std::string fribidi = run_command("printf '%s\\n' '" + utf8(d.row) + "' | fribidi --nopad --nobreak --clean");
        std::vector<BidiChar> v = chars_of(d.row), out(d.row.size());
        bidi_reorder(v.data(), int(v.size()));
        arabic_shape(v.data(), out.data(), int(v.size()));
        EXPECT_EQ(shown(out), d.ours) << utf8(d.row);
        // Without a newline find returns npos and substr keeps the whole output.
        EXPECT_NE(fribidi.substr(0, fribidi.find('\n')), utf8(d.ours)) << utf8(d.row);
    }
#endif
}

}  // namespace
