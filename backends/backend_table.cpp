// The protocols by number and name, in the order look-ups walk them.
#include <cstring>

#include "backends/backend.h"
#include "backends/rlogin.h"
#include "backends/telnet.h"

extern const ProtocolBackend ssh_backend;  // ssh/ssh.h

// A protocol whose backend is not part of this build keeps its number and
// name (saved settings stay as they were) but has no operations.
const BackendTableEntry backend_table[] = {
    {3, "ssh", &ssh_backend},
    {1, "telnet", &telnet_backend},
    {2, "rlogin", &rlogin_backend},
    {0, "raw", &raw_backend},
    {4, "serial", nullptr},
    {-1, nullptr, nullptr},
};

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

const char* backend_name_for_saving(int protocol)
{
    const BackendTableEntry* e = backend_entry_by_number(protocol);
    return e ? e->name : "raw";
}
