// A settings store held in memory: the test store, and a store for runs
// that must leave nothing behind.
#pragma once

#include "config/settings_store.h"

#include <map>
#include <string>
#include <vector>

class MemorySettingsStore : public SettingsStore {
public:
    using Node = std::map<std::string, StoredValue>;

    std::map<std::string, Node> sessions;  // by escaped name
    std::map<std::string, StoredValue> host_keys;
    bool host_keys_exist = false;
    Node product;
    bool product_exists = true;
    SeedLocations locations;
    std::map<std::string, std::string> files;  // seed files by path
    std::vector<std::string> unwritable_dirs;  // path prefixes that refuse files
    bool refuse_session_create = false;
    // Seal secrets with a reversible stand-in for the platform's protection.
    bool fake_protection = false;
    // Calls in order, for checking sequences such as the clean-up.
    std::vector<std::string> journal;

    std::unique_ptr<SettingsWriter> open_session_write(const std::string& escaped, std::string* error) override;
    std::unique_ptr<SettingsReader> open_session_read(const std::string& escaped) override;
    void delete_session(const std::string& escaped) override;
    std::vector<std::string> enumerate_sessions() override;
    std::optional<StoredValue> host_key_read(const std::string& value_name) override;
    void host_key_write(const std::string& value_name, std::string_view text) override;
    std::optional<StoredValue> product_read(const char* key) override;
    SeedLocations seed_locations() override { return locations; }
    bool seed_file_read(const std::string& path, const std::function<void(const void*, size_t)>& block) override;
    bool seed_file_write(const std::string& path, const void* data, size_t len) override;
    void seed_file_delete(const std::string& path) override;
    void delete_product_subtree() override;
    void delete_product_node() override;
    bool secret_protection_available() override { return fake_protection; }
    std::optional<std::string> protect_secret(std::string_view plain) override;
    std::optional<std::string> unprotect_secret(std::string_view sealed) override;

    // Helpers for tests.
    static StoredValue text(std::string s);
    static StoredValue integer(int32_t n);
};
