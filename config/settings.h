// Saving and loading a SessionConfig as a named set of stored values, and
// the sorted list of saved sessions.
#pragma once

#include "config/session_config.h"
#include "config/settings_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The session that holds the defaults of new sessions.
inline constexpr const char* kDefaultSettingsName = "Default Settings";

// Protocol and port a loaded session gets when it names no protocol we
// know (SSH and 22 unless a command-line protocol option changed them).
struct ProtocolDefaults {
    int protocol = PROT_SSH;
    int port = 22;
};

// Protocol names as stored, in look-up order, with their numbers: the one
// list of protocols, which the backend table follows too.
struct ProtocolName {
    const char* name;
    int protocol;
};
inline constexpr ProtocolName config_protocol_names[] = {
    {"ssh", PROT_SSH}, {"telnet", PROT_TELNET}, {"rlogin", PROT_RLOGIN}, {"raw", PROT_RAW}, {"serial", PROT_SERIAL},
};
// The stored name of a protocol number ("raw" for an unknown number).
const char* config_protocol_name(int protocol);
// The number of a stored name, or -1.
int config_protocol_by_name(std::string_view name);

// Names of the preference lists in their fill-in order.
struct PreferenceName {
    const char* name;
    int value;
    // Added after lists were first stored: a stored list without it gains
    // it at its place in the table (see decode_preferences), not at the end.
    bool newer = false;
};
extern const PreferenceName config_cipher_names[CIPHER_MAX];
extern const PreferenceName config_kex_names[KEX_MAX];

// Writes every setting under name ("Default Settings" when empty). The
// host name is written only when write_host is set. Returns the store's
// error text when the session cannot be created, none on success.
std::optional<std::string> save_settings(SettingsStore& store, std::string_view name, bool write_host,
                                         const SessionConfig& cfg);

// Reads every setting of name ("Default Settings" when empty) into cfg;
// missing, unreadable or oversized values take their defaults, and a
// session that does not exist gives all defaults. Never fails.
void load_settings(SettingsStore& store, std::string_view name, SessionConfig& cfg,
                   const ProtocolDefaults& defaults = ProtocolDefaults());
void load_default_settings(SettingsStore& store, SessionConfig& cfg,
                           const ProtocolDefaults& defaults = ProtocolDefaults());
void delete_settings(SettingsStore& store, std::string_view name);
// Whether a saved session of that name exists.
bool settings_session_exists(SettingsStore& store, std::string_view name);

// The string-list text encoding: each entry followed by ",", a tab
// written as "=", and ",", "=", "\" escaped with "\".
std::string settings_encode_list(const std::vector<std::string_view>& entries);
// Decodes text into list; entries that no longer fit are dropped.
template <size_t N>
void settings_decode_list(std::string_view text, ConfigList<N>& list);

// Saved-session names: "Default Settings" first, then the others sorted
// byte-wise. The names point into buffer.
struct SessionList {
    std::vector<char> buffer;
    std::vector<const char*> names;

    SessionList() = default;
    SessionList(const SessionList&) = delete;
    SessionList& operator=(const SessionList&) = delete;
    SessionList(SessionList&&) = default;
    SessionList& operator=(SessionList&&) = default;
    size_t count() const { return names.size(); }
};

void session_list_build(SettingsStore& store, SessionList& list);
void session_list_free(SessionList& list);

// Decoding, shared by every list size.
std::vector<std::string> settings_decode_entries(std::string_view text);

template <size_t N>
void settings_decode_list(std::string_view text, ConfigList<N>& list)
{
    list.clear();
    for (const std::string& e : settings_decode_entries(text))
        if (!list.append(e))
            break;
}
