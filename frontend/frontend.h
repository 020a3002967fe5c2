// The process-wide state of the Win32 front end and the operations its
// files share. One process runs one session in one window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/line_discipline.h"
#include "charset/charset_tables.h"
#include "config/session_config.h"
#include "frontend/logic/main_thread_calls.h"
#include "frontend/logic/mouse.h"
#include "frontend/logic/net_event_queue.h"
#include "logging/session_log.h"
#include "net/net.h"
#include "session/terminal_link.h"
#include "terminal/terminal.h"
#include "utils/direct_colours.h"

constexpr const char* APP_NAME = "Vireo";
constexpr const wchar_t* WINDOW_CLASS_NAME = L"Vireo";
constexpr int ICON_RESOURCE = 200;

// Private window messages.
constexpr UINT MSG_IGNORE_CLIPBOARD = 0x8002;
constexpr UINT MSG_FULL_SCREEN_ON_MAXIMISE = 0x8003;
constexpr UINT MSG_CALL_IN_MAIN_THREAD = 0x8004;
// 0x8005 is MSG_NET_EVENT, the socket layer's (net/net.h).

constexpr UINT_PTR FRONTEND_TIMER_ID = 1234;

// ProgramFlags bits.
enum : int { FLAG_VERBOSE = 1, FLAG_INTERACTIVE = 4 };
extern int ProgramFlags;

// The two menus that carry the session items: the window's system menu
// and the mouse's pop-up menu.
enum { MENU_SYSTEM = 0, MENU_CONTEXT = 1, MENU_COUNT = 2 };

struct FrontEndState {
    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    SessionConfig config{};

    // Created once at start-up; they survive session restarts.
    CharsetTables charset_tables{};
    TerminalPtr terminal;
    std::unique_ptr<SessionLog> log;
    // The terminal's side of the line discipline.
    std::unique_ptr<TerminalLink> terminal_link;
    // Exists while a backend exists.
    std::unique_ptr<LineDiscipline> line_discipline;

    const ProtocolBackend* backend = nullptr;
    std::unique_ptr<BackendInstance> backend_handle;

    int default_protocol = PROT_SSH;
    int standard_port = 22;

    bool close_pending = false;
    bool connection_ended = false;
    bool reconfiguring = false;

    NetEventQueue net_events;
    uint32_t timer_next = 0;
    bool timer_wanted = false;

    int font_width = 10, font_height = 20;
    int extra_width = 25, extra_height = 28;
    int offset_width = 0, offset_height = 0;

    // Sizing: a size or move drag is going on; the terminal takes the
    // configured size when it ends; the size before maximising; our own
    // window resize is under way; a host's size request waits to be done.
    bool resizing = false;
    int caret_x = -1, caret_y = -1;  // where the system caret was put (client pixels)
    bool need_backend_resize = false;
    bool was_zoomed = false;
    // Full screen: the window without caption or frame over the whole
    // monitor, and where it was before.
    bool full_screen = false, pre_full_screen_zoomed = false;
    RECT pre_full_screen_rect{};
    int pre_zoom_columns = 0, pre_zoom_rows = 0;
    bool fitting_window = false;
    bool window_request_posted = false;
    int requested_columns = 0, requested_rows = 0;

    std::string window_title, icon_title;

    HMENU menus[MENU_COUNT] = {};
    HMENU saved_sessions_menu[MENU_COUNT] = {};
    HMENU specials_menu[MENU_COUNT] = {};
    // A backend asked for the submenu while its open was still running.
    bool opening_backend = false;
    bool special_menu_requested = false;
    const SpecialEntry* specials = nullptr;
    size_t specials_count = 0;
    std::vector<std::string> session_list;  // element 0 is "Default Settings"

    // Mouse: click counting, the wheel's part notch, reports to the host.
    ClickCounter clicks;
    WheelAccumulator wheel;
    bool raw_mouse = false;
    // Set around our own clipboard writes: that loss keeps the selection.
    bool ignore_clipboard_loss = false;

    HWND event_log_dialog = nullptr;
    UINT wheel_message = 0;
    UINT keyboard_code_page = 0;
    bool help_available = false;
    // Help topic of the message box being shown, if it has a Help button.
    std::string box_help_topic;
    int busy_state = 0;

    MainThreadCalls main_thread_calls;
};

FrontEndState& frontend_state();

// winmain.cpp
[[noreturn]] void shutdown_and_exit(int code);
// New fonts from the settings, their cell size, and the window fitted to it.
void frontend_reset_window_fonts();
// The display monitor the platform picks for a window (or for none).
RECT frontend_monitor_rect(HWND window);
// Takes the cell size of the fonts just made and sizes the window, without
// moving it, to the terminal's grid of those cells plus the border.
void frontend_fit_window_to_fonts();

// window.cpp
bool frontend_register_window_class(HINSTANCE instance);
LRESULT CALLBACK frontend_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void frontend_set_titles(const std::string& title);
// Queues fn(a, b, c) to run on the main thread; callable from any thread.
bool frontend_call_in_main_thread(void (*fn)(uintptr_t, uintptr_t, uintptr_t), uintptr_t a, uintptr_t b, uintptr_t c);

// main_loop.cpp
[[noreturn]] void frontend_main_loop();
void frontend_set_timer_wakeup(uint32_t next);
void frontend_on_timer();
void frontend_on_net_event(WPARAM wparam, LPARAM lparam);

// bell.cpp
void frontend_sound_bell(int style);
// The window has the focus: a bell's flashing stops.
void frontend_bell_focus_gained();

// mouse.cpp
bool frontend_mouse_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void frontend_mouse_reporting_changed(int on);

// sizing.cpp
// Handles the sizing messages; false when the message is not one of them.
bool frontend_sizing_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// keys.cpp: the input method's composition window goes to the caret.
void frontend_place_ime_window();
void frontend_toggle_full_screen();
// size_tip.cpp: the columns and rows shown while the border is dragged.
void frontend_size_tip_enable(bool on);
void frontend_size_tip_show(HWND parent, int columns, int rows);
// The host asked for a terminal of columns x rows.
void frontend_ask_window_size(int columns, int rows);

// clipboard.cpp
// attrs: the terminal's attribute word per unit of text, or none.
// colours: the direct colours per unit, or none.
void frontend_store_clipboard_text(const char16_t* text, const uint32_t* attrs, const DirectColours* colours,
                                   size_t len, bool must_deselect);
bool frontend_fetch_clipboard_text(std::u16string& out);
// Another program took the clipboard.
void frontend_clipboard_lost();
// Paste from the clipboard (menu, Shift+Insert, the paste button).
void frontend_paste();

// printing.cpp: raw print jobs (none when the printer cannot be opened).
void* frontend_open_print_job(const char* printer);
void frontend_write_print_job(void* job, const void* data, size_t len);
void frontend_close_print_job(void* job);
std::vector<std::string> frontend_printer_names();

// menus.cpp
void frontend_build_menus();
void frontend_rebuild_saved_sessions_menu();
void frontend_rebuild_special_menu();
void frontend_menus_set_restart(bool present);
void frontend_menus_grey_full_screen(bool grey);
// Handles a menu or system command; false when it is not one of ours.
bool frontend_menu_command(WPARAM wparam, LPARAM lparam);

// session.cpp
void open_session_backend();
void end_session();
void frontend_remote_exit_notice();
void frontend_restart_session();
void frontend_new_session();
void frontend_duplicate_session();
void frontend_saved_session(size_t index);
void frontend_change_settings();
// Applies fe.config after a reconfiguration that replaced `old`.
void frontend_apply_new_settings(const SessionConfig& old);

// boxes.cpp
void frontend_message_box(const char* text, const char* caption_format, UINT type);
std::string frontend_caption(const char* format);
// The questions: 1 go on / 0 abandon; 2 overwrite, 1 append, 0 no log.
int frontend_confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                              const char* fingerprint, const char* other_types);
int frontend_confirm_weak_algorithm(const char* kind, const char* name);
int frontend_ask_log_overwrite(const char* filename);
void frontend_old_key_file_warning();
