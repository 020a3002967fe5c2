/*
 * Checks the lookups between code page names and numbers in both directions. codepage_from_name
 * turns typed text into a number, codepage_display_name turns a number into the text shown for it,
 * and codepage_list_name gives the listed names by index. The last test ties them together by
 * sending the listed names through the other two. Expected values that depend on the machine are
 * asked from the system, or the check is skipped.
 */
#include <gtest/gtest.h>

#include <string>

#include "charset/codepage_names.h"
#include "charset/system_codepage.h"

namespace {

constexpr int B = CODEPAGE_BUILTIN;

TEST(CodepageFromName, ListNamesNumbersAndPrefixes)
{
    // Letter case, blanks and hyphens make no difference, and a partial name is enough: "iso 8859
    // 15" reaches B + 13, whose display name starts with "ISO-8859-15".
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"iso8859-1", B + 0},  // a prefix of entry 0 before entry 9
        {"ISO-8859-10", B + 9},
        {"iso 8859 15", B + 13},
        {"ISO-8859-16:2001", B + 14},
        {"utf8", CODEPAGE_UTF8},
        {"UTF-8", CODEPAGE_UTF8},
        {"Use font encoding", CODEPAGE_FONT},
        {"koi8-u", B + 16},
        {"KOI8-R", 20866},
        {"hp-roman8", B + 18},
        {"vscii", B + 19},
        {"DEC-MCS", B + 20},
        {"Win125", 1250},  // first entry it is a prefix of
        {"win1251 (cyrillic)", 1251},
        {"cp437", 437},
        {"IBM437", 437},
        {"cp866", 866},
        {"866", 866},
        {"CP620", B + 31},
        {"CP819", 28591},
        {"cp878", 20866},
        {"CP932", CODEPAGE_MULTIBYTE},
        {"cp65001", CODEPAGE_UTF8},
        {"cp99999", CODEPAGE_UNKNOWN},
        {"65536", CODEPAGE_UNKNOWN},
        {"nonsense", CODEPAGE_UNKNOWN},
        {"cp12x", CODEPAGE_UNKNOWN},
        {"cp", 437},  // a prefix of "CP437"   {"CP0", system_ansi_codepage()},
        {"cp1", system_oem_codepage()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codepage_from_name(c.name), c.expected) << c.name;
}

TEST(CodepageFromName, EmptyNameFollowsTheAnsiCodepage)
{
    // The expected B + 0 holds only where the system's ANSI code page is 1252, so other systems
    // skip the test.
    if (system_ansi_codepage() != 1252)
        GTEST_SKIP() << "system ANSI code page is not 1252";
    EXPECT_EQ(codepage_from_name(""), B + 0);
    EXPECT_EQ(codepage_from_name(nullptr), B + 0);
}

TEST(CodepageDisplayName, NamesForNumbers)
{
    // A number without a listed name is shown as "CP" and at least three digits, so 5 gives
    // "CP005". Zero, the unknown value and B + 400 give an empty string, not null.
    struct Case {
        int codepage;
        const char* expected;
    } cases[] = {
        {CODEPAGE_FONT, "Use font encoding"},
        {20866, "KOI8-R"},  // first of the two entries using it
        {28591, "CP819"},
        {1252, "Win1252 (Western)"},
        {866, "CP866"},
        {5, "CP005"},
        {0, ""},
        {CODEPAGE_UNKNOWN, ""},
        {B + 13, "ISO-8859-15:1999 (Latin-9, \"euro\")"},
        {B + 31, "CP620 (Mazovia)"},
        {B + 15, ""},  // the UTF-8 entry has no table
        {B + 400, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(codepage_display_name(c.codepage), c.expected) << c.codepage;
}

TEST(CodepageListName, EveryEntryNamesItselfBack)
{
    EXPECT_EQ(codepage_list_name(-1), nullptr);
    EXPECT_EQ(codepage_list_name(CODEPAGE_LIST_SIZE), nullptr);
    for (int i = 0; i < CODEPAGE_LIST_SIZE; ++i) {
        const char* name = codepage_list_name(i);
        ASSERT_NE(name, nullptr);
        int cp = codepage_from_name(name);
        if (cp == CODEPAGE_UNKNOWN)
            continue;  // a system code page this system lacks
        // "CP878" and "KOI8-R" share number 20866 and the display lookup stops at the first, so
        // this one name comes back as the other.
        std::string expected = std::string(name) == "CP878" ? "KOI8-R" : name;
        EXPECT_EQ(codepage_display_name(cp), expected) << i;
    }
}

}  // namespace
