/*
 * Tests the storage helpers against the in-memory store: escaping of node names, the host key
 * cache, the search for the random seed file and the final cleanup. Escaping supports the others,
 * since host names become part of the cached key's name. The seed functions share one ordered list
 * of candidate paths, which read, write and delete each walk in their own way. The store's journal
 * records calls in order, so the cleanup sequence can be checked.
 */
#include "config/memory_store.h"
#include "config/storage.h"

#include <gtest/gtest.h>

namespace {

using S = MemorySettingsStore;

TEST(NameEscaping, EscapesExactlyTheBytesNodeNamesCannotHold)
{
    // Each row is checked in both directions. A dot is escaped only at the start, so "a.b" stays
    // as it is, and '%' must be escaped or unescaping would take it for the start of a code.
    struct Case {
        const char* name;
        const char* escaped;
    };
    // clang-format off
    const Case cases[] = {
        {".hidden x", "%2Ehidden%20x"},
        {"a.b", "a.b"},
        {"100%", "100%25"},
        {"back\\slash*?", "back%5Cslash%2A%3F"},
        {"tab\there", "tab%09here"},
        {"\x7F\xC3\xA9", "%7F%C3%A9"},
        {"", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(settings_escape_name(c.name), c.escaped) << c.name;
        EXPECT_EQ(settings_unescape_name(c.escaped), c.name) << c.escaped;
    }
}

TEST(NameEscaping, UnescapingKeepsWhatTheEscapingNeverWrites)
{
    EXPECT_EQ(settings_unescape_name("50%"), "50%");
    EXPECT_EQ(settings_unescape_name("50%4"), "50%4");
    EXPECT_EQ(settings_unescape_name("%zz"), "%zz");
    // Lower-case hex digits are accepted although escaping writes upper case.
    EXPECT_EQ(settings_unescape_name("%2e"), ".");
    // Limited by the caller's buffer, terminator included.
    EXPECT_EQ(settings_unescape_name("abcdef", 4), "abc");
    // The limit counts decoded bytes: nine characters shrink to three, of which two fit beside the
    // terminator.
    EXPECT_EQ(settings_unescape_name("%41%42%43", 3), "AB");
}

TEST(HostKeys, ValueNamesAndVerifyResults)
{
    EXPECT_EQ(host_key_value_name("server1", 22, "rsa2"), "rsa2@22:server1");
    EXPECT_EQ(host_key_value_name("my host", 2222, "dss"), "dss@2222:my%20host");

    S store;
    // The results are 0 for a match, 1 for no usable entry and 2 for a different key.
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x23,0xabc"), 1);  // no cache at all
    store_host_key(store, "server1", 22, "rsa2", "0x23,0xabc");
    EXPECT_EQ(store.host_keys.at("rsa2@22:server1").text, "0x23,0xabc");
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x23,0xabc"), 0);
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x23,0xabd"), 2);
    // A common prefix is not enough; this row and the next make sure the lengths count in both
    // directions.
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x23,0xab"), 2);    // cached is longer
    EXPECT_EQ(verify_host_key(store, "server1", 22, "rsa2", "0x23,0xabcd"), 2);  // cached is shorter
    EXPECT_EQ(verify_host_key(store, "server1", 23, "rsa2", "0x23,0xabc"), 1);
    EXPECT_EQ(verify_host_key(store, "server1", 22, "dss", "0x23,0xabc"), 1);
    store.host_keys["dss@22:server1"] = S::integer(5);
    EXPECT_EQ(verify_host_key(store, "server1", 22, "dss", "0x23"), 1);  // not a text
}

// In "0023/cdef89ab0001" the second number splits into cdef, 89ab and 0001. Read from the last
// group back, that is 000189abcdef, or 0x189abcdef without the leading zeros.
TEST(HostKeys, OlderSsh1EntriesAreConvertedAndCopied)
{
    // Groups of 16 bits, least significant first.
    EXPECT_EQ(host_key_convert_old("0023/cdef89ab0001"), "0x23,0x189abcdef");
    // Stripping leading zeros has to leave one digit.
    EXPECT_EQ(host_key_convert_old("0000/0000"), "0x0,0x0");

    S store;
    // The entry is planted directly in the map, so the flag that a cache exists is set by hand.
    store.host_keys_exist = true;
    store.host_keys["old%20host"] = S::text("0023/cdef89ab0001");
    // Only SSH-1 keys were filed that way.
    EXPECT_EQ(verify_host_key(store, "old host", 22, "rsa2", "0x23,0x189abcdef"), 1);
    // A mismatch reports 2 and copies nothing; only a matching old entry is filed under the new
    // name.
    EXPECT_EQ(verify_host_key(store, "old host", 22, "rsa", "0x23,0x189abcdee"), 2);
    EXPECT_FALSE(store.host_keys.count("rsa@22:old%20host"));
    EXPECT_EQ(verify_host_key(store, "old host", 22, "rsa", "0x23,0x189abcdef"), 0);
    EXPECT_EQ(store.host_keys.at("rsa@22:old%20host").text, "0x23,0x189abcdef");
    EXPECT_TRUE(store.host_keys.count("old%20host"));  // the old value stays
}

class SeedTest : public ::testing::Test {
protected:
    S store;
    void SetUp() override
    {
        store.locations.local_appdata = "C:\\Local";
        store.locations.roaming_appdata = "C:\\Roaming";
        store.locations.home_drive = "H:";
        store.locations.home_path = std::string("\\me");
        store.locations.windows_dir = "C:\\Windows";
    }
    // Joins the pieces handed to the callback. The marker text keeps a failed read apart from an
    // empty file.
    std::string read_all()
    {
        std::string got;
        bool ok = read_random_seed(store, [&](const void* p, size_t n) {
            EXPECT_LE(n, 1024u);
            got.append(static_cast<const char*>(p), n);
        });
        return ok ? got : "<none>";
    }
};

TEST_F(SeedTest, CandidatesInSearchOrder)
{
    store.product["RandSeedFile"] = S::text("D:\\seed.rnd");
    std::vector<std::string> want = {"D:\\seed.rnd", "C:\\Local\\VIREO.RND", "C:\\Roaming\\VIREO.RND",
                                     "H:\\me\\VIREO.RND", "C:\\Windows\\VIREO.RND"};
    EXPECT_EQ(seed_file_candidates(store), want);

    store.product["RandSeedFile"] = S::text("");
    // A candidate with a missing or empty part is skipped. The home drive is still set, but
    // without its path it yields nothing.
    store.locations.home_path.reset();
    store.locations.local_appdata.clear();
    want = {"C:\\Roaming\\VIREO.RND", "C:\\Windows\\VIREO.RND"};
    EXPECT_EQ(seed_file_candidates(store), want);
}

TEST_F(SeedTest, ReadWriteAndDeleteWalkTheCandidates)
{
    // The configured file sits in a directory that does not exist.
    store.product["RandSeedFile"] = S::text("Z:\\missing\\seed.rnd");
    store.unwritable_dirs = {"Z:\\missing", "C:\\Local"};
    EXPECT_EQ(read_all(), "<none>");
    // Longer than two pieces of 1024 bytes, so reading it back takes several callbacks, and the
    // different last byte shows that the end arrived.
    std::string seed(3000, 'r');
    seed[2999] = 'x';
    write_random_seed(store, seed.data(), seed.size());
    EXPECT_EQ(store.files.count("C:\\Roaming\\VIREO.RND"), 1u);
    // Writing stops at the first candidate that accepts the file, whereas deleting below goes
    // through all of them.
    EXPECT_EQ(store.files.size(), 1u);
    EXPECT_EQ(read_all(), seed);

    store.files["C:\\Windows\\VIREO.RND"] = "w";
    delete_random_seed(store);
    EXPECT_TRUE(store.files.empty());
}

TEST_F(SeedTest, CleanupRemovesSeedBeforeTheStoredSettings)
{
    store.product["RandSeedFile"] = S::text("D:\\seed.rnd");
    store.files["D:\\seed.rnd"] = "s";
    store.sessions["a"]["Present"] = S::integer(1);
    store.host_key_write("rsa2@22:h", "k");
    // Forgets the setup write, so that entry 0 is the first thing the cleanup does.
    store.journal.clear();
    cleanup_all(store);
    EXPECT_TRUE(store.files.empty());
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_TRUE(store.host_keys.empty());
    EXPECT_FALSE(store.product_exists);
    // The configured seed path must still be known while the seed goes.
    ASSERT_GE(store.journal.size(), 3u);
    EXPECT_EQ(store.journal[0], "seed_delete D:\\seed.rnd");
    // The seed path is itself a product setting, so the seed goes first, then what lies below the
    // product node, and the node itself last.
    EXPECT_EQ(store.journal[store.journal.size() - 2], "delete_product_subtree");
    EXPECT_EQ(store.journal.back(), "delete_product_node");
}

}  // namespace
