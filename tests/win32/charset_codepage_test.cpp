// The built-in tables against the system's own conversion, for the
// character sets the system also has under a code page number.
#include <windows.h>

#include <gtest/gtest.h>

#include "charset/charset_tables.h"
#include "charset/codepage_names.h"

namespace {

struct SystemTwin {
    const char* name;  // list name of the built-in table
    UINT codepage;
};

// clang-format off
const SystemTwin twins[] = {
    {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO-8859-3", 28593},
    {"ISO-8859-4", 28594}, {"ISO-8859-5", 28595}, {"ISO-8859-6", 28596},
    {"ISO-8859-7", 28597}, {"ISO-8859-8", 28598}, {"ISO-8859-9", 28599},
    {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"KOI8-U", 21866},
};
// clang-format on

// Where the system follows another edition of the same character set.
struct KnownDifference {
    UINT codepage;
    int byte;
};
// clang-format off
const KnownDifference differences[] = {
    {28597, 0xA1}, {28597, 0xA2},                // quotation marks as modifier letters
    {28598, 0xAF}, {28598, 0xFD}, {28598, 0xFE},  // the 1988 edition: overline, no LRM/RLM
    {21866, 0xAE}, {21866, 0xBE},                 // Belarusian short U instead of box drawing
};
// clang-format on

bool known_difference(UINT codepage, int byte)
{
    for (const KnownDifference& d : differences)
        if (d.codepage == codepage && d.byte == byte)
            return true;
    return false;
}

TEST(BuiltinAgainstSystem, SameCharacterForEveryByte)
{
    int compared = 0;
    for (const SystemTwin& twin : twins) {
        SCOPED_TRACE(twin.name);
        if (!IsValidCodePage(twin.codepage))
            continue;
        int cp = codepage_from_name(twin.name);
        ASSERT_GE(cp, CODEPAGE_BUILTIN);
        char16_t table[256];
        fill_codepage_table(cp, table, CP_TABLE_LINE);
        for (int b = 0; b < 256; ++b) {
            if (known_difference(twin.codepage, b))
                continue;
            char byte = static_cast<char>(b);
            wchar_t w[2];
            int n = MultiByteToWideChar(twin.codepage, MB_ERR_INVALID_CHARS, &byte, 1, w, 2);
            if (table[b] == 0xFFFD) {
                EXPECT_EQ(n, 0) << "byte " << b << " is undefined here, the system has " << static_cast<unsigned>(w[0]);
            } else {
                ASSERT_EQ(n, 1) << "byte " << b;
                EXPECT_EQ(static_cast<unsigned>(w[0]), static_cast<unsigned>(table[b])) << "byte " << b;
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 0) << "the system has none of these code pages";
}

}  // namespace
