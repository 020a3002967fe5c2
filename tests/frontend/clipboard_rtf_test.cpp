// Copied text as RTF: header, colour table, attribute changes and the
// escapes of each character.
#include <gtest/gtest.h>

#include "frontend/logic/clipboard_rtf.h"
#include "terminal/screen_line.h"

namespace {

// A stand-in ANSI code page: Latin-1, with U+4E2D as the two bytes D6 D0
// (its form in a Chinese code page), U+20AC (euro) as 0x80, and anything
// else as '?'.
struct TestCodePage : AnsiCodePage {
    std::string encode(char16_t c) const override
    {
        if (c < 0x100)
            return std::string(1, char(c));
        if (c == 0x4E2D)
            return "\xD6\xD0";
        if (c == 0x20AC)
            return "\x80";
        return "?";
    }
    char16_t decode(std::string_view b) const override
    {
        if (b == "\xD6\xD0")
            return 0x4E2D;
        if (b == "\x80")
            return 0x20AC;
        return b.size() == 1 ? char16_t(static_cast<unsigned char>(b[0])) : u'?';
    }
};

std::string body(const std::string& rtf, const std::string& header)
{
    // Without the header and the closing brace with its two zero bytes.
    EXPECT_EQ(rtf.compare(0, header.size(), header), 0) << rtf;
    EXPECT_EQ(rtf.substr(rtf.size() - 3), std::string("}\0\0", 3));
    return rtf.substr(header.size(), rtf.size() - header.size() - 3);
}

const std::string kHeader = "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs20";

Palette test_palette()
{
    Palette p{};
    for (int i = 0; i < PALETTE_SIZE; i++)
        p[size_t(i)] = {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i % 256)};
    return p;
}

TEST(ClipboardRtf, CharactersAndEscapes)
{
    struct Case {
        std::u16string text;
        std::string want;
    };
    const Case cases[] = {
        {u"plain text", "plain text"},
        {u"{a\\b}", "\\{a\\\\b\\}"},               // braces and backslash escaped
        {u"caf\u00e9", "caf\\'e9"},                // a byte above 0x7E
        {u"\u20ac5", "\\'805"},                     // maps back: the byte alone
        {u"\u4e2d", "{\\uc2\\u20013\\'d6\\'d0}"},   // two ANSI bytes
        {u"\u0416", "\\u1046?"},                    // no ANSI form: the replacement
        {u"\uac00", "\\u-21504?"},                  // above 0x7FFF: signed
        {u"a\r\nb\rc\nd", "a\\par\r\nb\\par\r\nc\\par\r\nd"},
        {u"\t", "\\'09"},
    };
    RtfStyle style{"Courier New", 10, true, false};
    for (const Case& c : cases)
        EXPECT_EQ(body(clipboard_rtf(c.text, nullptr, nullptr, test_palette(), style, TestCodePage()), kHeader),
                  c.want);
}

TEST(ClipboardRtf, ColourTableAndAttributeRuns)
{
    const Palette pal = test_palette();
    RtfStyle style{"Courier New", 10, true, true};
    auto attr = [](int fg, int bg, uint32_t flags = 0) { return uint32_t(fg) | uint32_t(bg) << ATTR_BGSHIFT | flags; };
    // "ab" default, "cd" red (1) on blue (4), "e" bold red: brightened to
    // 9, "f" reversed default, "g" underlined, then a line end (attribute
    // 0, which must not count as black on black).
    std::u16string text = u"abcdefg\r\n";
    const uint32_t attrs[] = {ATTR_DEFAULT,
                              ATTR_DEFAULT,
                              attr(1, 4),
                              attr(1, 4),
                              attr(1, 258, ATTR_BOLD),
                              ATTR_DEFAULT | ATTR_REVERSE,
                              ATTR_DEFAULT | ATTR_UNDER,
                              0,
                              0};
    std::string rtf = clipboard_rtf(text, attrs, nullptr, pal, style, TestCodePage());
    // Used entries in palette order: 1, 4, 9, 256, 258.
    auto entry = [&](int e) {
        const PaletteColour& p = pal[size_t(e)];
        return "\\red" + std::to_string(p.red) + "\\green" + std::to_string(p.green) + "\\blue" + std::to_string(p.blue) +
               ";";
    };
    std::string table = "{\\colortbl ;" + entry(1) + entry(4) + entry(9) + entry(256) + entry(258) + "}";
    std::string want = "ab"
                       "\\cf1 \\highlight2 cd"
                       "\\cf3 \\highlight0 \\b e"
                       "\\cf5 \\highlight4 \\b0 f"
                       "\\cf0 \\highlight0 \\ul g"
                       "\\par\r\n";
    EXPECT_EQ(body(rtf, kHeader + table), want);

    // Bold shown only as colour: the bold default colours read as bold.
    RtfStyle colour_only{"Courier New", 10, true, false};
    const uint32_t bold_default[] = {ATTR_DEFAULT | ATTR_BOLD};
    std::string b = clipboard_rtf(u"x", bold_default, nullptr, pal, colour_only, TestCodePage());
    EXPECT_EQ(body(b, kHeader + "{\\colortbl ;}"), "\\b x");
    // A direct foreground keeps its colour, so its bold is copied as bold.
    const uint32_t bold_direct[] = {ATTR_FGDIRECT | ATTR_BOLD | (258u << ATTR_BGSHIFT)};
    const DirectColours given[] = {{0x102030, 0}};
    std::string d = clipboard_rtf(u"x", bold_direct, given, pal, colour_only, TestCodePage());
    EXPECT_EQ(body(d, kHeader + "{\\colortbl ;\\red16\\green32\\blue48;}"), "\\cf1 \\b x");
}

TEST(ClipboardRtf, DirectColoursFollowThePaletteEntriesInTheColourTable)
{
    const Palette pal = test_palette();
    RtfStyle style{"Courier New", 10, true, true};
    // "a" a direct foreground on palette blue, "b" the same colour as a
    // background, reversed (so it is the foreground again, and the
    // default foreground its background), "c" bold on a direct
    // background: bold brightens the palette red, not the direct colour,
    // then "de" plain.
    std::u16string text = u"abcde";
    const uint32_t attrs[] = {ATTR_FGDIRECT | 4u << ATTR_BGSHIFT, ATTR_BGDIRECT | ATTR_DEFFG | ATTR_REVERSE,
                              ATTR_BGDIRECT | 1u | ATTR_BOLD, ATTR_DEFAULT, ATTR_DEFAULT};
    const DirectColours colours[] = {{0x102030, 0}, {0, 0x102030}, {0, 0xFFFEFD}, {}, {}};
    std::string rtf = clipboard_rtf(text, attrs, colours, pal, style, TestCodePage());
    auto entry = [&](int e) {
        const PaletteColour& p = pal[size_t(e)];
        return "\\red" + std::to_string(p.red) + "\\green" + std::to_string(p.green) + "\\blue" +
               std::to_string(p.blue) + ";";
    };
    // Palette entries 4, 9, 256 (the reversed default), then the direct
    // colours as they first appear.
    std::string table = "{\\colortbl ;" + entry(4) + entry(9) + entry(256) +
                        "\\red16\\green32\\blue48;\\red255\\green254\\blue253;}";
    std::string want = "\\cf4 \\highlight1 a"
                       "\\highlight3 b"
                       "\\cf2 \\highlight5 \\b c"
                       "\\cf0 \\highlight0 \\b0 de";
    EXPECT_EQ(body(rtf, kHeader + table), want);
    // Without the colours the direct ones read as the defaults.
    std::string plain = clipboard_rtf(u"a", attrs, nullptr, pal, style, TestCodePage());
    EXPECT_EQ(body(plain, kHeader + "{\\colortbl ;" + entry(4) + "}"), "\\highlight1 a");
}

}  // namespace
