/*
 * Keeps sessions, cached host keys and product values in registry keys below HKEY_CURRENT_USER,
 * and does the seed-file access and secret sealing for the Windows build. Registry calls open the
 * keys they need as Key objects, which close them on leaving scope; a session reader or writer
 * instead takes over its Key and holds it open until destroyed. Value reads and text writes go
 * through two shared helpers, so sessions and host keys follow the same type and terminator rules.
 * Full removal needs the subtree deleted before the product node, because RegDeleteKeyA refuses a
 * key that still has subkeys.
 */
#include "config/win32/registry_store.h"

#include "config/secret_text.h"
#include "utils/strings.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>

namespace {

// An open registry key, closed when it goes.
class Key {
public:
    Key() = default;
    explicit Key(HKEY k) : k_(k) {}
    ~Key()
    {
        if (k_)
            RegCloseKey(k_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Emptying the source leaves one owner, so the handle is closed once. Copying is deleted for
    // the same reason.
    Key(Key&& o) noexcept : k_(o.k_) { o.k_ = nullptr; }
    HKEY get() const { return k_; }
    explicit operator bool() const { return k_ != nullptr; }

    static Key open(HKEY parent, const std::string& path)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return Key();
        return Key(k);
    }
    // Opens the key if it exists and creates it, with missing parents, if not; values already in
    // it stay.
    static Key create(HKEY parent, const std::string& path)
    {
        HKEY k = nullptr;
        if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != ERROR_SUCCESS)
            return Key();
        return Key(k);
    }

private:
    HKEY k_ = nullptr;
};

// Asks for the size first, then fetches the data. None means the value could not be read; a value
// of an unexpected type comes back as Other, so callers can tell the two apart.
std::optional<StoredValue> read_value(HKEY key, const char* name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string data(size, '\0');
    if (size && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second query sets size to the bytes really delivered, so the buffer is trimmed to that.
    data.resize(size);
    StoredValue v;
    if (type == REG_SZ) {
        v.type = StoredValue::Text;
        // Registry strings may or may not be stored with a terminator; the text ends at the first
        // NUL or, without one, at the end of the data.
        size_t nul = data.find('\0');
        v.text = nul == std::string::npos ? data : data.substr(0, nul);
    } else if (type == REG_DWORD && size == 4) {
        v.type = StoredValue::Integer;
        DWORD d;
        std::memcpy(&d, data.data(), 4);
        v.number = static_cast<int32_t>(d);
    }
    // The raw buffer may have held a secret, so it is wiped before its memory is released.
    secure_wipe(data);
    return v;
}

void write_text_value(HKEY key, const char* name, std::string_view text)
{
    std::string z(text);  // with its terminator
    // The size given for REG_SZ must count the terminator: "abc" is written as 4 bytes. The result
    // is not checked, so a failed write goes unreported.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(z.c_str()), static_cast<DWORD>(z.size() + 1));
    secure_wipe(z);
}

class RegistryWriter : public SettingsWriter {
public:
    explicit RegistryWriter(Key k) : k_(std::move(k)) {}
    void write_text(const char* key, std::string_view text) override { write_text_value(k_.get(), key, text); }
    void write_int(const char* key, int32_t value) override
    {
        // Negative numbers keep their bit pattern: -1 is stored as 0xFFFFFFFF and read_value casts
        // it back to -1.
        DWORD d = static_cast<DWORD>(value);
        RegSetValueExA(k_.get(), key, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    }

private:
    Key k_;
};

class RegistryReader : public SettingsReader {
public:
    explicit RegistryReader(Key k) : k_(std::move(k)) {}
    std::optional<StoredValue> read(const char* key) override { return read_value(k_.get(), key); }

private:
    Key k_;
};

// Deletes every subkey of key, depth first.
void delete_subkeys(HKEY key)
{
    char name[MAX_PATH + 1];
    // Index 0 is asked for each time because deleting a key moves the next one into its place; a
    // rising index would skip keys.
    while (RegEnumKeyA(key, 0, name, sizeof name) == ERROR_SUCCESS) {
        {
            // The inner block closes sub before the delete below: a deleted key does not really go
            // away until its last handle is closed.
            Key sub = Key::open(key, name);
            if (sub)
                delete_subkeys(sub.get());
        }
        if (RegDeleteKeyA(key, name) != ERROR_SUCCESS)
            break;  // never spin on a key we cannot remove
    }
}

// The data-protection calls, looked up once.
struct Crypt32 {
    using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, PVOID, DWORD, DATA_BLOB*);
    using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, PVOID, DWORD, DATA_BLOB*);
    ProtectFn protect = nullptr;
    UnprotectFn unprotect = nullptr;

    static const Crypt32& get()
    {
        // A function-local static is initialised once, even when several threads get here
        // together.
        static const Crypt32 c = [] {
            Crypt32 r;
            if (HMODULE m = LoadLibraryA("crypt32.dll")) {
                r.protect = reinterpret_cast<ProtectFn>(reinterpret_cast<void*>(GetProcAddress(m, "CryptProtectData")));
                r.unprotect = reinterpret_cast<UnprotectFn>(
                    reinterpret_cast<void*>(GetProcAddress(m, "CryptUnprotectData")));
            }
            return r;
        }();
        return c;
    }
};

// Marks text made by protect_secret; unprotect_secret refuses anything without it. Changing it
// makes secrets already stored unreadable.
constexpr const char* kSealPrefix = "dpapi1:";

}  // namespace

// The product path is built from the members, since the parameters have been moved from by then.
// This relies on product_path_ being declared after the other two.
RegistrySettingsStore::RegistrySettingsStore(std::string maker_path, std::string product)
    : maker_path_(std::move(maker_path)), product_(std::move(product)), product_path_(maker_path_ + "\\" + product_)
{}

std::unique_ptr<SettingsWriter> RegistrySettingsStore::open_session_write(const std::string& escaped,
                                                                          std::string* error)
{
    Key sessions = Key::create(HKEY_CURRENT_USER, sessions_path());
    if (!sessions) {
        if (error)
            *error = "Unable to create registry key\nHKEY_CURRENT_USER\\" + sessions_path();
        return nullptr;
    }
    // An escaped name holds no backslash, so it makes exactly one key below the sessions key. The
    // session handle stays valid after the sessions key is closed on return.
    Key session = Key::create(sessions.get(), escaped);
    if (!session) {
        if (error)
            *error = "Unable to create registry key\nHKEY_CURRENT_USER\\" + sessions_path() + "\\" + escaped;
        return nullptr;
    }
    return std::make_unique<RegistryWriter>(std::move(session));
}

std::unique_ptr<SettingsReader> RegistrySettingsStore::open_session_read(const std::string& escaped)
{
    // Opens without creating, so asking for an unknown session leaves no empty key behind.
    Key sessions = Key::open(HKEY_CURRENT_USER, sessions_path());
    if (!sessions)
        return nullptr;
    Key session = Key::open(sessions.get(), escaped);
    if (!session)
        return nullptr;
    return std::make_unique<RegistryReader>(std::move(session));
}

void RegistrySettingsStore::delete_session(const std::string& escaped)
{
    Key sessions = Key::open(HKEY_CURRENT_USER, sessions_path());
    // A session holds values and no subkeys, so the non-recursive delete is enough. A missing
    // session is ignored.
    if (sessions)
        RegDeleteKeyA(sessions.get(), escaped.c_str());
}

std::vector<std::string> RegistrySettingsStore::enumerate_sessions()
{
    std::vector<std::string> names;
    Key sessions = Key::open(HKEY_CURRENT_USER, sessions_path());
    if (!sessions)
        return names;
    char name[MAX_PATH + 1];
    // Nothing is deleted here, so a rising index visits the keys in turn. The names are returned
    // still escaped.
    for (DWORD i = 0; RegEnumKeyA(sessions.get(), i, name, sizeof name) == ERROR_SUCCESS; i++)
        names.emplace_back(name);
    return names;
}

std::optional<StoredValue> RegistrySettingsStore::host_key_read(const std::string& value_name)
{
    Key keys = Key::open(HKEY_CURRENT_USER, host_keys_path());
    if (!keys)
        return std::nullopt;
    return read_value(keys.get(), value_name.c_str());
}

void RegistrySettingsStore::host_key_write(const std::string& value_name, std::string_view text)
{
    // Creates the key on first use, unlike host_key_read, which treats a missing key as nothing
    // cached.
    Key keys = Key::create(HKEY_CURRENT_USER, host_keys_path());
    if (keys)
        write_text_value(keys.get(), value_name.c_str(), text);
}

std::optional<StoredValue> RegistrySettingsStore::product_read(const char* key)
{
    Key product = Key::open(HKEY_CURRENT_USER, product_path_);
    if (!product)
        return std::nullopt;
    return read_value(product.get(), key);
}

SeedLocations RegistrySettingsStore::seed_locations()
{
    SeedLocations loc;
    using FolderFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    if (HMODULE shell = LoadLibraryA("shell32.dll")) {
        // Looked up at run time; if the function is missing or fails, the folder stays empty and
        // seed_file_candidates passes over it.
        auto fn = reinterpret_cast<FolderFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathA")));
        char path[MAX_PATH + 1];
        const int kLocalAppData = 0x001c, kAppData = 0x001a;
        if (fn && fn(nullptr, kLocalAppData, nullptr, 0, path) == S_OK)
            loc.local_appdata = path;
        if (fn && fn(nullptr, kAppData, nullptr, 0, path) == S_OK)
            loc.roaming_appdata = path;
    }
    char buf[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("HOMEPATH", buf, sizeof buf);
    // The call returns 0 when the variable is unset or empty, and the needed size when buf is too
    // small; only a result between the two is a length that can be used.
    if (n > 0 && n < sizeof buf) {
        // The path is copied out before buf is used again for the drive. The drive is read only
        // when there is a path, because seed_file_candidates uses it only together with one.
        loc.home_path = std::string(buf, n);
        n = GetEnvironmentVariableA("HOMEDRIVE", buf, sizeof buf);
        if (n > 0 && n < sizeof buf)
            loc.home_drive.assign(buf, n);
    }
    UINT w = GetWindowsDirectoryA(buf, sizeof buf);
    if (w > 0 && w < sizeof buf)
        loc.windows_dir.assign(buf, w);
    loc.separator = '\\';
    return loc;
}

bool RegistrySettingsStore::seed_file_read(const std::string& path,
                                           const std::function<void(const void*, size_t)>& block)
{
    // Sharing for reading and writing lets the file open while another process has it open,
    // provided that process allows it too.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    char buf[1024];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        block(buf, got);
    CloseHandle(h);
    return true;
}

bool RegistrySettingsStore::seed_file_write(const std::string& path, const void* data, size_t len)
{
    // CREATE_ALWAYS empties an existing file, so no old seed bytes remain behind a shorter new
    // one. Share mode 0 keeps others from opening it during the write.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const char* p = static_cast<const char*>(data);
    while (len) {
        DWORD put = 0;
        // Capping the chunk lets a size_t length fit the DWORD parameter: 100000 bytes go as 65536
        // and then 34464. The loop advances by what was really written.
        DWORD chunk = len > 65536 ? 65536 : static_cast<DWORD>(len);
        if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0)
            break;
        p += put;
        len -= put;
    }
    CloseHandle(h);
    return true;
}

void RegistrySettingsStore::seed_file_delete(const std::string& path) { DeleteFileA(path.c_str()); }

void RegistrySettingsStore::delete_product_subtree()
{
    Key product = Key::open(HKEY_CURRENT_USER, product_path_);
    if (product)
        delete_subkeys(product.get());
}

void RegistrySettingsStore::delete_product_node()
{
    Key maker = Key::open(HKEY_CURRENT_USER, maker_path_);
    if (!maker)
        return;
    // This fails if subkeys remain; the product key is then found by the enumeration below and the
    // maker's key stays.
    RegDeleteKeyA(maker.get(), product_.c_str());
    char name[MAX_PATH + 1];
    if (RegEnumKeyA(maker.get(), 0, name, sizeof name) == ERROR_SUCCESS)
        return;  // another product remains
    size_t slash = maker_path_.rfind('\\');
    // Splits off the last component: "A\B" gives parent "A" and leaf "B". Without a backslash the
    // parent is empty, and opening an empty path yields HKEY_CURRENT_USER itself.
    std::string parent = slash == std::string::npos ? std::string() : maker_path_.substr(0, slash);
    std::string leaf = slash == std::string::npos ? maker_path_ : maker_path_.substr(slash + 1);
    Key up = Key::open(HKEY_CURRENT_USER, parent);
    if (up)
        RegDeleteKeyA(up.get(), leaf.c_str());
}

bool RegistrySettingsStore::secret_protection_available()
{
    const Crypt32& c = Crypt32::get();
    // Both calls are required, since a secret sealed without a way to unseal it would be lost.
    return c.protect && c.unprotect;
}

std::optional<std::string> RegistrySettingsStore::protect_secret(std::string_view plain)
{
    const Crypt32& c = Crypt32::get();
    if (!c.protect)
        return std::nullopt;
    // The input blob needs a writable pointer, so the text is copied; the copy is wiped before the
    // result is checked, which covers failure too.
    std::string in(plain);
    DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(in.data())};
    DATA_BLOB output{0, nullptr};
    // With the user interface forbidden the call fails instead of showing a prompt.
    BOOL ok = c.protect(&input, L"Vireo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
    secure_wipe(in);
    if (!ok)
        return std::nullopt;
    static const char hex[] = "0123456789abcdef";
    std::string sealed = kSealPrefix;
    for (DWORD i = 0; i < output.cbData; i++) {
        sealed += hex[output.pbData[i] >> 4];
        sealed += hex[output.pbData[i] & 15];
    }
    // The system allocated the output buffer, and the caller has to release it with LocalFree.
    LocalFree(output.pbData);
    return sealed;
}

std::optional<std::string> RegistrySettingsStore::unprotect_secret(std::string_view sealed)
{
    const Crypt32& c = Crypt32::get();
    std::string_view prefix = kSealPrefix;
    if (!c.unprotect || sealed.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    sealed.remove_prefix(prefix.size());
    // An odd number of digits is refused here, because the loop reads them in pairs and would run
    // past the end.
    if (sealed.size() % 2)
        return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < sealed.size(); i += 2) {
        int hi = hex_digit_value(sealed[i]), lo = hex_digit_value(sealed[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    DATA_BLOB input{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB output{0, nullptr};
    if (!c.unprotect(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
    // The system's buffer holds the plain secret, so it is wiped before being freed. The returned
    // string is a further copy, which the caller has to wipe.
    secure_wipe(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return plain;
}

std::unique_ptr<SettingsStore> platform_settings_store() { return std::make_unique<RegistrySettingsStore>(); }
