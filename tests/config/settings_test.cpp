/*
 * Runs save_settings, load_settings and the session list against an in-memory store. A record goes
 * through save into typed text and integer values under an escaped session name, and load turns
 * them back into a record. Some tests make the whole trip, others plant stored values through
 * node() and check what load makes of them, and stored_text and stored_int look at the encoded
 * form in between. The fixture gives each test a store of its own, so sessions never carry over
 * from one test to the next.
 */
#include "config/memory_store.h"
#include "config/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using S = MemorySettingsStore;

class SettingsTest : public ::testing::Test {
protected:
    MemorySettingsStore store;

    // Takes the escaped node name and creates the node if it is missing, whereas load() and
    // save_settings take the plain name. A session called "old copy" is therefore found here as
    // "old%20copy".
    MemorySettingsStore::Node& node(const char* escaped) { return store.sessions[escaped]; }
    SessionConfig load(const char* name, ProtocolDefaults pd = ProtocolDefaults())
    {
        SessionConfig c;
        // Clearing the record first gives any byte that load_settings does not write a known
        // value, which the memcmp comparisons need. It also means a field the load forgets shows
        // up as zero and not as a lucky leftover. The cast tells the compiler that overwriting a
        // class object bytewise is intended.
        std::memset(static_cast<void*>(&c), 0, sizeof c);
        load_settings(store, name, c, pd);
        return c;
    }
    std::string stored_text(const char* session, const char* key)
    {
        // at() throws when the session or key is absent, so a value that was never saved fails the
        // test. Indexing with [] would quietly create an empty one.
        const StoredValue& v = store.sessions.at(session).at(key);
        EXPECT_EQ(v.type, StoredValue::Text) << key;
        return v.text;
    }
    int stored_int(const char* session, const char* key)
    {
        const StoredValue& v = store.sessions.at(session).at(key);
        EXPECT_EQ(v.type, StoredValue::Integer) << key;
        return v.number;
    }
};

// A record with every field away from its default survives a round trip.
SessionConfig unusual_config()
{
    SessionConfig c = config_defaults();
    c.HostName = "host.example";
    c.Protocol = PROT_TELNET;
    c.PortNumber = 2323;
    c.CloseOnExit = COE_ALWAYS;
    // Deliberately not a whole number of minutes, because the interval is stored as minutes and
    // seconds in two keys: 90 becomes 1 and 30.
    c.PingInterval = 90;
    c.ProxyDNS = FORCE_OFF;
    c.ProxyMethod = PROXY_SOCKS4;
    c.ProxyPassword = "s3cret";
    c.UserName = "me";
    // The value holds a comma, an equals sign and a backslash, the three characters that have a
    // meaning in the stored list and so need escaping.
    c.Environment.append("A", "x,y=z\\w");
    c.Environment.append("B", "");
    c.PortForwardings.append("L8080\tserver:80");
    c.PortForwardings.append("D1080");
    c.TerminalModes.clear();
    c.TerminalModes.append("ERASE", "^H");
    // Swaps the first and last entries of the default order. The list has to stay free of repeats,
    // since a load keeps each value once and would otherwise return a different list from the one
    // saved.
    c.Cipher[0] = CIPHER_DES;
    c.Cipher[7] = CIPHER_CHACHA20;
    c.KEX[0] = KEX_WARN;
    c.KEX[1] = KEX_DHGROUP14;
    c.KEX[2] = KEX_DHGROUP1;
    c.KEX[3] = KEX_DHGEX;
    c.KEX[4] = KEX_CURVE25519;
    c.KEX[5] = KEX_ECDH;
    c.KEX[6] = KEX_NTRU_HYBRID;
    c.KEX[7] = KEX_MLKEM_HYBRID;
    c.BugIgnore1 = FORCE_ON;
    c.BugHMAC2 = FORCE_OFF;
    c.RemoteQTitleAction = 0;
    c.Font.face = "Liberation Mono";
    c.Font.bold = 1;
    c.Font.height = 12;
    c.WideFont.face = "Wide";
    c.WideFont.charset = 128;
    c.Colour[3][0] = 1;
    c.Colour[3][1] = 2;
    c.Colour[3][2] = 3;
    c.Wordness['-'] = 7;
    c.Wordness[255] = 9;
    c.LogFileName = filename_from_text("C:\\logs\\&H.log");
    c.SerialLine = "COM7";
    c.SerialStopHalfbits = 4;
    c.FontVTMode = 1;
    c.LocalEcho = FORCE_ON;
    c.WarnOnClose = 0;
    return c;
}

TEST_F(SettingsTest, EverySettingSurvivesSaveAndLoad)
{
    SessionConfig saved = unusual_config();
    ASSERT_FALSE(save_settings(store, "work", true, saved));
    EXPECT_EQ(stored_int("work", "Present"), 1);
    SessionConfig loaded = load("work");
    // Compares every byte, including the unused tails of the text fields, so both sides must have
    // cleared them in the same way.
    EXPECT_EQ(std::memcmp(&saved, &loaded, sizeof saved), 0);
    EXPECT_TRUE(loaded.HostName == "host.example");
    std::string_view v;
    ASSERT_TRUE(loaded.Environment.find("A", &v));
    EXPECT_EQ(v, "x,y=z\\w");
    EXPECT_EQ(loaded.PortForwardings.entries().size(), 2u);
}

TEST_F(SettingsTest, StoredEncodings)
{
    ASSERT_FALSE(save_settings(store, "s", true, unusual_config()));
    EXPECT_EQ(stored_text("s", "Protocol"), "telnet");
    EXPECT_EQ(stored_int("s", "PortNumber"), 2323);
    EXPECT_EQ(stored_int("s", "CloseOnExit"), 2);  // always
    EXPECT_EQ(stored_int("s", "PingInterval"), 1);
    EXPECT_EQ(stored_int("s", "PingIntervalSecs"), 30);
    // The same FORCE_OFF is stored as 0 here but as 1 under the Bug keys below, which store 2
    // minus the record value. The two mappings must not be merged, or existing sessions would
    // change meaning.
    EXPECT_EQ(stored_int("s", "ProxyDNS"), 0);    // no
    EXPECT_EQ(stored_int("s", "BugIgnore1"), 2);  // on
    EXPECT_EQ(stored_int("s", "BugHMAC2"), 1);    // off
    EXPECT_EQ(stored_int("s", "BugRSA1"), 0);     // automatic
    // In the record an entry is name, tab, value. Stored, the tab becomes "=", each entry ends
    // with a comma, and separators inside a value get a backslash, so x,y=z\w turns into
    // x\,y\=z\\w. An empty value still keeps its "=", while a forwarding without a tab, such as
    // D1080, gets none.
    EXPECT_EQ(stored_text("s", "Environment"), "A=x\\,y\\=z\\\\w,B=,");
    EXPECT_EQ(stored_text("s", "PortForwardings"), "L8080=server:80,D1080,");
    EXPECT_EQ(stored_text("s", "Cipher"), "des,aes,aesgcm,blowfish,3des,WARN,arcfour,chacha20");
    // Every name fits: the saved order comes back whole.
    EXPECT_EQ(stored_text("s", "KEX"),
              "WARN,dh-group14-sha1,dh-group1-sha1,dh-gex-sha1,curve25519,ecdh,ntru-curve25519,mlkem-curve25519");
    EXPECT_EQ(stored_text("s", "Colour3"), "1,2,3");
    // Each Wordness key covers 32 characters, named after the first. The 7 set for '-' (code 45)
    // therefore lands at position 45 - 32 = 13, counting from zero.
    EXPECT_EQ(stored_text("s", "Wordness32"), "0,1,2,1,1,1,1,1,1,1,1,1,1,7,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,1,1");
    EXPECT_EQ(stored_text("s", "Font"), "Liberation Mono");
    EXPECT_EQ(stored_int("s", "FontIsBold"), 1);
    EXPECT_EQ(stored_int("s", "WideFontCharSet"), 128);
    EXPECT_EQ(stored_int("s", "WideBoldFontHeight"), 0);

    SessionConfig c = config_defaults();
    // WarnOnClose is a yes/no value, so anything other than zero is written as 1.
    c.WarnOnClose = 5;
    ASSERT_FALSE(save_settings(store, "w", true, c));
    EXPECT_EQ(stored_int("w", "WarnOnClose"), 1);
    // A protocol number without a name is still saved as a valid name, "raw", so the session can
    // be read back.
    c.Protocol = 42;
    ASSERT_FALSE(save_settings(store, "w", true, c));
    EXPECT_EQ(stored_text("w", "Protocol"), "raw");
}

TEST_F(SettingsTest, DefaultSettingsNeverCarryAHost)
{
    SessionConfig c = config_defaults();
    c.HostName = "somewhere";
    // An empty session name stands for the default settings, whose node name is escaped like any
    // other.
    ASSERT_FALSE(save_settings(store, "", false, c));
    ASSERT_TRUE(store.sessions.count("Default%20Settings"));
    EXPECT_FALSE(node("Default%20Settings").count("HostName"));
    // The rule holds on both sides: save leaves the host out, and load ignores one that got into
    // the node some other way, whichever of the two names is used.
    node("Default%20Settings")["HostName"] = S::text("planted");
    EXPECT_TRUE(load("").HostName.empty());
    EXPECT_TRUE(load(kDefaultSettingsName).HostName.empty());
}

TEST_F(SettingsTest, MissingSessionGivesDefaults)
{
    // Starts from a record full of other values so that a field the load leaves alone is noticed.
    // The pointer and the connect_target fields are never stored, yet they have to be reset as
    // well.
    SessionConfig c = unusual_config();
    static const char cmd[] = "uptime";
    c.remote_command_pointer = cmd;
    c.connect_target_host = "x";
    c.connect_target_port = 9;
    load_settings(store, "nothing here", c, ProtocolDefaults());
    SessionConfig d = config_defaults();
    // The one deliberate difference: without the older key the title
    // query is answered with an empty string.
    EXPECT_EQ(c.RemoteQTitleAction, 1);
    // Evens out the one expected difference so that the memcmp can cover all the rest.
    c.RemoteQTitleAction = d.RemoteQTitleAction;
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
}

// New sessions and an empty Default Settings read UTF-8; a stored empty
// character set is the system code page it meant when it was saved, and
// saving writes the empty value back, so it stays that way.
TEST_F(SettingsTest, LineCharacterSetDefaultsToUtf8OnlyWhenNothingIsStored)
{
    EXPECT_TRUE(config_defaults().LineCodePage == "UTF-8");
    EXPECT_TRUE(load("").LineCodePage == "UTF-8");
    node("bare")["HostName"] = S::text("h");
    EXPECT_TRUE(load("bare").LineCodePage == "UTF-8");

    // Present but empty must be kept apart from absent: absent gives UTF-8, empty stays empty
    // through load, save and another load.
    node("old")["LineCodePage"] = S::text("");
    SessionConfig old = load("old");
    EXPECT_TRUE(old.LineCodePage.empty());
    ASSERT_FALSE(save_settings(store, "old copy", false, old));
    EXPECT_EQ(stored_text("old%20copy", "LineCodePage"), "");
    EXPECT_TRUE(load("old copy").LineCodePage.empty());

    node("named")["LineCodePage"] = S::text("KOI8-U");
    EXPECT_TRUE(load("named").LineCodePage == "KOI8-U");
    ASSERT_FALSE(save_settings(store, "", false, config_defaults()));
    EXPECT_EQ(stored_text("Default%20Settings", "LineCodePage"), "UTF-8");
}

TEST_F(SettingsTest, ProtocolAndPortFollowTheStartupDefaults)
{
    node("t")["Protocol"] = S::text("telnet");
    EXPECT_EQ(load("t").Protocol, PROT_TELNET);
    // The port does not follow the stored protocol. Without a stored port it comes from the
    // ProtocolDefaults passed in, so a telnet session gets 22 here and 23 only when the caller
    // supplies it.
    EXPECT_EQ(load("t").PortNumber, 22);
    EXPECT_EQ(load("t", ProtocolDefaults{PROT_TELNET, 23}).PortNumber, 23);

    node("u")["Protocol"] = S::text("gopher");
    // A port stored beside an unknown protocol name is dropped along with it. Protocol and port
    // then both come from the startup defaults, 513 and not 70.
    node("u")["PortNumber"] = S::integer(70);
    SessionConfig u = load("u", ProtocolDefaults{PROT_RLOGIN, 513});
    EXPECT_EQ(u.Protocol, PROT_RLOGIN);
    EXPECT_EQ(u.PortNumber, 513);

    node("v")["Protocol"] = S::text("serial");
    // Zero is a valid stored port and must not be mistaken for a missing one.
    node("v")["PortNumber"] = S::integer(0);
    EXPECT_EQ(load("v").Protocol, PROT_SERIAL);
    EXPECT_EQ(load("v").PortNumber, 0);
}

TEST_F(SettingsTest, OversizedOrWronglyTypedValuesCountAsMissing)
{
    auto& n = node("x");
    n["TerminalType"] = S::text(std::string(40, 't'));
    n["TerminalSpeed"] = S::text(std::string(31, '9'));  // exactly fits
    // Digits stored as text are not converted; the type has to match, so the width stays at 80.
    n["TermWidth"] = S::text("132");
    n["TermHeight"] = S::integer(50);
    n["UserName"] = S::integer(3);
    // A font is one unit of four values, a face and three numbers, and is taken whole or not at
    // all. Here the numbers are missing, and for BoldFont below the face is one character too
    // long, so its valid height of 9 is dropped too.
    n["Font"] = S::text("Only Face");  // the three numbers are missing
    n["BoldFont"] = S::text(std::string(64, 'f'));
    n["BoldFontIsBold"] = S::integer(1);
    n["BoldFontCharSet"] = S::integer(0);
    n["BoldFontHeight"] = S::integer(9);
    // One character more than a file name can hold with its terminator. The text is not cut to
    // fit, because a shortened path would name another file.
    n["LogFileName"] = S::text(std::string(260, 'l'));
    n["Cipher"] = S::text("des," + std::string(256, 'x'));
    SessionConfig c = load("x");
    EXPECT_TRUE(c.TerminalType == "xterm");
    EXPECT_EQ(c.TerminalSpeed.size(), 31u);
    EXPECT_EQ(c.TermWidth, 80);
    EXPECT_EQ(c.TermHeight, 50);
    EXPECT_TRUE(c.UserName.empty());
    EXPECT_TRUE(c.Font.face == "Courier New");
    EXPECT_EQ(c.Font.height, 10);
    EXPECT_TRUE(c.BoldFont.face.empty());
    EXPECT_EQ(c.BoldFont.height, 0);
    EXPECT_STREQ(filename_text(c.LogFileName), "vireo.log");
    EXPECT_EQ(c.Cipher[0], CIPHER_CHACHA20);
}

// Numbers out of their range take the default, on load and on save (a
// record from a Duplicate Session reaches the save side unchecked).
TEST_F(SettingsTest, OutOfRangeNumbersTakeTheDefault)
{
    const SessionConfig d = config_defaults();
    auto& n = node("r");
    n["Protocol"] = S::text("ssh");
    // 3 is just above the stored flag range of 0 to 2 but fine as a port, hence the exception
    // below. INT32_MIN needs its range check before the conversion, since 2 - INT32_MIN overflows
    // an int.
    for (int bad : {INT32_MIN, -1, 3, INT32_MAX}) {
        SCOPED_TRACE(bad);
        n["PortNumber"] = S::integer(bad);
        n["BugRekey2"] = S::integer(bad);
        n["BugIgnore1"] = S::integer(bad);
        n["PingInterval"] = S::integer(bad);
        // Seconds are held at zero so that the result depends on the minutes alone.
        n["PingIntervalSecs"] = S::integer(0);
        SessionConfig c = load("r", ProtocolDefaults{PROT_SSH, 22});
        EXPECT_EQ(c.PortNumber, bad == 3 ? 3 : 22);
        EXPECT_EQ(c.BugRekey2, d.BugRekey2);
        EXPECT_EQ(c.BugIgnore1, d.BugIgnore1);
        if (bad != 3)
            EXPECT_EQ(c.PingInterval, d.PingInterval);
    }
    // The first value past the largest TCP port, 65535.
    n["PortNumber"] = S::integer(65536);
    EXPECT_EQ(load("r", ProtocolDefaults{PROT_SSH, 22}).PortNumber, 22);
    n["BugRekey2"] = S::integer(2);  // stored 2 - record
    EXPECT_EQ(load("r").BugRekey2, FORCE_ON);

    SessionConfig odd = d;
    // The save side computes 2 minus the record value, so it has the same overflow to avoid and
    // must check first. What gets stored is the encoded default.
    odd.BugRekey2 = INT32_MIN;
    odd.BugHMAC2 = 7;
    ASSERT_FALSE(save_settings(store, "odd", true, odd));
    EXPECT_EQ(stored_int("odd", "BugRekey2"), 2 - d.BugRekey2);
    EXPECT_EQ(stored_int("odd", "BugHMAC2"), 2 - d.BugHMAC2);
}

TEST_F(SettingsTest, PreferenceListsHoldEveryValueOnce)
{
    // Unknown names, empty items and repeats are skipped, so "aes,aes,foo" reads as plain "aes".
    // Older ciphers missing from the text are then added at the end in table order:
    // "des,,WARN,3des" gains aes, blowfish and arcfour after 3des.
    struct Case {
        const char* stored;
        // For "blowfish,aes" the table ranks both chacha20 and aesgcm above blowfish, so both go
        // in front of it, even though aes ranks above aesgcm and ends up behind it. Only the first
        // lower-ranked entry decides the place.
        int expect[CIPHER_MAX];
    };
    // clang-format off
    const Case cases[] = {
        // The authenticated ciphers are newer than any stored list: they go
        // before the first stored entry the table ranks below them.
        {"blowfish,aes", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_BLOWFISH, CIPHER_AES, CIPHER_3DES, CIPHER_WARN,
                          CIPHER_ARCFOUR, CIPHER_DES}},
        {"aes,aes,foo", {CIPHER_CHACHA20, CIPHER_AES, CIPHER_AESGCM, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                         CIPHER_ARCFOUR, CIPHER_DES}},
        {"", {CIPHER_CHACHA20, CIPHER_AES, CIPHER_AESGCM, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
              CIPHER_DES}},
        {"des,,WARN,3des", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_DES, CIPHER_WARN, CIPHER_3DES, CIPHER_AES,
                            CIPHER_BLOWFISH, CIPHER_ARCFOUR}},
        // A list stored before the authenticated ciphers existed keeps its
        // order and gains them above the warning line, where the default
        // list has them.
        {"aes,blowfish,3des,WARN,arcfour,des", {CIPHER_CHACHA20, CIPHER_AES, CIPHER_AESGCM, CIPHER_BLOWFISH,
                                                CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES}},
    };
    // clang-format on
    for (const Case& k : cases) {
        node("p")["Cipher"] = S::text(k.stored);
        SessionConfig c = load("p");
        for (int i = 0; i < CIPHER_MAX; i++)
            EXPECT_EQ(c.Cipher[i], k.expect[i]) << k.stored << " at " << i;
    }
}

TEST_F(SettingsTest, StoredKexListsGainNewerMethodsAtTheirPlace)
{
    // In the last row curve25519 is stored and keeps its place after WARN. The mlkem, ntru and
    // ecdh methods are absent and go in front of dh-gex-sha1, the first stored entry ranked below
    // them, while the two older group methods join at the end.
    struct Case {
        const char* stored;
        int expect[KEX_MAX];
    };
    // clang-format off
    const Case cases[] = {
        // The list every earlier session stored: the new method leads, as
        // in a fresh list, and stays above the warning line.
        {"dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN",
         {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}},
        // The user's own order is kept; the new methods go before the
        // first stored entry the table ranks below them.
        {"WARN,dh-group1-sha1,dh-gex-sha1,dh-group14-sha1",
         {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH, KEX_WARN, KEX_DHGROUP1, KEX_DHGEX, KEX_DHGROUP14}},
        // Older entries missing from a list still go to the end.
        {"dh-group14-sha1",
         {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH, KEX_DHGROUP14, KEX_DHGEX, KEX_DHGROUP1, KEX_WARN}},
        // Once stored, a new method's place is the user's; the other new
        // ones go before the first entry ranked below them.
        {"dh-gex-sha1,WARN,curve25519",
         {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_ECDH, KEX_DHGEX, KEX_WARN, KEX_CURVE25519, KEX_DHGROUP14, KEX_DHGROUP1}},
    };
    // clang-format on
    for (const Case& k : cases) {
        node("p")["KEX"] = S::text(k.stored);
        SessionConfig c = load("p");
        for (int i = 0; i < KEX_MAX; i++)
            EXPECT_EQ(c.KEX[i], k.expect[i]) << k.stored << " at " << i;
    }
}

TEST_F(SettingsTest, OlderKeys)
{
    // KEX default depends on the old group-exchange bug flag (2 = on).
    node("k")["BugDHGEx2"] = S::integer(2);
    SessionConfig k = load("k");
    // With the flag on, group exchange moves below KEX_WARN and the rest keeps its order. This
    // applies only while no KEX list is stored.
    const int broken[] = {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH,
                          KEX_DHGROUP14,    KEX_DHGROUP1,    KEX_WARN,       KEX_DHGEX};
    for (int i = 0; i < KEX_MAX; i++)
        EXPECT_EQ(k.KEX[i], broken[i]);
    EXPECT_EQ(load("none").KEX[0], KEX_MLKEM_HYBRID);
    // A list stored before the newer methods existed keeps its order and
    // gains them above the warning line.
    node("old")["KEX"] = S::text("dh-group14-sha1,dh-gex-sha1,dh-group1-sha1,WARN");
    const int gained[] = {KEX_MLKEM_HYBRID, KEX_NTRU_HYBRID, KEX_CURVE25519, KEX_ECDH,
                          KEX_DHGROUP14,    KEX_DHGEX,       KEX_DHGROUP1,   KEX_WARN};
    SessionConfig o = load("old");
    for (int i = 0; i < KEX_MAX; i++)
        EXPECT_EQ(o.KEX[i], gained[i]) << i;

    struct ProxyCase {
        int type;
        int socks;
        int expect;
    };
    // Type 2 covers both SOCKS versions, so a second key decides: version 4 gives PROXY_SOCKS4,
    // and without that key it is PROXY_SOCKS5. A socks value of -1 means the key is left out.
    const ProxyCase proxies[] = {{0, -1, PROXY_NONE}, {1, -1, PROXY_HTTP},   {3, -1, PROXY_TELNET},
                                 {4, -1, PROXY_CMD},  {2, -1, PROXY_SOCKS5}, {2, 4, PROXY_SOCKS4}};
    for (const ProxyCase& p : proxies) {
        auto& n = node("px");
        // The previous pass ended by storing ProxyMethod, which wins over ProxyType. Without the
        // clear, every later row would read that value.
        n.clear();
        n["ProxyType"] = S::integer(p.type);
        if (p.socks >= 0)
            n["ProxySOCKSVersion"] = S::integer(p.socks);
        EXPECT_EQ(load("px").ProxyMethod, p.expect) << p.type;
        n["ProxyMethod"] = S::integer(PROXY_HTTP);
        EXPECT_EQ(load("px").ProxyMethod, PROXY_HTTP);
    }

    // The older key has the opposite sense: 0 allows the title and becomes action 2, while a
    // missing key gives 1. Once RemoteQTitleAction is stored it alone counts, even when it is 0.
    node("q")["NoRemoteQTitle"] = S::integer(0);
    EXPECT_EQ(load("q").RemoteQTitleAction, 2);
    node("q")["RemoteQTitleAction"] = S::integer(0);
    EXPECT_EQ(load("q").RemoteQTitleAction, 0);

    node("m")["BuggyMAC"] = S::integer(1);
    EXPECT_EQ(load("m").BugHMAC2, FORCE_ON);
    node("m")["BugHMAC2"] = S::integer(1);  // stored off wins over the old key
    EXPECT_EQ(load("m").BugHMAC2, FORCE_OFF);

    node("c")["CloseOnExit"] = S::integer(0);
    EXPECT_EQ(load("c").CloseOnExit, COE_NEVER);
}

TEST_F(SettingsTest, ColoursAndWordClassesParseLeniently)
{
    SessionConfig c = config_defaults();
    // Calls load_settings directly further down, because the load() helper would clear this value
    // first.
    c.Colour[1][0] = 7;  // a colour that fails to parse keeps this value
    auto& n = node("col");
    // Components are reduced to their low byte, not clamped: 300 becomes 44 and -1 becomes 255.
    n["Colour0"] = S::text("300,-1,20");
    n["Colour1"] = S::text("10,20");
    n["Colour2"] = S::text(std::string(30, '1'));  // too long: default
    // An empty item reads as 0, and so do the positions after the last item. The row covers codes
    // 0 to 31 only, so 'a' keeps its default from a row that is not stored.
    n["Wordness0"] = S::text("5,,7");
    load_settings(store, "col", c, ProtocolDefaults());
    EXPECT_EQ(c.Colour[0][0], 300 & 0xFF);
    EXPECT_EQ(c.Colour[0][1], 255);
    EXPECT_EQ(c.Colour[0][2], 20);
    EXPECT_EQ(c.Colour[1][0], 7);
    EXPECT_EQ(c.Colour[2][0], 0);
    EXPECT_EQ(c.Wordness[0], 5);
    EXPECT_EQ(c.Wordness[1], 0);
    EXPECT_EQ(c.Wordness[2], 7);
    EXPECT_EQ(c.Wordness[3], 0);
    EXPECT_EQ(c.Wordness['a'], 2);
}

TEST_F(SettingsTest, DecodedListsStayInsideTheirField)
{
    std::string big;
    for (int i = 0; i < 200; i++)
        big += "V" + std::to_string(i) + "=v,";
    // The text has 10 * 5 + 90 * 6 + 100 * 7 = 1290 characters and decodes to as many bytes, since
    // each tab replaces a "=" and each terminator a comma. That is more than the list holds, so
    // the later entries are left out while the list stays properly closed.
    ASSERT_LT(big.size(), 2048u);
    node("e")["Environment"] = S::text(big);
    SessionConfig c = load("e");
    auto entries = c.Environment.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_LT(entries.size(), 200u);
    EXPECT_EQ(entries[0], "V0\tv");
    EXPECT_EQ(c.Environment.bytes[1023], '\0');
    EXPECT_EQ(c.Environment.bytes[c.Environment.used()], '\0');

    // The empty item decodes to an empty entry, which marks the end of a list, so B is never
    // reached.
    node("e")["Environment"] = S::text("A=1,,B=2,");
    EXPECT_EQ(load("e").Environment.entries().size(), 1u);
    node("e")["Environment"] = S::text("LAST=x\\");  // no closing comma, dangling escape
    ASSERT_EQ(load("e").Environment.entries().size(), 1u);
    EXPECT_EQ(load("e").Environment.entries()[0], "LAST\tx\\");
}

TEST_F(SettingsTest, ProxyPasswordIsSealedWhenTheStoreCan)
{
    SessionConfig c = config_defaults();
    c.ProxyPassword = "hunter2";
    store.fake_protection = true;
    ASSERT_FALSE(save_settings(store, "p", true, c));
    // The clear key is written as an empty text and not left alone, so a password saved there
    // earlier does not remain beside the sealed one.
    EXPECT_EQ(stored_text("p", "ProxyPassword"), "");
    std::string sealed = stored_text("p", "ProxyPasswordSealed");
    EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
    EXPECT_TRUE(load("p").ProxyPassword == "hunter2");

    // An older session with the password in the clear still loads; saving
    // it again removes the clear copy.
    node("old")["ProxyPassword"] = S::text("plain");
    // Sealing is still switched on here. The load falls back to the clear key because this session
    // has no sealed value.
    SessionConfig o = load("old");
    EXPECT_TRUE(o.ProxyPassword == "plain");
    ASSERT_FALSE(save_settings(store, "old", true, o));
    EXPECT_EQ(stored_text("old", "ProxyPassword"), "");

    // A store that is private to the user keeps the text as it is.
    store.fake_protection = false;
    ASSERT_FALSE(save_settings(store, "plain", true, c));
    EXPECT_EQ(stored_text("plain", "ProxyPassword"), "hunter2");
    EXPECT_TRUE(load("plain").ProxyPassword == "hunter2");
}

TEST_F(SettingsTest, SaveReportsTheStoreError)
{
    store.refuse_session_create = true;
    // An empty result means success; on failure it holds the message, which names the node in its
    // escaped form.
    std::optional<std::string> err = save_settings(store, "a b", true, config_defaults());
    ASSERT_TRUE(err);
    EXPECT_NE(err->find("a%20b"), std::string::npos);
}

TEST_F(SettingsTest, SessionListPutsDefaultSettingsFirst)
{
    // Planted in mixed order under escaped names. The list is sorted by the unescaped ones: '.'
    // comes before the letters, and the byte 0xE9 comes after 'z', which needs an unsigned
    // comparison. Sorted as stored, "%E9t%E9" would come before "Alpha".
    for (const char* n : {"zeta", "Alpha", "Default%20Settings", "%E9t%E9", "beta", "%2Ehidden%20x"})
        node(n)["Present"] = S::integer(1);
    SessionList list;
    session_list_build(store, list);
    std::vector<std::string> got(list.names.begin(), list.names.end());
    std::vector<std::string> want = {"Default Settings", ".hidden x", "Alpha", "beta", "zeta", "\xE9t\xE9"};
    EXPECT_EQ(got, want);
    // The names are raw C strings owned by the list, so they were copied into got before this
    // call. A freed list can be built again, as below.
    session_list_free(list);
    EXPECT_EQ(list.count(), 0u);

    // The default entry is listed even when the store has no sessions at all.
    MemorySettingsStore empty;
    session_list_build(empty, list);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_STREQ(list.names[0], "Default Settings");
}

}  // namespace
