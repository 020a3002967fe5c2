/*
 * Carries start-up from the stored defaults through the command line to a configuration that can
 * be launched. The front end's default protocol and port are lent to the parser and taken back
 * afterwards. A stateless host object answers the parser's requests for message boxes, a
 * handed-over configuration or the dialog, which also appears when the configuration left at the
 * end cannot be launched.
 */
#include "frontend/command_line_platform.h"

#include "config/session_config.h"
#include "config/settings.h"
#include "frontend/config_dialog.h"
#include "frontend/config_handover.h"
#include "frontend/frontend.h"

namespace {

class Win32CommandLineHost final : public CommandLineHost {
public:
    void command_line_error(const std::string& text) override
    {
        std::string caption = command_line_error_caption();
        MessageBoxA(frontend_state().window, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
        shutdown_and_exit(1);
    }

    // The text is copied into a string because the reader needs a terminated one and a string_view
    // promises none. The record lands in a local copy, so a failed read leaves cfg as it was.
    bool read_shared_config(std::string_view handle_text, SessionConfig& cfg) override
    {
        std::string text(handle_text);
        SessionConfig copy{};
        if (!config_handover_read(text.c_str(), &copy, sizeof copy))
            return false;
        return config_receive_copy(cfg, &copy, sizeof copy);
    }

    // The leading :: picks the free function; without it the name would find this member.
    bool run_config_dialog(SessionConfig& cfg) override { return ::run_config_dialog(cfg) != 0; }

    bool ask_cleanup(const char* caption, const char* text, const char*) override
    {
        // No help button: the help engine is not part of the program yet.
        int r = MessageBoxA(frontend_state().window, text, caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        // The second button, No, is the default, and any answer but Yes counts as No.
        return r == IDYES;
    }

    void show_pgp_fingerprints(const char* caption, const char* text, const char*) override
    {
        MessageBoxA(frontend_state().window, text, caption, MB_OK | MB_ICONINFORMATION);
    }
};

Win32CommandLineHost& host()
{
    static Win32CommandLineHost h;
    return h;
}

}  // namespace

CommandLineState& frontend_command_line_state()
{
    static CommandLineState state;
    return state;
}

void frontend_load_default_settings(SessionConfig& cfg)
{
    FrontEndState& fe = frontend_state();
    ProtocolDefaults defaults;
    defaults.protocol = fe.default_protocol;
    defaults.port = fe.standard_port;
    if (SettingsStore* store = settings_store())
        load_default_settings(*store, cfg, defaults);
    else
        cfg = config_defaults();
}

void frontend_process_command_line(const char* line, SessionConfig& cfg)
{
    FrontEndState& fe = frontend_state();
    CommandLineState& state = frontend_command_line_state();
    state.defaults.protocol = fe.default_protocol;
    state.defaults.port = fe.standard_port;
    CommandLineOutcome out = process_command_line(line, cfg, state, host());
    if (out.exit)
        shutdown_and_exit(out.exit_code);
    fe.default_protocol = state.defaults.protocol;
    fe.standard_port = state.defaults.port;
    if (state.verbose)
        ProgramFlags |= FLAG_VERBOSE;

    // A cancelled dialog is an ordinary end, hence exit code 0, where command_line_error uses 1.
    if (!config_is_launchable(cfg) && !host().run_config_dialog(cfg))
        shutdown_and_exit(0);
}

void frontend_normalise_host_name(SessionConfig& cfg) { normalise_host_name(cfg); }
