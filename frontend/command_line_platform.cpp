#include "frontend/command_line_platform.h"

#include <cctype>

#include "config/session_config.h"
#include "frontend/config_handover.h"
#include "frontend/frontend.h"

namespace {

// Until the configuration dialog exists, a start without a usable
// destination says so and ends.
[[noreturn]] void no_destination()
{
    frontend_message_box("No destination was given: name a host on the command line.", "%s",
                         MB_OK | MB_ICONINFORMATION);
    shutdown_and_exit(0);
}

}  // namespace

void frontend_load_default_settings(SessionConfig& cfg)
{
    cfg = config_defaults();
}

void frontend_process_command_line(const char* line, SessionConfig& cfg)
{
    while (std::isspace(static_cast<unsigned char>(*line)))
        ++line;
    if (*line == '&') {
        SessionConfig copy = cfg;
        if (!config_handover_read(line + 1, &copy, sizeof copy) || !config_receive_copy(cfg, &copy, sizeof copy))
            no_destination();
    }
    if (!config_is_launchable(cfg))
        no_destination();
}

void frontend_normalise_host_name(SessionConfig&)
{
}
