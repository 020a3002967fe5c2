// Screens of real programs (tmux, mc) drawing their boxes with the
// line-drawing set, replayed on a terminal in the system code page: they
// must match xterm's screen for the same bytes, as they do in UTF-8
// (tests/e2e/terminal_diff_test.sh). The streams are ASCII, so xterm's
// UTF-8 screen is the reference for both.
#include <fstream>
#include <sstream>

#include "tests/terminal/terminal_fixture.h"

namespace {

std::string fixture(const std::string& name)
{
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/xterm/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using ProgramScreens = TerminalTest;

TEST_F(ProgramScreens, LineDrawingInTheSystemCodePageMatchesXterm)
{
    for (const char* name : {"tmux_acs", "mc_acs"}) {
        conf.LineCodePage = "ISO-8859-1";
        make(80, 24);
        std::string stream = fixture(std::string(name) + ".vt");
        ASSERT_FALSE(stream.empty()) << name;
        feed(stream);
        std::istringstream want(fixture(std::string(name) + ".screen"));
        std::string line;
        for (int y = 0; y < 24; y++) {
            ASSERT_TRUE(std::getline(want, line)) << name;
            EXPECT_EQ(row(y), line) << name << " row " << y;
        }
    }
}

}  // namespace
