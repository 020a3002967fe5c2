// The front end's calls into the rest of the program.
#include "frontend/core_calls.h"

#include "backends/backend.h"
#include "config/settings.h"
#include "config/storage.h"
#include "crypto/random.h"
#include "net/net.h"
#include "session/backend_table.h"
#include "utils/timers.h"

void frontend_net_init() { net_init(); }

void frontend_net_event(uintptr_t handle, uint32_t event_word) { net_event(SocketHandle(handle), event_word); }

void frontend_net_report_pending_errors() { net_report_pending_errors(); }

void frontend_net_reenable_events() { net_reenable_events(); }

void frontend_net_cleanup() { net_cleanup(); }

// Clock values cross between the unsigned and signed types as bit patterns, so a counter past 2^31
// keeps its bits. *next is written only when the result is true.
bool frontend_timer_queue_run(uint32_t now, uint32_t* next)
{
    int32_t n = 0;
    if (!timer_queue_run(int32_t(now), &n))
        return false;
    *next = uint32_t(n);
    return true;
}

namespace {
// Owns the store for the process; set_settings_store receives only the raw pointer, so this must
// outlive its uses.
std::unique_ptr<SettingsStore> process_store;
}

void frontend_install_settings_store()
{
    process_store = platform_settings_store();
    set_settings_store(process_store.get());
    SeedFileAccess access;
    // Looks the store up on each call instead of capturing it, and reports failure when none is
    // installed.
    access.read = [](const NoiseSink& sink) {
        SettingsStore* store = settings_store();
        return store && read_random_seed(*store, [&](const void* p, size_t n) { sink(p, n); });
    };
    access.write = [](const void* data, size_t len) {
        SettingsStore* store = settings_store();
        return store && write_random_seed(*store, data, len);
    };
    random_pool_set_seed_access(std::move(access));
}

void frontend_save_random_seed() { random_pool_save(); }

std::vector<std::string> frontend_session_names()
{
    std::vector<std::string> names;
    if (SettingsStore* store = settings_store()) {
        SessionList list;
        session_list_build(*store, list);
        // Copied into strings first, since the list's pointers are not to be used after
        // session_list_free.
        for (const char* n : list.names)
            names.emplace_back(n);
        session_list_free(list);
    }
    // With no store or an empty list the default entry still appears, so the result is never
    // empty.
    if (names.empty())
        names.emplace_back(kDefaultSettingsName);
    return names;
}

const ProtocolBackend* frontend_backend_for(int protocol)
{
    const BackendTableEntry* entry = backend_entry_by_number(protocol);
    return entry ? entry->backend : nullptr;
}
