// The real authentication for a local display, from the user's X
// authority file: records of family, address, display number, protocol
// name and data, each a big-endian 16-bit length and its bytes.
#include <cstdio>
#include <cstring>

#include "net/x11_local.h"
#include "ssh/x11.h"

namespace {

// Address families of the authority file.
enum : uint16_t { FAMILY_INTERNET = 0, FAMILY_INTERNET6 = 6, FAMILY_LOCAL = 256, FAMILY_WILD = 65535 };

struct Field {
    std::string_view bytes;
    bool ok = false;
};

// One length-prefixed field at *pos.
Field take(std::string_view file, size_t* pos)
{
    Field f;
    if (file.size() - *pos < 2)
        return f;
    size_t n = (uint8_t(file[*pos]) << 8) | uint8_t(file[*pos + 1]);
    if (file.size() - *pos - 2 < n)
        return f;
    f.bytes = file.substr(*pos + 2, n);
    f.ok = true;
    *pos += 2 + n;
    return f;
}

bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// Whether an entry's family and address name the display's machine.
bool address_matches(uint16_t family, std::string_view address, const X11Display& d, std::string_view local_host)
{
    bool local = d.local_socket || is_loopback_name(d.host) || (!local_host.empty() && d.host == local_host);
    switch (family) {
    case FAMILY_WILD:
        return true;
    case FAMILY_LOCAL:
        return local ? address == local_host : address == d.host;
    case FAMILY_INTERNET: {
        static const char loopback[4] = {127, 0, 0, 1};
        if (local)
            return address == std::string_view(loopback, 4);
        unsigned a[4];
        char tail;
        uint8_t bytes[4];
        if (std::sscanf(d.host.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            bytes[i] = uint8_t(a[i]);
        return address.size() == 4 && std::memcmp(address.data(), bytes, 4) == 0;
    }
    case FAMILY_INTERNET6: {
        static const char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return local && address == std::string_view(loopback6, 16);
    }
    default:
        return false;
    }
}

}  // namespace

bool x11_authority_lookup(std::string_view file, const X11Display& display, std::string_view local_host, int* kind,
                          SecretBytes* data)
{
    std::string number = std::to_string(display.number);
    size_t pos = 0;
    while (file.size() - pos >= 2) {
        uint16_t family = uint16_t((uint8_t(file[pos]) << 8) | uint8_t(file[pos + 1]));
        pos += 2;
        Field address = take(file, &pos), num = take(file, &pos), name = take(file, &pos), bytes = take(file, &pos);
        if (!address.ok || !num.ok || !name.ok || !bytes.ok)
            return false;  // a damaged file: nothing after it can be trusted
        // An empty display number stands for every display.
        if (!num.bytes.empty() && num.bytes != number)
            continue;
        if (name.bytes != x11_auth_name(X11_AUTH_MIT) || bytes.bytes.empty() || bytes.bytes.size() > 64)
            continue;
        if (!address_matches(family, address.bytes, display, local_host))
            continue;
        *kind = X11_AUTH_MIT;
        data->assign(bytes.bytes.data(), bytes.bytes.size());
        return true;
    }
    return false;
}

void x11_find_real_auth(X11Auth& auth, const X11Display& display)
{
    auth.real_kind = X11_AUTH_NONE;
    auth.real_data.clear();
    std::string file;
    if (!x11_read_authority(&file))
        return;
    int kind = X11_AUTH_NONE;
    if (x11_authority_lookup(file, display, x11_local_host_name(), &kind, &auth.real_data))
        auth.real_kind = kind;
    secure_wipe(file);
}
