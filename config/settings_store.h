// The settings store: where saved sessions, the host-key cache and the
// seed-file location live. Three implementations: the registry (win32/),
// files under the user's configuration folder (posix/) and memory (tests).
// Everything that decides what is stored (encodings, escaping, host-key
// checks, the seed-file search) sits above this interface and is the same
// for all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One stored value as the store holds it.
struct StoredValue {
    enum Type { Text, Integer, Other };
    Type type = Other;
    std::string text;    // Text: without its terminator
    int32_t number = 0;  // Integer: a 4-byte value
};

// An open session node for writing. Closing is destruction.
class SettingsWriter {
public:
    virtual ~SettingsWriter() = default;
    virtual void write_text(const char* key, std::string_view text) = 0;
    virtual void write_int(const char* key, int32_t value) = 0;
};

// An open session node for reading. Closing is destruction.
class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // The value under key, or none when there is none.
    virtual std::optional<StoredValue> read(const char* key) = 0;
};

// Where the seed file may be: inputs gathered by the platform, in the
// order they are tried (see seed_file_candidates).
struct SeedLocations {
    std::string local_appdata;    // empty when unknown
    std::string roaming_appdata;  // empty when unknown
    std::string home_drive;
    std::optional<std::string> home_path;  // set only when the variable is
    std::string windows_dir;               // empty when unknown
    char separator = '\\';
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Session names given here are already escaped (settings_escape_name).
    // Opening for writing creates the node; on failure *error gets the
    // message for the user and the result is none.
    virtual std::unique_ptr<SettingsWriter> open_session_write(const std::string& escaped, std::string* error) = 0;
    // None when the session does not exist.
    virtual std::unique_ptr<SettingsReader> open_session_read(const std::string& escaped) = 0;
    virtual void delete_session(const std::string& escaped) = 0;
    // Escaped names of every stored session.
    virtual std::vector<std::string> enumerate_sessions() = 0;

    // Values of the host-key cache, by value name.
    virtual std::optional<StoredValue> host_key_read(const std::string& value_name) = 0;
    // Creates the cache when needed; failures are silent.
    virtual void host_key_write(const std::string& value_name, std::string_view text) = 0;

    // A value of the product node itself ("RandSeedFile").
    virtual std::optional<StoredValue> product_read(const char* key) = 0;

    // Seed-file locations and the file operations on them.
    virtual SeedLocations seed_locations() = 0;
    // Reads the whole file in blocks of at most 1024 bytes; false when it
    // cannot be opened.
    virtual bool seed_file_read(const std::string& path, const std::function<void(const void*, size_t)>& block) = 0;
    virtual bool seed_file_write(const std::string& path, const void* data, size_t len) = 0;
    virtual void seed_file_delete(const std::string& path) = 0;

    // Clean-up of everything the product stored, in two steps: every node
    // below the product node, then the product node itself and its maker's
    // node when nothing else remains in it.
    virtual void delete_product_subtree() = 0;
    virtual void delete_product_node() = 0;

    // Protection of secrets at rest (the proxy password). A store whose
    // own storage is private to the user (files with mode 0600) offers
    // none and keeps the text as it is; one that can encrypt for the
    // current user returns an opaque text form.
    virtual bool secret_protection_available() { return false; }
    virtual std::optional<std::string> protect_secret(std::string_view /*plain*/) { return std::nullopt; }
    virtual std::optional<std::string> unprotect_secret(std::string_view /*sealed*/) { return std::nullopt; }
};

// The process's store (installed by the front end at start-up).
SettingsStore* settings_store();
void set_settings_store(SettingsStore* store);

// The store of this build: the registry on Windows, files elsewhere.
std::unique_ptr<SettingsStore> platform_settings_store();
