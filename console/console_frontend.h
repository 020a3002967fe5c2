// The console front end: runs one backend with standard input and output
// as the terminal. Received data is queued for standard output (the
// remote standard error for standard error) and written as the output
// accepts it; what is still queued is reported back as the backlog, so a
// slow reader freezes the connection instead of growing memory.
#pragma once

#include <cstdint>
#include <string>

#include "utils/byte_queue.h"
#include "utils/frontend_services.h"

struct CommandLineState;

class ConsoleFrontEnd : public FrontEndServices {
public:
    ConsoleFrontEnd(int out_fd, int err_fd, bool verbose, CommandLineState* command_line);

    size_t backend_output(int stream, const char* data, size_t len) override;
    void backend_output_untrusted(const char* data, size_t len) override;
    int prompt_user_input(PromptSet* prompts, const unsigned char* pending, size_t len) override;
    void log_event(const char* text) override;
    void fatal_connection_error_text(const char* text) override;
    void fatal_error_box_text(const char* text) override;
    void modal_fatal_error_box_text(const char* text) override;
    void remote_exit_notice() override;
    void rebuild_special_menu() override {}  // no menu in a console
    void show_busy_state(int) override {}
    void set_timer_wakeup(int32_t next_tick) override;
    int confirm_host_key(const char* host, int port, const char* key_type, const char* key_text,
                         const char* fingerprint, const char* other_types, AnswerCallback callback,
                         void* context) override;
    int confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback callback, void* context) override;
    int ask_log_overwrite(const char* filename, AnswerCallback callback, void* context) override;
    void old_key_file_warning() override;
    std::optional<std::string> frontend_tty_mode(const char* mode) override;

    // Writes queued output while the descriptors accept it without
    // blocking; returns the bytes still queued.
    size_t flush_output();
    size_t output_queued() const { return byte_queue_size(&out_) + byte_queue_size(&err_); }
    bool stdout_queued() const { return byte_queue_size(&out_) != 0; }
    bool stderr_queued() const { return byte_queue_size(&err_) != 0; }

    bool timer_pending = false;
    int32_t timer_next = 0;
    bool remote_exited = false;
    bool connection_failed = false;
    bool output_lost = false;  // standard output refused data

    // An output descriptor and how writes to it are kept from blocking
    // (found at its first write: the descriptor is shared with whoever
    // started us, so its flags are left alone).
    struct Output {
        enum class Mode { unknown, whole, no_wait, measured };
        int fd;
        Mode mode = Mode::unknown;
    };

private:
    Output out_fd_;
    Output err_fd_;
    bool verbose_;
    CommandLineState* command_line_;
    ByteQueue out_;
    ByteQueue err_;
};

// A yes/no question on the controlling terminal (/dev/tty, so it works
// while standard input and output carry the session).
enum class ConsoleAnswer { Yes, No, NoTerminal };
ConsoleAnswer console_ask(const std::string& question);
// The same; false without a terminal.
bool console_ask_yes_no(const std::string& question);
