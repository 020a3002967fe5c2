// A terminal wired to a recording front end, a recording line discipline
// and a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/session_config.h"
#include "terminal/screen_text.h"
#include "terminal/terminal.h"
#include "tests/support/fake_frontend.h"
#include "utils/timers.h"

// Appends whatever the terminal sends, one buffer for each kind of call, so a test clears a buffer
// to look at one step alone.
struct RecordingLdisc : TerminalLdisc {
    std::string sent;
    std::string sent_codepage;
    std::u16string sent_unicode;
    // Set by a test to make the back end look full, which holds a paste back.
    size_t backlog = 0;
    int updates = 0;
    void ldisc_send(const char* data, int len, bool) override { sent.append(data, size_t(len)); }
    void ldisc_send_codepage(int, const char* data, int len, bool) override { sent_codepage.append(data, size_t(len)); }
    void ldisc_update() override { ++updates; }
    void ldisc_send_unicode(const char16_t* text, int len, bool) override { sent_unicode.append(text, size_t(len)); }
    size_t ldisc_backlog() const override { return backlog; }
};

struct RecordingLog : TerminalLogSink {
    std::string printable, raw;
    int flushes = 0;
    void log_byte(int kind, unsigned char b) override { (kind == 1 ? printable : raw).push_back(char(b)); }
    void log_flush() override { ++flushes; }
};

// The clock is passed on as a plain function, so its time has to be a global.
inline int32_t g_test_now = 1000;
inline int32_t test_clock() { return g_test_now; }

class TerminalTest : public ::testing::Test {
public:
    FakeFrontEnd fe;
    RecordingLdisc ldisc;
    SessionConfig conf = config_defaults();
    TerminalPtr term;

    void SetUp() override
    {
        g_test_now = 1000;
        timer_queue().reset(test_clock);
        terminal_set_clock(test_clock);
    }
    void TearDown() override
    {
        // The terminal goes first, while the timer queue and clock it ran with are still in place.
        term.reset();
        timer_queue().reset(nullptr);
        terminal_set_clock(nullptr);
    }
    // May be called again within a test to apply a changed conf. The new terminal starts fresh,
    // but fe and ldisc keep what they recorded before.
    void make(int cols = 80, int rows = 24, int savelines = 200)
    {
        term = terminal_create(conf, &fe);
        terminal_set_ldisc(term.get(), &ldisc);
        terminal_resize(term.get(), rows, cols, savelines);
    }
    void feed(const std::string& s) { terminal_feed(term.get(), 0, s.data(), s.size()); }
    std::string row(int y) { return terminal_row_text(term.get(), y); }
    std::string attrs(int y) { return terminal_row_attrs(term.get(), y); }
    const ScreenCell& cell(int y, int x) { return term->screen.at(y)->cells[size_t(x)]; }
    ScreenLine& line(int y) { return *screen_line(term.get(), y); }
    // Moves the clock and runs every timer due by then.
    void advance(int ms)
    {
        // Time moves in one jump, so a timer due halfway is run with the final time.
        g_test_now += ms;
        int32_t next;
        timer_queue_run(g_test_now, &next);
    }
};
