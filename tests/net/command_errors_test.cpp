// The proxy command's standard error as Event Log lines: lines split
// wherever the pipe's reads fall, either kind of line end, control
// characters made visible, long lines in bounded pieces, and what is left
// at the end of the stream.
#include <gtest/gtest.h>

#include "net/command_errors.h"
#include "tests/support/fake_frontend.h"

namespace {

TEST(CommandErrorLines, SplitsBoundsAndFinishes)
{
    FakeFrontEnd fe;
    CommandErrorLines lines;
    std::string text = "connect: refused\nsec";
    lines.feed(text.data(), text.size());
    EXPECT_EQ(fe.events, std::vector<std::string>{"connect: refused"});
    text = "ond\r\n\n\x1b[31mred\tx\nlast";
    lines.feed(text.data(), text.size());
    std::string long_line(2 * COMMAND_ERROR_LINE_MAX + 5, 'a');
    long_line += '\n';
    lines.feed(long_line.data(), long_line.size());
    lines.finish();
    // "last" runs on into the long line, which comes in pieces.
    const size_t max = COMMAND_ERROR_LINE_MAX;
    const std::vector<std::string> expected = {"connect: refused", "second", "?[31mred\tx",
                                               "last" + std::string(max - 4, 'a'), std::string(max, 'a'),
                                               std::string(9, 'a')};
    EXPECT_EQ(fe.events, expected);
    lines.finish();  // nothing left
    EXPECT_EQ(fe.events.size(), expected.size());
}

}  // namespace
