// The single event loop: busy handle workers, window messages, the
// deferred socket notification, pending socket errors; and the one window
// timer that serves the timer queue.
#include "frontend/core_calls.h"
#include "frontend/frontend.h"
#include "frontend/logic/session_logic.h"
#include "frontend/wait_events.h"
#include "net/win32/handle_io.h"

namespace {

void deliver_pending_net_event()
{
    frontend_state().net_events.deliver_pending(
        [](uintptr_t handle, uint32_t word) { frontend_net_event(handle, word); });
}

bool is_foreground()
{
    HWND w = frontend_state().window;
    return w && GetForegroundWindow() == w;
}

}  // namespace

void frontend_main_loop()
{
    FrontEndState& fe = frontend_state();
    for (;;) {
        std::vector<HANDLE> handles = handle_wait_events();
        int signalled = frontend_wait(handles);
        if (signalled >= 0) {
            handle_signalled(handles[size_t(signalled)]);
            if (fe.close_pending)
                end_session();
        }

        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                shutdown_and_exit(int(msg.wParam));
            // No TranslateMessage here: the window procedure translates keys
            // itself and hands only the input method's keys to the system.
            if (!(fe.event_log_dialog && IsDialogMessageW(fe.event_log_dialog, &msg)))
                DispatchMessageW(&msg);
            // A paste goes on a piece at a time between messages.
            if (fe.terminal)
                terminal_paste_continue(fe.terminal.get());
            if (fe.close_pending)
                end_session();
        }

        const bool focused = is_foreground();
        if (fe.terminal)
            terminal_set_focus(fe.terminal.get(), focused);
        if (focused)
            frontend_bell_focus_gained();

        if (fe.net_events.has_pending())
            deliver_pending_net_event();
        frontend_net_report_pending_errors();
    }
}

void frontend_on_net_event(WPARAM wparam, LPARAM lparam)
{
    frontend_state().net_events.on_message(uintptr_t(wparam), uint32_t(lparam),
                                           [](uintptr_t handle, uint32_t word) { frontend_net_event(handle, word); });
    frontend_net_report_pending_errors();
}

void frontend_set_timer_wakeup(uint32_t next)
{
    FrontEndState& fe = frontend_state();
    unsigned delay = frontend_timer_delay(next, GetTickCount());
    fe.timer_next = next;
    // Before the window exists the wish is kept and armed with the window.
    fe.timer_wanted = true;
    if (fe.window) {
        KillTimer(fe.window, FRONTEND_TIMER_ID);
        SetTimer(fe.window, FRONTEND_TIMER_ID, delay, nullptr);
    }
}

void frontend_on_timer()
{
    FrontEndState& fe = frontend_state();
    KillTimer(fe.window, FRONTEND_TIMER_ID);
    fe.timer_wanted = false;
    uint32_t next = 0;
    // The queue is run for the expiry the timer was armed for, not for the
    // current tick.
    if (frontend_timer_queue_run(fe.timer_next, &next))
        frontend_set_timer_wakeup(next);
}
