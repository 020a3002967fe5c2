// Peer text made safe to show: controls of every kind become '?', text
// (UTF-8 included) is left alone.
#include <gtest/gtest.h>

#include "utils/peer_text.h"

namespace {

TEST(PeerText, ControlsBecomeQuestionMarks)
{
    struct Case {
        std::string in;
        PeerTextLines lines;
        std::string out;
    };
    // clang-format off
    const Case cases[] = {
        {"plain text", PeerTextLines::one, "plain text"},
        {"\x1b]0;title\x07", PeerTextLines::one, "?]0;title?"},
        {"a\r\nb\tc\x7f", PeerTextLines::one, "a??b?c?"},
        {"a\r\nb\tc\x7f", PeerTextLines::keep, "a\nb\tc?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", PeerTextLines::one, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x9b" "2J", PeerTextLines::one, "?2J"},         // raw 8-bit CSI
        {"\xc2\x9b" "2J", PeerTextLines::one, "?2J"},     // CSI as UTF-8
        {"\xc2\xa0", PeerTextLines::one, "\xc2\xa0"},     // first printable after C1
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", PeerTextLines::one, "?????????"},  // overlong, surrogate, too big
        {"\xe2\x82", PeerTextLines::one, "??"},           // cut short
        {std::string("a\0b", 3), PeerTextLines::keep, "a?b"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(peer_text_safe(c.in, c.lines), c.out);
    }
}

}  // namespace
