// Store-independent halves of the persistent state: name escaping, the
// SSH host-key cache, the random-seed file and the complete clean-up.
#pragma once

#include "config/settings_store.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Session and host names as node and value names: blank, "\", "*", "?",
// "%", control bytes, bytes from 0x7F and a leading "." become "%XX".
std::string settings_escape_name(std::string_view name);
// The reverse; the result holds at most bufsize - 1 bytes (the size of the
// caller's buffer).
std::string settings_unescape_name(std::string_view escaped, size_t bufsize = 2048);

// "type@port:escapedhost", for example "rsa2@22:server1".
std::string host_key_value_name(std::string_view host, int port, std::string_view key_type);

// The cached-key text of an older version (two numbers, each as 16-bit
// hex groups least significant first, joined by "/") in today's form
// ("0x...,0x...").
std::string host_key_convert_old(std::string_view old_text);

// 0 the cached key equals key_text, 1 nothing cached, 2 a different key.
int verify_host_key(SettingsStore& store, std::string_view host, int port, std::string_view key_type,
                    std::string_view key_text);
void store_host_key(SettingsStore& store, std::string_view host, int port, std::string_view key_type,
                    std::string_view key_text);

// Candidate seed-file paths in the order they are tried.
std::vector<std::string> seed_file_candidates(SettingsStore& store);
// Passes the seed file's contents in blocks of at most 1024 bytes; false
// when no candidate could be opened.
bool read_random_seed(SettingsStore& store, const std::function<void(const void*, size_t)>& block);
// True when one candidate took the file (failures are otherwise silent).
bool write_random_seed(SettingsStore& store, const void* data, size_t len);
// Removes the seed file at every candidate location.
void delete_random_seed(SettingsStore& store);

// -cleanup: the seed file everywhere, then every stored setting.
void cleanup_all(SettingsStore& store);
