// A terminal made without character-set tables answers from the shared
// default tables: it must show what a terminal with tables built from the
// same default settings shows.
#include <gtest/gtest.h>

#include <string>

#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "terminal/screen_text.h"
#include "terminal/terminal.h"

namespace {

std::string bytes(int from, int to, const char* skip = "")
{
    std::string s;
    for (int b = from; b <= to; b++)
        if (std::string(skip).find(char(b)) == std::string::npos)
            s.push_back(char(b));
    return s;
}

std::string first_row(const SessionConfig& conf, const CharsetTables* tables, const std::string& in)
{
    TerminalPtr term = terminal_create(conf, tables, nullptr);
    terminal_resize(term.get(), 2, 200, 0);
    terminal_feed(term.get(), 0, in.data(), in.size());
    return terminal_row_text(term.get(), 0);
}

TEST(CharsetBridge, WithoutTablesShowsWhatDefaultTablesShow)
{
    // clang-format off
    const std::string streams[] = {
        "\033(0" + bytes(0x5F, 0x7E) + "\033(B",                     // DEC special graphics
        "\033[12m" + bytes(0x20, 0x7F),                               // SCO set, top half
        "\033[11m" + bytes(0x01, 0x7F, "\b\n\r\033") + "\033[10m",   // SCO set, low half
        bytes(0x20, 0x7E) + bytes(0xA0, 0xFF),                        // the line's own characters
    };
    // clang-format on
    for (const char* codepage : {"", "UTF-8"}) {
        SessionConfig conf = config_defaults();
        conf.LineCodePage = codepage;
        CharsetTables tables;
        build_charset_tables(conf, tables);
        for (const std::string& s : streams) {
            SCOPED_TRACE(std::string(codepage) + " " + s.substr(0, 5));
            std::string shown = first_row(conf, nullptr, s);
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(shown, first_row(conf, &tables, s));
        }
    }
}

TEST(CharsetBridge, WithoutTablesKnownGlyphs)
{
    struct Case {
        const char* line_codepage;
        const char* in;
        const char* shown;
    } cases[] = {
        {"", "\033(0lqx\033(Bq", "\u250C\u2500\u2502q"},
        {"", "\033[12m3D\033[10m3",
         "\u2502\u2500"
         "3"},                                     // 0xB3, 0xC4 of code page 437
        {"", "\033[11m\x01\x7F", "\u263A\u2302"},  // glyphs at control positions
        {"", "\xE9\x85x", "\u00E9"},               // Latin-1; 0x85 is NEL
        {"UTF-8", "\xE2\x94\x80\xC3\xA9", "\u2500\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        SessionConfig conf = config_defaults();
        conf.LineCodePage = c.line_codepage;
        EXPECT_EQ(first_row(conf, nullptr, c.in), c.shown);
    }
}

}  // namespace
