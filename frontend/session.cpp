// One session's life: opening the backend, a remote exit, ending and
// restarting the session, starting further processes, and Change Settings.
#include <cstdio>

#include "frontend/config_handover.h"
#include "frontend/core_calls.h"
#include "frontend/draw.h"
#include "frontend/config_dialog.h"
#include "frontend/frontend.h"
#include "frontend/logic/session_logic.h"
#include "frontend/logic/window_styles.h"
#include "frontend/services.h"
#include "utils/frontend_services.h"

namespace {

// Moves the shared FrontEndState between having a backend and having none. open_session_backend
// fills in the backend, its instance and the line discipline; end_session takes them down again,
// after which frontend_restart_session can open a new one. A remote exit only marks the connection
// as ended or quits the program, and leaves the backend in place. Further sessions are new
// processes of this same program, told what to do by their command line. Changed settings are
// edited in place in the shared state, then applied by comparison with a copy of the old ones.
const char* const RESTART_LOG_LINE = "----- Session restarted -----";

std::wstring own_executable()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return std::wstring();
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length proves the path complete. The buffer starts at 260 characters and
        // doubles to 520, 1040 and so on until that holds.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Starts this program again with the given command line (its first word
// is the program name); true when the process started.
bool start_own_process(const std::string& command_line, bool inherit_handles)
{
    std::wstring exe = own_executable();
    if (exe.empty())
        return false;
    // The length of -1 makes the count include the closing null: "vireo @x" has 8 characters and
    // gives 9. An empty command line still gives 1, so zero means the conversion failed.
    int n = MultiByteToWideChar(CP_ACP, 0, command_line.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring cmd(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, command_line.c_str(), -1, cmd.data(), n);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The program comes from the full path, so the first word of the command line does not decide
    // what is started. CreateProcessW may write into the command line, which is why it gets the
    // local copy. With an empty one it gets null, and Windows then uses the program path as the
    // command line.
    BOOL ok = CreateProcessW(exe.c_str(), command_line.empty() ? nullptr : cmd.data(), nullptr, nullptr,
                             inherit_handles, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
    if (!ok)
        return false;
    // Closing these handles does not end the child; keeping them would leak two handles for each
    // process started.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Sets or clears just the four style bits named in the wish and keeps all others as the window has
// them. *frame_changed is written in both cases, and an unchanged window is not touched.
void apply_window_styles(const WindowStyleWish& wish, bool* frame_changed)
{
    FrontEndState& fe = frontend_state();
    LONG style = GetWindowLongW(fe.window, GWL_STYLE);
    LONG exstyle = GetWindowLongW(fe.window, GWL_EXSTYLE);
    LONG nstyle = style, nexstyle = exstyle;
    auto set = [](LONG& word, LONG bit, bool on) { word = on ? (word | bit) : (word & ~bit); };
    set(nexstyle, WS_EX_CLIENTEDGE, wish.client_edge);
    set(nstyle, WS_VSCROLL, wish.vertical_scroll_bar);
    set(nstyle, WS_THICKFRAME, wish.sizing_frame);
    set(nstyle, WS_MAXIMIZEBOX, wish.maximise_box);
    *frame_changed = nstyle != style || nexstyle != exstyle;
    if (*frame_changed) {
        SetWindowLongW(fe.window, GWL_STYLE, nstyle);
        SetWindowLongW(fe.window, GWL_EXSTYLE, nexstyle);
        // Windows keeps the old frame measurements after a style change until SWP_FRAMECHANGED
        // makes it work them out again. Position, size and stacking order stay as they are.
        SetWindowPos(fe.window, nullptr, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
}

// Terminal size changes reach the backend while one exists.
void terminal_size_to_backend(void*, int columns, int rows)
{
    FrontEndState& fe = frontend_state();
    if (fe.backend && fe.backend->resize)
        fe.backend->resize(fe.backend_handle.get(), columns, rows);
}

}  // namespace

// Opens a backend for the protocol in the current settings and connects it to log, titles,
// terminal and line discipline. The shared state receives the backend only after a successful
// open; both failures show a message and end the process, so callers get no error back.
void open_session_backend()
{
    FrontEndState& fe = frontend_state();
    const ProtocolBackend* backend = frontend_backend_for(fe.config.Protocol);
    if (!backend) {
        frontend_message_box("Unsupported protocol number found", "%s Internal Error", MB_OK | MB_ICONWARNING);
        shutdown_and_exit(1);
    }

    std::string canonical;
    std::unique_ptr<BackendInstance> instance;
    // Marks the time in which fe.backend is not yet set. A request for the special menu noted in
    // this time is carried out at the end of the function, when the backend is in place.
    fe.opening_backend = true;
    fe.special_menu_requested = false;
    const char* error = backend->open(nullptr, &instance, fe.config, fe.config.HostName.c_str(), fe.config.PortNumber,
                                      &canonical, fe.config.TCPNoDelay, fe.config.TCPKeepalives);
    fe.opening_backend = false;
    if (error) {
        char text[1200];
        // The destination is cut at 800 characters so that a long one cannot push the error out of
        // the box: with 30 characters of fixed text, 369 of the 1199 usable ones remain for the
        // error.
        std::snprintf(text, sizeof text, "Unable to open connection to\n%.800s\n%s", config_destination(fe.config),
                      error);
        frontend_message_box(text, "%s Error", MB_OK | MB_ICONERROR);
        ExitProcess(0);
    }
    fe.backend = backend;
    fe.backend_handle = std::move(instance);
    backend->attach_log(fe.backend_handle.get(), fe.log.get());

    fe.window_title.clear();
    fe.icon_title.clear();
    frontend_set_titles(session_window_title(fe.config.WinTitle.view(), canonical, APP_NAME));

    terminal_set_resize_callback(fe.terminal.get(), terminal_size_to_backend, nullptr);
    // The line discipline is given plain pointers to the backend instance and the terminal link,
    // so it has to be created after them and freed before the instance goes.
    fe.line_discipline = line_discipline_create(fe.config, fe.terminal_link.get(), fe.backend, fe.backend_handle.get(),
                                                &frontend_services_win32());

    frontend_menus_set_restart(false);
    fe.close_pending = false;
    fe.connection_ended = false;
    if (fe.special_menu_requested) {
        fe.special_menu_requested = false;
        frontend_rebuild_special_menu();
    }
}

// Also works when no backend is open: the titles and the restart item are still set, and the parts
// that do not exist are skipped.
void end_session()
{
    FrontEndState& fe = frontend_state();
    fe.connection_ended = true;
    fe.close_pending = false;
    frontend_set_titles(inactive_window_title(APP_NAME));
    // Freed before the backend is closed, because it was created with a pointer to that backend's
    // instance.
    if (fe.line_discipline)
        line_discipline_free(fe.line_discipline);
    if (fe.backend) {
        fe.backend->close(fe.backend_handle);
        fe.backend_handle.reset();
        fe.backend = nullptr;
        terminal_set_resize_callback(fe.terminal.get(), nullptr, nullptr);
        frontend_rebuild_special_menu();
    }
    frontend_menus_set_restart(true);
}

// Asks the backend for its exit code, -1 when there is none, and lets remote_exit_decision choose.
// The backend is not closed here in either of the cases that keep the window.
void frontend_remote_exit_notice()
{
    FrontEndState& fe = frontend_state();
    int code = fe.backend ? fe.backend->exit_code(fe.backend_handle.get()) : -1;
    switch (remote_exit_decision(fe.connection_ended, code, fe.config.CloseOnExit)) {
    case RemoteExitAction::Ignore:
        return;
    case RemoteExitAction::Quit:
        PostQuitMessage(0);
        return;
    case RemoteExitAction::KeepWithNotice:
        // Both flags are set before the message box opens. The box runs its own message loop, so
        // another notice or a close request can arrive while it is up and must already find the
        // connection ended.
        fe.close_pending = true;
        fe.connection_ended = true;
        MessageBoxA(fe.window, "Connection closed by remote host", APP_NAME, MB_OK | MB_ICONINFORMATION);
        return;
    case RemoteExitAction::KeepSilently:
        fe.close_pending = true;
        fe.connection_ended = true;
        return;
    }
}

void frontend_restart_session()
{
    FrontEndState& fe = frontend_state();
    // A session that still has its backend is left alone; end_session has to clear it first.
    if (fe.backend)
        return;
    frontend_services_win32().log_event(RESTART_LOG_LINE);
    terminal_power_on(fe.terminal.get(), false);
    open_session_backend();
}

void frontend_new_session() { start_own_process(std::string(), false); }

void frontend_duplicate_session()
{
    FrontEndState& fe = frontend_state();
    // The child gets the settings through a mapping whose handle is written on its command line.
    // That number only means something in the child if the handle is inherited, hence the true
    // below.
    HANDLE map = config_handover_create(&fe.config, sizeof fe.config);
    // A failed mapping still starts the child, which then asks for a
    // configuration itself.
    start_own_process(std::string("vireo ") + config_handover_argument(map), true);
    if (map)
        CloseHandle(map);
}

void frontend_saved_session(size_t index)
{
    FrontEndState& fe = frontend_state();
    size_t n = index + 1;  // element 0 is "Default Settings"
    // The check is on the shifted index: with three elements in the list, indexes 0 and 1 start a
    // session and 2 is ignored.
    if (n >= fe.session_list.size())
        return;
    start_own_process("vireo @" + fe.session_list[n], false);
}

void frontend_change_settings()
{
    FrontEndState& fe = frontend_state();
    // The dialog handles messages while it is open, so the command can arrive a second time; the
    // flag keeps a second dialog from editing the same settings.
    if (fe.reconfiguring)
        return;
    fe.reconfiguring = true;
    char title[256] = {};
    GetWindowTextA(fe.window, title, sizeof title);
    // The title on show may have changed since the session began. It is put into the settings
    // before the copy is taken, so that accepting the dialog untouched keeps it.
    fe.config.WinTitle = title;
    SessionConfig old = fe.config;

    int protocol = fe.config.Protocol;
    int version = fe.backend && fe.backend_handle ? fe.backend->config_info(fe.backend_handle.get()) : 0;
    bool accepted = run_reconfig_dialog(fe.config, protocol, version) != 0;
    fe.reconfiguring = false;
    if (!accepted)
        return;

    frontend_apply_new_settings(old);
}

// Expects the new settings in fe.config already; old serves only for comparison. Log, palette,
// terminal and backend are updated every time, while the terminal size, stacking order and fonts
// depend on what changed or on LockSize.
void frontend_apply_new_settings(const SessionConfig& old)
{
    FrontEndState& fe = frontend_state();
    const SessionConfig& cfg = fe.config;
    frontend_menus_grey_full_screen(cfg.LockSize == 1);
    if (IsZoomed(fe.window) && cfg.LockSize == 1)
        ShowWindow(fe.window, SW_RESTORE);

    session_log_reconfigure(fe.log.get(), cfg);
    TerminalDrawer& drawer = frontend_drawer();
    drawer.free_palette();
    drawer.init_palette();
    drawer.create_logical_palette();
    if (fe.line_discipline)
        line_discipline_update(fe.line_discipline.get());
    terminal_reconfigure(fe.terminal.get(), cfg);
    if (fe.backend)
        fe.backend->reconfigure(fe.backend_handle.get(), cfg);
    bool maximised = IsZoomed(fe.window) != 0;
    // With LockSize 0, changing only a font skips this block, while a change from 80 to 132
    // columns enters it. LockSize 1 and 2 enter it every time, and 3 does so when the window is
    // maximised.
    if (old.TermHeight != cfg.TermHeight || old.TermWidth != cfg.TermWidth ||
        old.ScrollbackLines != cfg.ScrollbackLines || cfg.LockSize == 2 || (cfg.LockSize == 3 && maximised) ||
        cfg.LockSize == 1) {
        terminal_resize(fe.terminal.get(), cfg.TermHeight, cfg.TermWidth, cfg.ScrollbackLines);
        // A window of normal placement takes the new grid at once.
        if (!maximised && cfg.LockSize != 2)
            frontend_fit_window_to_fonts();
    }

    if (old.AlwaysOnTop != cfg.AlwaysOnTop)
        SetWindowPos(fe.window, cfg.AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    bool frame_changed = false;
    apply_window_styles(window_style_wish(cfg, false), &frame_changed);
    if (cfg.LockSize == 1 && IsZoomed(fe.window))
        ShowWindow(fe.window, SW_RESTORE);

    frontend_show_window_title(cfg.WinTitle.c_str());
    // frontend_show_window_title has just stored the new title but leaves a minimised window's
    // text alone unless WinNameAlways is set, so the text for that state is chosen here.
    if (IsIconic(fe.window))
        SetWindowTextA(fe.window, cfg.WinNameAlways ? fe.window_title.c_str() : fe.icon_title.c_str());

    // Fonts are remade only when something that shapes the cells or their surroundings differs,
    // the border and the code page included. A new setting of that kind has to be added to this
    // list to take effect without a restart.
    if (!(old.Font == cfg.Font) || !(old.BoldFont == cfg.BoldFont) || !(old.WideFont == cfg.WideFont) ||
        !(old.WideBoldFont == cfg.WideBoldFont) || old.FontQuality != cfg.FontQuality ||
        old.FontVTMode != cfg.FontVTMode || old.BoldAsColour != cfg.BoldAsColour || old.ShadowBold != cfg.ShadowBold ||
        old.ShadowBoldOffset != cfg.ShadowBoldOffset || old.WindowBorder != cfg.WindowBorder ||
        !(old.LineCodePage == cfg.LineCodePage))
        frontend_reset_window_fonts();
    InvalidateRect(fe.window, nullptr, TRUE);
    frontend_net_report_pending_errors();
}
