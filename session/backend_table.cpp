// The protocols by number and name, in the order look-ups walk them.
#include "session/backend_table.h"

#include <cstring>
#include <iterator>

#include "backends/backend.h"
#include "backends/rlogin.h"
#include "backends/serial.h"
#include "backends/telnet.h"
#include "config/settings.h"

extern const ProtocolBackend ssh_backend;  // ssh/ssh.h

namespace {

// A protocol whose backend is not part of this build keeps its number and
// name (saved settings stay as they were) but has no operations.
constexpr const ProtocolBackend* built_backend(int protocol)
{
    switch (protocol) {
    case PROT_SSH:
        return &ssh_backend;
    case PROT_TELNET:
        return &telnet_backend;
    case PROT_RLOGIN:
        return &rlogin_backend;
    case PROT_RAW:
        return &raw_backend;
    case PROT_SERIAL:
        return &serial_backend;
    default:
        return nullptr;
    }
}

constexpr BackendTableEntry entry(size_t i)
{
    return {config_protocol_names[i].protocol, config_protocol_names[i].name,
            built_backend(config_protocol_names[i].protocol)};
}

static_assert(std::size(config_protocol_names) == 5, "one table entry for each stored protocol name");

}  // namespace

const BackendTableEntry backend_table[] = {entry(0), entry(1), entry(2), entry(3), entry(4), {-1, nullptr, nullptr}};

const BackendTableEntry* backend_entry_by_number(int protocol)
{
    for (const BackendTableEntry* e = backend_table; e->name; ++e)
        if (e->protocol == protocol)
            return e;
    return nullptr;
}

const BackendTableEntry* backend_entry_by_name(const char* name)
{
    if (!name)
        return nullptr;
    for (const BackendTableEntry* e = backend_table; e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

const ProtocolBackend* backend_from_number(int protocol)
{
    const BackendTableEntry* e = backend_entry_by_number(protocol);
    return e ? e->backend : nullptr;
}

const ProtocolBackend* backend_from_name(const char* name)
{
    const BackendTableEntry* e = backend_entry_by_name(name);
    return e ? e->backend : nullptr;
}
