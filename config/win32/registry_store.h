// The settings store of the Windows build: the current user's registry.
//
//   Software\Marrowby\Vireo               "RandSeedFile" (optional)
//   Software\Marrowby\Vireo\Sessions\<escaped name>   one value per key
//   Software\Marrowby\Vireo\SshHostKeys   one value per cached host key
//
// Texts are stored with the byte ("A") functions so that names and values
// keep their bytes exactly. The proxy password is sealed for the current
// user with the system's data-protection call (crypt32, taken at run time)
// and stored as "dpapi1:" followed by the sealed bytes in hexadecimal.
#pragma once

#include "config/settings_store.h"

#include <string>

class RegistrySettingsStore : public SettingsStore {
public:
    // The maker's key and the product's name below it; tests use their own.
    explicit RegistrySettingsStore(std::string maker_path = "Software\\Marrowby", std::string product = "Vireo");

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
    bool secret_protection_available() override;
    std::optional<std::string> protect_secret(std::string_view plain) override;
    std::optional<std::string> unprotect_secret(std::string_view sealed) override;

    const std::string& product_path() const { return product_path_; }
    std::string sessions_path() const { return product_path_ + "\\Sessions"; }
    std::string host_keys_path() const { return product_path_ + "\\SshHostKeys"; }

private:
    std::string maker_path_;
    std::string product_;
    std::string product_path_;
};
