// The system half of the socket layer: the few socket calls the portable
// layer makes, with every failure given as a WinSock error number (the
// portable layer's error texts and decisions are written in those numbers;
// the POSIX implementation translates errno). Implementations: WinSock
// (net/win32), POSIX sockets (net/posix), and a scripted fake in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using SocketHandle = uintptr_t;
constexpr SocketHandle INVALID_SOCKET_HANDLE = ~SocketHandle(0);

// Address families as the portable layer sees them.
enum : int { NET_FAMILY_UNSPEC = 0, NET_FAMILY_IPV4 = 1, NET_FAMILY_IPV6 = 2 };

// WinSock error numbers the portable layer acts on.
enum : int {
    NET_EINTR = 10004,
    NET_EACCES = 10013,
    NET_EFAULT = 10014,
    NET_EINVAL = 10022,
    NET_EMFILE = 10024,
    NET_EWOULDBLOCK = 10035,
    NET_EINPROGRESS = 10036,
    NET_EALREADY = 10037,
    NET_ENOTSOCK = 10038,
    NET_EMSGSIZE = 10040,
    NET_ENOPROTOOPT = 10042,
    NET_EPROTONOSUPPORT = 10043,
    NET_EOPNOTSUPP = 10045,
    NET_EAFNOSUPPORT = 10047,
    NET_EADDRINUSE = 10048,
    NET_EADDRNOTAVAIL = 10049,
    NET_ENETDOWN = 10050,
    NET_ENETUNREACH = 10051,
    NET_ENETRESET = 10052,
    NET_ECONNABORTED = 10053,
    NET_ECONNRESET = 10054,
    NET_ENOBUFS = 10055,
    NET_EISCONN = 10056,
    NET_ENOTCONN = 10057,
    NET_ESHUTDOWN = 10058,
    NET_ETIMEDOUT = 10060,
    NET_ECONNREFUSED = 10061,
    NET_EHOSTDOWN = 10064,
    NET_EHOSTUNREACH = 10065,
    NET_HOST_NOT_FOUND = 11001,
    NET_TRY_AGAIN = 11002,
};

// The event word bits of a notification (low 16 bits; the error is in the
// high 16 bits).
enum : unsigned {
    NET_EVENT_READ = 1,
    NET_EVENT_WRITE = 2,
    NET_EVENT_OOB = 4,
    NET_EVENT_ACCEPT = 8,
    NET_EVENT_CONNECT = 16,
    NET_EVENT_CLOSE = 32,
};

// One entry of the system's address-info list.
struct OsAddressEntry {
    int family = NET_FAMILY_UNSPEC;
    uint8_t bytes[16] = {};  // network order: 4 bytes for IPv4, 16 for IPv6
    uint32_t flowinfo = 0;
    uint32_t scope_id = 0;
    std::string canonical;  // the canonical name reported with this entry
};

// A socket address for bind and connect.
struct OsSocketAddress {
    int family = NET_FAMILY_IPV4;
    uint8_t bytes[16] = {};  // network order
    uint32_t flowinfo = 0;
    uint32_t scope_id = 0;
    int port = 0;
};

enum class SocketOption { OobInline, NoDelay, KeepAlive, ReuseAddress };

class SocketOs {
public:
    virtual ~SocketOs() = default;

    // inet_addr: true and the address in host order for a dotted IPv4 text.
    virtual bool parse_ipv4(const char* text, uint32_t* host_order) = 0;
    // Whether the address-info routines exist on this system.
    virtual bool has_getaddrinfo() = 0;
    // getaddrinfo with only the family and the canonical-name request:
    // 0 and the list, or the error code.
    virtual int getaddrinfo(const char* host, int family, std::vector<OsAddressEntry>* out) = 0;
    // The system's text for a getaddrinfo code, or none.
    virtual const char* gai_strerror(int code) = 0;
    // gethostbyname: 0 with the addresses in host order and the official
    // name, or the error code.
    virtual int gethostbyname(const char* host, std::vector<uint32_t>* out, std::string* official) = 0;
    // The address of an address-info entry as text; false when the system
    // has no routine for it.
    virtual bool address_to_string(const OsAddressEntry& entry, std::string* out) = 0;
    // getservbyname for TCP: the port, or 0.
    virtual int service_port(const char* name) = 0;
    // The machine's IPv4 interface addresses in host order; false on failure.
    virtual bool interface_addresses(std::vector<uint32_t>* out) = 0;

    // A non-blocking stream socket, or INVALID_SOCKET_HANDLE with *error set.
    virtual SocketHandle open_stream(int family, int* error) = 0;
    virtual int set_option(SocketHandle h, SocketOption option, int value) = 0;
    // 0 or the error code.
    virtual int bind(SocketHandle h, const OsSocketAddress& address) = 0;
    // 0 when connected at once, else the error (NET_EWOULDBLOCK: in progress).
    virtual int connect(SocketHandle h, const OsSocketAddress& address) = 0;
    virtual int listen(SocketHandle h) = 0;
    // An accepted handle and the peer's address, or INVALID_SOCKET_HANDLE
    // with *error set.
    virtual SocketHandle accept(SocketHandle h, OsSocketAddress* peer, int* error) = 0;
    // Bytes sent (>= 0) or minus the error code.
    virtual long send(SocketHandle h, const char* data, size_t len, bool urgent) = 0;
    // Bytes read (0 end of stream) or minus the error code.
    virtual long recv(SocketHandle h, char* buffer, size_t len, bool urgent, bool peek) = 0;
    // True when the read position is at the urgent mark.
    virtual bool at_mark(SocketHandle h) = 0;
    virtual void close(SocketHandle h) = 0;
    // Ends the sending direction (a TCP half-close): 0 or the error code.
    virtual int shutdown_send(SocketHandle h) = 0;
    // Ask for (or stop) event notifications for the handle: none or the
    // error text.
    virtual const char* register_events(SocketHandle h, bool enable) = 0;
    // The system's last error code.
    virtual int last_error() = 0;
};

// The system layer of this build (WinSock or POSIX). It ends the process
// through fatal_error_box when the system's socket library is unusable.
std::unique_ptr<SocketOs> net_make_system_layer();
