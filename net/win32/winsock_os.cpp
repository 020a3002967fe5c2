// The socket layer's system half on Windows. WinSock is not linked: the
// library is loaded at start-up and every routine is taken by name, so the
// program starts on systems with either generation of the library and
// uses IPv6 and the newer name lookup only where they exist. Events are
// posted to the terminal window with WSAAsyncSelect.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>

#include "net/addrinfo_entries.h"
#include "net/net.h"
#include "utils/frontend_services.h"

namespace {

// Wraps WinSock calls in the SocketOs interface through a table of function pointers filled at run
// time. The constructor loads a library, fills the table with take, which leaves null for a
// routine it can't find, and then starts WinSock; the other methods rely on that having succeeded.
// Callers pass addresses as raw bytes or host-order numbers, and the methods turn these into
// sockaddr structures and network order and back. Failures come back as WinSock error codes, or as
// false or null where there is no code to give. The destructor undoes the start-up and unloads the
// libraries.
template <typename T>
bool take(HMODULE lib, const char* name, T* fn)
{
    *fn = lib ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(lib, name))) : nullptr;
    return *fn != nullptr;
}

// The decltype operands are not evaluated, so they borrow the header's signatures and calling
// conventions without creating an import of the routine. The constructor exits the program if a
// required pointer stays null. The name-lookup trio, p_WSAIoctl and p_WSAAddressToStringA are
// optional, and their users test for null before calling.
struct WinSockApi {
    decltype(&::WSAAsyncSelect) p_WSAAsyncSelect = nullptr;
    decltype(&::WSAGetLastError) p_WSAGetLastError = nullptr;
    decltype(&::WSAStartup) p_WSAStartup = nullptr;
    decltype(&::WSACleanup) p_WSACleanup = nullptr;
    decltype(&::closesocket) p_closesocket = nullptr;
    decltype(&::ntohl) p_ntohl = nullptr;
    decltype(&::htonl) p_htonl = nullptr;
    decltype(&::htons) p_htons = nullptr;
    decltype(&::ntohs) p_ntohs = nullptr;
    decltype(&::gethostbyname) p_gethostbyname = nullptr;
    decltype(&::getservbyname) p_getservbyname = nullptr;
    decltype(&::inet_addr) p_inet_addr = nullptr;
    decltype(&::inet_ntoa) p_inet_ntoa = nullptr;
    decltype(&::connect) p_connect = nullptr;
    decltype(&::bind) p_bind = nullptr;
    decltype(&::setsockopt) p_setsockopt = nullptr;
    decltype(&::socket) p_socket = nullptr;
    decltype(&::listen) p_listen = nullptr;
    decltype(&::send) p_send = nullptr;
    decltype(&::ioctlsocket) p_ioctlsocket = nullptr;
    decltype(&::accept) p_accept = nullptr;
    decltype(&::recv) p_recv = nullptr;
    decltype(&::shutdown) p_shutdown = nullptr;
    decltype(&::WSAIoctl) p_WSAIoctl = nullptr;
    decltype(&::getaddrinfo) p_getaddrinfo = nullptr;
    decltype(&::freeaddrinfo) p_freeaddrinfo = nullptr;
    using GaiStrerror = char*(WSAAPI*)(int);
    // Looked up separately from getaddrinfo, so it can be null even where getaddrinfo was found;
    // the gai_strerror method then returns null instead of a text.
    GaiStrerror p_gai_strerror = nullptr;
    decltype(&::WSAAddressToStringA) p_WSAAddressToStringA = nullptr;
};

// Does not return, so the constructor never goes on with a null library or a missing required
// routine.
[[noreturn]] void give_up(const char* text)
{
    fatal_error_box("%s", text);
    std::exit(1);
}

// Anything other than IPv6, an unspecified family included, becomes IPv4 here.
int os_family(int family) { return family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

class WinSockOs final : public SocketOs {
public:
    WinSockOs()
    {
        // WS2_32 is tried first. lib_ refers to whichever library was loaded, while ws2_ stays
        // null after falling back to WSOCK32, which later skips the lookup of the routine taken
        // from ws2_ alone.
        ws2_ = LoadLibraryA("WS2_32.DLL");
        lib_ = ws2_;
        if (!lib_)
            lib_ = wsock_ = LoadLibraryA("WSOCK32.DLL");
        if (!lib_)
            give_up("Unable to load any WinSock library");

        // The three lookup routines are taken from one library, because a result list must be
        // released by the freeaddrinfo that belongs to the getaddrinfo that built it. If neither
        // library has them, p_getaddrinfo stays null and has_getaddrinfo reports false.
        if (take(lib_, "getaddrinfo", &api_.p_getaddrinfo)) {
            take(lib_, "freeaddrinfo", &api_.p_freeaddrinfo);
            take(lib_, "gai_strerror", &api_.p_gai_strerror);
        } else if ((ip6_ = LoadLibraryA("wship6.dll")) != nullptr) {
            take(ip6_, "getaddrinfo", &api_.p_getaddrinfo);
            take(ip6_, "freeaddrinfo", &api_.p_freeaddrinfo);
            take(ip6_, "gai_strerror", &api_.p_gai_strerror);
        }
        if (ws2_)
            take(ws2_, "WSAAddressToStringA", &api_.p_WSAAddressToStringA);
        bool all = true;
        // The &= does not short-circuit: each take still runs after a miss, and a single miss
        // leaves all false for the check below.
        all &= take(lib_, "WSAAsyncSelect", &api_.p_WSAAsyncSelect);
        all &= take(lib_, "WSAGetLastError", &api_.p_WSAGetLastError);
        all &= take(lib_, "WSAStartup", &api_.p_WSAStartup);
        all &= take(lib_, "WSACleanup", &api_.p_WSACleanup);
        all &= take(lib_, "closesocket", &api_.p_closesocket);
        all &= take(lib_, "ntohl", &api_.p_ntohl);
        all &= take(lib_, "htonl", &api_.p_htonl);
        all &= take(lib_, "htons", &api_.p_htons);
        all &= take(lib_, "ntohs", &api_.p_ntohs);
        all &= take(lib_, "gethostbyname", &api_.p_gethostbyname);
        all &= take(lib_, "getservbyname", &api_.p_getservbyname);
        all &= take(lib_, "inet_addr", &api_.p_inet_addr);
        all &= take(lib_, "inet_ntoa", &api_.p_inet_ntoa);
        all &= take(lib_, "connect", &api_.p_connect);
        all &= take(lib_, "bind", &api_.p_bind);
        all &= take(lib_, "setsockopt", &api_.p_setsockopt);
        all &= take(lib_, "socket", &api_.p_socket);
        all &= take(lib_, "listen", &api_.p_listen);
        all &= take(lib_, "send", &api_.p_send);
        all &= take(lib_, "ioctlsocket", &api_.p_ioctlsocket);
        all &= take(lib_, "accept", &api_.p_accept);
        all &= take(lib_, "recv", &api_.p_recv);
        all &= take(lib_, "shutdown", &api_.p_shutdown);
        take(lib_, "WSAIoctl", &api_.p_WSAIoctl);  // absent from the oldest library
        if (!all)
            give_up("Unable to initialise WinSock");

        // Highest version first. WSAStartup can succeed and still offer a lower version than the
        // one asked for, so success alone does not end the search.
        static const WORD versions[] = {MAKEWORD(2, 2), MAKEWORD(2, 0), MAKEWORD(1, 1)};
        bool started = false;
        for (WORD v : versions) {
            WSADATA data;
            if (api_.p_WSAStartup(v, &data) == 0) {
                // Only the major version, in the low byte, has to match. A library that answers a
                // request for 2.2 with 2.0 is accepted; one that answers with 1.1 is refused twice
                // (2 against 1) and accepted on the third round, which asks for 1.1.
                if (LOBYTE(data.wVersion) == LOBYTE(v)) {
                    started = true;
                    break;
                }
                // A successful WSAStartup must be balanced by a WSACleanup even when its version
                // is turned down; otherwise the one call in the destructor would not bring the
                // count back to zero.
                api_.p_WSACleanup();
            }
        }
        if (!started)
            give_up("Unable to initialise WinSock");
    }

    ~WinSockOs() override
    {
        // Must come before the libraries are freed, since the pointer leads into lib_.
        api_.p_WSACleanup();
        if (ip6_)
            FreeLibrary(ip6_);
        // lib_ is the same handle as ws2_ or wsock_, so this one call releases either; freeing
        // those as well would release the library twice.
        FreeLibrary(lib_);
    }

    bool parse_ipv4(const char* text, uint32_t* host_order) override
    {
        unsigned long v = api_.p_inet_addr(text);
        if (v == INADDR_NONE)
            return false;
        *host_order = api_.p_ntohl(v);
        return true;
    }
    bool has_getaddrinfo() override { return api_.p_getaddrinfo != nullptr; }
    int getaddrinfo(const char* host, int family, std::vector<OsAddressEntry>* out) override
    {
        // The hints must be zero apart from the fields set here. With no socket type given, the
        // system may list the same address once for each type.
        addrinfo hints{};
        hints.ai_family = family == NET_FAMILY_IPV4 ? AF_INET : family == NET_FAMILY_IPV6 ? AF_INET6 : AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* res = nullptr;
        int rc = api_.p_getaddrinfo(host, nullptr, &hints, &res);
        // The code is getaddrinfo's own return value, which the gai_strerror method takes. Nothing
        // has been allocated at this point, so there is no list to free.
        if (rc != 0)
            return rc;
        // The entries are appended to *out before the system's list is released.
        append_address_entries<sockaddr_in, sockaddr_in6>(res, AF_INET, AF_INET6, out);
        if (api_.p_freeaddrinfo)
            api_.p_freeaddrinfo(res);
        return 0;
    }
    const char* gai_strerror(int code) override { return api_.p_gai_strerror ? api_.p_gai_strerror(code) : nullptr; }
    int gethostbyname(const char* host, std::vector<uint32_t>* out, std::string* official) override
    {
        // The hostent belongs to WinSock and is overwritten by later calls on the same thread, so
        // the name and addresses are copied out before returning.
        hostent* h = api_.p_gethostbyname(host);
        if (!h)
            return api_.p_WSAGetLastError();
        if (h->h_name)
            *official = h->h_name;
        // A result of another type or length adds nothing, yet the method still returns 0; success
        // therefore does not promise that *out has grown.
        if (h->h_addrtype == AF_INET && h->h_length == 4) {
            for (char** a = h->h_addr_list; a && *a; ++a) {
                uint32_t v;
                // The list holds pointers to raw bytes, copied out instead of read through a cast
                // so that alignment does not matter. The bytes 127, 0, 0, 1 become 0x7f000001
                // after ntohl.
                std::memcpy(&v, *a, 4);
                out->push_back(api_.p_ntohl(v));
            }
        }
        return 0;
    }
    bool address_to_string(const OsAddressEntry& e, std::string* out) override
    {
        if (!api_.p_WSAAddressToStringA)
            return false;
        // The port stays zero from this initialisation, so the text holds the address without a
        // port.
        sockaddr_storage ss{};
        DWORD len;
        if (e.family == NET_FAMILY_IPV6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            s6->sin6_family = AF_INET6;
            std::memcpy(&s6->sin6_addr, e.bytes, 16);
            s6->sin6_flowinfo = e.flowinfo;
            s6->sin6_scope_id = e.scope_id;
            len = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            s4->sin_family = AF_INET;
            std::memcpy(&s4->sin_addr, e.bytes, 4);
            len = sizeof *s4;
        }
        char buf[128];
        // Goes in as the buffer's capacity and comes back as the length written, so it has to be
        // set before the call.
        DWORD size = sizeof buf;
        if (api_.p_WSAAddressToStringA(reinterpret_cast<sockaddr*>(&ss), len, nullptr, buf, &size) != 0)
            return false;
        buf[sizeof buf - 1] = '\0';
        *out = buf;
        return true;
    }
    int service_port(const char* name) override
    {
        servent* se = api_.p_getservbyname(name, "tcp");
        // s_port holds the port in network order, so port 22 is stored as 0x1600 on a
        // little-endian machine and ntohs turns it back into 22. Zero means that the service is
        // unknown.
        return se ? api_.p_ntohs(u_short(se->s_port)) : 0;
    }
    bool interface_addresses(std::vector<uint32_t>* out) override
    {
        if (!api_.p_WSAIoctl)
            return false;
        // WSAIoctl needs some socket to put the question to; this one is never bound or connected
        // and is closed as soon as the answer is in.
        SOCKET s = api_.p_socket(AF_INET, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET)
            return false;
        INTERFACE_INFO list[16];
        DWORD got = 0;
        int rc = api_.p_WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &got, nullptr, nullptr);
        api_.p_closesocket(s);
        if (rc != 0)
            return false;
        // got counts bytes. With 76-byte entries, two interfaces give 152 and so n is 2. The list
        // has room for 16; a machine with more makes the ioctl fail, and the method returns false.
        size_t n = got / sizeof(INTERFACE_INFO);
        for (size_t i = 0; i < n && i < 16; ++i)
            if (list[i].iiAddress.Address.sa_family == AF_INET)
                out->push_back(api_.p_ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr));
        return true;
    }

    SocketHandle open_stream(int family, int* error) override
    {
        SOCKET s = api_.p_socket(os_family(family), SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            *error = api_.p_WSAGetLastError();
            return INVALID_SOCKET_HANDLE;
        }
        return SocketHandle(s);
    }
    int set_option(SocketHandle h, SocketOption option, int value) override
    {
        // The level is the socket layer unless a case changes it: TCP_NODELAY belongs to TCP and
        // would be misread at SOL_SOCKET.
        int level = SOL_SOCKET, name = 0;
        switch (option) {
        case SocketOption::OobInline:
            name = SO_OOBINLINE;
            break;
        case SocketOption::NoDelay:
            level = IPPROTO_TCP;
            name = TCP_NODELAY;
            break;
        case SocketOption::KeepAlive:
            name = SO_KEEPALIVE;
            break;
        case SocketOption::ReuseAddress:
            name = SO_REUSEADDR;
            break;
        }
        // WinSock expects a four-byte BOOL for these options, so any nonzero value is reduced to
        // TRUE first.
        BOOL b = value ? TRUE : FALSE;
        return api_.p_setsockopt(SOCKET(h), level, name, reinterpret_cast<const char*>(&b), sizeof b) == 0
                   ? 0
                   : api_.p_WSAGetLastError();
    }
    // Builds the system's form of an address for bind and connect and returns its real length,
    // which is shorter than sockaddr_storage. The port is converted to network order; the address
    // bytes are copied unchanged because they are in that order already.
    int fill(const OsSocketAddress& a, sockaddr_storage* ss)
    {
        std::memset(ss, 0, sizeof *ss);
        if (a.family == NET_FAMILY_IPV6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = api_.p_htons(u_short(a.port));
            s6->sin6_flowinfo = a.flowinfo;
            s6->sin6_scope_id = a.scope_id;
            std::memcpy(&s6->sin6_addr, a.bytes, 16);
            return sizeof *s6;
        }
        auto* s4 = reinterpret_cast<sockaddr_in*>(ss);
        s4->sin_family = AF_INET;
        s4->sin_port = api_.p_htons(u_short(a.port));
        std::memcpy(&s4->sin_addr, a.bytes, 4);
        return sizeof *s4;
    }
    int bind(SocketHandle h, const OsSocketAddress& a) override
    {
        sockaddr_storage ss;
        int len = fill(a, &ss);
        return api_.p_bind(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : api_.p_WSAGetLastError();
    }
    int connect(SocketHandle h, const OsSocketAddress& a) override
    {
        sockaddr_storage ss;
        int len = fill(a, &ss);
        // On a non-blocking socket, which register_events makes of it, WSAEWOULDBLOCK returned
        // here means that the connection is under way; its outcome arrives later as an FD_CONNECT
        // event.
        return api_.p_connect(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : api_.p_WSAGetLastError();
    }
    int listen(SocketHandle h) override
    {
        return api_.p_listen(SOCKET(h), SOMAXCONN) == 0 ? 0 : api_.p_WSAGetLastError();
    }
    SocketHandle accept(SocketHandle h, OsSocketAddress* peer, int* error) override
    {
        // sockaddr_storage is large enough for either family, and the family WinSock fills in
        // decides how it is read below. *peer is written only on success and *error only on
        // failure.
        sockaddr_storage ss{};
        int len = sizeof ss;
        SOCKET s = api_.p_accept(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), &len);
        if (s == INVALID_SOCKET) {
            *error = api_.p_WSAGetLastError();
            return INVALID_SOCKET_HANDLE;
        }
        if (ss.ss_family == AF_INET6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            peer->family = NET_FAMILY_IPV6;
            std::memcpy(peer->bytes, &s6->sin6_addr, 16);
            peer->port = api_.p_ntohs(s6->sin6_port);
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            peer->family = NET_FAMILY_IPV4;
            std::memcpy(peer->bytes, &s4->sin_addr, 4);
            peer->port = api_.p_ntohs(s4->sin_port);
        }
        return SocketHandle(s);
    }
    long send(SocketHandle h, const char* data, size_t len, bool urgent) override
    {
        // WinSock takes an int length, so larger buffers are cut to 0x7fffffff. The result may be
        // smaller than len in any case, and the caller has to send the rest again.
        int n = api_.p_send(SOCKET(h), data, int(len > 0x7fffffff ? 0x7fffffff : len), urgent ? MSG_OOB : 0);
        // Errors are folded into the sign: WSAEWOULDBLOCK, 10035, comes back as -10035, while zero
        // or more is a byte count.
        return n == SOCKET_ERROR ? -long(api_.p_WSAGetLastError()) : long(n);
    }
    long recv(SocketHandle h, char* buffer, size_t len, bool urgent, bool peek) override
    {
        int n = api_.p_recv(SOCKET(h), buffer, int(len), (urgent ? MSG_OOB : 0) | (peek ? MSG_PEEK : 0));
        // Same sign rule as send. Zero means that the peer has closed its sending side; with peek
        // the bytes stay queued for the next call.
        return n == SOCKET_ERROR ? -long(api_.p_WSAGetLastError()) : long(n);
    }
    bool at_mark(SocketHandle h) override
    {
        // SIOCATMARK sets a nonzero value when no urgent data is waiting to be read. A failed
        // query gives the same answer, true.
        u_long at = 1;
        if (api_.p_ioctlsocket(SOCKET(h), SIOCATMARK, &at) != 0)
            return true;
        return at != 0;
    }
    void close(SocketHandle h) override { api_.p_closesocket(SOCKET(h)); }
    int shutdown_send(SocketHandle h) override
    {
        // Ends the sending side only; data from the peer can still be received until close.
        return api_.p_shutdown(SOCKET(h), SD_SEND) == SOCKET_ERROR ? api_.p_WSAGetLastError() : 0;
    }
    const char* register_events(SocketHandle h, bool enable) override
    {
        FrontEndServices* fe = frontend_services();
        HWND hwnd = fe ? static_cast<HWND>(fe->socket_event_window()) : nullptr;
        if (!hwnd)
            return "do_select(): internal error (hwnd==NULL)";
        // Each call replaces the socket's earlier registration, so the full set of events is named
        // every time. Zero for both message and events cancels it. WSAAsyncSelect also puts the
        // socket in non-blocking mode, and cancelling does not put it back.
        int rc = enable ? api_.p_WSAAsyncSelect(SOCKET(h), hwnd, MSG_NET_EVENT,
                                                FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)
                        : api_.p_WSAAsyncSelect(SOCKET(h), hwnd, 0, 0);
        if (rc == 0)
            return nullptr;
        return api_.p_WSAGetLastError() == WSAENETDOWN ? "Network is down" : "WSAAsyncSelect(): unknown error";
    }
    int last_error() override { return api_.p_WSAGetLastError(); }

private:
    HMODULE ws2_ = nullptr, wsock_ = nullptr, lib_ = nullptr, ip6_ = nullptr;
    WinSockApi api_;
};

}  // namespace

// Building the layer loads and starts WinSock, so this call ends the program with an error box if
// that fails; it does not return null.
std::unique_ptr<SocketOs> net_make_system_layer() { return std::make_unique<WinSockOs>(); }
