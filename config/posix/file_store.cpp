#include "config/posix/file_store.h"

#include "config/memory_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files larger than this are not settings files of ours.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

std::string escape_text(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescape_text(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            c = n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        }
        out += c;
    }
    return out;
}

bool parse_int(std::string_view s, int32_t* out)
{
    if (s.empty() || s.size() > 11)
        return false;
    size_t i = 0;
    bool neg = s[0] == '-';
    if (neg)
        i++;
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (neg)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool read_file(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return false;
    }
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

bool write_all(int fd, const char* p, size_t len)
{
    while (len) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces path with data through a user-only temporary file.
bool replace_file(const std::string& path, std::string_view data)
{
    size_t slash = path.rfind('/');
    std::string tmp = path.substr(0, slash + 1) + ".tmp-" + std::to_string(::getpid()) + "-" +
                      (slash == std::string::npos ? path : path.substr(slash + 1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

bool make_dir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class FileReader : public SettingsReader {
public:
    explicit FileReader(FileSettingsStore::Values values) : values_(std::move(values)) {}
    std::optional<StoredValue> read(const char* key) override
    {
        auto it = values_.find(key);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }

private:
    FileSettingsStore::Values values_;
};

// Collects the values and writes the file once, when closed. Values
// already in the file and not written again are kept.
class FileWriter : public SettingsWriter {
public:
    FileWriter(std::string path, FileSettingsStore::Values values) : path_(std::move(path)), values_(std::move(values))
    {}
    ~FileWriter() override { FileSettingsStore::write_values(path_, values_); }
    void write_text(const char* key, std::string_view text) override
    {
        StoredValue& v = values_[key];
        v.type = StoredValue::Text;
        v.text.assign(text);
    }
    void write_int(const char* key, int32_t value) override
    {
        StoredValue& v = values_[key];
        v.type = StoredValue::Integer;
        v.text.clear();
        v.number = value;
    }

private:
    std::string path_;
    FileSettingsStore::Values values_;
};

}  // namespace

FileSettingsStore::FileSettingsStore(std::string dir) : dir_(std::move(dir)) {}

std::optional<std::string> FileSettingsStore::default_dir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/vireo";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/vireo";
    return std::nullopt;
}

bool FileSettingsStore::read_values(const std::string& path, Values& out)
{
    std::string data;
    if (!read_file(path, data))
        return false;
    out.clear();
    size_t pos = 0;
    while (pos < data.size()) {
        size_t eol = data.find('\n', pos);
        std::string_view line(data.data() + pos, (eol == std::string::npos ? data.size() : eol) - pos);
        pos = eol == std::string::npos ? data.size() : eol + 1;
        size_t t1 = line.find('\t');
        if (t1 == std::string_view::npos || t1 + 2 >= line.size() || line[t1 + 2] != '\t')
            continue;
        std::string key = unescape_text(line.substr(0, t1));
        std::string_view value = line.substr(t1 + 3);
        StoredValue v;
        if (line[t1 + 1] == 's') {
            v.type = StoredValue::Text;
            v.text = unescape_text(value);
        } else if (line[t1 + 1] == 'i') {
            if (!parse_int(value, &v.number))
                continue;
            v.type = StoredValue::Integer;
        } else {
            continue;
        }
        out[key] = std::move(v);
    }
    return true;
}

bool FileSettingsStore::write_values(const std::string& path, const Values& values)
{
    std::string data;
    for (const auto& [key, v] : values) {
        if (v.type == StoredValue::Other)
            continue;
        data += escape_text(key);
        if (v.type == StoredValue::Text)
            data += "\ts\t" + escape_text(v.text);
        else
            data += "\ti\t" + std::to_string(v.number);
        data += '\n';
    }
    return replace_file(path, data);
}

std::string FileSettingsStore::session_path(const std::string& escaped) const
{
    // The escaping leaves "/" alone; a file name cannot hold it.
    std::string file;
    for (char c : escaped) {
        if (c == '/')
            file += "%2F";
        else
            file += c;
    }
    return dir_ + "/sessions/" + file;
}

bool FileSettingsStore::make_dirs(std::string* error) const
{
    size_t slash = dir_.rfind('/');
    if (slash != std::string::npos && slash > 0)
        make_dir(dir_.substr(0, slash));  // ~/.config itself
    if (!make_dir(dir_) || !make_dir(dir_ + "/sessions")) {
        if (error)
            *error = "Unable to create the settings folder\n" + dir_;
        return false;
    }
    return true;
}

std::unique_ptr<SettingsWriter> FileSettingsStore::open_session_write(const std::string& escaped, std::string* error)
{
    if (!make_dirs(error))
        return nullptr;
    std::string path = session_path(escaped);
    Values existing;
    if (!read_values(path, existing)) {
        // Create the file now so that a failure is reported at once.
        if (!write_values(path, existing)) {
            if (error)
                *error = "Unable to create the session file\n" + path;
            return nullptr;
        }
    }
    return std::make_unique<FileWriter>(path, std::move(existing));
}

std::unique_ptr<SettingsReader> FileSettingsStore::open_session_read(const std::string& escaped)
{
    Values values;
    if (!read_values(session_path(escaped), values))
        return nullptr;
    return std::make_unique<FileReader>(std::move(values));
}

void FileSettingsStore::delete_session(const std::string& escaped) { ::unlink(session_path(escaped).c_str()); }

std::vector<std::string> FileSettingsStore::enumerate_sessions()
{
    std::vector<std::string> names;
    DIR* d = ::opendir((dir_ + "/sessions").c_str());
    if (!d)
        return names;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;  // ".", ".." and temporary files
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

std::optional<StoredValue> FileSettingsStore::host_key_read(const std::string& value_name)
{
    Values values;
    if (!read_values(dir_ + "/sshhostkeys", values))
        return std::nullopt;
    auto it = values.find(value_name);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

void FileSettingsStore::host_key_write(const std::string& value_name, std::string_view text)
{
    if (!make_dirs(nullptr))
        return;
    std::string path = dir_ + "/sshhostkeys";
    Values values;
    // A cache that is there but cannot be read is left alone: rewriting it
    // with this one key would lose every other key in it.
    struct stat st;
    if (!read_values(path, values) && (::lstat(path.c_str(), &st) == 0 || errno != ENOENT))
        return;
    StoredValue& v = values[value_name];
    v.type = StoredValue::Text;
    v.text.assign(text);
    write_values(path, values);
}

std::optional<StoredValue> FileSettingsStore::product_read(const char* key)
{
    Values values;
    if (!read_values(dir_ + "/settings", values))
        return std::nullopt;
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

SeedLocations FileSettingsStore::seed_locations()
{
    SeedLocations loc;
    loc.local_appdata = dir_;
    loc.separator = '/';
    return loc;
}

bool FileSettingsStore::seed_file_read(const std::string& path, const std::function<void(const void*, size_t)>& block)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        block(buf, static_cast<size_t>(n));
    ::close(fd);
    return true;
}

bool FileSettingsStore::seed_file_write(const std::string& path, const void* data, size_t len)
{
    // The seed is secret material: user-only, like everything else here.
    if (path.compare(0, dir_.size(), dir_) == 0)
        make_dirs(nullptr);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, static_cast<const char*>(data), len);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void FileSettingsStore::seed_file_delete(const std::string& path) { ::unlink(path.c_str()); }

void FileSettingsStore::delete_product_subtree()
{
    for (const std::string& name : enumerate_sessions())
        ::unlink((dir_ + "/sessions/" + name).c_str());
    ::rmdir((dir_ + "/sessions").c_str());
    ::unlink((dir_ + "/sshhostkeys").c_str());
}

void FileSettingsStore::delete_product_node()
{
    ::unlink((dir_ + "/settings").c_str());
    ::rmdir(dir_.c_str());  // only when nothing else remains in it
}

std::unique_ptr<SettingsStore> platform_settings_store()
{
    // Without a home there is nowhere private to keep settings: keep them
    // for this run only rather than in whatever the current folder is.
    std::optional<std::string> dir = FileSettingsStore::default_dir();
    if (!dir)
        return std::make_unique<MemorySettingsStore>();
    return std::make_unique<FileSettingsStore>(*dir);
}
