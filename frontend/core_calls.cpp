// The front end's calls into the rest of the program.
#include "frontend/core_calls.h"

#include "backends/backend.h"
#include "config/settings.h"
#include "net/net.h"
#include "utils/timers.h"

void frontend_net_init() { net_init(); }

void frontend_net_event(uintptr_t handle, uint32_t event_word) { net_event(SocketHandle(handle), event_word); }

void frontend_net_report_pending_errors() { net_report_pending_errors(); }

void frontend_net_reenable_events() { net_reenable_events(); }

void frontend_net_cleanup() { net_cleanup(); }

bool frontend_timer_queue_run(uint32_t now, uint32_t* next)
{
    int32_t n = 0;
    if (!timer_queue_run(int32_t(now), &n))
        return false;
    *next = uint32_t(n);
    return true;
}

std::vector<std::string> frontend_session_names()
{
    // The stored sessions are listed once the settings store is part of the program.
    return {kDefaultSettingsName};
}

const ProtocolBackend* frontend_backend_for(int protocol)
{
    const BackendTableEntry* entry = backend_entry_by_number(protocol);
    return entry ? entry->backend : nullptr;
}
