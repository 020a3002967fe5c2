/*
 * Tests the string helpers, mostly with tables of inputs and expected results run through one
 * loop. The copying, joining and formatting functions return allocated text, which MemString holds
 * and releases. The parsers are checked on malformed input as well as good input, so the tables
 * also record how each one reports failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/mem.h"
#include "utils/strings.h"

TEST(Strings, CopyAndConcat)
{
    EXPECT_EQ(copy_string(nullptr), nullptr);
    MemString copy(copy_string("login as: "));
    EXPECT_STREQ(copy.get(), "login as: ");

    // The null pointer ends the argument list, while an empty string in the middle is simply
    // joined and does not stop it.
    MemString joined(concat_strings("ab", "", "cde", "f", nullptr));
    EXPECT_STREQ(joined.get(), "abcdef");
    MemString none(concat_strings("", nullptr));
    EXPECT_STREQ(none.get(), "");
}

TEST(Strings, FormatReturnsTheWholeTextAtAnyLength)
{
    MemString small(format_string("%s-%d-%zu", "x", -5, size_t(7)));
    EXPECT_STREQ(small.get(), "x--5-7");

    // Around the first buffer's size and well past it.
    for (size_t len : {size_t(510), size_t(511), size_t(512), size_t(513), size_t(5000)}) {
        // The two brackets add to the length: a 510-character body formats to 512 characters, or
        // 513 bytes with the terminator.
        std::string body(len, 'q');
        MemString s(format_string("<%s>", body.c_str()));
        EXPECT_EQ(std::string(s.get()), "<" + body + ">") << len;
    }
}

TEST(Strings, Base64Groups)
{
    // RFC 4648 section 10 vectors, one group each.
    struct Case {
        const char* in;
        // The byte count is passed separately because the data may itself contain zero bytes, as
        // in the "\0" case.
        int n;
        const char* out;
    } cases[] = {
        {"f", 1, "Zg=="},  {"fo", 2, "Zm8="},           {"foo", 3, "Zm9v"},
        {"\0", 1, "AA=="}, {"\xff\xff\xff", 3, "////"}, {"\xfb\xef", 2, "++8="},
    };
    for (const Case& c : cases) {
        // The fifth element is the literal's terminator, so a write past the four output
        // characters would show up there.
        char out[5] = "####";
        base64_encode_group(reinterpret_cast<const unsigned char*>(c.in), c.n, out);
        EXPECT_EQ(std::string(out, 4), c.out);
        EXPECT_EQ(out[4], '\0');  // nothing written past the four characters
    }
}

TEST(Strings, ParseSize)
{
    // A k, M or G suffix in either case scales by 2^10, 2^20 or 2^30, and other trailing text is
    // ignored. For "5G", 5368709120 wraps modulo 2^32 to 1073741824.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"4k", 4096},       {"1 M", 1048576}, {"10x", 10}, {"100", 100},    {"  2G", 2147483648u}, {"3K", 3072},
        {"1g", 1073741824}, {"", 0},          {"k", 0},    {"4096 ", 4096}, {"5G", 1073741824u},  // 5 << 30 in 32-bit
                                                                                                  // arithmetic
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_size(c.text), c.value) << '"' << c.text << '"';
}

TEST(Strings, ParseControlChar)
{
    // Numbers in angle brackets follow C notation: 033 is octal 27, 0x1b is hex 27, and 09 is
    // rejected because 9 is not an octal digit. Values are reduced to a byte, so -1 gives 255 and
    // 256 gives 0.
    struct Case {
        const char* text;
        int value;
        int consumed;  // -1: invalid (next is none)
    } cases[] = {
        {"^a", 1, 2},       {"^z", 26, 2},     {"^A", 1, 2},      {"^?", 127, 2},      {"^~", 94, 2},
        {"^@", 0, 2},       {"^[", 27, 2},     {"^_", 31, 2},     {"^^", 30, 2},       {"^<27>", 27, 5},
        {"^<0x1b>", 27, 7}, {"^<033>", 27, 6}, {"^<-1>", 255, 5}, {"^<256>xyz", 0, 6}, {"^<+65>", 65, 6},
        {"^1", 0, -1},      {"^", 0, -1},      {"a", 0, -1},      {"^<>", 0, -1},      {"^<27", 0, -1},
        {"^<x>", 0, -1},    {"^<0x>", 0, -1},  {"^<09>", 0, -1},  {"^ ", 0, -1},       {"^\xc1", 0x81, 2},
    };
    for (const Case& c : cases) {
        // Starting from a non-null pointer proves that the parser itself stores null on invalid
        // input.
        const char* next = reinterpret_cast<const char*>(1);
        int v = parse_control_char(c.text, &next);
        EXPECT_EQ(v, c.value) << c.text;
        // A null next is the only sign of failure, since "^@" is valid and also returns 0.
        if (c.consumed < 0)
            EXPECT_EQ(next, nullptr) << c.text;
        else
            EXPECT_EQ(next, c.text + c.consumed) << c.text;
    }
}

TEST(Strings, WildcardMatch)
{
    // A result of 1 is a match and 0 is none, while negative values report a malformed pattern: -1
    // for a trailing backslash, -2 for an unclosed bracket, -3 for a range without an end. The
    // whole text must match, so "abc" fails on "abcd". "a*bc" on "abcbc" needs backtracking,
    // because the first "bc" leaves text over.
    struct Case {
        const char* pattern;
        const char* text;
        int result;
    } cases[] = {
        {"OpenSSH_2.[5-9]*", "OpenSSH_2.5.1", 1},
        {"OpenSSH_2.[5-9]*", "OpenSSH_2.4.1", 0},
        {"*a", "parka", 1},
        {"*a", "parks", 0},
        {"2.1 *", "2.1.0", 0},
        {"2.1 *", "2.1 x", 1},
        {"[a", "a", -2},
        {"[a-]", "a", -3},
        {"abc\\", "abc", -1},
        {"abc", "abc", 1},
        {"abc", "abcd", 0},
        {"abc", "ab", 0},
        {"", "", 1},
        {"", "x", 0},
        {"*", "", 1},
        {"*", "anything", 1},
        {"a*b*c", "axxbyyc", 1},
        {"a*b*c", "axxbyy", 0},
        {"a*bc", "abcbc", 1},
        {"*x*", "abc", 0},
        {"?", "", 0},
        {"a?c", "abc", 1},
        {"\\*", "*", 1},
        {"\\*", "x", 0},
        {"[^a-c]x", "dx", 1},
        {"[^a-c]x", "bx", 0},
        {"[z-a]", "m", 1},  // range ends in either order
        {"[]", "a", 0},     // an empty class matches nothing
        {"[^]", "a", 1},    // an empty inverted class matches anything
        {"[\\]]", "]", 1},
        {"[a\\-z]", "-", 1},
        {"[a\\-z]", "m", 0},
        {"Case", "case", 0},
        {"*[0-9]", "version 7", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.result) << '"' << c.pattern << "\" vs \"" << c.text << '"';
}
