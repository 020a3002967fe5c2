// X11 forwarding: which local display a forwarded X client reaches, the
// fake authentication the server hands its clients, the check of each
// remote client's connection set-up against it, and the real
// authentication that replaces it on the way to the local display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "utils/secret.h"

// Authentication kinds, numbered as the X11AuthType setting.
enum : int { X11_AUTH_NONE = 0, X11_AUTH_MIT = 1, X11_AUTH_XDM = 2 };
// The protocol name of a kind ("" for none).
const char* x11_auth_name(int kind);

// What a remote client may send as authentication before it is refused
// unread: real names are under 20 bytes and real data under 32.
constexpr size_t X11_MAX_AUTH_NAME = 64;
constexpr size_t X11_MAX_AUTH_DATA = 256;
// XDM authenticators carry a time stamp; one further than this from our
// clock, or seen before within it, is refused.
constexpr uint32_t X11_XDM_WINDOW_SECONDS = 1200;

// A display name taken apart. host empty with local_socket set means the
// display's socket on this machine.
struct X11Display {
    std::string error;  // why the name cannot be used; empty when it can
    bool local_socket = false;
    std::string host;
    int number = 0;
    int screen = 0;
};

// The display to use: the configured one, else the environment's, else
// ":0".
std::string x11_display_name(std::string_view configured, std::string_view environment);
// Takes a display name apart. Without local sockets a name with no host
// means TCP to localhost.
X11Display x11_parse_display(std::string_view name, bool local_sockets);

// The remote client's address as the server reports it; port -1 when
// unknown.
struct X11Peer {
    uint32_t address = 0;
    int port = -1;
};
// The originator the server names in an X11 channel open.
X11Peer x11_peer(std::string_view address, int port);

// One session's X11 authentication: the fake we gave the server and the
// real one for the local display.
struct X11Auth {
    int kind = X11_AUTH_MIT;
    uint8_t fake[16] = {};
    int real_kind = X11_AUTH_NONE;
    SecretBytes real_data;
    // XDM authenticators already accepted: time stamp, then address and
    // port.
    struct Seen {
        uint32_t time;
        std::array<uint8_t, 6> peer;
        auto operator<=>(const Seen&) const = default;
    };
    std::set<Seen> seen;

    ~X11Auth() { secure_wipe(fake, sizeof fake); }
    // The fake data as lower-case hex, as the server is given it.
    std::string fake_hex() const;
};
// A fake of the given kind from the random pool.
std::unique_ptr<X11Auth> x11_make_fake_auth(int kind);
// A fake of the given kind with these 16 bytes (the random draw aside).
std::unique_ptr<X11Auth> x11_auth_with(int kind, const uint8_t fake[16]);

// Checks a remote client's authentication against the fake: none when it
// is accepted, else why not. now is the wall clock in seconds.
const char* x11_check_auth(X11Auth& auth, std::string_view name, const uint8_t* data, size_t len, const X11Peer& peer,
                           uint32_t now);

// Finds the real authentication for the display in the bytes of an X
// authority file. Only MIT-MAGIC-COOKIE-1 entries are used.
bool x11_authority_lookup(std::string_view file, const X11Display& display, std::string_view local_host,
                          int* kind, SecretBytes* data);
// Sets the real authentication from the user's X authority file; none
// when the platform keeps no such file or it names no entry.
void x11_find_real_auth(X11Auth& auth, const X11Display& display);

// The client's connection set-up as it arrives: the 12-byte header, then
// the authentication name and data, each padded to a multiple of 4.
class X11SetupReader {
public:
    enum class State { collecting, complete, too_long };
    // Takes bytes of the set-up; returns how many it used (the rest
    // follows the set-up).
    size_t feed(const uint8_t* data, size_t len);
    State state() const { return state_; }
    std::string_view auth_name() const;
    const uint8_t* auth_data() const;
    size_t auth_data_length() const { return data_len_; }
    // The X protocol's refusal of the set-up, with message as its reason.
    std::string failure_reply(std::string_view message) const;
    // The set-up as the local display gets it, with this authentication.
    SecretBytes rewritten(std::string_view name, const uint8_t* data, size_t len) const;

private:
    uint16_t get16(size_t offset) const;
    void put16(uint8_t* p, size_t value) const;

    State state_ = State::collecting;
    uint8_t header_[12] = {};
    size_t got_ = 0;
    size_t name_len_ = 0, data_len_ = 0;  // as the header gives them
    size_t name_padded_ = 0, data_padded_ = 0;
    SecretBytes body_;  // name then data, padded
};
