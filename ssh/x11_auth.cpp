// X11 display names, the fake authentication and its check, and the
// connection set-up as a remote client sends it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/cipher.h"
#include "crypto/random.h"
#include "ssh/x11.h"

namespace {

// Reads display names and peer addresses, makes the fake authentication and judges a client's
// answer to it. For each X11 channel an X11SetupReader collects the client's first bytes; once
// complete, its name and data go to x11_check_auth together with the session's X11Auth. The same
// reader then builds either the refusal or the set-up for the local display. The X11Auth has to
// outlive a single check, since its seen set is what catches an XDM authenticator used twice.
// Lengths are padded to multiples of 4, so 18 becomes 20 and 16 stays 16.
size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

// Takes at most 6 decimal digits, so the value stays below 1000000 and cannot overflow an int.
// Empty text, a sign or a space fails and leaves *out alone.
bool parse_number(std::string_view text, int* out)
{
    if (text.empty() || text.size() > 6)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

}  // namespace

const char* x11_auth_name(int kind)
{
    switch (kind) {
    case X11_AUTH_MIT:
        return "MIT-MAGIC-COOKIE-1";
    case X11_AUTH_XDM:
        return "XDM-AUTHORIZATION-1";
    default:
        return "";
    }
}

std::string x11_display_name(std::string_view configured, std::string_view environment)
{
    if (!configured.empty())
        return std::string(configured);
    if (!environment.empty())
        return std::string(environment);
    return ":0";
}

// The last colon ends the host and the first dot after it starts the screen: "box:10.2" is host
// box, display 10, screen 2. Test error first: after "box:1.x" number is already 1 although the
// name was refused.
X11Display x11_parse_display(std::string_view name, bool local_sockets)
{
    X11Display d;
    size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) {
        d.error = "display name has no display number";
        return d;
    }
    std::string_view host = name.substr(0, colon), rest = name.substr(colon + 1);
    // "::1:0" style names have the host's own colons before the last one;
    // "host::0" is the DECnet form, which we do not speak.
    if (!host.empty() && host.back() == ':' && host.find(':') == host.size() - 1) {
        d.error = "DECnet displays are not supported";
        return d;
    }
    if (host.size() > 127) {
        d.error = "display host name is too long";
        return d;
    }
    size_t dot = rest.find('.');
    // Without a dot the whole rest is the display number and screen stays 0; a dot with nothing
    // after it is an error.
    if (!parse_number(rest.substr(0, dot), &d.number) ||
        (dot != std::string_view::npos && !parse_number(rest.substr(dot + 1), &d.screen))) {
        d.error = "bad display number in \"" + std::string(name.substr(0, 200)) + "\"";
        return d;
    }
    if (host == "unix" || (host.empty() && local_sockets)) {
        d.local_socket = true;
    } else {
        d.host = host.empty() ? "localhost" : std::string(host);
    }
    return d;
}

X11Peer x11_peer(std::string_view address, int port)
{
    X11Peer p;
    unsigned a[4];
    char tail;
    std::string text(address.substr(0, 64));
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) == 4 && a[0] < 256 &&
        a[1] < 256 && a[2] < 256 && a[3] < 256 && port >= 0 && port < 65536) {
        p.address = (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
        p.port = port;
    }
    return p;
}

std::string X11Auth::fake_hex() const
{
    std::string hex;
    char b[3];
    for (uint8_t v : fake) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    return hex;
}

std::unique_ptr<X11Auth> x11_auth_with(int kind, const uint8_t fake[16])
{
    auto a = std::make_unique<X11Auth>();
    // Every kind but XDM, none included, becomes MIT, so a fake has a protocol name and 16 bytes
    // to check.
    a->kind = kind == X11_AUTH_XDM ? X11_AUTH_XDM : X11_AUTH_MIT;
    std::memcpy(a->fake, fake, 16);
    // The XDM fake is an 8-byte cookie, a zero, and a 56-bit DES key.
    if (a->kind == X11_AUTH_XDM)
        a->fake[8] = 0;
    return a;
}

std::unique_ptr<X11Auth> x11_make_fake_auth(int kind)
{
    uint8_t fake[16];
    random_pool_fill(fake, sizeof fake);
    auto a = x11_auth_with(kind, fake);
    secure_wipe(fake, sizeof fake);
    return a;
}

const char* x11_check_auth(X11Auth& auth, std::string_view name, const uint8_t* data, size_t len, const X11Peer& peer,
                           uint32_t now)
{
    if (name != x11_auth_name(auth.kind))
        return "wrong authentication protocol attempted";
    if (auth.kind == X11_AUTH_MIT) {
        if (len != 16)
            return "MIT-MAGIC-COOKIE-1 data was wrong length";
        if (!secure_equal(data, auth.fake, 16))
            return "MIT-MAGIC-COOKIE-1 data did not match";
        return nullptr;
    }
    if (len != 24)
        return "XDM-AUTHORIZATION-1 data was wrong length";
    // The authenticator contains the client's address and port, which cannot be compared when the
    // peer is unknown.
    if (peer.port < 0)
        return "cannot do XDM-AUTHORIZATION-1 without remote address data";
    uint8_t plain[24];
    std::memcpy(plain, data, 24);
    // Decrypted in place: bytes 0-7 are the cookie, 8-11 the address, 12-13 the port, 14-17 the
    // time stamp and 18-23 zeros. The key is the 7 bytes after the zero at fake[8].
    des_xdm_decrypt(auth.fake + 9, plain);
    static const uint8_t zeros[6] = {};
    bool ok = secure_equal(plain, auth.fake, 8) && load_be32(plain + 8) == peer.address &&
              ((plain[12] << 8) | plain[13]) == peer.port && secure_equal(plain + 18, zeros, 6);
    // The stamp and peer are copied out first, so that plain is wiped on the failing path as well.
    uint32_t stamp = load_be32(plain + 14);
    X11Auth::Seen seen{stamp, {}};
    std::memcpy(seen.peer.data(), plain + 8, 6);
    secure_wipe(plain, sizeof plain);
    if (!ok)
        return "XDM-AUTHORIZATION-1 data failed check";
    // The smaller is taken from the larger because the values are unsigned and would wrap. 1200
    // seconds either way passes, 1201 does not.
    uint32_t off = stamp > now ? stamp - now : now - stamp;
    if (off > X11_XDM_WINDOW_SECONDS)
        return "XDM-AUTHORIZATION-1 time stamp was too far out";
    if (!auth.seen.insert(seen).second)
        return "XDM-AUTHORIZATION-1 data replayed";
    // What is older than the window can no longer pass the time check.
    while (!auth.seen.empty() && auth.seen.begin()->time + X11_XDM_WINDOW_SECONDS < stamp)
        auth.seen.erase(auth.seen.begin());
    return nullptr;
}

// A first byte of 'B' means big-endian, and other values are read as little-endian: the bytes 00
// 12 (hex) are 18 in the first case and 4608 in the second.
uint16_t X11SetupReader::get16(size_t offset) const
{
    return header_[0] == 'B' ? uint16_t((header_[offset] << 8) | header_[offset + 1])
                             : uint16_t(header_[offset] | (header_[offset + 1] << 8));
}

void X11SetupReader::put16(uint8_t* p, size_t value) const
{
    if (header_[0] == 'B') {
        p[0] = uint8_t(value >> 8);
        p[1] = uint8_t(value);
    } else {
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
    }
}

// Takes pieces of any size, filling header_ first and then body_. With a name of 18 bytes and data
// of 16 the set-up is 12 + 20 + 16 = 48 bytes, so of 50 bytes it uses 48 and the caller passes on
// the other 2.
size_t X11SetupReader::feed(const uint8_t* data, size_t len)
{
    size_t used = 0;
    if (state_ != State::collecting)
        return 0;
    if (got_ < 12) {
        size_t n = std::min(len, 12 - got_);
        std::memcpy(header_ + got_, data, n);
        got_ += n;
        used += n;
        if (got_ < 12)
            return used;
        name_len_ = get16(6);
        data_len_ = get16(8);
        name_padded_ = pad4(name_len_);
        data_padded_ = pad4(data_len_);
        // Nothing that long is a real authentication; it is not read.
        if (name_padded_ > X11_MAX_AUTH_NAME || data_padded_ > X11_MAX_AUTH_DATA) {
            state_ = State::too_long;
            return used;
        }
        body_.reserve(name_padded_ + data_padded_);
    }
    // Both lengths may be 0; then nothing more is wanted and the header alone completes the
    // set-up.
    size_t want = name_padded_ + data_padded_ - body_.size();
    size_t n = std::min(len - used, want);
    body_.append(data + used, n);
    used += n;
    if (body_.size() == name_padded_ + data_padded_)
        state_ = State::complete;
    return used;
}

std::string_view X11SetupReader::auth_name() const
{
    // The unpadded length, kept within body_ in case the name has not fully arrived.
    return {reinterpret_cast<const char*>(body_.data()), std::min(name_len_, body_.size())};
}

// Valid once the state is complete; before that the offset may lie past the bytes in body_.
const uint8_t* X11SetupReader::auth_data() const { return body_.data() + name_padded_; }

std::string X11SetupReader::failure_reply(std::string_view message) const
{
    // The reason's length has a single byte, hence 255. A 30-byte reason is padded to 32, making a
    // reply of 40 bytes whose length field says 8, in units of 4.
    message = message.substr(0, 255);
    size_t padded = pad4(message.size());
    std::string r(8 + padded, '\0');
    r[0] = 0;  // failed
    r[1] = char(message.size());
    std::memcpy(&r[2], header_ + 2, 4);  // the client's protocol version
    put16(reinterpret_cast<uint8_t*>(&r[6]), padded / 4);
    std::memcpy(&r[8], message.data(), message.size());
    return r;
}

// Byte order and version stay the client's; only the two lengths and what follows the header
// change.
SecretBytes X11SetupReader::rewritten(std::string_view name, const uint8_t* data, size_t len) const
{
    SecretBytes out(12 + pad4(name.size()) + pad4(len));
    std::memcpy(out.data(), header_, 12);
    put16(out.data() + 6, name.size());
    put16(out.data() + 8, len);
    std::memcpy(out.data() + 12, name.data(), name.size());
    // data may be null when len is 0, and memcpy must not be given a null pointer.
    if (len)
        std::memcpy(out.data() + 12 + pad4(name.size()), data, len);
    return out;
}
