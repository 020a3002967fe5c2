/*
 * Keeps sessions, host keys and product values in std::map members, standing in for a persistent
 * store. Opening a session hands out a small writer or reader that works straight on the node
 * inside the sessions map, so written values can be read at once and there is no commit step.
 * Calls on the store that change data, and reads of seed files, first put a line into the journal,
 * before a refusal is decided. While product_exists or host_keys_exist is false, reads find
 * nothing in the map that belongs to it.
 */
#include "config/memory_store.h"

namespace {

class MemoryWriter : public SettingsWriter {
public:
    explicit MemoryWriter(MemorySettingsStore::Node& node) : node_(node) {}
    void write_text(const char* key, std::string_view text) override
    {
        node_[key] = MemorySettingsStore::text(std::string(text));
    }
    void write_int(const char* key, int32_t value) override { node_[key] = MemorySettingsStore::integer(value); }

private:
    // Refers into the sessions map. Adding other sessions leaves it valid, but delete_session for
    // this one or delete_product_subtree ends it, so the writer must not be used after either.
    MemorySettingsStore::Node& node_;
};

class MemoryReader : public SettingsReader {
public:
    explicit MemoryReader(const MemorySettingsStore::Node& node) : node_(node) {}
    std::optional<StoredValue> read(const char* key) override
    {
        auto it = node_.find(key);
        if (it == node_.end())
            return std::nullopt;
        return it->second;
    }

private:
    const MemorySettingsStore::Node& node_;
};

}  // namespace

StoredValue MemorySettingsStore::text(std::string s)
{
    StoredValue v;
    v.type = StoredValue::Text;
    v.text = std::move(s);
    return v;
}

StoredValue MemorySettingsStore::integer(int32_t n)
{
    StoredValue v;
    v.type = StoredValue::Integer;
    v.number = n;
    return v;
}

std::unique_ptr<SettingsWriter> MemorySettingsStore::open_session_write(const std::string& escaped, std::string* error)
{
    journal.push_back("open_write " + escaped);
    if (refuse_session_create) {
        if (error)
            *error = "Unable to create session " + escaped;
        return nullptr;
    }
    product_exists = true;
    // operator[] creates a missing node and otherwise returns the old one, whose earlier keys stay
    // until they are overwritten.
    return std::make_unique<MemoryWriter>(sessions[escaped]);
}

std::unique_ptr<SettingsReader> MemorySettingsStore::open_session_read(const std::string& escaped)
{
    auto it = sessions.find(escaped);
    if (it == sessions.end())
        return nullptr;
    return std::make_unique<MemoryReader>(it->second);
}

void MemorySettingsStore::delete_session(const std::string& escaped)
{
    journal.push_back("delete " + escaped);
    sessions.erase(escaped);
}

std::vector<std::string> MemorySettingsStore::enumerate_sessions()
{
    std::vector<std::string> names;
    for (const auto& s : sessions)
        names.push_back(s.first);
    return names;
}

std::optional<StoredValue> MemorySettingsStore::host_key_read(const std::string& value_name)
{
    if (!host_keys_exist)
        return std::nullopt;
    auto it = host_keys.find(value_name);
    if (it == host_keys.end())
        return std::nullopt;
    return it->second;
}

void MemorySettingsStore::host_key_write(const std::string& value_name, std::string_view t)
{
    journal.push_back("host_key_write " + value_name);
    host_keys_exist = true;
    host_keys[value_name] = text(std::string(t));
}

std::optional<StoredValue> MemorySettingsStore::product_read(const char* key)
{
    if (!product_exists)
        return std::nullopt;
    auto it = product.find(key);
    if (it == product.end())
        return std::nullopt;
    return it->second;
}

bool MemorySettingsStore::seed_file_read(const std::string& path, const std::function<void(const void*, size_t)>& block)
{
    journal.push_back("seed_read " + path);
    auto it = files.find(path);
    if (it == files.end())
        return false;
    const std::string& data = it->second;
    // A file of 2500 bytes arrives as blocks of 1024, 1024 and 452; an empty file gives no block
    // but still returns true.
    for (size_t off = 0; off < data.size(); off += 1024)
        block(data.data() + off, data.size() - off < 1024 ? data.size() - off : 1024);
    return true;
}

bool MemorySettingsStore::seed_file_write(const std::string& path, const void* data, size_t len)
{
    journal.push_back("seed_write " + path);
    // A plain prefix test: the entry "/a" refuses "/ab/seed" as well as "/a/seed".
    for (const std::string& dir : unwritable_dirs)
        if (path.compare(0, dir.size(), dir) == 0)
            return false;
    files[path].assign(static_cast<const char*>(data), len);
    return true;
}

void MemorySettingsStore::seed_file_delete(const std::string& path)
{
    journal.push_back("seed_delete " + path);
    files.erase(path);
}

void MemorySettingsStore::delete_product_subtree()
{
    journal.push_back("delete_product_subtree");
    sessions.clear();
    host_keys.clear();
    // product and product_exists stay, so product_read goes on working until delete_product_node.
    host_keys_exist = false;
}

void MemorySettingsStore::delete_product_node()
{
    journal.push_back("delete_product_node");
    product.clear();
    product_exists = false;
}

std::optional<std::string> MemorySettingsStore::protect_secret(std::string_view plain)
{
    if (!fake_protection)
        return std::nullopt;
    std::string s(plain);
    for (char& c : s)
        c = static_cast<char>(c ^ 0x5A);
    return "sealed:" + s;
}

std::optional<std::string> MemorySettingsStore::unprotect_secret(std::string_view sealed)
{
    // substr(0, 7) accepts shorter text, which then fails the comparison, so substr(7) below
    // cannot be out of range. XOR with the same byte undoes protect_secret.
    if (!fake_protection || sealed.substr(0, 7) != "sealed:")
        return std::nullopt;
    std::string s(sealed.substr(7));
    for (char& c : s)
        c = static_cast<char>(c ^ 0x5A);
    return s;
}
