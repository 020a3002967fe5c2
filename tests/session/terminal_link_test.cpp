/*
 * Runs a real terminal, link and line discipline against a backend that records what it is sent,
 * to check both uses of the wiring. A status query fed to the terminal must come out as a reply in
 * the recorded string, and a mode change from the host must alter the line discipline's echo. The
 * line discipline is freed before the link goes out of scope, and the terminal outlives both.
 */
#include <gtest/gtest.h>

#include <string>

#include "backends/backend.h"
#include "backends/line_discipline.h"
#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "session/terminal_link.h"
#include "terminal/terminal.h"
#include "tests/support/fake_frontend.h"

namespace {

struct RecordingBackend : BackendInstance {
    std::string sent;
};

const ProtocolBackend recording_backend = {
    .open = nullptr,
    .close = nullptr,
    .reconfigure = nullptr,
    .send = [](BackendInstance* b, const char* data, size_t len) -> size_t {
        // The cast holds because the instance paired with this table is the test's
        // RecordingBackend.
        static_cast<RecordingBackend*>(b)->sent.append(data, len);
        return 0;
    },
    .send_buffer_size = nullptr,
    .resize = nullptr,
    .special = [](BackendInstance*, int) {},
    .list_specials = nullptr,
    .is_connected = nullptr,
    .exit_code = nullptr,
    .send_ok = nullptr,
    .line_option = [](BackendInstance*, int) -> int { return 0; },
    .attach_line_discipline = nullptr,
    .attach_log = nullptr,
    .output_drained = nullptr,
    .config_info = nullptr,
    .standard_port = 0,
};

// The terminal emulator's replies and host requests reach the line
// discipline through the link.
TEST(TerminalLink, RepliesAndHostEchoRequests)
{
    FakeFrontEnd fe;
    SessionConfig cfg = config_defaults();
    // AUTO lets echo change at run time; it starts off here, with line_option answering 0.
    cfg.LocalEcho = AUTO;
    cfg.LocalEdit = FORCE_OFF;
    TerminalPtr term = terminal_create(cfg, &fe);
    terminal_resize(term.get(), 24, 80, 0);
    CharsetTables tables;
    tables.font_cp = 1252;
    build_charset_tables(cfg, tables);
    RecordingBackend backend;
    {
        TerminalLink link(term.get(), &tables);
        auto ld = line_discipline_create(cfg, &link, &recording_backend, &backend, &fe);
        EXPECT_NE(term->ldisc, nullptr);

        // ESC [ 5 n asks for device status, and ESC [ 0 n answers ready. The - 1 leaves out the
        // literal's closing NUL.
        const char status_request[] = "\x1b[5n";
        terminal_feed(term.get(), 0, status_request, sizeof status_request - 1);
        EXPECT_EQ(backend.sent, "\x1b[0n");

        // Send/receive mode off: the host wants local echo.
        EXPECT_FALSE(ld->echoing());
        const char srm_off[] = "\x1b[12l";
        terminal_feed(term.get(), 0, srm_off, sizeof srm_off - 1);
        EXPECT_TRUE(ld->echoing());

        line_discipline_free(ld);
        EXPECT_EQ(term->ldisc, nullptr);
    }
    EXPECT_EQ(term->ldisc, nullptr);
}

}  // namespace
