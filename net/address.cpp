// Name lookup and the operations on looked-up addresses.
#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "utils/frontend_services.h"

namespace {
constexpr size_t max_canonical = 8191;
constexpr size_t max_unresolved = 511;

// The machine's interface addresses, fetched on first need.
bool have_interfaces = false;
// An empty list is a valid answer, so have_interfaces, not the size, tells whether it was fetched.
std::vector<uint32_t> interfaces;

void set_error(NetAddress* a, const char* text)
{
    a->failed = true;
    a->error = text;
}
}  // namespace

// The next net_ipv4_is_local call that needs the list asks the system again.
void net_forget_interface_addresses()
{
    have_interfaces = false;
    interfaces.clear();
}

// Tries a dotted literal first, then getaddrinfo, then gethostbyname where the former is not
// available. The result is never null; a failure is recorded inside it, so callers must check
// net_address_error. host must not be null.
NetAddressPtr net_lookup(const char* host, std::string* canonical_name, int family)
{
    auto a = std::make_unique<NetAddress>();
    SocketOs* os = net_os();
    a->family = family == 1 ? NET_FAMILY_IPV4 : family == 2 ? NET_FAMILY_IPV6 : NET_FAMILY_UNSPEC;
    // Starts as the name given, so canonical_name gets a usable text even when the lookup fails or
    // reports no official name.
    std::string canonical = host;
    uint32_t v4 = 0;
    int code = 0;
    if (os->parse_ipv4(host, &v4)) {
        // A dotted literal is used as it is, whatever family was asked for.
        a->ipv4.push_back(v4);
        a->family = NET_FAMILY_IPV4;
    } else if (os->has_getaddrinfo()) {
        std::vector<OsAddressEntry> list;
        code = os->getaddrinfo(host, a->family, &list);
        // Success with no addresses becomes an error, because the code below reads the first
        // entry.
        if (code == 0 && list.empty())
            code = NET_HOST_NOT_FOUND;
        if (code == 0) {
            a->has_info_list = true;
            a->info_list = std::move(list);
            a->info_current = 0;
            // The family asked for may have been unspecified; from here on it is that of the entry
            // in use.
            a->family = a->info_list[0].family;
            if (!a->info_list[0].canonical.empty())
                canonical = a->info_list[0].canonical;
        }
    } else {
        std::string official;
        std::vector<uint32_t> list;
        code = os->gethostbyname(host, &list, &official);
        if (code == 0 && list.empty())
            code = NET_HOST_NOT_FOUND;
        if (code == 0) {
            a->ipv4 = std::move(list);
            a->family = NET_FAMILY_IPV4;
            if (!official.empty())
                canonical = official;
        }
    }
    if (code != 0) {
        // The three known codes get fixed texts before the system's own wording is tried.
        if (code == NET_ENETDOWN)
            set_error(a.get(), "Network is down");
        else if (code == NET_HOST_NOT_FOUND)
            set_error(a.get(), "Host does not exist");
        else if (code == NET_TRY_AGAIN)
            set_error(a.get(), "Host not found");
        else if (os->has_getaddrinfo() && os->gai_strerror(code))
            set_error(a.get(), os->gai_strerror(code));
        else
            set_error(a.get(), "gethostbyname: unknown error");
    }
    if (canonical.size() > max_canonical)
        canonical.resize(max_canonical);
    if (canonical_name)
        *canonical_name = std::move(canonical);
    return a;
}

// Does no lookup. The family stays unspecified, so net_address_kind reports ADDRESS_NAME and
// net_address_text returns the host name.
NetAddressPtr net_unresolved_address(const char* host)
{
    auto a = std::make_unique<NetAddress>();
    a->hostname = host;
    if (a->hostname.size() > max_unresolved)
        a->hostname.resize(max_unresolved);
    return a;
}

NetAddressPtr net_unix_address(const char*)
{
    auto a = std::make_unique<NetAddress>();
    set_error(a.get(), "unix sockets not supported on this platform");
    return a;
}

// Null means no error, and is also the answer for a null address. The text belongs to the address
// and lives no longer than it.
const char* net_address_error(const NetAddress* a) { return a && a->failed ? a->error.c_str() : nullptr; }

// Uses the current list entry, else the current IPv4 address, else the host name, and cuts the
// result to max_len.
std::string net_address_text(const NetAddress* a, size_t max_len)
{
    std::string text;
    if (a->has_info_list && a->info_current < a->info_list.size()) {
        if (!net_os() || !net_os()->address_to_string(a->info_list[a->info_current], &text))
            text = "IPv6";
    } else if (a->ipv4_current < a->ipv4.size()) {
        uint32_t v = a->ipv4[a->ipv4_current];
        char buf[16];
        // The value is in host order, high byte first: 0xC0A80001 gives 192.168.0.1. The longest
        // form has 15 characters, which fills buf with its terminator.
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
        text = buf;
    } else {
        text = a->hostname;
    }
    if (text.size() > max_len)
        text.resize(max_len);
    return text;
}

void net_address_text(const NetAddress* a, char* buffer, size_t size)
{
    // With size 0, size - 1 would wrap round and there would be no room even for the terminator.
    if (size == 0)
        return;
    std::string text = net_address_text(a, size - 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

int net_address_kind(const NetAddress* a)
{
    if (a->family == NET_FAMILY_IPV4)
        return ADDRESS_IPV4;
    if (a->family == NET_FAMILY_IPV6)
        return ADDRESS_IPV6;
    return ADDRESS_NAME;
}

// The buffer must have room for 16 bytes, since the current entry decides the length.
size_t net_address_bytes(const NetAddress* a, uint8_t* buffer)
{
    if (a->has_info_list && a->info_current < a->info_list.size()) {
        const OsAddressEntry& e = a->info_list[a->info_current];
        size_t n = e.family == NET_FAMILY_IPV6 ? 16 : e.family == NET_FAMILY_IPV4 ? 4 : 0;
        std::memcpy(buffer, e.bytes, n);
        return n;
    }
    if (a->family == NET_FAMILY_IPV4 && a->ipv4_current < a->ipv4.size()) {
        uint32_t v = a->ipv4[a->ipv4_current];
        // Shifting puts the high byte first whatever the machine's own byte order.
        buffer[0] = uint8_t(v >> 24);
        buffer[1] = uint8_t(v >> 16);
        buffer[2] = uint8_t(v >> 8);
        buffer[3] = uint8_t(v);
        return 4;
    }
    return 0;
}

// All of 127.x.x.x counts as local without asking the system; other addresses must match an
// interface exactly.
bool net_ipv4_is_local(uint32_t host_order)
{
    if ((host_order >> 24) == 127)
        return true;
    if (!have_interfaces) {
        std::vector<uint32_t> list;
        // A failure is not remembered, so the next call asks again and may log the line again.
        if (!net_os() || !net_os()->interface_addresses(&list)) {
            if (FrontEndServices* fe = frontend_services())
                fe->log_event("Unable to get list of local IP addresses");
            return false;
        }
        interfaces = std::move(list);
        have_interfaces = true;
    }
    for (uint32_t i : interfaces)
        if (i == host_order)
            return true;
    return false;
}

// A name yields no bytes and so is not local. IPv6 matches only the loopback address ::1, with no
// look at the interfaces.
bool net_address_is_local(const NetAddress* a)
{
    uint8_t b[16];
    size_t n = net_address_bytes(a, b);
    if (n == 16) {
        static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(b, loopback6, 16) == 0;
    }
    // Puts the network-order bytes back into the host-order number that net_ipv4_is_local expects.
    if (n == 4)
        return net_ipv4_is_local(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return false;
}

bool net_host_is_localhost(const char* name) { return std::strcmp(name, "localhost") == 0; }

// Moves to the next address for another connection attempt. At the end it returns false and stays
// on the last one.
bool net_address_next(NetAddress* a)
{
    if (a->has_info_list) {
        // Adding to the index, rather than subtracting from the size, keeps an empty list from
        // wrapping round.
        if (a->info_current + 1 < a->info_list.size()) {
            ++a->info_current;
            // One list can mix IPv4 and IPv6, so the family must follow the entry.
            a->family = a->info_list[a->info_current].family;
            return true;
        }
        return false;
    }
    if (a->ipv4_current + 1 < a->ipv4.size()) {
        ++a->ipv4_current;
        return true;
    }
    return false;
}

// Without a system layer the answer is 0.
int net_service_port(const char* name) { return net_os() ? net_os()->service_port(name) : 0; }
