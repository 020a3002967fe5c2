// Every protocol this build knows, by number and name: the one place that
// lists the backends of all the layers, for the front ends.
#pragma once

#include "backends/backend.h"

// The protocols in table order, ended by an entry with no name. A protocol
// whose code is not part of this build has no backend (none): its number
// and name are still known, so saved settings keep it.
struct BackendTableEntry {
    int protocol;
    const char* name;
    const ProtocolBackend* backend;
};
extern const BackendTableEntry backend_table[];

// Walk the table from the start; none when the number or name is unknown.
const BackendTableEntry* backend_entry_by_number(int protocol);
const BackendTableEntry* backend_entry_by_name(const char* name);
// The backend for a protocol number, or none when unknown or not built.
const ProtocolBackend* backend_from_number(int protocol);
const ProtocolBackend* backend_from_name(const char* name);
