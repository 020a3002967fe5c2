// Screens recorded from xterm page by page (tools/xterm_pages.py; see
// tests/terminal/xterm/pages/README.md): each folder there is one run of a
// program, NN-NAME.vt what it wrote up to page NN and NN-NAME.screen and
// .attrs xterm's screen at that point. The pages replay in order through
// one terminal, and every row must match xterm's text and attributes
// except the rows listed below as deliberate differences. A folder ending
// in _latin1 was recorded with xterm in ISO 8859-1 and replays in that
// code page; the others in UTF-8, the default.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/terminal/terminal_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPages = fs::path(__FILE__).parent_path() / "xterm" / "pages";

struct Expected {
    const char* run;  // a run, or the runs it starts when it ends in '*'
    const char* page;
    std::set<int> rows;  // 0-based rows that differ from xterm's
    const char* why;
};

// Every difference is deliberate; the list names the rows so that it stays
// true (a page that starts to match fails too).
const Expected kExpected[] = {
    // vttest's autowrap page writes "B BS space b" from the last column:
    // Backspace with a wrap pending only cancels the pending wrap here, so
    // each such pair wraps one line further. At 80 and at 132 columns.
    {"vttest_*", "cursor-3", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, "backspace cancels a pending wrap"},
    {"vttest_*", "cursor-4", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, "backspace cancels a pending wrap"},
    // The line-drawing diamond is U+2666 here, U+25C6 there.
    {"vttest_*", "screen-15", {15}, "line-drawing diamond"},
    // Each row of 0x60-0x7F ends with DEL, a destructive backspace here,
    // so the "~" (or the set's glyph for it) before it goes; the diamond
    // again on row 13. In UTF-8 the UK set is not taken (row 7, its
    // pound sign).
    {"vttest_utf8", "charset-1", {5, 7, 9, 13, 17, 21}, "DEL erases; UK set in UTF-8; diamond"},
    {"vttest_latin1", "charset-1", {5, 9, 13, 17, 21}, "DEL erases; diamond"},
    // DEL again (row 5); rows 7-9 are G1 designated as the 96-character
    // Latin-1 set (ESC - A), a designation not taken here, so SO shows
    // ASCII.
    {"vttest_*", "shift-1", {5, 7, 8, 9}, "DEL erases; no 96-character sets"},
};

bool names(const Expected& e, const std::string& run)
{
    const std::string_view r = e.run;
    return r.ends_with('*') ? run.starts_with(r.substr(0, r.size() - 1)) : run == r;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Our attribute runs as xterm's print shows them: only the first
// `width` columns (xterm stops at a row's last non-blank character), and
// no concealed flag (it prints a concealed cell as a blank with the cell's
// other attributes).
std::string as_printed(const std::string& runs, int width)
{
    std::vector<std::string> cols(size_t(std::max(width, 0)));
    std::istringstream in(runs);
    std::string run;
    while (in >> run) {
        const size_t colon = run.find(':');
        std::string a = run.substr(colon + 1);
        const size_t flags = a.find(',', a.find(',') + 1);
        if (flags != std::string::npos) {
            a.erase(std::remove(a.begin() + long(flags), a.end(), 'c'), a.end());
            if (a.back() == ',')
                a.pop_back();
        }
        if (a == "d,d")
            continue;
        const int last = std::stoi(run.substr(run.find('-') + 1));
        for (int x = std::stoi(run); x <= last && x < width; x++)
            cols[size_t(x)] = a;
    }
    std::string out = std::to_string(width) + ":";
    for (int x = 0; x < width;) {
        int end = x;
        while (end + 1 < width && cols[size_t(end + 1)] == cols[size_t(x)])
            end++;
        if (!cols[size_t(x)].empty())
            out += " " + std::to_string(x) + "-" + std::to_string(end) + ":" + cols[size_t(x)];
        x = end + 1;
    }
    return out;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

class XtermPages : public TerminalTest {
public:
    // Feeds a page as xterm takes it: a width switch (DECCOLM) resizes
    // xterm before the next byte, so here the window's grant of the size
    // asked for comes right after the sequence too.
    void feed_page(const std::string& bytes)
    {
        size_t from = 0;
        while (from < bytes.size()) {
            size_t at = std::min(bytes.find("\x1b[?3h", from), bytes.find("\x1b[?3l", from));
            size_t to = at == std::string::npos ? bytes.size() : at + 5;
            feed(bytes.substr(from, to - from));
            from = to;
            if (!fe.window_size_requests.empty()) {
                auto [cols, rows] = fe.window_size_requests.back();
                fe.window_size_requests.clear();
                terminal_resize(term.get(), rows, cols, 200);
            }
        }
    }
};

TEST_F(XtermPages, ReplayedRunsMatchXtermPageByPage)
{
    ASSERT_TRUE(fs::is_directory(kPages));
    std::set<std::string> listed_seen;
    int runs = 0;
    for (const auto& dir : fs::directory_iterator(kPages)) {
        if (!dir.is_directory())
            continue;
        const std::string run = dir.path().filename().string();
        runs++;
        std::vector<fs::path> streams;
        for (const auto& f : fs::directory_iterator(dir.path()))
            if (f.path().extension() == ".vt")
                streams.push_back(f.path());
        std::sort(streams.begin(), streams.end());
        ASSERT_FALSE(streams.empty()) << run;
        const bool latin1 = run.size() > 7 && run.compare(run.size() - 7, 7, "_latin1") == 0;
        conf = config_defaults();
        if (latin1)
            conf.LineCodePage = "ISO-8859-1";
        make(80, 24);
        for (const fs::path& stream : streams) {
            const std::string page = stream.stem().string().substr(3);
            feed_page(read_file(stream));
            fs::path base = stream;
            const auto screen = lines_of(read_file(base.replace_extension(".screen")));
            const auto xattrs = lines_of(read_file(base.replace_extension(".attrs")));
            ASSERT_EQ(screen.size(), 24u) << run << "/" << page;
            ASSERT_EQ(xattrs.size(), 24u) << run << "/" << page;
            std::set<int> differ;
            std::string report;
            for (int y = 0; y < 24; y++) {
                const std::string text = trimmed(row(y));
                const std::string& want_attrs = xattrs[size_t(y)];
                const std::string runs_here = as_printed(attrs(y), std::stoi(want_attrs));
                if (text != screen[size_t(y)] || runs_here != want_attrs) {
                    differ.insert(y);
                    report += "\n row " + std::to_string(y) + "\n  xterm: " + screen[size_t(y)] + "\n         " +
                              want_attrs + "\n  ours:  " + text + "\n         " + runs_here;
                }
            }
            std::set<int> want;
            std::string why = "none listed";
            for (const Expected& e : kExpected)
                if (names(e, run) && page == e.page) {
                    want = e.rows;
                    why = e.why;
                    listed_seen.insert(std::string(e.run) + "/" + page);
                }
            EXPECT_EQ(differ, want) << run << "/" << page << " (listed difference: " << why << ")" << report;
        }
    }
    EXPECT_GT(runs, 0);
    for (const Expected& e : kExpected)
        EXPECT_TRUE(listed_seen.count(std::string(e.run) + "/" + e.page)) << "no page " << e.run << "/" << e.page;
}

}  // namespace
