// The complete set of calls the core makes on the front end. There is one
// front end per process: the Win32 window (frontend/), the console front
// end (console/) or a test fake. Each installs itself with
// set_frontend_services() before anything else runs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "utils/direct_colours.h"

struct PromptSet;
struct SessionConfig;

// Completion callback of an answer that arrives later (confirm_* and
// ask_log_overwrite may return -1 and answer through it).
using AnswerCallback = void (*)(void* context, int answer);

// Broken-down local time: year since 1900, month 0-11 and so on, with the
// daylight-saving flag unknown (-1).
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    int dst = -1;
};

class FrontEndServices {
public:
    virtual ~FrontEndServices() = default;

    // Received data for the terminal; returns the bytes still buffered.
    virtual size_t backend_output(int stream, const char* data, size_t len) = 0;
    // Remote text shown with control characters made harmless.
    virtual void backend_output_untrusted(const char* data, size_t len) = 0;
    // 1 answered, 0 refused, -1 more input needed.
    virtual int prompt_user_input(PromptSet* prompts, const unsigned char* pending, size_t len) = 0;
    virtual void log_event(const char* text) = 0;
    // The formatted texts of the three error services.
    virtual void fatal_connection_error_text(const char* text) = 0;
    virtual void fatal_error_box_text(const char* text) = 0;
    virtual void modal_fatal_error_box_text(const char* text) = 0;
    virtual void remote_exit_notice() = 0;
    virtual void rebuild_special_menu() = 0;
    virtual void show_busy_state(int state) = 0;
    virtual void set_timer_wakeup(int32_t next_tick) = 0;
    virtual void keypress_notice() {}
    virtual void echo_edit_changed() {}

    // Questions; 1 go on, 0 abandon, -1 the answer comes through the callback.
    // other_types names (comma-separated) the types of keys cached for the
    // host and port when none of key_type is; empty when there are none.
    virtual int confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                                 const char* fingerprint, const char* other_types, AnswerCallback callback,
                                 void* context) = 0;
    virtual int confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback callback, void* context) = 0;
    // 2 overwrite, 1 append, 0 disable logging, -1 answer through the callback.
    virtual int ask_log_overwrite(const char* filename, AnswerCallback callback, void* context) = 0;
    virtual void old_key_file_warning() = 0;

    // Terminal mode value for an SSH terminal mode marked automatic, or
    // none to leave the mode out.
    virtual std::optional<std::string> frontend_tty_mode(const char* mode) = 0;
    // The default X display: by default the DISPLAY variable, none when
    // it is unset.
    virtual std::optional<std::string> x11_default_display();

    virtual LocalTime local_time();

    // Terminal drawing. A context is valid between begin_draw and end_draw;
    // none means there is nothing to draw on. Text is 16-bit units. Where
    // the attribute word marks a colour as direct, its colour field means
    // nothing and the colour is in colours.
    virtual void* begin_draw() { return nullptr; }
    virtual void end_draw(void* /*context*/) {}
    virtual void draw_text(void* /*context*/, int /*column*/, int /*row*/, const uint16_t* /*text*/, int /*count*/,
                           uint32_t /*attr*/, int /*line_attr*/, DirectColours /*colours*/)
    {}
    virtual void draw_cursor(void* /*context*/, int /*column*/, int /*row*/, const uint16_t* /*text*/, int /*count*/,
                             uint32_t /*attr*/, int /*line_attr*/, DirectColours /*colours*/)
    {}
    // Cells (0, 1 or 2) the font gives this character.
    virtual int glyph_cell_width(void* /*context*/, uint32_t /*character*/) { return 1; }
    // The system's caret blink half-period in milliseconds.
    virtual int caret_blink_time() { return 500; }

    // Window control for the terminal.
    virtual void show_window_title(const char* /*title*/) {}
    virtual void show_icon_title(const char* /*title*/) {}
    virtual std::string query_window_title(int /*icon*/) { return {}; }
    virtual void ask_window_size(int /*columns*/, int /*rows*/) {}
    virtual void show_scroll_position(int /*total*/, int /*first*/, int /*page*/) {}
    virtual void mouse_reporting_changed(int /*on*/) {}
    virtual void minimise_window(int /*minimise*/) {}
    virtual void maximise_window(int /*maximise*/) {}
    virtual void place_window(int /*x*/, int /*y*/) {}
    virtual void raise_or_lower_window(int /*raise*/) {}
    virtual void repaint_window() {}
    virtual int window_is_minimised() { return 0; }
    virtual void query_window_position(int* x, int* y) { *x = *y = 0; }
    virtual void query_window_pixel_size(int* width, int* height) { *width = *height = 0; }
    virtual void place_system_caret(int /*column*/, int /*row*/) {}
    virtual void set_palette_entry(int /*index*/, int /*red*/, int /*green*/, int /*blue*/) {}
    virtual void restore_palette() {}
    // Bell in the configured style (the visual style is drawn by the terminal).
    virtual void sound_bell(int /*style*/) {}
    // The clipboard. Stores copied text (UTF-16, one attribute word per
    // unit, or none, and with them the direct colours per unit, or none
    // when no unit has any); unless must_deselect, losing the clipboard
    // through this store does not clear the selection.
    virtual void store_clipboard_text(const char16_t* /*text*/, const uint32_t* /*attrs*/,
                                      const DirectColours* /*colours*/, size_t /*len*/, bool /*must_deselect*/)
    {}
    // The clipboard's text up to its terminator; false when it has none.
    virtual bool fetch_clipboard_text(std::u16string& /*text*/) { return false; }
    // The paste button was pressed: the front end starts the terminal's
    // paste when the clipboard can be read.
    virtual void begin_clipboard_paste() {}
    // Opens a web or FTP address the user Ctrl+clicked, as the system opens
    // addresses.
    virtual void open_web_address(const std::u16string& /*address*/) {}
    // Raw printing: a job handle or none.
    virtual void* open_print_job(const char* /*printer*/) { return nullptr; }
    virtual void write_print_job(void* /*job*/, const void* /*data*/, size_t /*len*/) {}
    virtual void close_print_job(void* /*job*/) {}

    // The window the socket layer asks the system to post its socket
    // notifications to (message 0x8005, wParam the socket, lParam the event
    // word), as an opaque HWND; none while there is no terminal window.
    // Only the Win32 front end has one: register_socket_events in
    // net/win32 uses it, and without it every registration fails.
    virtual void* socket_event_window() { return nullptr; }

    // The line discipline's current local echo and local editing state
    // (sent on every line_discipline_update); by default just the notice.
    virtual void echo_edit_state(int /*echoing*/, int /*editing*/) { echo_edit_changed(); }
};

FrontEndServices* frontend_services();
void set_frontend_services(FrontEndServices* fe);

// printf-style entry points of the three error services.
void fatal_connection_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void fatal_error_box(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void modal_fatal_error_box(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
