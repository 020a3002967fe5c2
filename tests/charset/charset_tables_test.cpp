#include <gtest/gtest.h>

#include <set>
#include <string>

#include "charset/builtin_codepages.h"
#include "charset/charset_tables.h"
#include "charset/codepage_names.h"
#include "charset/system_codepage.h"

namespace {

constexpr int B = CODEPAGE_BUILTIN;

std::string convert(int cp, const std::u16string& text, const CharsetTables* tables, const char* default_text = nullptr,
                    bool* used = nullptr)
{
    char out[64];
    int n = unicode_to_codepage(cp, text.data(), static_cast<int>(text.size()), out, sizeof out, default_text, used,
                                tables);
    return std::string(out, static_cast<size_t>(n));
}

// Every defined byte of every built-in table comes back from its character
// through the reverse table built for that line code page.
TEST(BuiltinCodepages, EveryDefinedByteRoundTrips)
{
    for (int i = 0; i < CODEPAGE_LIST_SIZE; ++i) {
        if (!codepage_list[i].table)
            continue;
        SCOPED_TRACE(codepage_list[i].name);
        CharsetTables t;
        t.font_cp = 1252;
        build_charset_tables(codepage_list[i].name, FONT_VT_UNICODE, t);
        ASSERT_EQ(t.line_cp, B + i);
        ASSERT_TRUE(t.unicode_to_line);
        char16_t table[256];
        fill_codepage_table(B + i, table, CP_TABLE_LINE);
        std::set<char16_t> seen;
        for (int b = 0; b < 256; ++b) {
            if (table[b] == 0xFFFD)
                continue;
            EXPECT_TRUE(seen.insert(table[b]).second) << "duplicate at " << b;
            std::string back = convert(B + i, std::u16string(1, table[b]), &t);
            EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << "byte " << b;
            // Without the tables the built-in table is searched directly.
            EXPECT_EQ(convert(B + i, std::u16string(1, table[b]), nullptr), back);
        }
    }
}

TEST(BuiltinCodepages, PublishedCharacters)
{
    struct Case {
        const char* name;
        int byte;
        char16_t expected;
    } cases[] = {
        {"ISO-8859-1", 0xE9, 0x00E9},  {"ISO-8859-2", 0xB1, 0x0105},  {"ISO-8859-5", 0xB0, 0x0410},
        {"ISO-8859-7", 0xC1, 0x0391},  {"ISO-8859-15", 0xA4, 0x20AC}, {"ISO-8859-16", 0xAA, 0x0218},
        {"ISO-8859-11", 0xA1, 0x0E01}, {"ISO-8859-11", 0xDB, 0xFFFD}, {"ISO-8859-3", 0xA5, 0xFFFD},
        {"KOI8-U", 0xA4, 0x0454},      {"KOI8-U", 0xC1, 0x0430},      {"KOI8-U", 0x41, 0x0041},
        {"HP-ROMAN8", 0xA1, 0x00C0},   {"DEC-MCS", 0xD7, 0x0152},     {"DEC-MCS", 0xA8, 0x00A4},
        {"VSCII", 0x01, 0x00DA},       {"VSCII", 0x80, 0x00C0},       {"VSCII", 0xB0, 0x0300},
        {"CP620", 0x86, 0x0105},       {"CP620", 0x9C, 0x0141},       {"CP620", 0xC4, 0x2500},
        {"CP620", 0x80, 0x00C7},
    };
    for (const Case& c : cases) {
        char16_t table[256];
        fill_codepage_table(codepage_from_name(c.name), table, CP_TABLE_LINE);
        EXPECT_EQ(table[c.byte], c.expected) << c.name << " " << c.byte;
    }
}

TEST(FillCodepageTable, SystemCodepagesAndKinds)
{
    char16_t t[256];
    fill_codepage_table(CODEPAGE_UTF8, t, CP_TABLE_LINE);
    EXPECT_EQ(t[0xE9], 0xE9);
    EXPECT_EQ(t[0x80], 0x80);

    fill_codepage_table(1252, t, CP_TABLE_LINE);
    EXPECT_EQ(t[0x80], 0x20AC);
    EXPECT_EQ(t[0x41], 0x41);

    fill_codepage_table(437, t, CP_TABLE_LINE);
    EXPECT_EQ(t[0x01], 0x0001);
    EXPECT_EQ(t[0xC4], 0x2500);
    fill_codepage_table(437, t, CP_TABLE_FONT);
    EXPECT_EQ(t[0x01], 0x263A);  // the glyph shown at a control position
    EXPECT_EQ(t[0x7F], 0x2302);

    for (char16_t& v : t)
        v = 0x1234;
    fill_codepage_table(437, t, CP_TABLE_FONT_LOW);
    EXPECT_EQ(t[0x41], 0x41);
    EXPECT_EQ(t[127], 0x2302);
    EXPECT_EQ(t[128], 0x1234);  // only 128 entries

    struct Known {
        int codepage, byte;
        char16_t expected;
    } known[] = {
        {1250, 0xB9, 0x0105}, {1251, 0xC0, 0x0410},  {1253, 0xC1, 0x0391},  {866, 0x80, 0x0410},
        {850, 0x9B, 0x00F8},  {20866, 0xC1, 0x0430}, {28592, 0xB1, 0x0105},
    };
    for (const Known& k : known) {
        fill_codepage_table(k.codepage, t, CP_TABLE_LINE);
        EXPECT_EQ(t[k.byte], k.expected) << k.codepage << " " << k.byte;
    }

    fill_codepage_table(12345, t, CP_TABLE_LINE);  // unknown to the system
    EXPECT_EQ(t[0x41], 0xFFFD);

    fill_codepage_table(B + 23, t, CP_TABLE_LINE);  // the list's Win1252 entry
    EXPECT_EQ(t[0x80], 0x20AC);
}

TEST(BuildCharsetTables, LatinLineOnAnsiFontWithUnicodeDrawing)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("ISO-8859-1", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.line_cp, B);
    EXPECT_EQ(t.font_to_unicode[0x80], 0x20AC);
    // Characters the font has are drawn from its own glyphs.
    EXPECT_EQ(t.line_to_unicode[0x41], DIRECT_FONT + 0x41);
    EXPECT_EQ(t.line_to_unicode[0xE9], DIRECT_FONT + 0xE9);
    // The C1 controls are not in the font's printable range: they stay.
    EXPECT_EQ(t.line_to_unicode[0x85], 0x85);
    EXPECT_EQ(t.drawing_to_unicode[0x71], 0x2500);  // 1252 lacks box drawing
    EXPECT_EQ(t.drawing_to_unicode[0x5F], DIRECT_FONT + ' ');
    EXPECT_EQ(t.drawing_to_unicode[0x66], DIRECT_FONT + 0xB0);  // degree sign
    EXPECT_EQ(t.control_codes[0x85], 0x85);
    EXPECT_EQ(t.control_codes[0x0A], 0x0A);
    EXPECT_EQ(t.control_codes[0x41], 0xFF);
    EXPECT_EQ(t.control_codes[0xA0], 0xFF);

    EXPECT_EQ(convert(t.line_cp, u"a\u00e9\u20ac", &t), "a\xE9.");
    bool used = false;
    EXPECT_EQ(convert(t.line_cp, u"\u20acx", &t, "?", &used), "?x");
    EXPECT_TRUE(used);
}

TEST(BuildCharsetTables, PoorMansReplacementsForMissingGlyphs)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("KOI8-U", FONT_VT_OEM_ANSI, t);
    // The box drawing of KOI8-U comes from the OEM font when the text font
    // lacks it (the host's and Wine's OEM code page is 437).
    if (system_oem_codepage() == 437) {
        EXPECT_EQ(t.line_to_unicode[0x80], DIRECT_OEM + 0xC4);
        EXPECT_EQ(t.drawing_to_unicode[0x71], DIRECT_OEM + 0xC4);
    }

    build_charset_tables("ISO-8859-1", FONT_VT_POORMAN, t);
    // The font has every Latin-1 character: no look-alikes needed.
    EXPECT_EQ(t.line_to_unicode[0xC3], DIRECT_FONT + 0xC3);
    // Line drawing is always + - | in this mode.
    EXPECT_EQ(t.drawing_to_unicode[0x71], DIRECT_FONT + '-');
    EXPECT_EQ(t.drawing_to_unicode[0x78], DIRECT_FONT + '|');
    EXPECT_EQ(t.drawing_to_unicode[0x6C], DIRECT_FONT + '+');
    EXPECT_EQ(t.sco_to_unicode[0xB3], DIRECT_FONT + '|');

    // An OEM font: Latin-1 letters it lacks become look-alikes.
    t.font_cp = 437;
    build_charset_tables("ISO-8859-1", FONT_VT_POORMAN, t);
    EXPECT_EQ(t.line_to_unicode[0xE9], DIRECT_FONT + 0x82);  // 437 has it
    EXPECT_EQ(t.line_to_unicode[0xC3], DIRECT_FONT + 'A');   // 437 does not
    EXPECT_EQ(t.line_to_unicode[0xD7], DIRECT_FONT + 'x');
    // ... and even though 437 has box drawing, lines stay + - |.
    EXPECT_EQ(t.drawing_to_unicode[0x71], DIRECT_FONT + '-');
    EXPECT_EQ(t.font_to_unicode[0], 0xFFFF);
    EXPECT_EQ(t.font_to_unicode[255], 0xFFFF);

    // Unicode mode keeps the box-drawing glyph of the OEM font.
    build_charset_tables("ISO-8859-1", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.drawing_to_unicode[0x71], DIRECT_FONT + 0xC4);
    EXPECT_EQ(t.line_to_unicode[0xC3], 0x00C3);
}

TEST(BuildCharsetTables, XWindowsFontHasLineDrawingAtLowPositions)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("ISO-8859-1", FONT_VT_XWINDOWS, t);
    EXPECT_EQ(t.font_to_unicode[1], 0x2666);
    EXPECT_EQ(t.font_to_unicode[32], 0x0020);
    EXPECT_EQ(t.drawing_to_unicode[0x60], DIRECT_FONT + 1);
    EXPECT_EQ(t.drawing_to_unicode[0x71], DIRECT_FONT + 18);
    // Space is found at 32 before the copy at position 32 of the set.
    EXPECT_EQ(t.drawing_to_unicode[0x7F], DIRECT_FONT + 32);
}

TEST(BuildCharsetTables, OemOnlyFontAndFontEncoding)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("Use font encoding", FONT_VT_OEM_ONLY, t);
    EXPECT_EQ(t.font_cp, 437);
    EXPECT_EQ(t.line_cp, system_ansi_codepage());

    t.font_cp = 1251;
    build_charset_tables("nonsense", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.line_cp, 1251);  // unknown names fall back to the font's code page

    t.font_cp = -1;  // unknown font encoding: the system ANSI code page
    build_charset_tables("Use font encoding", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.font_cp, 0);
    EXPECT_EQ(t.line_cp, 0);
    // Received bytes go straight to the font.
    EXPECT_EQ(t.line_to_unicode[0x41], DIRECT_FONT + 0x41);
    // Control bytes still count as controls.
    EXPECT_EQ(t.control_codes[0x1B], 0x1B);
    EXPECT_EQ(t.control_codes[0x7F], 0x7F);
    EXPECT_EQ(t.control_codes[0xE9], 0xFF);
    EXPECT_FALSE(t.unicode_to_line);
}

TEST(BuildCharsetTables, MultibyteFontInItsOwnCodepage)
{
    CharsetTables t;
    t.font_cp = 932;
    t.font_is_multibyte = true;
    build_charset_tables("CP932", FONT_VT_UNICODE, t);  // refused: falls back to the font
    EXPECT_EQ(t.line_cp, 932);
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F)
            continue;
        EXPECT_EQ(t.line_to_unicode[b], DIRECT_FONT + b) << b;
    }
    EXPECT_EQ(t.font_to_unicode[0x81], DIRECT_FONT + 0x81);
    EXPECT_FALSE(t.unicode_to_line);  // typed text goes through the system conversion

    build_charset_tables("ISO-8859-1", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.line_to_unicode[0x5C], DIRECT_OEM + 0x5C);
    EXPECT_TRUE(t.unicode_to_line);
}

TEST(BuildCharsetTables, Utf8LineHasNoByteReverseTable)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("UTF-8", FONT_VT_UNICODE, t);
    EXPECT_EQ(t.line_cp, CODEPAGE_UTF8);
    EXPECT_FALSE(t.unicode_to_line);
    EXPECT_EQ(convert(CODEPAGE_UTF8, u"\u00e9\u20ac", &t), "\xC3\xA9\xE2\x82\xAC");
}

TEST(UnicodeToCodepage, CountsSizesAndSystemConversion)
{
    CharsetTables t;
    t.font_cp = 1252;
    build_charset_tables("ISO-8859-2", FONT_VT_UNICODE, t);
    char out[8];
    // A negative count converts the terminator too.
    EXPECT_EQ(unicode_to_codepage(t.line_cp, u"\u0105b", -1, out, sizeof out, nullptr, nullptr, &t), 3);
    EXPECT_EQ(std::string(out, 3), std::string("\xB1"
                                               "b\0",
                                               3));
    // Never more than the output holds.
    EXPECT_EQ(unicode_to_codepage(t.line_cp, u"abcdefghij", 10, out, 4, nullptr, nullptr, &t), 4);
    EXPECT_EQ(unicode_to_codepage(t.line_cp, u"\u20ac\u20ac", 2, out, 3, "<?>", nullptr, &t), 3);
    EXPECT_EQ(std::string(out, 3), "<?>");

    bool used = false;
    EXPECT_EQ(convert(1252, u"\u20ac\u4e00", nullptr, "?", &used), "\x80?");
    EXPECT_TRUE(used);
    EXPECT_EQ(convert(1251, u"\u0416", &t), "\xC6");  // not the line code page: the system's
}

TEST(CodepageConversions, ToUnicodeAndLeadBytes)
{
    char16_t out[8];
    EXPECT_EQ(codepage_to_unicode(1252,
                                  "\x80"
                                  "a",
                                  2, out, 8),
              2);
    EXPECT_EQ(out[0], 0x20AC);
    EXPECT_EQ(codepage_to_unicode(B + 16, "\xC1", 1, out, 8), 1);  // KOI8-U
    EXPECT_EQ(out[0], 0x0430);
    EXPECT_EQ(codepage_to_unicode(CODEPAGE_UTF8, "\xC3\xA9", 2, out, 8), 1);
    EXPECT_EQ(out[0], 0x00E9);
    EXPECT_EQ(codepage_to_unicode(932, "\x82\xA0", 2, out, 8), 1);
    EXPECT_EQ(out[0], 0x3042);

    EXPECT_TRUE(codepage_is_lead_byte(932, 0x82));
    EXPECT_FALSE(codepage_is_lead_byte(932, 0x41));
    EXPECT_FALSE(codepage_is_lead_byte(1252, 0x82));
    EXPECT_FALSE(codepage_is_lead_byte(B, 0x82));
}

}  // namespace
