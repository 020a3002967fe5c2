// The socket layer: TCP connections and listeners with an event-driven,
// never-blocking interface, and host names turned into addresses.
//
// Everything runs on the front end's thread. The system reports socket
// events to the front end, which hands each to net_event; owners learn of
// everything through their SocketOwner. Closing a socket is destroying it
// (the owner resets its std::unique_ptr), which owners may do inside any
// callback: the layer touches a socket no more after a callback that may
// have closed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_os.h"

// The result of a name lookup.
struct NetAddress {
    std::string error;  // empty when the lookup succeeded
    bool failed = false;
    int family = NET_FAMILY_UNSPEC;
    // The system's address-info list and the index of the entry in use
    // (when has_info_list is set the address comes from it).
    bool has_info_list = false;
    std::vector<OsAddressEntry> info_list;
    size_t info_current = 0;
    // Addresses in host order from a numeric or gethostbyname lookup.
    std::vector<uint32_t> ipv4;
    size_t ipv4_current = 0;
    // Kept only for an unresolved name (at most 511 characters).
    std::string hostname;
};
using NetAddressPtr = std::unique_ptr<NetAddress>;

// The private window message socket notifications arrive as (Windows):
// wParam the socket handle, lParam the event word.
constexpr unsigned MSG_NET_EVENT = 0x8005;

// on_log types.
// LOG_NOTE: a line for the Event Log, in the error argument.
enum : int { LOG_CONNECT_ATTEMPT = 0, LOG_CONNECT_FAILED = 1, LOG_NOTE = 2 };
// on_receive urgency.
enum : int { URGENT_NONE = 0, URGENT_BEFORE_MARK = 1, URGENT_DATA = 2 };
// net_address_kind results.
enum : int { ADDRESS_IPV4 = 1, ADDRESS_IPV6 = 2, ADDRESS_NAME = 3 };

// The callbacks of a socket's user.
class SocketOwner {
public:
    // Progress of an outgoing connection: before each address is tried
    // (no error), and when an attempt on it failed.
    virtual void on_log(int type, const NetAddress* address, int port, const char* error, int code) = 0;
    // The connection ended; error none for an orderly end of stream. The
    // owner closes the socket during this call.
    virtual int on_closing(const char* error, int code, int flag) = 0;
    // Data arrived. Returns 1 if the socket is still open, 0 if the owner
    // closed it.
    virtual int on_receive(int urgency, const char* data, size_t len) = 0;
    // Whether the urgency given to on_receive matters: finding the urgent
    // mark takes system calls on every read of an inline-urgent socket.
    virtual bool reads_urgency() const { return true; }
    // Queued outgoing data has fallen to this many bytes.
    virtual void on_sent(size_t buffered) = 0;
    // A listener accepted a connection: 0 when the owner took the handle
    // (normally with net_adopt), nonzero to have the layer close it.
    virtual int on_accepting(SocketHandle handle)
    {
        (void)handle;
        return 1;
    }

protected:
    ~SocketOwner() = default;
};

// One connection-like object: a TCP connection or listener, a proxied
// connection or a local command all offer these operations. Closing is
// destruction.
class NetSocket {
public:
    virtual ~NetSocket() = default;
    // Returns the current owner; installs the new one unless it is none.
    virtual SocketOwner* swap_owner(SocketOwner* owner) = 0;
    // Queues data; returns the ordinary bytes still queued.
    virtual size_t write(const char* data, size_t len) = 0;
    // Discards queued data and sends one urgent byte; returns the urgent
    // bytes still pending.
    virtual size_t write_urgent(const char* data, size_t len) = 0;
    virtual void flush() = 0;
    // No more data will be written: once what is queued has gone, the
    // sending direction ends (the peer reads end of stream). Through a
    // proxy the direction stays open (see ProxySocket::write_eof).
    virtual void write_eof() = 0;
    virtual void set_owner_data(void* data) = 0;
    virtual void* get_owner_data() = 0;
    // 1: the owner takes no received data until called again with 0.
    virtual void pause_reading(int frozen) = 0;
    // Why creating or connecting failed, or none.
    virtual const char* error_text() = 0;
};
using NetSocketPtr = std::unique_ptr<NetSocket>;

// Library lifetime. net_init installs this build's system layer;
// net_init_with installs the given one (tests).
void net_init();
void net_init_with(std::unique_ptr<SocketOs> os);
void net_cleanup();
// The installed system layer, or none.
SocketOs* net_os();

// Addresses. family is the AddressFamily setting (0 any, 1 IPv4, 2 IPv6).
NetAddressPtr net_lookup(const char* host, std::string* canonical_name, int family);
NetAddressPtr net_unresolved_address(const char* host);
NetAddressPtr net_unix_address(const char* path);
const char* net_address_error(const NetAddress* address);
// The current address as text, NUL-terminated within size.
void net_address_text(const NetAddress* address, char* buffer, size_t size);
std::string net_address_text(const NetAddress* address, size_t max_len = 511);
int net_address_kind(const NetAddress* address);
// Copies 4 (IPv4) or 16 (IPv6) bytes in network order; nothing for a name.
// Returns the number of bytes copied.
size_t net_address_bytes(const NetAddress* address, uint8_t* buffer);
bool net_address_is_local(const NetAddress* address);
bool net_host_is_localhost(const char* name);
bool net_address_next(NetAddress* address);
int net_service_port(const char* name);
const char* net_error_text(int code);

// Sockets. The caller checks error_text() at once.
NetSocketPtr net_connect(NetAddressPtr address, int port, int privileged_port, int urgent_inline, int no_delay,
                         int keepalive, SocketOwner* owner);
NetSocketPtr net_adopt(SocketHandle handle, SocketOwner* owner);
NetSocketPtr net_listen(const char* source_address, int port, int local_only, SocketOwner* owner, int family);

// Events.
void net_event(SocketHandle handle, uint32_t event_word);
void net_report_pending_errors();
void net_reenable_events();

// What a poll-style event source must watch for each registered socket
// (the POSIX layer waits with poll(); WinSock posts events by itself).
struct NetPollInterest {
    SocketHandle handle;
    bool listener;     // readable means a connection to accept
    bool connecting;   // writable means the connection completed
    bool want_read;    // not frozen
    bool want_write;   // data queued and the system refused the last send
    bool want_urgent;  // urgent data is read out of band
};
void net_poll_interest(std::vector<NetPollInterest>* out);
