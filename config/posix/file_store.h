// The settings store of the host build: plain files in the user's
// configuration folder ($XDG_CONFIG_HOME/vireo, else ~/.config/vireo).
//
//   sessions/<escaped name>   one file per saved session
//   sshhostkeys               the host-key cache
//   settings                  values of the product itself (RandSeedFile)
//
// Each file holds one value per line: key, tab, "s" or "i", tab, value;
// texts escape "\", tab, CR and LF with a backslash. The folder is 0700 and
// every file 0600, so secrets stored in them are the user's alone; files
// are replaced through a temporary file and a rename, never half-written.
#pragma once

#include "config/settings_store.h"

#include <map>
#include <string>

class FileSettingsStore : public SettingsStore {
public:
    explicit FileSettingsStore(std::string dir);
    // The user's folder, or none when neither variable names a home.
    static std::optional<std::string> default_dir();

    using Values = std::map<std::string, StoredValue>;
    // Whole-file helpers, public for tests.
    static bool read_values(const std::string& path, Values& out);
    static bool write_values(const std::string& path, const Values& values);

    std::unique_ptr<SettingsWriter> open_session_write(const std::string& escaped, std::string* error) override;
    std::unique_ptr<SettingsReader> open_session_read(const std::string& escaped) override;
    void delete_session(const std::string& escaped) override;
    std::vector<std::string> enumerate_sessions() override;
    std::optional<StoredValue> host_key_read(const std::string& value_name) override;
    void host_key_write(const std::string& value_name, std::string_view text) override;
    std::optional<StoredValue> product_read(const char* key) override;
    SeedLocations seed_locations() override;
    bool seed_file_read(const std::string& path, const std::function<void(const void*, size_t)>& block) override;
    bool seed_file_write(const std::string& path, const void* data, size_t len) override;
    void seed_file_delete(const std::string& path) override;
    void delete_product_subtree() override;
    void delete_product_node() override;

    const std::string& dir() const { return dir_; }

private:
    std::string session_path(const std::string& escaped) const;
    bool make_dirs(std::string* error) const;

    std::string dir_;
};
