// A front end for tests: records what the core asked of it and gives
// scripted answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utils/frontend_services.h"
#include "utils/prompts.h"

// Replaces the program's front end for as long as an instance lives: the constructor installs it
// through set_frontend_services and the destructor puts the earlier one back. Calls from the core
// land in the overrides, which append their arguments to public fields or count the call, and
// where a result is needed return one that a public field or a constant supplies. A test therefore
// sets the answer fields before it drives the core and reads the records afterwards. Records pile
// up over the whole life of the object, so a test that checks one step has to clear them or
// compare sizes.
class FakeFrontEnd : public FrontEndServices {
public:
    FakeFrontEnd()
    {
        // Read before the next line installs this object; the other way round previous_ would
        // point to the object itself.
        previous_ = frontend_services();
        set_frontend_services(this);
    }
    // Instances may nest but must end in reverse order. With A, then B created, ending B
    // reinstalls A; if A ended first, B's destructor would install a pointer to the dead A.
    ~FakeFrontEnd() override { set_frontend_services(previous_); }

    std::string output;               // everything given to backend_output
    std::vector<std::string> events;  // log_event lines
    std::vector<std::string> connection_errors;
    std::vector<std::string> fatal_errors;
    int remote_exits = 0;
    // Overwritten by each exit notice. It is 0 both before the first notice and when no error
    // preceded it, so read it together with remote_exits.
    size_t errors_before_exit = 0;  // connection errors reported before the last exit notice
    int special_menu_rebuilds = 0;
    int busy_state = 0;
    std::vector<int32_t> timer_wakeups;
    // Handed back directly by the overrides below, which ignore their AnswerCallback, so a
    // question is settled within the call and no answer arrives later.
    int host_key_answer = 1, weak_algorithm_answer = 1, log_overwrite_answer = 2;
    std::vector<std::string> host_key_questions, weak_algorithm_questions;

    size_t output_backlog = 0;  // what backend_output reports as still held
    // Takes all the data whatever output_backlog says. The backlog is only a reported number and
    // does not drain by itself; a test lowers it by hand.
    size_t backend_output(int, const char* data, size_t len) override
    {
        output.append(data, len);
        return output_backlog;
    }
    // Shares output with backend_output, so the two kinds of text stand in call order and cannot
    // be told apart.
    void backend_output_untrusted(const char* data, size_t len) override { output.append(data, len); }
    // Scripted prompt answers, taken one per prompt in order; with none
    // left a prompt set is cancelled (0). Prompt texts are recorded.
    std::vector<std::string> prompt_answers;
    std::vector<std::string> prompt_texts;
    int prompt_user_input(PromptSet* prompts, const unsigned char*, size_t) override
    {
        // The text is recorded before the answers are checked, so the prompt that cancels the set
        // is listed too. Two prompts with one answer left: both texts are recorded, the first
        // prompt gets its answer, the answer is used up and the result is 0. An empty set returns
        // 1 even without answers.
        for (auto& p : prompts->entries) {
            prompt_texts.emplace_back(p->prompt_text ? p->prompt_text : "");
            if (prompt_answers.empty())
                return 0;
            p->set_answer(prompt_answers.front());
            prompt_answers.erase(prompt_answers.begin());
        }
        return 1;
    }
    void log_event(const char* text) override { events.emplace_back(text); }
    void fatal_connection_error_text(const char* text) override { connection_errors.emplace_back(text); }
    void fatal_error_box_text(const char* text) override { fatal_errors.emplace_back(text); }
    void modal_fatal_error_box_text(const char* text) override { fatal_errors.emplace_back(text); }
    void remote_exit_notice() override
    {
        ++remote_exits;
        errors_before_exit = connection_errors.size();
    }
    void rebuild_special_menu() override { ++special_menu_rebuilds; }
    void show_busy_state(int state) override { busy_state = state; }
    void set_timer_wakeup(int32_t next) override { timer_wakeups.push_back(next); }
    int confirm_host_key(const char* host, int, const char* type, const char*, const char*, const char* other_types,
                         AnswerCallback, void*) override
    {
        // Host "h" and type "t" give "h t"; with other_types "a" the record is "h t known: a".
        // other_types is dereferenced, so it may be empty but not null.
        host_key_questions.push_back(std::string(host) + " " + type + (*other_types ? " known: " : "") + other_types);
        return host_key_answer;
    }
    int confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback, void*) override
    {
        weak_algorithm_questions.push_back(std::string(kind) + " " + name);
        return weak_algorithm_answer;
    }
    int ask_log_overwrite(const char*, AnswerCallback, void*) override { return log_overwrite_answer; }
    void old_key_file_warning() override {}
    std::optional<std::string> frontend_tty_mode(const char*) override { return std::nullopt; }
    std::optional<std::string> x11_default_display() override { return std::nullopt; }

    // The clipboard: what was stored last, and what a fetch answers.
    std::u16string clipboard;
    std::vector<uint32_t> clipboard_attrs;
    std::vector<DirectColours> clipboard_colours;  // empty when none were given
    bool clipboard_deselect = false;
    int clipboard_stores = 0;
    bool clipboard_readable = false;
    int paste_requests = 0;
    void store_clipboard_text(const char16_t* text, const uint32_t* attrs, const DirectColours* colours, size_t len,
                              bool deselect) override
    {
        // Text and attributes are copied for len elements, so the records outlive the caller's
        // buffers. Only colours may be null.
        clipboard.assign(text, len);
        clipboard_attrs.assign(attrs, attrs + len);
        if (colours)
            clipboard_colours.assign(colours, colours + len);
        else
            clipboard_colours.clear();
        clipboard_deselect = deselect;
        ++clipboard_stores;
    }
    bool fetch_clipboard_text(std::u16string& text) override
    {
        // Storing does not make the clipboard readable; the test sets the flag. While it is false
        // the caller's text is left untouched.
        if (clipboard_readable)
            text = clipboard;
        return clipboard_readable;
    }
    void begin_clipboard_paste() override { ++paste_requests; }
    void open_web_address(const std::u16string& address) override { opened_addresses.push_back(address); }
    std::vector<std::u16string> opened_addresses;

    // Terminal drawing and window control.
    struct DrawCall {
        int column, row;
        std::u16string text;
        uint32_t attr;
        int line_attr;
        bool cursor;  // a draw_cursor call rather than draw_text
        DirectColours colours;
    };
    bool can_draw = true;
    std::vector<DrawCall> draws;
    int draw_batches = 0;
    int glyph_width = 1;
    std::vector<std::string> window_titles, icon_titles;
    std::string window_title_answer = "title";
    std::vector<std::pair<int, int>> window_size_requests;  // columns, rows
    std::vector<int> bells;
    std::vector<int> mouse_reporting;
    std::vector<std::vector<int>> scroll_positions;  // total, first, page
    std::vector<std::vector<int>> palette_sets;
    int palette_restores = 0;
    std::pair<int, int> caret{-1, -1};
    std::string printed;
    std::vector<std::string> print_jobs_opened;
    int print_jobs_closed = 0;

    // The object itself serves as a non-null drawing context, which the other drawing overrides
    // ignore. Null tells the caller that it cannot draw now.
    void* begin_draw() override { return can_draw ? this : nullptr; }
    void end_draw(void*) override { ++draw_batches; }
    void draw_text(void*, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                   DirectColours colours) override
    {
        // count is in 16-bit units, each widened into a char16_t of its own copy, so a surrogate
        // pair counts as two.
        draws.push_back({column, row, std::u16string(text, text + count), attr, line_attr, false, colours});
    }
    void draw_cursor(void*, int column, int row, const uint16_t* text, int count, uint32_t attr, int line_attr,
                     DirectColours colours) override
    {
        draws.push_back({column, row, std::u16string(text, text + count), attr, line_attr, true, colours});
    }
    int glyph_cell_width(void*, uint32_t) override { return glyph_width; }
    void show_window_title(const char* t) override { window_titles.emplace_back(t); }
    void show_icon_title(const char* t) override { icon_titles.emplace_back(t); }
    std::string query_window_title(int) override { return window_title_answer; }
    void query_window_position(int* x, int* y) override { *x = 12, *y = 34; }
    void query_window_pixel_size(int* width, int* height) override { *width = 656, *height = 392; }
    void ask_window_size(int columns, int rows) override { window_size_requests.emplace_back(columns, rows); }
    void show_scroll_position(int total, int first, int page) override
    {
        scroll_positions.push_back({total, first, page});
    }
    void mouse_reporting_changed(int on) override { mouse_reporting.push_back(on); }
    void place_system_caret(int column, int row) override { caret = {column, row}; }
    void set_palette_entry(int i, int r, int g, int b) override { palette_sets.push_back({i, r, g, b}); }
    void restore_palette() override { ++palette_restores; }
    void sound_bell(int style) override { bells.push_back(style); }
    void* open_print_job(const char* printer) override
    {
        print_jobs_opened.emplace_back(printer);
        // Any non-null handle would do, since writing and closing ignore it. Data from all jobs
        // runs together in printed.
        return this;
    }
    void write_print_job(void*, const void* data, size_t len) override
    {
        printed.append(static_cast<const char*>(data), len);
    }
    void close_print_job(void*) override { ++print_jobs_closed; }

private:
    // Not owned: it is only reinstalled, so it has to outlive this object.
    FrontEndServices* previous_;
};
