// The front end's calls into the rest of the program.
#include "frontend/core_calls.h"

#include "config/settings.h"

void frontend_net_init()
{
    // The socket layer is started here once it is part of the program.
}

void frontend_net_event(uintptr_t, uint32_t)
{
    // Socket notifications reach the socket layer once it is part of the program.
}

void frontend_net_report_pending_errors()
{
    // Deferred socket errors are reported once the socket layer is part of the program.
}

void frontend_net_reenable_events()
{
    // Socket events are re-enabled once the socket layer is part of the program.
}

void frontend_net_cleanup()
{
    // Sockets are closed here once the socket layer is part of the program.
}

bool frontend_timer_queue_run(uint32_t, uint32_t*)
{
    // The timer queue runs here once it is part of the program.
    return false;
}

std::vector<std::string> frontend_session_names()
{
    // The stored sessions are listed once the settings store is part of the program.
    return {kDefaultSettingsName};
}

const ProtocolBackend* frontend_backend_for(int)
{
    // Backends are looked up in the protocol table once it is part of the program.
    return nullptr;
}
