// Names: of messages for the packet log, and the comma-separated name
// lists of KEXINIT and USERAUTH_FAILURE.
#pragma once

#include <string_view>

// name_context bits selecting ambiguous message names for the packet log.
enum : unsigned {
    NAME_KEX_DH_GROUP = 1,
    NAME_KEX_DH_GEX = 2,
    NAME_KEX_ECDH = 4,
    NAME_AUTH_PUBLICKEY = 0x10,
    NAME_AUTH_PASSWORD = 0x20,
    NAME_AUTH_KBDINT = 0x40,
};

const char* ssh2_message_name(int type, unsigned name_context);
const char* ssh1_message_name(int type);

// Whether name is an item of the comma-separated list.
bool ssh_name_in_list(std::string_view name, std::string_view list);
// The list's first item.
inline std::string_view ssh_first_name(std::string_view list) { return list.substr(0, list.find(',')); }
