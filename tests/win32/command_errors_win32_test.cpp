// The local proxy command on Windows: what the command writes to its
// standard error arrives in the Event Log a line at a time, while its
// standard output is the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/session_config.h"
#include "net/net.h"
#include "net/proxy.h"
#include "net/win32/handle_io.h"
#include "tests/support/fake_frontend.h"

namespace {

// Stands in for the connection's user: collects received bytes and notes the close. Log callbacks
// are ignored, because the error lines are looked for in the front end's events instead.
struct Owner : SocketOwner {
    std::string got;
    bool closed = false;
    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char*, int, int) override
    {
        closed = true;
        return 0;
    }
    int on_receive(int, const char* data, size_t len) override
    {
        got.append(data, len);
        return 1;
    }
    void on_sent(size_t) override {}
};

TEST(CommandErrors, StandardErrorLinesReachTheEventLog)
{
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    cfg.ProxyMethod = PROXY_CMD;
    // Each 1>&2 applies to its own echo only, so out-line goes to standard output and the two
    // notes to standard error.
    cfg.ProxyTelnetCommand = "cmd /c \"echo out-line& echo first-note 1>&2& echo second-note 1>&2\"";
    NetAddressPtr dest = net_unresolved_address("example.org");
    Owner owner;
    NetSocketPtr s = command_connect(dest.get(), 22, &owner, cfg);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->error_text(), nullptr);

    // Matches the start of an event only, since echo keeps the blank before the redirection and
    // the line ends in a space.
    auto logged = [&](const char* line) {
        return std::any_of(fe.events.begin(), fe.events.end(),
                           [&](const std::string& e) { return e.rfind(line, 0) == 0; });
    };
    DWORD start = GetTickCount();
    // Waits for both the close and the last note, as either may come first. The unsigned tick
    // difference stays right when GetTickCount wraps.
    while (!(owner.closed && logged("second-note")) && GetTickCount() - start < 20000) {
        std::vector<HANDLE> events = handle_wait_events();
        if (events.empty())
            break;
        // The 100 ms limit lets the loop recheck its conditions and the 20 second deadline when no
        // handle is signalled.
        DWORD r = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, 100);
        if (r < WAIT_OBJECT_0 + events.size())
            handle_signalled(events[r - WAIT_OBJECT_0]);
    }
    EXPECT_NE(owner.got.find("out-line"), std::string::npos) << owner.got;
    EXPECT_TRUE(logged("first-note"));
    EXPECT_TRUE(logged("second-note"));
    EXPECT_TRUE(owner.closed);
    s.reset();
}

}  // namespace
