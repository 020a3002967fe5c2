// Handing a configuration to a duplicated session: the parent copies the
// record into an inheritable page-file mapping and names its handle on
// the child's command line ("&" and the handle); the child maps it
// read-only and copies the record out.
#pragma once

#include "config/session_config.h"

#include <string>
#include <string_view>

// Creates the mapping holding cfg. *handle gets the mapping handle (the
// parent closes it once the child is started) and *handle_text its
// command-line form. False when the mapping cannot be made.
bool shared_config_create(const SessionConfig& cfg, void** handle, std::string* handle_text);

// Reads the record named by handle_text into cfg (remote_command_pointer
// cleared, texts forced to end inside their fields) and closes the handle.
// False, with cfg untouched, when the text is not a handle or the
// mapping cannot be read.
bool shared_config_read(std::string_view handle_text, SessionConfig& cfg);
