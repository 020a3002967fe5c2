// vireo.exe with a local proxy command that is a Windows program (the
// tests' relay): what the command writes to its standard error shows in
// the Event Log window, read from the window's list, a line at a time,
// long lines in pieces, and the unfinished last line once the command has
// gone, whose going is the orderly end of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/win32/frontend_process.h"

using namespace frontend_test;

namespace {

// Asked for in wide characters: under Wine the narrow form of LB_GETTEXT
// to another process writes twice the text's length into the buffer.
std::vector<std::string> list_lines(HWND list)
{
    std::vector<std::string> lines;
    int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        LRESULT len = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
        if (len < 0)
            continue;
        std::vector<wchar_t> buf(size_t(len) + 1);
        LRESULT got = SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(buf.data()));
        if (got < 0)
            continue;
        std::string line;
        for (LRESULT k = 0; k < std::min(got, len); ++k)
            line += buf[size_t(k)] < 0x80 ? char(buf[size_t(k)]) : '?';
        lines.push_back(line);
    }
    return lines;
}

// The events of the window's lines (each is a time stamp, a tab, the event).
bool has_event(const std::vector<std::string>& lines, const std::string& event)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        size_t tab = l.find('\t');
        return tab != std::string::npos && l.compare(tab + 1, std::string::npos, event) == 0;
    });
}

TEST(ProxyCommandWindow, StandardErrorLinesShowInTheEventLogWindow)
{
    // A line of 1000 characters that differ every 40, so each piece of it
    // is known by its place.
    std::string long_line;
    for (int i = 0; i < 1000; ++i)
        long_line += char('A' + (i / 40) % 26);
    const std::string tail = "said last, with no line end";
    std::string errors = "relay starting\n" + long_line + "\nended the other way\r\n" + tail;
    std::string errors_file = temp_path("relay-errors");
    FILE* f = std::fopen(errors_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(errors.data(), 1, errors.size(), f);
    std::fclose(f);
    std::replace(errors_file.begin(), errors_file.end(), '\\', '/');  // no escapes in the command

    Listener server;
    ASSERT_GT(server.port(), 0);
    SessionConfig cfg = raw_session_config(server.port());
    cfg.ProxyMethod = PROXY_CMD;
    cfg.ProxyLocalhost = 1;
    const char* dir = std::getenv("VIREO_BINARY_DIR");
    cfg.ProxyTelnetCommand = std::string(dir ? dir : ".") + "/tcp-relay.exe -e " + errors_file + " %host %port";
    Vireo v;
    HWND term = start_connected(v, cfg, server);
    ASSERT_NE(term, nullptr);

    HWND log = v.open_event_log(term);
    ASSERT_NE(log, nullptr);
    HWND list = GetDlgItem(log, 1001);
    // The window follows the log while it is open.
    std::vector<std::string> lines;
    std::vector<std::string> pieces = {long_line.substr(0, 400), long_line.substr(400, 400), long_line.substr(800)};
    EXPECT_TRUE(wait_for([&] {
        lines = list_lines(list);
        return has_event(lines, "ended the other way");
    }));
    EXPECT_TRUE(has_event(lines, "relay starting"));
    for (const std::string& piece : pieces)
        EXPECT_TRUE(has_event(lines, piece)) << piece;
    EXPECT_FALSE(has_event(lines, tail)) << "logged before the stream ended";

    // The server ends the connection; the relay then writes its last words
    // and exits, which ends its standard error. Its end is the connection's
    // orderly end, which the window reports in a box; the box's own loop
    // does not read the command's pipes, so the last words may come after it.
    server.close_accepted();
    HWND notice = v.wait_box("Vireo");
    ASSERT_NE(notice, nullptr);
    EXPECT_NE(child_texts(notice).find("Connection closed by remote host"), std::string::npos) << child_texts(notice);
    dismiss(notice, IDOK);
    EXPECT_TRUE(wait_for([&] {
        lines = list_lines(list);
        return has_event(lines, tail);
    }));
    // In the order written, each once.
    std::vector<std::string> want = {"relay starting", pieces[0], pieces[1], pieces[2], "ended the other way", tail};
    std::vector<std::string> got;
    for (const std::string& l : lines)
        for (const std::string& w : want)
            if (has_event({l}, w))
                got.push_back(w);
    EXPECT_EQ(got, want);
    dismiss(log, IDOK);
    EXPECT_TRUE(wait_for([&] { return !IsWindow(log); }));
    DeleteFileA(temp_path("relay-errors").c_str());
}

}  // namespace
