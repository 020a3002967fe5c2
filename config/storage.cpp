/*
 * Turns host and session names into forms a settings store can hold, checks host keys against the
 * cached ones, and finds, reads, writes and removes the random-seed file, all through the
 * SettingsStore passed in. Nothing is kept here between calls. Checking and storing a host key
 * build the same value name from type, port and escaped host, so a change to that format or to the
 * escaping makes existing entries unreachable. The seed functions share one candidate list,
 * rebuilt from the store on each call, so they try the same places in the same order.
 */
#include "config/storage.h"

#include "utils/strings.h"

namespace {

// Takes an unsigned char so that bytes from 0x80 compare as large values, not negative ones. "%"
// must be in the set, or a literal "%41" in a name would come back as "A".
bool needs_escape(unsigned char c, bool first)
{
    return c == ' ' || c == '\\' || c == '*' || c == '?' || c == '%' || c < 0x20 || c >= 0x7F || (first && c == '.');
}

// Longest path a seed-file location may have; a longer one is skipped
// rather than cut (a cut path names a different file).
constexpr size_t kSeedPathMax = 530;
constexpr const char* kSeedName = "VIREO.RND";

}  // namespace

std::string settings_escape_name(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Worst case: every byte becomes three. For example ".a b" gives "%2Ea%20b", while the dot in
    // "a.b" stays.
    out.reserve(name.size() * 3);
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (needs_escape(c, i == 0)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string settings_unescape_name(std::string_view in, size_t bufsize)
{
    std::string out;
    if (bufsize == 0)
        return out;
    // The limit counts decoded bytes, so a "%20" uses up one byte of it, not three.
    size_t limit = bufsize - 1;
    for (size_t i = 0; i < in.size() && out.size() < limit;) {
        // A "%" without two hex digits after it is copied as it stands, so "50%" survives
        // unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_digit_value(in[i + 1]), lo = hex_digit_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

std::string host_key_value_name(std::string_view host, int port, std::string_view key_type)
{
    std::string name(key_type);
    name += '@';
    name += std::to_string(port);
    name += ':';
    name += settings_escape_name(host);
    return name;
}

std::string host_key_convert_old(std::string_view old_text)
{
    auto convert_number = [](std::string_view groups) {
        // Groups of four hex digits, least significant first.
        std::string digits;
        // Rounds up so that a short last group still counts. "23450001" has the groups "2345" and
        // "0001"; joined from the last to the first they give "00012345", and without leading
        // zeros "0x12345".
        size_t count = (groups.size() + 3) / 4;
        for (size_t g = count; g-- > 0;)
            digits.append(groups.substr(g * 4, 4));
        size_t nz = digits.find_first_not_of('0');
        if (nz == std::string::npos)
            digits = "0";
        else
            digits.erase(0, nz);
        return "0x" + digits;
    };
    size_t slash = old_text.find('/');
    if (slash == std::string_view::npos)
        return convert_number(old_text);
    return convert_number(old_text.substr(0, slash)) + "," + convert_number(old_text.substr(slash + 1));
}

int verify_host_key(SettingsStore& store, std::string_view host, int port, std::string_view key_type,
                    std::string_view key_text)
{
    std::string name = host_key_value_name(host, port, key_type);
    std::optional<StoredValue> v = store.host_key_read(name);
    if (!v && key_type == "rsa") {
        // An older version filed SSH-1 keys under the bare host name.
        std::string old_name = name.substr(name.find(':') + 1);
        v = store.host_key_read(old_name);
        // The converted key is filed under the new name only when it matches, so a differing old
        // key gives 2 without being copied.
        if (v && v->type == StoredValue::Text) {
            v->text = host_key_convert_old(v->text);
            if (v->text == key_text)
                store.host_key_write(name, v->text);
        }
    }
    if (!v || v->type != StoredValue::Text)
        return 1;
    return v->text == key_text ? 0 : 2;
}

void store_host_key(SettingsStore& store, std::string_view host, int port, std::string_view key_type,
                    std::string_view key_text)
{
    store.host_key_write(host_key_value_name(host, port, key_type), key_text);
}

std::vector<std::string> seed_file_candidates(SettingsStore& store)
{
    std::vector<std::string> out;
    auto add = [&out](std::string path) {
        // A path of 529 bytes is kept, one of 530 is left out.
        if (path.size() < kSeedPathMax)
            out.push_back(std::move(path));
    };
    std::optional<StoredValue> v = store.product_read("RandSeedFile");
    // A stored location is a complete path, so it is used without the tail and comes before the
    // standard folders.
    if (v && v->type == StoredValue::Text && !v->text.empty())
        add(v->text);
    SeedLocations loc = store.seed_locations();
    std::string tail = std::string(1, loc.separator) + kSeedName;
    if (!loc.local_appdata.empty())
        add(loc.local_appdata + tail);
    if (!loc.roaming_appdata.empty())
        add(loc.roaming_appdata + tail);
    if (loc.home_path)
        add(loc.home_drive + *loc.home_path + tail);
    if (!loc.windows_dir.empty())
        add(loc.windows_dir + tail);
    return out;
}

bool read_random_seed(SettingsStore& store, const std::function<void(const void*, size_t)>& block)
{
    for (const std::string& path : seed_file_candidates(store))
        if (store.seed_file_read(path, block))
            return true;
    return false;
}

bool write_random_seed(SettingsStore& store, const void* data, size_t len)
{
    for (const std::string& path : seed_file_candidates(store))
        if (store.seed_file_write(path, data, len))
            return true;
    return false;
}

void delete_random_seed(SettingsStore& store)
{
    // No early stop here: earlier writes may have landed in different places.
    for (const std::string& path : seed_file_candidates(store))
        store.seed_file_delete(path);
}

void cleanup_all(SettingsStore& store)
{
    // The seed file's location may itself be stored: remove it first.
    delete_random_seed(store);
    store.delete_product_subtree();
    store.delete_product_node();
}
