// The registry store, against the real registry of the test prefix. Every
// test works below its own maker key and removes it again.
#include "config/settings.h"
#include "config/storage.h"
#include "config/win32/registry_store.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

// The whole tree below this key is deleted before and after each fixture test, so it must never
// name a key that holds real settings.
const char* const kMaker = "Software\\VireoRegistryTest";

// Seed-file candidates limited to the configured one, so the clean-up
// leaves the prefix's own seed file alone.
class TestStore : public RegistrySettingsStore {
public:
    using RegistrySettingsStore::RegistrySettingsStore;
    SeedLocations seed_locations() override { return SeedLocations(); }
};

// Gives each test a store rooted at kMaker, plus helpers that look at the registry directly, so
// that what was written is checked without going through the store's own reading code.
class RegistryStoreTest : public ::testing::Test {
protected:
    TestStore store{kMaker, "Vireo"};

    // Clears what an interrupted run may have left; the result is ignored because the key is
    // normally absent.
    void SetUp() override { RegDeleteTreeA(HKEY_CURRENT_USER, kMaker); }
    void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kMaker); }

    static bool key_exists(const std::string& path)
    {
        HKEY k;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }
    // Gives nullopt when the value is missing, is not REG_SZ or does not fit the buffer. Callers
    // turn that into "?" where an empty string would be a valid answer.
    static std::optional<std::string> raw_text(const std::string& path, const char* value)
    {
        char buf[4096];
        DWORD size = sizeof buf, type = 0;
        if (RegGetValueA(HKEY_CURRENT_USER, path.c_str(), value, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return std::nullopt;
        return std::string(buf);
    }
};

TEST_F(RegistryStoreTest, SessionLoadsBackFieldForFieldUnderTheEscapedKey)
{
    SessionConfig c = config_defaults();
    c.HostName = "registry.example";
    c.Protocol = PROT_RLOGIN;
    c.PortNumber = 513;
    c.PingInterval = 125;
    c.CloseOnExit = COE_NEVER;
    c.UserName = "\xE9l\xE8ve";  // bytes above 0x7F survive
    c.Environment.append("LANG", "C,=x");
    c.PortForwardings.append("L8080\tserver:80");
    c.Cipher[0] = CIPHER_ARCFOUR;
    c.Cipher[6] = CIPHER_CHACHA20;
    c.Font.face = "Lucida Console";
    c.Font.height = 14;
    c.Colour[7][2] = 200;
    c.Wordness[200] = 5;
    c.ProxyPassword = "registry-secret";
    c.BugRekey2 = FORCE_OFF;
    c.LogFileClash = 1;
    c.TermWidth = -1;

    // A leading dot and a space both need escaping in the key name: ".hidden x" becomes
    // "%2Ehidden%20x". A false result from save_settings means success.
    ASSERT_FALSE(save_settings(store, ".hidden x", true, c));
    std::string key = store.sessions_path() + "\\%2Ehidden%20x";
    ASSERT_TRUE(key_exists(key));
    EXPECT_EQ(raw_text(key, "HostName").value_or("?"), "registry.example");
    EXPECT_EQ(raw_text(key, "Protocol").value_or("?"), "rlogin");

    SessionConfig back;
    // Loading over zeros instead of defaults exposes a field that load_settings leaves untouched:
    // it would stay zero and differ from c wherever c is not zero. The comparison covers the raw
    // bytes of the whole struct.
    std::memset(static_cast<void*>(&back), 0, sizeof back);
    load_settings(store, ".hidden x", back);
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
    EXPECT_TRUE(back.ProxyPassword == "registry-secret");
    EXPECT_TRUE(back.UserName == "\xE9l\xE8ve");

    SessionList list;
    session_list_build(store, list);
    // One session was saved, yet the list counts two: index 0 is taken by another entry, and the
    // saved name follows it unescaped.
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list.names[1], ".hidden x");

    delete_settings(store, ".hidden x");
    EXPECT_FALSE(key_exists(key));
}

TEST_F(RegistryStoreTest, ProxyPasswordIsNotStoredInTheClear)
{
    ASSERT_TRUE(store.secret_protection_available());
    SessionConfig c = config_defaults();
    c.ProxyPassword = "clear-text-never";
    ASSERT_FALSE(save_settings(store, "p", true, c));
    std::string key = store.sessions_path() + "\\p";
    // The plain value must exist and be empty; a missing one would read as "?" and fail.
    EXPECT_EQ(raw_text(key, "ProxyPassword").value_or("?"), "");
    std::string sealed = raw_text(key, "ProxyPasswordSealed").value_or("");
    // Seven is the length of the "dpapi1:" prefix. If the sealed value is missing, the empty
    // fallback makes this comparison fail.
    EXPECT_EQ(sealed.compare(0, 7, "dpapi1:"), 0);
    EXPECT_EQ(sealed.find("clear-text-never"), std::string::npos);

    // An older session with a plain value still loads.
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (store.sessions_path() + "\\old").c_str(), &k), ERROR_SUCCESS);
    // The size counts the terminating null: five letters plus one.
    RegSetValueExA(k, "ProxyPassword", 0, REG_SZ, reinterpret_cast<const BYTE*>("plain"), 6);
    RegCloseKey(k);
    SessionConfig old = config_defaults();
    load_settings(store, "old", old);
    EXPECT_TRUE(old.ProxyPassword == "plain");
}

TEST_F(RegistryStoreTest, TypesAndSizesDecideWhatIsRead)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (store.sessions_path() + "\\t").c_str(), &k), ERROR_SUCCESS);
    // Right number, wrong type: a numeric setting stored as text is not converted, so the width
    // ends at 80 instead of 132. TermHeight, a proper DWORD, is taken.
    RegSetValueExA(k, "TermWidth", 0, REG_SZ, reinterpret_cast<const BYTE*>("132"), 4);
    DWORD d = 50;
    RegSetValueExA(k, "TermHeight", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4);
    // The opposite mismatch, a number where text belongs, leaves the user name empty.
    RegSetValueExA(k, "UserName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4);
    // With its null this takes 41 bytes. The setting ends as "xterm", not as a shortened run of
    // t's.
    std::string long_type(40, 't');
    RegSetValueExA(k, "TerminalType", 0, REG_SZ, reinterpret_cast<const BYTE*>(long_type.c_str()), 41);
    RegCloseKey(k);
    SessionConfig c = config_defaults();
    load_settings(store, "t", c);
    EXPECT_EQ(c.TermWidth, 80);
    EXPECT_EQ(c.TermHeight, 50);
    EXPECT_TRUE(c.UserName.empty());
    EXPECT_TRUE(c.TerminalType == "xterm");
}

TEST_F(RegistryStoreTest, HostKeysAndCleanup)
{
    // The three results are all covered here: 1 when no key is stored for the host, 0 when the
    // stored key matches, 2 when it differs, even in the last digit.
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x10,0x20"), 1);
    store_host_key(store, "server1", 22, "rsa2", "0x10,0x20");
    // The value name is built as type@port:host, so the same host may hold separate keys per port
    // and key type.
    EXPECT_EQ(raw_text(store.host_keys_path(), "rsa2@22:server1").value_or("?"), "0x10,0x20");
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x10,0x20"), 0);
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x10,0x21"), 2);

    ASSERT_FALSE(save_settings(store, "s", true, config_defaults()));
    // The seed file goes too: point it at a file of our own.
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof tmp, tmp), 0u);
    std::string seed = std::string(tmp) + "vireo-registry-test.rnd";
    HKEY k;
    // RandSeedFile sits in the product key itself, not under a session. It must be set before the
    // seed is written, because TestStore offers no other location.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, store.product_path().c_str(), &k), ERROR_SUCCESS);
    RegSetValueExA(k, "RandSeedFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(seed.c_str()),
                   static_cast<DWORD>(seed.size() + 1));
    RegCloseKey(k);
    write_random_seed(store, "abc", 3);
    std::string got;
    // The callback appends, so the check holds whether the seed arrives in one piece or several.
    ASSERT_TRUE(read_random_seed(store, [&](const void* p, size_t n) { got.append(static_cast<const char*>(p), n); }));
    EXPECT_EQ(got, "abc");

    // Has to come after the seed was read back, since it deletes that file as well as the registry
    // keys.
    cleanup_all(store);
    EXPECT_EQ(GetFileAttributesA(seed.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(key_exists(store.product_path()));
    EXPECT_FALSE(key_exists(kMaker));  // nothing else was in it
}

TEST_F(RegistryStoreTest, CleanupKeepsTheMakerKeyWhileAnotherProductUsesIt)
{
    HKEY k;
    // A sibling below the maker key plays the other product and must survive.
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (std::string(kMaker) + "\\Other").c_str(), &k), ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_FALSE(save_settings(store, "s", true, config_defaults()));
    // The contents go first, then the product's own key. The maker key still has a subkey, so it
    // has to stay.
    store.delete_product_subtree();
    store.delete_product_node();
    EXPECT_FALSE(key_exists(store.product_path()));
    EXPECT_TRUE(key_exists(std::string(kMaker) + "\\Other"));
}

TEST(RegistrySeedLocations, SystemFoldersAreFound)
{
    // Uses the plain store, because TestStore overrides seed_locations with empty paths. Nothing
    // is written, so the real settings are untouched.
    RegistrySettingsStore store;
    SeedLocations loc = store.seed_locations();
    EXPECT_FALSE(loc.local_appdata.empty());
    EXPECT_FALSE(loc.roaming_appdata.empty());
    EXPECT_FALSE(loc.windows_dir.empty());
    std::vector<std::string> c = seed_file_candidates(store);
    ASSERT_FALSE(c.empty());
    // The Windows folder is the last candidate, after any others the store yields.
    EXPECT_EQ(c.back(), loc.windows_dir + "\\VIREO.RND");
}

}  // namespace
