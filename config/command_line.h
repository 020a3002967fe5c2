// The command line: "@session", "&handle" (a configuration handed over by
// Duplicate Session) or words made of options, a host and a port. The
// parser is shared by every front end; what only a platform can do goes
// through CommandLineHost.
#pragma once

#include "config/secret_text.h"
#include "config/session_config.h"
#include "config/settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the front end does for the parser. The Win32 front end shows its
// boxes and ends the process where the comments say so; a test fake may
// return instead, and the parser then stops with the exit code.
class CommandLineHost {
public:
    virtual ~CommandLineHost() = default;

    // Error box captioned command_line_error_caption(); the process then
    // ends with code 1.
    virtual void command_line_error(const std::string& text) = 0;
    // Copies the record of the shared mapping named by handle_text over
    // cfg (config_receive_copy); false when it cannot be read.
    virtual bool read_shared_config(std::string_view handle_text, SessionConfig& cfg) = 0;
    // The configuration dialog; false when the user cancels it.
    virtual bool run_config_dialog(SessionConfig& cfg) = 0;
    // A Yes/No question (exclamation icon, No the default, help button for
    // help_topic when help exists); true for Yes.
    virtual bool ask_cleanup(const char* caption, const char* text, const char* help_topic) = 0;
    // An information box with a help button.
    virtual void show_pgp_fingerprints(const char* caption, const char* text, const char* help_topic) = 0;

    // These have portable defaults: the process's settings store, and the
    // C library's text-mode file reading.
    virtual void load_session(std::string_view name, SessionConfig& cfg, const ProtocolDefaults& defaults);
    virtual void run_cleanup();
    virtual std::optional<std::string> read_command_file(const std::string& path);
};

// "Vireo Command Line Error" (the application name cut to 70 characters).
std::string command_line_error_caption();

// The clean-up questions.
struct CleanupQuestion {
    std::string caption, text;
    const char* help_topic;
};
CleanupQuestion cleanup_question(bool during_uninstall);
// The -pgpfp box.
extern const char* const pgp_fingerprints_caption;
extern const char* const pgp_fingerprints_text;
extern const char* const pgp_fingerprints_help_topic;

// State of one command-line run, kept by the front end for the process.
struct CommandLineState {
    ProtocolDefaults defaults;  // changed by -ssh, -telnet, -rlogin, -raw
    bool verbose = false;       // -v
    SecretText password;        // -pw; wiped by the first password prompt
    bool password_used = false;
    bool host_seen = false;
    // The two deferred lists: (option, argument or none).
    std::vector<std::pair<std::string, std::optional<std::string>>> deferred[2];
};

// The -pw password for the first password prompt: handed over once
// (moved out, so the state keeps no copy), none afterwards.
SecretText take_command_line_password(CommandLineState& state);

// A port is a decimal number from 1 to 65535 and nothing else; none for
// any other text (signs, spaces, values that would wrap).
std::optional<int> config_parse_port(std::string_view text);
bool config_port_in_range(long long port);

// -sercfg: comma-separated items in any order, each a speed (a number
// above 9), data bits (5 to 9), stop bits (1, 1.5 or 2), parity (n, o, e,
// m, s) or flow control (N none, X XON/XOFF, R RTS/CTS, D DSR/DTR).
// Returns the first item it does not know (cfg unchanged), or empty.
std::string cmdline_serial_config(SessionConfig& cfg, std::string_view text);

// The option parser. stage 1: the word scan (deferred options are only
// recorded); stage 0: apply a recorded option; a negative stage only says
// how many words the option takes. Returns 0 not an option, 1 used alone,
// 2 used with value, -2 value missing. Errors found while applying go to
// host.command_line_error; then the result is -1.
int cmdline_process_param(std::string_view option, const char* value, int stage, SessionConfig& cfg,
                          CommandLineState& state, CommandLineHost& host);

struct CommandLineOutcome {
    bool exit = false;  // the process should end now with exit_code
    int exit_code = 0;
};

// Turns the "Default Settings" already in cfg into the session's
// configuration, deferred options applied.
CommandLineOutcome process_command_line(std::string_view line, SessionConfig& cfg, CommandLineState& state,
                                        CommandLineHost& host);

// Word splitting with the quoting rules of the platform's C run time.
std::vector<std::string> split_command_line(std::string_view text);

// Start-up's clean-up of HostName: leading blanks go, "user@" moves into
// UserName, a single ":" cuts off a port, and blanks and tabs go.
void normalise_host_name(SessionConfig& cfg);

// Appends an -L, -R or -D forwarding; false when the field is full (the
// field is then unchanged).
bool cmdline_add_forwarding(SessionConfig& cfg, char letter, std::string_view arg);
