// A front end for tests: records what the core asked of it and gives
// scripted answers.
#pragma once

#include <string>
#include <vector>

#include "utils/frontend_services.h"

class FakeFrontEnd : public FrontEndServices {
public:
    FakeFrontEnd() { previous_ = frontend_services(); set_frontend_services(this); }
    ~FakeFrontEnd() override { set_frontend_services(previous_); }

    std::string output;                  // everything given to backend_output
    std::vector<std::string> events;     // log_event lines
    std::vector<std::string> connection_errors;
    std::vector<std::string> fatal_errors;
    int remote_exits = 0;
    int special_menu_rebuilds = 0;
    int busy_state = 0;
    std::vector<int32_t> timer_wakeups;
    int host_key_answer = 1, weak_algorithm_answer = 1, log_overwrite_answer = 2;
    std::vector<std::string> host_key_questions, weak_algorithm_questions;

    size_t backend_output(int, const char* data, size_t len) override
    {
        output.append(data, len);
        return 0;
    }
    void backend_output_untrusted(const char* data, size_t len) override { output.append(data, len); }
    int prompt_user_input(PromptSet*, const unsigned char*, size_t) override { return 0; }
    void log_event(const char* text) override { events.emplace_back(text); }
    void fatal_connection_error_text(const char* text) override { connection_errors.emplace_back(text); }
    void fatal_error_box_text(const char* text) override { fatal_errors.emplace_back(text); }
    void modal_fatal_error_box_text(const char* text) override { fatal_errors.emplace_back(text); }
    void remote_exit_notice() override { ++remote_exits; }
    void rebuild_special_menu() override { ++special_menu_rebuilds; }
    void show_busy_state(int state) override { busy_state = state; }
    void set_timer_wakeup(int32_t next) override { timer_wakeups.push_back(next); }
    int confirm_host_key(const char* host, int, const char* type, const char*, const char*,
                         AnswerCallback, void*) override
    {
        host_key_questions.push_back(std::string(host) + " " + type);
        return host_key_answer;
    }
    int confirm_weak_algorithm(const char* kind, const char* name, AnswerCallback, void*) override
    {
        weak_algorithm_questions.push_back(std::string(kind) + " " + name);
        return weak_algorithm_answer;
    }
    int ask_log_overwrite(const char*, AnswerCallback, void*) override { return log_overwrite_answer; }
    void old_key_file_warning() override {}
    char* frontend_tty_mode(const char*) override { return nullptr; }
    char* x11_default_display() override { return nullptr; }

private:
    FrontEndServices* previous_;
};
