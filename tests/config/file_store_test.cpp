// The host build's file store (not part of the Windows build).
#ifndef _WIN32

#include "config/posix/file_store.h"
#include "config/settings.h"
#include "config/storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives each test a new folder of its own under /tmp and removes it afterwards. The store's folder
// lies two levels below it, so the store has to create both levels itself.
class FileStoreTest : public ::testing::Test {
protected:
    std::string root;
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vireo-store-XXXXXX";
        // mkdtemp writes the final name over the X characters, so tmpl must be a writable array
        // and not a pointer to a literal.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root + "/config/vireo";  // neither folder exists yet
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    // Gives the permission bits, or -1 when the path cannot be examined, so the tests also use it
    // to see whether a file exists.
    static int mode_of(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    static std::string slurp(const std::string& path)
    {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(FileStoreTest, SessionsRoundTripInUserOnlyFiles)
{
    SessionConfig c = config_defaults();
    c.HostName = "files.example";
    // The file holds one value per line with tabs between the fields, so a tab, newline or
    // backslash in a value must be escaped to come back unchanged.
    c.ProxyPassword = "pa\tss\nword\\";
    c.Environment.append("K", "v,=");
    c.TermWidth = -132;
    {
        // The store that writes is gone at the end of this scope, so what is read later has to
        // come from the disk.
        FileSettingsStore store(dir);
        ASSERT_FALSE(save_settings(store, "a/b c", true, c));
    }
    EXPECT_EQ(mode_of(dir), 0700);
    EXPECT_EQ(mode_of(dir + "/sessions"), 0700);
    // The slash and the blank are escaped, which keeps a session name from being taken for a path
    // with a subfolder.
    std::string file = dir + "/sessions/a%2Fb%20c";
    EXPECT_EQ(mode_of(file), 0600);

    FileSettingsStore store(dir);
    SessionConfig back = config_defaults();
    load_settings(store, "a/b c", back);
    EXPECT_TRUE(back.HostName == "files.example");
    EXPECT_TRUE(back.ProxyPassword == "pa\tss\nword\\");
    EXPECT_EQ(back.TermWidth, -132);
    std::string_view v;
    ASSERT_TRUE(back.Environment.find("K", &v));
    EXPECT_EQ(v, "v,=");

    SessionList list;
    session_list_build(store, list);
    // The list has one entry besides the saved session, and the saved one follows it at index 1.
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list.names[1], "a/b c");

    delete_settings(store, "a/b c");
    EXPECT_EQ(mode_of(file), -1);
}

TEST_F(FileStoreTest, ValuesNotWrittenAgainAreKeptAndBadLinesIgnored)
{
    FileSettingsStore store(dir);
    {
        std::string err;
        // The writer must be gone before the raw lines are appended below, so that they land after
        // its finished output.
        auto w = store.open_session_write("s", &err);
        ASSERT_TRUE(w) << err;
        w->write_int("ProxyType", 3);
        w->write_text("TermWidth", "wide");
    }
    {
        std::ofstream f(dir + "/sessions/s", std::ios::app);
        f << "garbage line\nTermHeight\ti\t99999999999\nNoTab\n";
    }
    SessionConfig c = config_defaults();
    // Neither stored nor the default, so the 24 below shows that loading puts the default in for
    // an unusable value instead of leaving the field alone.
    c.TermHeight = 7;
    load_settings(store, "s", c);
    EXPECT_EQ(c.TermWidth, 80);   // a text where a number belongs
    EXPECT_EQ(c.TermHeight, 24);  // out of range
    // The file holds only ProxyType for the proxy, and its 3 is read as the telnet method.
    EXPECT_EQ(c.ProxyMethod, PROXY_TELNET);
    ASSERT_FALSE(save_settings(store, "s", true, config_defaults()));
    auto r = store.open_session_read("s");
    ASSERT_TRUE(r);
    auto old = r->read("ProxyType");
    ASSERT_TRUE(old);
    // Saving does not write ProxyType itself, so the value survives only because the entries
    // already in the file are read and kept. Lines that cannot be parsed are lost in the same
    // step.
    EXPECT_EQ(old->number, 3);
    EXPECT_EQ(slurp(dir + "/sessions/s").find("garbage"), std::string::npos);
}

TEST_F(FileStoreTest, UnwritableFolderReportsAnError)
{
    // A file where the folder should be (permissions would not stop root).
    std::ofstream(root + "/blocker") << "x";
    FileSettingsStore store(root + "/blocker/vireo");
    // The folder cannot be created below a plain file; the error has to come back as text that
    // names the folder, not be dropped.
    std::optional<std::string> err = save_settings(store, "x", true, config_defaults());
    ASSERT_TRUE(err);
    EXPECT_NE(err->find(root + "/blocker/vireo"), std::string::npos);
}

TEST_F(FileStoreTest, HostKeysSeedAndCleanup)
{
    {
        FileSettingsStore store(dir);
        // The result is 1 for a host without a stored key, 0 for a matching key and 2 for a key
        // that differs from the stored one.
        EXPECT_EQ(verify_host_key(store, "h", 22, "rsa2", "0x1,0x2"), 1);
        store_host_key(store, "h", 22, "rsa2", "0x1,0x2");
        store_host_key(store, "other host", 2222, "dss", "0x3");
        EXPECT_EQ(mode_of(dir + "/sshhostkeys"), 0600);
        write_random_seed(store, "seedbytes", 9);
    }
    FileSettingsStore store(dir);
    EXPECT_EQ(verify_host_key(store, "h", 22, "rsa2", "0x1,0x2"), 0);
    EXPECT_EQ(verify_host_key(store, "other host", 2222, "dss", "0x4"), 2);
    EXPECT_EQ(mode_of(dir + "/VIREO.RND"), 0600);
    std::string seed;
    // The seed is handed over through a callback, so the bytes are appended in case they come in
    // several pieces.
    ASSERT_TRUE(read_random_seed(store, [&](const void* p, size_t n) { seed.append(static_cast<const char*>(p), n); }));
    EXPECT_EQ(seed, "seedbytes");

    ASSERT_FALSE(save_settings(store, "s", true, config_defaults()));
    cleanup_all(store);
    EXPECT_EQ(mode_of(dir), -1);
    EXPECT_NE(mode_of(root + "/config"), -1);  // the folder around ours stays
}

TEST_F(FileStoreTest, UnreadableHostKeyCacheIsNotReplaced)
{
    FileSettingsStore store(dir);
    store_host_key(store, "h", 22, "rsa2", "0x1,0x2");
    // Past the size the store reads: the cache is there but unreadable.
    std::ofstream(dir + "/sshhostkeys", std::ios::app) << std::string(4 * 1024 * 1024, '#');
    std::string before = slurp(dir + "/sshhostkeys");
    // Adding a key to a cache that could not be read would write it back without the old keys, so
    // the store must leave the file as it is.
    store_host_key(store, "other host", 2222, "dss", "0x3");
    // Compared inside EXPECT_TRUE so that a failure does not print several megabytes of text.
    EXPECT_TRUE(slurp(dir + "/sshhostkeys") == before);
}

TEST_F(FileStoreTest, FolderFollowsTheEnvironment)
{
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied before the setenv calls, because they may invalidate the pointer getenv returned.
    std::string saved_xdg = old_xdg ? old_xdg : "";
    ::setenv("XDG_CONFIG_HOME", "/x/y", 1);
    EXPECT_EQ(FileSettingsStore::default_dir().value_or(""), "/x/y/vireo");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    ::setenv("HOME", root.c_str(), 0);
    // The call above sets HOME only if it was missing, so the value actually in force is read back
    // here.
    std::string home = std::getenv("HOME");
    EXPECT_EQ(FileSettingsStore::default_dir().value_or(""), home + "/.config/vireo");
    if (old_xdg)
        ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

#endif
