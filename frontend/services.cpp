// The Win32 front end's answers to the calls the rest of the program makes
// on it. Services whose subsystem is not part of the program yet do
// nothing, each marked where it stands.
#include <windows.h>
#include <shellapi.h>

#include "frontend/services.h"
#include "frontend/command_line_platform.h"
#include "frontend/draw.h"
#include "frontend/frontend.h"
#include "frontend/logic/command_line_password.h"
#include "utils/frontend_services.h"

namespace {

// The drawer learns where the text area is and the terminal's width and
// cursor size before each use.
TerminalDrawer& drawer_in_view()
{
    FrontEndState& fe = frontend_state();
    DrawView v;
    v.offset_width = fe.offset_width;
    v.offset_height = fe.offset_height;
    // Before there is a terminal, the width and the cursor size keep the defaults of DrawView.
    if (const TerminalEmulator* term = fe.terminal.get()) {
        v.columns = term->cols;
        v.big_cursor = term->modes.big_cursor;
    }
    TerminalDrawer& d = frontend_drawer();
    d.set_window(fe.window);
    d.set_view(v);
    return d;
}

// Passes the program's calls on to the Win32 front end. The class has no data of its own: window,
// terminal and configuration are looked up in frontend_state() on each call. Either the window or
// the terminal may not exist yet or any more, so methods that use them directly test for null
// first and then do nothing or give a neutral answer.
class Win32FrontEnd final : public FrontEndServices {
public:
    size_t backend_output(int stream, const char* data, size_t len) override
    {
        TerminalEmulator* term = frontend_state().terminal.get();
        // Without a terminal the data is dropped and reported as nothing held back.
        if (!term)
            return 0;
        int held = terminal_feed(term, stream, data, len);
        // A negative count turned straight into size_t would look like an enormous backlog, so it
        // becomes 0.
        return held > 0 ? size_t(held) : 0;
    }
    void backend_output_untrusted(const char* data, size_t len) override
    {
        if (TerminalEmulator* term = frontend_state().terminal.get())
            terminal_write_untrusted(term, data, len);
    }
    int prompt_user_input(PromptSet* prompts, const unsigned char* pending, size_t len) override
    {
        CommandLineState& cl = frontend_command_line_state();
        // The password from the command line is tried first. A result of 0 or more is the final
        // answer; a negative one means the user has to be asked in the terminal.
        int r = command_line_password_answer(prompts, len, cl.password, cl.password_used);
        if (r >= 0)
            return r;
        TerminalEmulator* term = frontend_state().terminal.get();
        return term ? terminal_prompt_input(term, prompts, pending, len) : 0;
    }
    void log_event(const char* text) override { frontend_log_event(text); }

    void fatal_connection_error_text(const char* text) override
    {
        frontend_message_box(text, "%.70s Fatal Error", MB_OK | MB_ICONERROR);
        FrontEndState& fe = frontend_state();
        // The box is shown first, then the end is only requested, so the connection code that
        // called here can return before its session is taken down. PostQuitMessage reaches
        // frontend_main_loop as WM_QUIT with exit code 1; close_pending makes the same loop call
        // end_session and leaves the window to it.
        if (fe.config.CloseOnExit == COE_ALWAYS)
            PostQuitMessage(1);
        else
            fe.close_pending = true;
    }
    void fatal_error_box_text(const char* text) override
    {
        frontend_message_box(text, "%.70s Fatal Error", MB_OK | MB_ICONERROR);
        // Unlike a connection error, this does not wait for the main loop or look at CloseOnExit.
        shutdown_and_exit(1);
    }
    void modal_fatal_error_box_text(const char* text) override
    {
        // MB_SYSTEMMODAL also keeps the box above other windows.
        frontend_message_box(text, "%.70s Fatal Error", MB_OK | MB_ICONERROR | MB_SYSTEMMODAL);
        shutdown_and_exit(1);
    }
    void remote_exit_notice() override { frontend_remote_exit_notice(); }
    void rebuild_special_menu() override { frontend_rebuild_special_menu(); }
    void show_busy_state(int state) override { frontend_show_busy_state(state); }
    // Ticks wrap around, so the cast keeps the bit pattern: -1 becomes 0xFFFFFFFF, the last tick
    // before 0.
    void set_timer_wakeup(int32_t next_tick) override { frontend_set_timer_wakeup(uint32_t(next_tick)); }

    // Each question is answered at once from its box; the callback is
    // never needed.
    int confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                         const char* fingerprint, const char* other_types, AnswerCallback, void*) override
    {
        return frontend_confirm_host_key(host, port, key_type, key_text, fingerprint, other_types);
    }
    int confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback, void*) override
    {
        return frontend_confirm_weak_algorithm(kind, name);
    }
    int ask_log_overwrite(const char* filename, AnswerCallback, void*) override
    {
        return frontend_ask_log_overwrite(filename);
    }
    void old_key_file_warning() override { frontend_old_key_file_warning(); }

    std::optional<std::string> frontend_tty_mode(const char* mode) override
    {
        TerminalEmulator* term = frontend_state().terminal.get();
        // No terminal gives nullopt, the same as having no value for the mode.
        return term ? terminal_tty_mode(term, mode) : std::nullopt;
    }

    void show_window_title(const char* title) override { frontend_show_window_title(title); }
    void show_icon_title(const char* title) override { frontend_show_icon_title(title); }
    void* socket_event_window() override { return frontend_state().window; }

    // The context handed out is the drawer's HDC. The drawing calls get it back as a void pointer,
    // and end_draw must receive the same one.
    void* begin_draw() override { return drawer_in_view().begin_draw(); }
    void end_draw(void* context) override { frontend_drawer().end_draw(static_cast<HDC>(context)); }
    void draw_text(void* context, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                   DirectColours colours) override
    {
        drawer_in_view().draw_text(static_cast<HDC>(context), column, row, text, count, attr, line_attr, colours);
    }
    void draw_cursor(void* context, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                     DirectColours colours) override
    {
        drawer_in_view().draw_cursor(static_cast<HDC>(context), column, row, text, count, attr, line_attr, colours);
    }
    int glyph_cell_width(void* context, uint32_t character) override
    {
        // Measuring a glyph goes to the drawer directly, without bringing its window and view up
        // to date first.
        return frontend_drawer().glyph_cell_width(static_cast<HDC>(context), character);
    }
    void set_palette_entry(int index, int red, int green, int blue) override
    {
        frontend_drawer().set_palette_entry(index, red, green, blue);
    }
    void restore_palette() override { frontend_drawer().restore_palette(); }

    void show_scroll_position(int total, int first, int page) override
    {
        FrontEndState& fe = frontend_state();
        if (!fe.window)
            return;
        SCROLLINFO si = {};
        si.cbSize = sizeof si;
        // SIF_DISABLENOSCROLL greys the bar when everything fits; otherwise Windows would hide it
        // and the client area would change width.
        si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
        si.nMin = 0;
        si.nMax = total - 1;
        si.nPage = UINT(page);
        si.nPos = first;
        SetScrollInfo(fe.window, SB_VERT, &si, TRUE);
    }
    void place_system_caret(int column, int row) override
    {
        // The blank caret follows the cursor for the input method and
        // screen readers, while the window has the focus.
        FrontEndState& fe = frontend_state();
        if (!fe.window || GetForegroundWindow() != fe.window)
            return;
        // Cell to client pixels: column 10 with cells 8 wide and an offset of 1 gives x = 81.
        int x = column * fe.font_width + fe.offset_width, y = row * fe.font_height + fe.offset_height;
        // Nothing is done while the position is unchanged. Code that creates the caret anew has to
        // reset caret_x or caret_y, or the new caret is not moved until the cursor does.
        if (x == fe.caret_x && y == fe.caret_y)
            return;
        fe.caret_x = x;
        fe.caret_y = y;
        SetCaretPos(x, y);
        frontend_place_ime_window();
    }
    void repaint_window() override
    {
        if (HWND w = frontend_state().window)
            InvalidateRect(w, nullptr, TRUE);
    }
    int window_is_minimised() override
    {
        HWND w = frontend_state().window;
        // With no window the answer is 0, not minimised.
        return w && IsIconic(w) ? 1 : 0;
    }

    void minimise_window(int minimise) override
    {
        if (HWND w = frontend_state().window)
            ShowWindow(w, minimise ? SW_MINIMIZE : SW_RESTORE);
    }
    void place_window(int x, int y) override
    {
        FrontEndState& fe = frontend_state();
        // A request to move is ignored when LockSize is 1 or 2, and while the window is maximised
        // or fills the screen, where its place is not free to choose.
        if (!fe.window || fe.config.LockSize == 1 || fe.config.LockSize == 2 || IsZoomed(fe.window) || fe.full_screen)
            return;
        SetWindowPos(fe.window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    void raise_or_lower_window(int raise) override
    {
        FrontEndState& fe = frontend_state();
        // Sending a topmost window to the bottom would also take away its topmost state, so
        // AlwaysOnTop turns the request down.
        if (!fe.window || fe.config.AlwaysOnTop)
            return;
        SetWindowPos(fe.window, raise ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    void query_window_position(int* x, int* y) override
    {
        // The zeroed rectangle makes the answer 0, 0 when there is no window, so both outputs are
        // set in every case.
        RECT r{};
        if (HWND w = frontend_state().window)
            GetWindowRect(w, &r);
        *x = r.left;
        *y = r.top;
    }
    void query_window_pixel_size(int* width, int* height) override
    {
        RECT r{};
        // This measures the whole window with its frame and title bar, in pixels, not just the
        // text area.
        if (HWND w = frontend_state().window)
            GetWindowRect(w, &r);
        *width = r.right - r.left;
        *height = r.bottom - r.top;
    }
    void ask_window_size(int columns, int rows) override { frontend_ask_window_size(columns, rows); }
    void maximise_window(int maximise) override
    {
        if (HWND w = frontend_state().window)
            ShowWindow(w, maximise ? SW_MAXIMIZE : SW_RESTORE);
    }
    void mouse_reporting_changed(int on) override { frontend_mouse_reporting_changed(on); }
    void sound_bell(int style) override { frontend_sound_bell(style); }
    void* open_print_job(const char* printer) override { return frontend_open_print_job(printer); }
    void write_print_job(void* job, const void* data, size_t len) override { frontend_write_print_job(job, data, len); }
    void close_print_job(void* job) override { frontend_close_print_job(job); }
    void store_clipboard_text(const char16_t* text, const uint32_t* attrs, const DirectColours* colours, size_t len,
                              bool must_deselect) override
    {
        // The text goes with its length, and attrs and colours are passed along as parallel data
        // for the same characters.
        frontend_store_clipboard_text(text, attrs, colours, len, must_deselect);
    }
    bool fetch_clipboard_text(std::u16string& text) override { return frontend_fetch_clipboard_text(text); }
    // This only starts the paste; the main loop keeps it going with terminal_paste_continue after
    // each message.
    void begin_clipboard_paste() override { frontend_paste(); }
    void open_web_address(const std::u16string& address) override
    {
        // wchar_t is 16 bits wide on Windows, so the UTF-16 text can be passed without conversion;
        // c_str() supplies the terminating null the call needs.
        ShellExecuteW(frontend_state().window, L"open", reinterpret_cast<const wchar_t*>(address.c_str()), nullptr,
                      nullptr, SW_SHOWNORMAL);
    }

    std::string query_window_title(int icon) override
    {
        FrontEndState& fe = frontend_state();
        // Any non-zero icon selects the icon title. The string is returned by value, so later
        // title changes do not affect it.
        return icon ? fe.icon_title : fe.window_title;
    }
};

}  // namespace

FrontEndServices& frontend_services_win32()
{
    // Created on the first call and kept until the program exits, so callers may hold on to the
    // reference.
    static Win32FrontEnd services;
    return services;
}
