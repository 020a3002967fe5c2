// X11 forwarding's pieces without a connection: display names, the check
// of a remote client's authentication (both kinds, the XDM replay and
// time rules), the set-up as it arrives in pieces, the refusal reply, and
// the X authority file.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/cipher.h"
#include "ssh/x11.h"
#include "tests/ssh/x11_bytes.h"

namespace {

// For MIT all 16 bytes are the cookie. For XDM bytes 0 to 7 are the cookie, 9 to 15 the DES key,
// and byte 8 is forced to zero; it is 0x98 here so that the change can be seen.
const uint8_t kFake[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// Takes an explicit length, so zero bytes in binary data do not cut the string short.
std::string u8s(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An XDM authenticator as a client builds it: cookie, address, port, time
// stamp and zeros, DES-CBC encrypted with a zero IV under the key in fake
// bytes 9 to 15.
std::string xdm_authenticator(const X11Auth& a, uint32_t address, int port, uint32_t stamp)
{
    // The layout is 8 bytes of cookie, 4 of address, 2 of port and 4 of time stamp, which makes
    // 18; the remaining 6 stay zero and fill up three DES blocks of 8.
    uint8_t plain[24] = {};
    std::memcpy(plain, a.fake, 8);
    store_be32(plain + 8, address);
    plain[12] = uint8_t(port >> 8);
    plain[13] = uint8_t(port);
    store_be32(plain + 14, stamp);
    // Spreads 56 key bits over 8 bytes, seven to a byte, and leaves the lowest bit, which DES
    // treats as parity, at zero. With kFake the first key byte takes the top seven bits of 0xa9,
    // 0x54, and becomes 0xa8; the second takes the bit left over and six bits of 0xba, 0x6e, and
    // becomes 0xdc.
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | a.fake[9 + i];
    uint8_t key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = uint8_t(((bits >> (49 - 7 * i)) & 0x7f) << 1);
    auto ctx = cipher_des_cbc.new_context();
    uint8_t iv[8] = {};
    // These cipher calls return an error text, or nullptr when they succeed.
    EXPECT_EQ(cipher_des_cbc.set_key(ctx.get(), key, 8), nullptr);
    EXPECT_EQ(cipher_des_cbc.set_iv(ctx.get(), iv, 8), nullptr);
    EXPECT_EQ(cipher_des_cbc.encrypt(ctx.get(), plain, 24), nullptr);
    return u8s(plain, 24);
}

// Returns nullptr when the client is accepted and otherwise the reason for the refusal. The
// defaults, an unknown peer and time 0, are enough for MIT cookies; XDM needs both values.
const char* check(X11Auth& a, std::string_view name, const std::string& data, X11Peer peer = {}, uint32_t now = 0)
{
    return x11_check_auth(a, name, reinterpret_cast<const uint8_t*>(data.data()), data.size(), peer, now);
}

TEST(X11Display, NamesAndDefaults)
{
    // The first name wins if it is not empty, then the second, and ":0" is the last resort.
    EXPECT_EQ(x11_display_name("", ""), ":0");
    EXPECT_EQ(x11_display_name("", "remote:4"), "remote:4");
    EXPECT_EQ(x11_display_name("myhost:2.1", "remote:4"), "myhost:2.1");

    struct Case {
        const char* name;
        bool local_sockets;
        bool local_socket;
        const char* host;
        int number, screen;
    } cases[] = {
        {"myhost:2.1", true, false, "myhost", 2, 1},
        {":0", false, false, "localhost", 0, 0},  // no local sockets: TCP to localhost
        {":7.3", true, true, "", 7, 3},
        {"unix:3", false, true, "", 3, 0},
        {"localhost:10.0", true, false, "localhost", 10, 0},
        {"::1:5", true, false, "::1", 5, 0},
    };
    // The same tests run on every row, so a row must give all the expected parts. In "::1:5" it is
    // the last colon that ends the host, which leaves the IPv6 address "::1" and display 5.
    for (const Case& c : cases) {
        X11Display d = x11_parse_display(c.name, c.local_sockets);
        EXPECT_EQ(d.error, "") << c.name;
        EXPECT_EQ(d.local_socket, c.local_socket) << c.name;
        EXPECT_EQ(d.host, c.host) << c.name;
        EXPECT_EQ(d.number, c.number) << c.name;
        EXPECT_EQ(d.screen, c.screen) << c.name;
    }
    // In order: no colon, no number, a number that is not digits, a screen that is not digits, a
    // number with too many digits, and a double colon directly before the number.
    for (const char* bad : {"nodisplay", "host:", "host:x", "host:1.y", "host:1234567", "dec::0"})
        EXPECT_NE(x11_parse_display(bad, true).error, "") << bad;
}

TEST(X11Display, PeerAddress)
{
    X11Peer p = x11_peer("127.0.0.1", 40000);
    // The first part of the dotted address ends up in the highest byte, 127 as 0x7f.
    EXPECT_EQ(p.address, 0x7f000001u);
    EXPECT_EQ(p.port, 40000);
    // Only complete dotted IPv4 addresses count. Port 1 is passed in but -1 comes back, so the
    // port is what marks a peer as unknown.
    for (const char* unknown : {"::1", "localhost", "1.2.3.400", "1.2.3.4x", ""})
        EXPECT_EQ(x11_peer(unknown, 1).port, -1) << unknown;
}

TEST(X11Auth, FakeAuthentication)
{
    auto mit = x11_auth_with(X11_AUTH_MIT, kFake);
    EXPECT_EQ(mit->fake_hex(), "102132435465768798a9bacbdcedfe0f");
    // The XDM fake holds a zero between the cookie and the key.
    auto xdm = x11_auth_with(X11_AUTH_XDM, kFake);
    EXPECT_EQ(xdm->fake[8], 0);
    // Each byte takes two hex digits, so byte 8 is found at position 16.
    EXPECT_EQ(xdm->fake_hex().substr(16, 2), "00");
    EXPECT_STREQ(x11_auth_name(xdm->kind), "XDM-AUTHORIZATION-1");
}

TEST(X11Auth, MagicCookieCheck)
{
    auto a = x11_auth_with(X11_AUTH_MIT, kFake);
    std::string right = u8s(kFake, 16), wrong = right;
    // Changes a single bit in the last byte, so a comparison that stops early would wrongly accept
    // it.
    wrong[15] ^= 1;
    EXPECT_EQ(check(*a, "MIT-MAGIC-COOKIE-1", right), nullptr);
    EXPECT_STREQ(check(*a, "MIT-MAGIC-COOKIE-1", wrong), "MIT-MAGIC-COOKIE-1 data did not match");
    // One byte short here and one too many below: a prefix of the cookie must not pass, nor must a
    // cookie with something behind it.
    EXPECT_STREQ(check(*a, "MIT-MAGIC-COOKIE-1", right.substr(0, 15)), "MIT-MAGIC-COOKIE-1 data was wrong length");
    EXPECT_STREQ(check(*a, "MIT-MAGIC-COOKIE-1", right + "x"), "MIT-MAGIC-COOKIE-1 data was wrong length");
    // The right cookie under the wrong protocol name is refused for the name, whatever the data
    // holds.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", right), "wrong authentication protocol attempted");
    EXPECT_STREQ(check(*a, "", ""), "wrong authentication protocol attempted");
}

TEST(X11Auth, XdmCheckAndReplay)
{
    auto a = x11_auth_with(X11_AUTH_XDM, kFake);
    // The time is handed to the check as an argument, so the window and replay rules can be tested
    // without waiting on a clock.
    const uint32_t now = 1800000000, addr = 0x7f000001;
    const X11Peer peer{addr, 5555};
    std::string good = xdm_authenticator(*a, addr, 5555, now - 10);

    // The refusals come before the first success on purpose. If a failed check remembered the
    // authenticator, the valid use of the same one further down would be reported as a replay.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", good, X11Peer{}, now),
                 "cannot do XDM-AUTHORIZATION-1 without remote address data");
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", good.substr(0, 23), peer, now),
                 "XDM-AUTHORIZATION-1 data was wrong length");
    // Another address, another port, a wrong cookie: each fails the check.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", good, X11Peer{addr + 1, 5555}, now),
                 "XDM-AUTHORIZATION-1 data failed check");
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", good, X11Peer{addr, 5556}, now),
                 "XDM-AUTHORIZATION-1 data failed check");
    auto other = x11_auth_with(X11_AUTH_XDM, kFake);
    // Only the cookie differs; the key in bytes 9 to 15 is the same. The data therefore decrypts
    // properly and it is the cookie comparison that has to fail.
    other->fake[0] ^= 1;
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", xdm_authenticator(*other, addr, 5555, now), peer, now),
                 "XDM-AUTHORIZATION-1 data failed check");

    EXPECT_EQ(check(*a, "XDM-AUTHORIZATION-1", good, peer, now), nullptr);
    // The same authenticator again, within the window: replayed.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", good, peer, now + 60), "XDM-AUTHORIZATION-1 data replayed");
    // 21 minutes old, or as far ahead: too far out.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", xdm_authenticator(*a, addr, 5555, now - 21 * 60), peer, now),
                 "XDM-AUTHORIZATION-1 time stamp was too far out");
    // The window applies in both directions, so a client whose clock runs 1260 seconds ahead is
    // refused like one that is as far behind.
    EXPECT_STREQ(check(*a, "XDM-AUTHORIZATION-1", xdm_authenticator(*a, addr, 5555, now + 21 * 60), peer, now),
                 "XDM-AUTHORIZATION-1 time stamp was too far out");
    // Another port at the same second is a different authenticator.
    EXPECT_EQ(check(*a, "XDM-AUTHORIZATION-1", xdm_authenticator(*a, addr, 5556, now - 10), X11Peer{addr, 5556}, now),
              nullptr);
    // One entry for port 5555 and one for 5556. The replay and the stamps that were too far out
    // have added nothing.
    EXPECT_EQ(a->seen.size(), 2u);
    // Entries older than the window are dropped as later ones arrive.
    uint32_t later = now + 1300;
    EXPECT_EQ(check(*a, "XDM-AUTHORIZATION-1", xdm_authenticator(*a, addr, 5555, later), peer, later), nullptr);
    // Both old entries are stamped now - 10, so they are 1310 seconds old by then, beyond the 1260
    // already refused above. Dropping them is harmless because a replay of either would fail on
    // its time stamp.
    EXPECT_EQ(a->seen.size(), 1u);
}

TEST(X11Setup, PiecesAndByteOrders)
{
    std::string cookie = u8s(kFake, 16);
    for (char order : {'l', 'B'}) {
        std::string s = x11_setup_bytes(order, "MIT-MAGIC-COOKIE-1", cookie) + "after";
        // All at once, byte by byte, and in fives, which do not divide the 12-byte header evenly
        // and so make pieces straddle the border between header and name.
        for (size_t piece : {s.size(), size_t(1), size_t(5)}) {
            X11SetupReader r;
            size_t used = 0;
            // feed() returns how many bytes it took, which may be fewer than offered. The loop
            // stops when the set-up is complete, so the bytes of "after" are left for the caller
            // to pass on.
            while (used < s.size() && r.state() == X11SetupReader::State::collecting) {
                size_t n = std::min(piece, s.size() - used);
                used += r.feed(reinterpret_cast<const uint8_t*>(s.data()) + used, n);
            }
            ASSERT_EQ(r.state(), X11SetupReader::State::complete) << order << piece;
            EXPECT_EQ(s.substr(used), "after") << order << piece;
            EXPECT_EQ(r.auth_name(), "MIT-MAGIC-COOKIE-1");
            EXPECT_EQ(u8s(r.auth_data(), r.auth_data_length()), cookie);

            // The real authentication replaces the fake, lengths and padding
            // rewritten in the client's byte order.
            const uint8_t real[5] = {1, 2, 3, 4, 5};
            SecretBytes out = r.rewritten("MIT-MAGIC-COOKIE-1", real, 5);
            // The 5 bytes need 3 of padding. Comparing with a set-up built from scratch checks the
            // lengths, the padding and the byte order together.
            EXPECT_EQ(u8s(out.data(), out.size()), x11_setup_bytes(order, "MIT-MAGIC-COOKIE-1", u8s(real, 5)));
            // An empty name with no data must give a valid set-up without authentication, not
            // leftovers of the fake one.
            SecretBytes none = r.rewritten("", nullptr, 0);
            EXPECT_EQ(u8s(none.data(), none.size()), x11_setup_bytes(order, "", ""));
        }
    }
}

TEST(X11Setup, OverlongAuthenticationIsNotRead)
{
    // A header announcing 60000 bytes of data is refused from the header
    // alone, so nothing of that size is ever buffered.
    std::string s = x11_setup_bytes('l', "MIT-MAGIC-COOKIE-1", "").substr(0, 12);
    // Bytes 8 and 9 hold the data length, low byte first for 'l': 60000 is 0xea60, so 0x60 and
    // then 0xea.
    s[8] = char(60000 & 0xff);
    s[9] = char(60000 >> 8);
    X11SetupReader r;
    // The header is consumed in full, and the state changes without waiting for any of the
    // announced data.
    EXPECT_EQ(r.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 12u);
    EXPECT_EQ(r.state(), X11SetupReader::State::too_long);
    // A long name, likewise.
    std::string n = x11_setup_bytes('B', std::string(65, 'N'), "");
    X11SetupReader r2;
    r2.feed(reinterpret_cast<const uint8_t*>(n.data()), n.size());
    EXPECT_EQ(r2.state(), X11SetupReader::State::too_long);
}

TEST(X11Setup, FailureReply)
{
    for (char order : {'l', 'B'}) {
        std::string s = x11_setup_bytes(order, "MIT-MAGIC-COOKIE-1", std::string(15, 'x'));
        X11SetupReader r;
        r.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        std::string reason = "Vireo X11 proxy: MIT-MAGIC-COOKIE-1 data was wrong length";  // 57 bytes
        std::string reply = r.failure_reply(reason);
        // An 8-byte header plus the reason, whose 57 bytes are padded to 60, the next multiple of
        // 4.
        ASSERT_EQ(reply.size(), 8u + 60u);
        EXPECT_EQ(reply[0], 0);
        EXPECT_EQ(uint8_t(reply[1]), reason.size());
        EXPECT_EQ(reply.substr(2, 4), s.substr(2, 4));  // the client's version
        // The length counts 4-byte units in the client's byte order, 60 / 4 = 15 or 0x0f. The
        // explicit length 2 keeps the zero byte in the expected string.
        EXPECT_EQ(reply.substr(6, 2), order == 'B' ? std::string("\0\x0f", 2) : std::string("\x0f\0", 2));
        EXPECT_EQ(reply.substr(8, reason.size()), reason);
        EXPECT_EQ(reply.substr(8 + reason.size()), std::string(3, '\0'));
    }
}

TEST(X11Authority, FindsTheDisplaysEntry)
{
    // Every cookie is filled with a letter or digit of its own, so the data returned shows which
    // record was chosen.
    const std::string mit = "MIT-MAGIC-COOKIE-1", c5(16, '5'), c6(16, '6'), cw(16, 'w'), ci(16, 'i');
    // Family 256 is a local host name, 0 an IPv4 address in binary and 65535 the wildcard. The
    // first two records are decoys for display 5, one with another host and one with another
    // protocol.
    std::string file = x11_authority_record(256, "otherhost", "5", mit, std::string(16, 'o')) +
                       x11_authority_record(256, "here", "5", "XDM-AUTHORIZATION-1", std::string(16, 'x')) +
                       x11_authority_record(256, "here", "5", mit, c5) + x11_authority_record(256, "here", "6", mit, c6) +
                       x11_authority_record(0, std::string("\x0a\x00\x00\x02", 4), "9", mit, ci) + x11_authority_record(65535, "", "", mit, cw);
    struct Case {
        const char* display;
        const std::string* expected;
    } cases[] = {
        {":5", &c5}, {":6.0", &c6}, {"localhost:6", &c6}, {"10.0.0.2:9", &ci}, {":7", &cw}, {"far:5", &cw},
    };
    // ":5" must pass both decoys, and "localhost:6" counts as this machine and finds the record
    // for "here". No record names display 7 or the host "far", so both get the wildcard's cookie.
    for (const Case& c : cases) {
        int kind = 0;
        SecretBytes data;
        ASSERT_TRUE(x11_authority_lookup(file, x11_parse_display(c.display, true), "here", &kind, &data))
            << c.display;
        EXPECT_EQ(kind, X11_AUTH_MIT);
        EXPECT_EQ(u8s(data.data(), data.size()), *c.expected) << c.display;
    }
    // Without the wildcard entry another display has none; a cut record
    // ends the search.
    std::string plain = file.substr(0, file.size() - x11_authority_record(65535, "", "", mit, cw).size());
    int kind = 0;
    SecretBytes data;
    EXPECT_FALSE(x11_authority_lookup(plain, x11_parse_display(":7", true), "here", &kind, &data));
    // The whole record has 49 bytes, and 30 end one byte before the protocol name is complete. The
    // lookup must report no match instead of reading past the end.
    EXPECT_FALSE(x11_authority_lookup(x11_authority_record(256, "here", "5", mit, c5).substr(0, 30),
                                      x11_parse_display(":5", true), "here", &kind, &data));
}

}  // namespace
