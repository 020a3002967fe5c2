// Start-up of the Win32 front end, in its fixed order, and the way out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/command_line_platform.h"
#include "frontend/core_calls.h"
#include "frontend/dialog_controls.h"
#include "frontend/draw.h"
#include "frontend/frontend.h"  // windows.h before commctrl.h

#include <commctrl.h>

#include "frontend/logic/session_logic.h"
#include "frontend/logic/window_styles.h"
#include "frontend/services.h"
#include "utils/frontend_services.h"

// Takes the program from process start to its message loop, with a shared way out. WinMain fills
// the FrontEndState step by step: network, settings, command line, window class, charset tables
// and palette. On that state create_window then builds the window, terminal, log, fonts, menus and
// session before frontend_main_loop takes over. The cell size comes from the drawer, and the
// window is refitted to it both at creation and after a font reset. shutdown_and_exit ends the
// process, so nothing after a call to it runs.
RECT frontend_monitor_rect(HWND window)
{
    HMONITOR mon = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi = {};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    mi.cbSize = sizeof mi;
    if (mon && GetMonitorInfoW(mon, &mi))
        return mi.rcMonitor;
    // The primary screen stands in when the monitor can't be queried; its top left corner is the
    // origin, so width and height serve as right and bottom.
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return r;
}

// Reads the cell size from the drawer, so the fonts must be initialised before this is called.
void frontend_fit_window_to_fonts()
{
    FrontEndState& fe = frontend_state();
    const SessionConfig& cfg = fe.config;
    TerminalDrawer& drawer = frontend_drawer();
    fe.font_width = drawer.font_width();
    fe.font_height = drawer.font_height();
    RECT wr, cr;
    GetWindowRect(fe.window, &wr);
    GetClientRect(fe.window, &cr);
    fe.offset_width = fe.offset_height = cfg.WindowBorder;
    // A terminal that already has a size keeps its rows and columns when the font changes;
    // otherwise the configured size is used.
    bool sized = fe.terminal && fe.terminal->cols > 0 && fe.terminal->rows > 0;
    int columns = sized ? fe.terminal->cols : cfg.TermWidth;
    int rows = sized ? fe.terminal->rows : cfg.TermHeight;
    PixelSize fitted = fitted_window_size({int(wr.right - wr.left), int(wr.bottom - wr.top)},
                                          {int(cr.right - cr.left), int(cr.bottom - cr.top)}, cfg.WindowBorder,
                                          fe.font_width, fe.font_height, columns, rows);
    // What the window needs beyond its cells: 80 columns of 10 pixels in a fitted width of 825
    // leave 25.
    fe.extra_width = fitted.width - fe.font_width * columns;
    fe.extra_height = fitted.height - fe.font_height * rows;
    // The size messages this causes are our own.
    fe.fitting_window = true;
    // SetWindowPos sends its size messages before it returns, so the flag around it covers them.
    // SWP_NOMOVE makes the two zeros ignored.
    SetWindowPos(fe.window, nullptr, 0, 0, fitted.width, fitted.height, SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER);
    fe.fitting_window = false;
}

namespace {

bool query_version(OSVERSIONINFOA* v)
{
    std::memset(v, 0, sizeof *v);
    // GetVersionExA tells the structure's variant by this size and fails without it.
    v->dwOSVersionInfoSize = sizeof *v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExA(v) != 0;
#pragma GCC diagnostic pop
}

// Finds the ANSI code page of the keyboard layout's language. The low word of the layout handle is
// a language identifier: 0x0409, US English, yields the text "1252", returned as a number. If the
// lookup fails, the system's code page is used.
UINT keyboard_code_page()
{
    HKL layout = GetKeyboardLayout(0);
    char buf[16] = {};
    LCID lcid = MAKELCID(LOWORD(uintptr_t(layout)), SORT_DEFAULT);
    if (GetLocaleInfoA(lcid, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf) > 0)
        return UINT(std::atoi(buf));
    return GetACP();
}

void create_window(int show)
{
    FrontEndState& fe = frontend_state();
    const SessionConfig& cfg = fe.config;

    RECT mon = frontend_monitor_rect(nullptr);
    // Placeholders: the real figures need fonts, which are initialised once the window exists, and
    // frontend_fit_window_to_fonts then replaces all four.
    fe.font_width = 10;
    fe.font_height = 20;
    fe.extra_width = 25;
    fe.extra_height = 28;
    PixelSize size = initial_window_size(cfg.TermWidth, cfg.TermHeight, mon.right - mon.left, mon.bottom - mon.top);

    WindowStyleWish wish = window_style_wish(cfg, false);
    // Starts with every optional part present and takes away what the configuration doesn't want;
    // WS_OVERLAPPEDWINDOW already includes the sizing frame and the maximise box.
    DWORD style = WS_OVERLAPPEDWINDOW | WS_VSCROLL;
    if (!wish.vertical_scroll_bar)
        style &= ~WS_VSCROLL;
    if (!wish.sizing_frame)
        style &= ~WS_THICKFRAME;
    if (!wish.maximise_box)
        style &= ~WS_MAXIMIZEBOX;
    DWORD exstyle = 0;
    if (wish.topmost)
        exstyle |= WS_EX_TOPMOST;
    if (wish.client_edge)
        exstyle |= WS_EX_CLIENTEDGE;

    fe.window = CreateWindowExW(exstyle, WINDOW_CLASS_NAME, L"Vireo", style, CW_USEDEFAULT, CW_USEDEFAULT, size.width,
                                size.height, nullptr, nullptr, fe.instance, nullptr);
    if (!fe.window) {
        frontend_message_box("Unable to create the terminal window", "%s Fatal Error", MB_OK | MB_ICONERROR);
        shutdown_and_exit(1);
    }
    if (fe.timer_wanted)
        frontend_set_timer_wakeup(fe.timer_next);

    fe.terminal = terminal_create(cfg, &fe.charset_tables, &frontend_services_win32());
    fe.log = session_log_create(&frontend_services_win32(), cfg);
    terminal_set_log(fe.terminal.get(), fe.log.get());
    // Rows come before columns here. The size must be set before the window is fitted below, which
    // reads it back from the terminal.
    terminal_resize(fe.terminal.get(), cfg.TermHeight, cfg.TermWidth, cfg.ScrollbackLines);
    fe.terminal_link = std::make_unique<TerminalLink>(fe.terminal.get(), &fe.charset_tables);
    TerminalDrawer& drawer = frontend_drawer();
    drawer.attach(fe.window, &fe.config, &fe.charset_tables);
    drawer.init_fonts(0, 0);
    frontend_fit_window_to_fonts();

    // A blank caret of one cell (rows padded to 16 bits).
    size_t row_bytes = size_t((fe.font_width + 15) / 16 * 2);
    // A monochrome row takes whole 16-bit words: a 10-pixel cell gives 25 / 16 * 2 = 2 bytes, a
    // 17-pixel one 4.
    std::vector<unsigned char> bits(row_bytes * size_t(fe.font_height), 0);
    HBITMAP caret = CreateBitmap(fe.font_width, fe.font_height, 1, 1, bits.data());
    CreateCaret(fe.window, caret, fe.font_width, fe.font_height);

    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    // The page covers the whole range at first (24 rows: 0 to 23, page 24), which would hide the
    // bar; SIF_DISABLENOSCROLL shows it disabled instead.
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = cfg.TermHeight - 1;
    si.nPage = UINT(cfg.TermHeight);
    si.nPos = 0;
    SetScrollInfo(fe.window, SB_VERT, &si, FALSE);

    frontend_build_menus();
    open_session_backend();
    fe.keyboard_code_page = keyboard_code_page();

    ShowWindow(fe.window, show);
    SetForegroundWindow(fe.window);
    drawer.create_logical_palette();
    // Windows may refuse SetForegroundWindow, so the focus state is taken from the window that is
    // really in front.
    terminal_set_focus(fe.terminal.get(), GetForegroundWindow() == fe.window);
    UpdateWindow(fe.window);
}

}  // namespace

// Rebuilds the fonts and brings the window and cell figures into line with them, then has the
// terminal redrawn, as what is on screen was drawn with the old cells.
void frontend_reset_window_fonts()
{
    FrontEndState& fe = frontend_state();
    TerminalDrawer& drawer = frontend_drawer();
    drawer.deinit_fonts();
    drawer.init_fonts(0, 0);
    if (IsZoomed(fe.window)) {
        // A maximised window keeps its size; the cells change.
        fe.font_width = drawer.font_width();
        fe.font_height = drawer.font_height();
        fe.offset_width = fe.offset_height = fe.config.WindowBorder;
    } else {
        frontend_fit_window_to_fonts();
    }
    if (fe.terminal)
        terminal_invalidate(fe.terminal.get());
}

void shutdown_and_exit(int code)
{
    frontend_drawer().deinit_fonts();
    frontend_drawer().free_palette();
    // The help system is closed here once help is part of the program.
    frontend_net_cleanup();
    if (frontend_state().config.Protocol == PROT_SSH)
        frontend_save_random_seed();
    // ExitProcess bypasses the C library's own exit, so buffered output is written out first.
    std::fflush(nullptr);
    ExitProcess(UINT(code));
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int show)
{
    FrontEndState& fe = frontend_state();
    fe.instance = instance;
    fe.window = nullptr;
    ProgramFlags = FLAG_VERBOSE | FLAG_INTERACTIVE;
    // Installed ahead of the network and settings steps that follow.
    set_frontend_services(&frontend_services_win32());

    frontend_net_init();
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    // The About box is created hidden and destroyed here once the dialog
    // boxes are part of the program.

    OSVERSIONINFOA version;
    if (!query_version(&version)) {
        std::string caption = frontend_caption("%s Fatal Error");
        MessageBoxA(nullptr, "Windows refuses to report a version", caption.c_str(), MB_OK | MB_ICONWARNING);
        return 1;
    }
    // Registers the older wheel message on systems before version 4 and on version 4 outside the
    // NT line: 4.10 on Windows 98 qualifies, NT 4.0 doesn't.
    if (version.dwMajorVersion < 4 || (version.dwMajorVersion == 4 && version.dwPlatformId != VER_PLATFORM_WIN32_NT))
        fe.wheel_message = RegisterWindowMessageA("MSWHEEL_ROLLMSG");

    // Help is offered when its file sits beside the program.
    fe.help_available = frontend_help_file_present();

    fe.default_protocol = PROT_SSH;
    const ProtocolBackend* ssh = frontend_backend_for(PROT_SSH);
    fe.standard_port = ssh ? ssh->standard_port : 22;

    frontend_install_settings_store();
    // The order decides which value wins: stored defaults come first, the command line is applied
    // over them, and the host name is normalised last.
    frontend_load_default_settings(fe.config);
    frontend_process_command_line(command_line ? command_line : "", fe.config);
    frontend_normalise_host_name(fe.config);

    if (fe.config.PortNumber == 0) {
        frontend_message_box("Invalid Port Number", "%s Internal Error", MB_OK | MB_ICONWARNING);
        shutdown_and_exit(1);
    }

    if (!frontend_register_window_class(instance)) {
        frontend_message_box("Unable to register the window class", "%s Fatal Error", MB_OK | MB_ICONERROR);
        return 1;
    }
    // The font's code page is the system's until the fonts say otherwise.
    fe.charset_tables = CharsetTables{};
    fe.charset_tables.font_cp = int32_t(GetACP());
    build_charset_tables(fe.config, fe.charset_tables);
    // Attached without a window so that the palette can be prepared now; create_window attaches
    // the drawer again with the real one.
    frontend_drawer().attach(nullptr, &fe.config, &fe.charset_tables);
    frontend_drawer().init_palette();

    create_window(show);
    frontend_main_loop();
}
