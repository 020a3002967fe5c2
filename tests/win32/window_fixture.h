// vireo.exe started on a configuration handed over the way Duplicate
// Session does it, for tests that drive its terminal window: open() starts
// the program and waits for the window and, given a listener, for the
// session's connection to it; close() closes the window and reads the exit
// code. Everything else of Vireo (boxes, waits, pid) stays at hand.
#pragma once

#include "tests/win32/frontend_process.h"

#include <gtest/gtest.h>

namespace frontend_test {

class SessionWindow : public Vireo {
public:
    explicit SessionWindow(const SessionConfig& cfg) : handover_(cfg) {}

    ::testing::AssertionResult open(Listener* server = nullptr)
    {
        if (server && server->port() == 0)
            return ::testing::AssertionFailure() << "the listener has no port";
        if (!start(handover_.argument(), true))
            return ::testing::AssertionFailure() << "vireo.exe did not start";
        window_ = wait_terminal();
        if (!window_)
            return ::testing::AssertionFailure() << "no terminal window appeared";
        if (server && !server->accept_one(5000))
            return ::testing::AssertionFailure() << "the session did not connect";
        return ::testing::AssertionSuccess();
    }

    HWND window() const { return window_; }

    // The exit code after closing the window, or -1 when the program does
    // not end in time.
    long close() const
    {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        return exit_code();
    }

private:
    Handover handover_;
    HWND window_ = nullptr;
};

}  // namespace frontend_test
