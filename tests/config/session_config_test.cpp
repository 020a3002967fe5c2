/*
 * Checks the SessionConfig record by itself, with no settings store involved. The tests start from
 * config_defaults() or a bare ConfigList, change what they need and look at the resulting bytes.
 * They pin down three things the rest of the program builds on: the default values, texts and
 * lists that stay terminated inside fixed-size fields, and a raw record from another process that
 * is made consistent while it is copied.
 */
#include "config/session_config.h"

#include <gtest/gtest.h>

#include <string>

TEST(SessionConfig, DefaultsIncludePlatformDefaultsAndTables)
{
    SessionConfig c = config_defaults();
    EXPECT_EQ(c.Protocol, PROT_SSH);
    EXPECT_EQ(c.PortNumber, 22);
    EXPECT_EQ(c.CloseOnExit, COE_NORMAL);
    EXPECT_EQ(c.LogFileClash, -1);
    EXPECT_TRUE(c.Font.face == "Courier New");
    EXPECT_EQ(c.Font.height, 10);
    EXPECT_STREQ(filename_text(c.LogFileName), "vireo.log");
    EXPECT_TRUE(c.SerialLine == "COM1");
    EXPECT_TRUE(c.ProxyTelnetCommand == "connect %host %port\\n");
    EXPECT_TRUE(c.BoldFont.face.empty());
    EXPECT_EQ(c.FontVTMode, 4);
    EXPECT_EQ(c.ShadowBoldOffset, 1);
    // Literal numbers pin the ids as well as the order, so renumbering the CIPHER_ constants fails
    // here even if the order by name stays the same.
    const int cipher[] = {6, 3, 7, 2, 1, 0, 5, 4};
    for (int i = 0; i < CIPHER_MAX; i++)
        EXPECT_EQ(c.Cipher[i], cipher[i]);
    const int kex[] = {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH,
                       KEX_DHGEX,        KEX_DHGROUP14,   KEX_DHGROUP1,   KEX_WARN};
    for (int i = 0; i < KEX_MAX; i++)
        EXPECT_EQ(c.KEX[i], kex[i]);
    EXPECT_EQ(c.Colour[5][1], 255);
    EXPECT_EQ(c.Colour[21][0], 255);
    EXPECT_EQ(c.Wordness['a'], 2);
    EXPECT_EQ(c.Wordness[' '], 0);
    EXPECT_EQ(c.Wordness['!'], 1);
    EXPECT_EQ(c.Wordness[0xF7], 1);
    EXPECT_EQ(c.remote_command_pointer, nullptr);

    // An entry is a name, a tab and a value, and entries() returns them in the order they were
    // appended. find() takes the name alone and hands back the part after the tab.
    auto modes = c.TerminalModes.entries();
    ASSERT_EQ(modes.size(), 53u);
    EXPECT_EQ(modes.front(), "INTR\tA");
    EXPECT_EQ(modes.back(), "PARODD\tA");
    std::string_view v;
    EXPECT_TRUE(c.TerminalModes.find("ECHO", &v));
    EXPECT_EQ(v, "A");
}

TEST(SessionConfig, LaunchableAndDestinationFollowTheProtocol)
{
    // Serial sessions look only at the line and the others only at the host. The first row is
    // refused although a host is set, and the last row picks the host although a line is set.
    struct Case {
        int protocol;
        const char* host;
        const char* line;
        bool launchable;
        const char* dest;
    };
    // clang-format off
    const Case cases[] = {
        {PROT_SERIAL, "host", "", false, ""},
        {PROT_SERIAL, "", "COM3", true, "COM3"},
        {PROT_SSH, "", "COM3", false, ""},
        {PROT_TELNET, "host", "", true, "host"},
        {PROT_RAW, "h", "COM1", true, "h"},
    };
    // clang-format on
    for (const Case& k : cases) {
        SessionConfig c = config_defaults();
        c.Protocol = k.protocol;
        c.HostName = k.host;
        c.SerialLine = k.line;
        EXPECT_EQ(config_is_launchable(c), k.launchable) << k.protocol << " " << k.host;
        EXPECT_STREQ(config_destination(c), k.dest);
    }
}

TEST(SessionConfig, TextsKeepTheirTerminatorWhenFull)
{
    SessionConfig c = config_defaults();
    EXPECT_TRUE(c.HostName.assign(std::string(511, 'h')));
    EXPECT_EQ(c.HostName.size(), 511u);
    EXPECT_FALSE(c.HostName.assign(std::string(600, 'h')));
    EXPECT_EQ(c.HostName.size(), 511u);
    EXPECT_EQ(c.HostName.bytes[511], '\0');
    c.UserName = std::string(150, 'u');
    EXPECT_EQ(c.UserName.size(), 99u);
    // A shorter value clears what a longer one left behind.
    c.UserName = "ab";
    // The tail must be zero because the settings tests compare whole records with memcmp, where
    // stale bytes would make equal texts differ.
    for (size_t i = 2; i < sizeof c.UserName.bytes; i++)
        ASSERT_EQ(c.UserName.bytes[i], '\0');

    FileName f = filename_from_text(std::string(300, 'f'));
    EXPECT_EQ(std::string(filename_text(f)).size(), 259u);
    EXPECT_FALSE(filename_is_empty(f));
    EXPECT_TRUE(filename_is_empty(filename_from_text("")));
    EXPECT_TRUE(filename_same(filename_from_text("a.log"), filename_from_text("a.log")));
    EXPECT_FALSE(filename_same(filename_from_text("a.log"), filename_from_text("A.log")));
}

TEST(SessionConfig, ListAppendStopsAtTheFieldEnd)
{
    ConfigList<16> l;
    EXPECT_TRUE(l.append("abcdef"));   // 7 bytes
    EXPECT_TRUE(l.append("ghijklm"));  // 8 more: 15, final empty entry at 15
    EXPECT_FALSE(l.append("x"));       // no room for x, its terminator and the end
    ASSERT_EQ(l.entries().size(), 2u);
    EXPECT_EQ(l.entries()[1], "ghijklm");
    // used() is the offset of the closing empty entry: 7 + 8 = 15, the last byte of the field.
    EXPECT_EQ(l.used(), 15u);
    EXPECT_FALSE(l.append(""));
}

TEST(SessionConfig, RecordFromAnotherProcessIsCleanedUp)
{
    SessionConfig sent = config_defaults();
    static const char command[] = "ls";
    // An address means nothing in another process, so the copy has to drop it.
    sent.remote_command_pointer = command;
    sent.HostName = "example";
    // A hostile sender fills fields without terminators.
    std::memset(sent.UserName.bytes, 'u', sizeof sent.UserName.bytes);
    std::memset(sent.PortForwardings.bytes, 'p', sizeof sent.PortForwardings.bytes);
    sent.Cipher[2] = 77;        // out of range
    sent.KEX[1] = sent.KEX[0];  // a repeat

    SessionConfig got = config_defaults();
    // One byte short is refused, and the target keeps its default empty host.
    EXPECT_FALSE(config_receive_copy(got, &sent, sizeof sent - 1));
    EXPECT_TRUE(got.HostName.empty());
    ASSERT_TRUE(config_receive_copy(got, &sent, sizeof sent));
    EXPECT_EQ(got.remote_command_pointer, nullptr);
    EXPECT_TRUE(got.HostName == "example");
    EXPECT_EQ(got.UserName.size(), 99u);
    EXPECT_EQ(got.PortForwardings.bytes[1023], '\0');
    // Two zero bytes are needed at the end, one to finish the last entry and one to close the
    // list.
    EXPECT_EQ(got.PortForwardings.bytes[1022], '\0');
    EXPECT_EQ(got.PortForwardings.entries().size(), 1u);
    // Each damaged list lacks exactly one value, so filling the gap restores the default: 77 had
    // displaced CIPHER_AESGCM, and the repeat had displaced KEX_NTRU_HYBRID.
    EXPECT_EQ(got.Cipher[2], CIPHER_AESGCM);
    EXPECT_EQ(got.KEX[1], KEX_NTRU_HYBRID);
}
