// TCP connections and listeners over the system layer: the socket
// registry, connection attempts with address fallback, the sending loop,
// freezing, urgent data, deferred send errors and event dispatch.
#include <cstring>
#include <map>
#include <optional>

#include "net/net.h"
#include "net/net_internal.h"
#include "utils/byte_queue.h"
#include "utils/frontend_services.h"

namespace {

// Runs TCP connections and listeners on top of the system layer held in os_layer, with a registry
// that maps open handles to their socket objects. Owners hold the objects and call write,
// write_eof and pause_reading; net_event finds the object for a notified handle and turns the
// event into a read, a send, an accept or an owner callback. Output the system will not take waits
// in a queue until a write notification sends it on. Hard send errors are parked on the socket
// until net_report_pending_errors tells the owner. net_init_with must have set the layer and
// registry before a connection can open.
constexpr size_t read_chunk = 20480;
// A read of a stream takes up to this much at once, into one buffer that
// every socket shares (each read hands its bytes on before the next), so
// a fast peer costs few system calls and wake-ups per megabyte. A read
// made while the buffer is in use, from inside an owner's handler, takes
// a chunk on the stack.
constexpr size_t big_read = 256 << 10;
constexpr size_t urgent_capacity = 16;

// Null before net_init_with and after net_cleanup. The functions that create sockets test it and
// return a socket carrying an error instead of a null pointer.
std::unique_ptr<SocketOs> os_layer;
class TcpSocket;
// The open sockets by handle, while the layer is initialised.
std::optional<std::map<SocketHandle, TcpSocket*>> registry;

// One connection or one listener. The owner holds the object while the registry keeps a plain
// pointer to it, so an object must leave the registry before it dies; the destructor does this
// through drop_handle.
class TcpSocket final : public NetSocket {
public:
    explicit TcpSocket(SocketOwner* o) : owner(o) {}
    ~TcpSocket() override;

    // A null argument changes nothing, so a caller can use it to read the current owner.
    SocketOwner* swap_owner(SocketOwner* o) override
    {
        SocketOwner* old = owner;
        if (o)
            owner = o;
        return old;
    }
    size_t write(const char* data, size_t len) override;
    size_t write_urgent(const char* data, size_t len) override;
    void flush() override {}
    void write_eof() override;
    void set_owner_data(void* d) override { owner_data = d; }
    void* get_owner_data() override { return owner_data; }
    void pause_reading(int frozen) override;
    const char* error_text() override { return has_error ? error.c_str() : nullptr; }

    void set_error(const char* text)
    {
        has_error = true;
        error = text;
    }
    void add_to_registry()
    {
        // emplace keeps an entry that is already there for the same handle, which is why
        // remove_from_registry also checks that the entry points to this socket before erasing it.
        if (!in_registry && registry) {
            registry->emplace(handle, this);
            in_registry = true;
        }
    }
    void remove_from_registry()
    {
        if (in_registry && registry) {
            auto it = registry->find(handle);
            if (it != registry->end() && it->second == this)
                registry->erase(it);
        }
        in_registry = false;
    }
    // Cancels notification, leaves the registry and closes the handle.
    void drop_handle()
    {
        if (handle == INVALID_SOCKET_HANDLE)
            return;
        // This must come before the handle is cleared, since the registry entry is looked up by
        // handle.
        remove_from_registry();
        if (os_layer) {
            os_layer->register_events(handle, false);
            os_layer->close(handle);
        }
        handle = INVALID_SOCKET_HANDLE;
    }
    // Ordinary and urgent bytes together. The write event compares this total before and after
    // sending to see whether there was progress to report.
    size_t queued() const { return byte_queue_size(&output) + urgent_pending; }

    bool has_error = false;
    std::string error;
    SocketHandle handle = INVALID_SOCKET_HANDLE;
    SocketOwner* owner;
    void* owner_data = nullptr;
    ByteQueue output;
    // True while a send is worth trying. It becomes true on connecting, on adoption or on a write
    // notification, and false when the system refuses a send; while it is false, written data just
    // collects in the queue.
    bool writable = false;
    bool frozen = false;
    // Set when a read notification came while frozen and its data was left in the system.
    // Unfreezing uses it to ask for that notification again.
    bool frozen_readable = false;
    bool local_only = false;
    char urgent[urgent_capacity] = {};
    size_t urgent_pending = 0;
    bool oobinline = false;
    bool nodelay = false;
    bool keepalive = false;
    bool privport = false;
    bool listener = false;
    NetAddressPtr address;  // held while connecting
    int port = 0;
    // An error from a send or a half-close, zero when there is none. It waits here until
    // net_report_pending_errors passes it to the owner.
    int pending_error = 0;
    TcpSocket* parent = nullptr;
    // The IPv6 twin of a listener that serves both families. It is owned here, so closing the IPv4
    // listener closes the twin too, while it has its own registry entry under its own handle.
    std::unique_ptr<TcpSocket> child;
    bool in_registry = false;
    // eof_wanted records the owner's request and eof_sent that the half-close has been made, so
    // that it is not repeated on later calls of try_send.
    bool eof_wanted = false, eof_sent = false;
};

// Null for a handle that is not registered, so a notification arriving after its socket was closed
// finds nothing and net_event drops it.
TcpSocket* find_socket(SocketHandle h)
{
    if (!registry)
        return nullptr;
    auto it = registry->find(h);
    return it == registry->end() ? nullptr : it->second;
}

void noise(uint32_t value) { net_noise_sample(value); }

TcpSocket::~TcpSocket()
{
    child.reset();
    drop_handle();
}

// A send that took nothing and may be tried again once the system says
// the socket is writable (0, would-block, and the low codes that stand
// for it), as against an error that ends the connection.
bool send_refused(long n) { return n == 0 || -n == NET_EWOULDBLOCK || -n < 10000; }

// Sends what is queued while the system takes it.
void try_send(TcpSocket* s)
{
    // Urgent bytes go ahead of the ordinary queue. The loop runs on after a partial send until the
    // queue is empty or the system refuses, because WinSock posts a new write notification only
    // after a send would have blocked.
    while (s->urgent_pending || byte_queue_size(&s->output)) {
        long n;
        bool urgent = s->urgent_pending > 0;
        if (urgent) {
            n = os_layer->send(s->handle, s->urgent, s->urgent_pending, true);
        } else {
            const void* data;
            size_t len;
            byte_queue_prefix(&s->output, &data, &len);
            n = os_layer->send(s->handle, static_cast<const char*>(data), len, false);
        }
        noise(uint32_t(n));
        if (n > 0) {
            if (urgent) {
                size_t sent = size_t(n) < s->urgent_pending ? size_t(n) : s->urgent_pending;
                // Moves the unsent rest to the front. With 16 bytes pending and 10 taken, the last
                // 6 move to the start and urgent_pending becomes 6. The areas may overlap, hence
                // memmove.
                std::memmove(s->urgent, s->urgent + sent, s->urgent_pending - sent);
                s->urgent_pending -= sent;
            } else {
                byte_queue_consume(&s->output, size_t(n));
            }
            continue;
        }
        if (send_refused(n)) {
            // Nothing taken: wait to be told the socket is writable again.
            s->writable = false;
            return;
        }
        // Any other error ends this connection only. It is told later, by
        // net_report_pending_errors, never inside the owner's own write.
        s->pending_error = int(-n);
        return;
    }
    // Reached only with both the urgent buffer and the queue empty, since a refusal or an error
    // returns from inside the loop. The half-close therefore follows the last queued byte.
    if (s->eof_wanted && !s->eof_sent) {
        s->eof_sent = true;
        if (int err = os_layer->shutdown_send(s->handle))
            s->pending_error = err;
    }
}

void TcpSocket::write_eof()
{
    // If the socket is not writable now, the flag stays set and the try_send of a later write
    // notification finishes the job.
    eof_wanted = true;
    if (writable)
        try_send(this);
}

size_t TcpSocket::write(const char* data, size_t len)
{
    // With nothing queued the bytes go straight from the caller's buffer;
    // only what the system does not take is copied into the queue.
    // An error other than a refusal is left to try_send, which meets it
    // again and records it.
    if (writable && !urgent_pending && byte_queue_size(&output) == 0 && len > 0 && handle != INVALID_SOCKET_HANDLE) {
        // Sending directly is allowed only with nothing waiting, or these bytes would overtake
        // queued ones. If the system takes 3000 of 5000 bytes, data and len move on to the
        // remaining 2000, which are queued below and tried again at once.
        long n = os_layer->send(handle, data, len, false);
        if (n > 0) {
            noise(uint32_t(n));
            data += n;
            len -= size_t(n);
        } else if (send_refused(n)) {
            writable = false;
        }
    }
    byte_queue_add(&output, data, len);
    if (writable && len)
        try_send(this);
    // The return value is the backlog still held here, which lets the caller slow down; zero means
    // the system took everything.
    return byte_queue_size(&output);
}

size_t TcpSocket::write_urgent(const char* data, size_t len)
{
    // Urgent data replaces ordinary output that has not been sent yet, as well as urgent bytes
    // still pending. A request longer than the buffer is cut to its first 16 bytes.
    byte_queue_clear(&output);
    if (len > urgent_capacity)
        len = urgent_capacity;
    std::memcpy(urgent, data, len);
    urgent_pending = len;
    if (writable)
        try_send(this);
    return urgent_pending;
}

void TcpSocket::pause_reading(int want_frozen)
{
    // Any non-zero value freezes. Repeating the current state returns early, so a second unfreeze
    // neither registers nor peeks again.
    bool f = want_frozen != 0;
    if (f == frozen)
        return;
    frozen = f;
    if (!frozen && handle != INVALID_SOCKET_HANDLE && os_layer) {
        os_layer->register_events(handle, true);
        if (frozen_readable) {
            // A peek makes the system post a fresh read notification.
            char c;
            os_layer->recv(handle, &c, 1, false, true);
        }
        frozen_readable = false;
    }
}

OsSocketAddress wildcard(int family)
{
    OsSocketAddress a;
    a.family = family;
    return a;
}

// One connection attempt on the socket's current address: 0 when started
// (or complete), else the error code after on_log reported it.
int try_connect(TcpSocket* s)
{
    // A previous attempt may have left a handle behind, even one that never reached the registry.
    // Closing it first means the socket holds one handle at a time during fallback.
    s->drop_handle();
    s->owner->on_log(LOG_CONNECT_ATTEMPT, s->address.get(), s->port, nullptr, 0);

    NetAddress* a = s->address.get();
    const OsAddressEntry* entry = a->has_info_list && a->info_current < a->info_list.size()
                                      ? &a->info_list[a->info_current]
                                      : nullptr;
    int family = entry ? entry->family : NET_FAMILY_IPV4;

    int err = 0;
    const char* text = nullptr;
    SocketHandle h = os_layer->open_stream(family, &err);
    if (h == INVALID_SOCKET_HANDLE) {
        if (!err)
            err = os_layer->last_error();
        text = net_error_text(err);
    } else {
        s->handle = h;
        if (s->oobinline)
            os_layer->set_option(h, SocketOption::OobInline, 1);
        if (s->nodelay)
            os_layer->set_option(h, SocketOption::NoDelay, 1);
        if (s->keepalive)
            os_layer->set_option(h, SocketOption::KeepAlive, 1);

        OsSocketAddress local = wildcard(family);
        if (s->privport) {
            local.port = 1023;
            // Looks for a free privileged port from 1023 downwards: 1023, then 1022, and so on to
            // 1. Success or an error other than address in use stops the search, and if port 1 is
            // taken too, that error stands.
            for (;;) {
                err = os_layer->bind(h, local);
                if (err != NET_EADDRINUSE || local.port == 1)
                    break;
                --local.port;
            }
        } else {
            err = os_layer->bind(h, local);
        }
        if (err)
            text = net_error_text(err);
    }

    if (!text) {
        OsSocketAddress remote;
        remote.port = s->port;
        if (entry) {
            remote.family = entry->family;
            std::memcpy(remote.bytes, entry->bytes, sizeof remote.bytes);
            remote.flowinfo = entry->flowinfo;
            remote.scope_id = entry->scope_id;
        } else {
            remote.family = NET_FAMILY_IPV4;
            // The address is in host order and is split high byte first into network order:
            // 0x7F000001 becomes 127, 0, 0, 1. An index past the end of the list gives address
            // zero.
            uint32_t v = a->ipv4_current < a->ipv4.size() ? a->ipv4[a->ipv4_current] : 0;
            remote.bytes[0] = uint8_t(v >> 24);
            remote.bytes[1] = uint8_t(v >> 16);
            remote.bytes[2] = uint8_t(v >> 8);
            remote.bytes[3] = uint8_t(v);
        }
        // Notifications are requested before connecting, so that the outcome of an attempt still
        // in progress can be reported. A failure here comes as text without a number, so a code is
        // supplied for the log and the caller.
        if (const char* reg = os_layer->register_events(s->handle, true)) {
            text = reg;
            err = NET_ENETDOWN;
        } else {
            err = os_layer->connect(s->handle, remote);
            if (err == 0) {
                s->writable = true;
                s->add_to_registry();
            } else if (err == NET_EWOULDBLOCK) {
                // The attempt is under way. The socket is registered so that net_event can find
                // it, but writable stays false and the address is kept, ready for the next one if
                // this attempt fails.
                s->add_to_registry();
                err = 0;
            } else {
                text = net_error_text(err);
            }
        }
    }

    if (text) {
        s->set_error(text);
        s->owner->on_log(LOG_CONNECT_FAILED, s->address.get(), s->port, text, err);
        // Callers take zero as started, so a failure whose code is unknown must still return
        // something non-zero.
        return err ? err : NET_ENETDOWN;
    }
    // Wipes the error of an earlier address in the same fallback, so error_text reports none once
    // a later attempt has started.
    s->has_error = false;
    s->error.clear();
    return 0;
}

std::unique_ptr<TcpSocket> listen_one(const char* source, int port, bool local_only, SocketOwner* owner, int family)
{
    auto s = std::make_unique<TcpSocket>(owner);
    s->listener = true;
    s->local_only = local_only;
    int err = 0;
    int osfamily = family == 2 ? NET_FAMILY_IPV6 : NET_FAMILY_IPV4;
    SocketHandle h = os_layer->open_stream(osfamily, &err);
    if (h == INVALID_SOCKET_HANDLE) {
        s->set_error(net_error_text(err ? err : os_layer->last_error()));
        return s;
    }
    os_layer->set_option(h, SocketOption::ReuseAddress, 1);

    OsSocketAddress local = wildcard(osfamily);
    local.port = port;
    if (osfamily == NET_FAMILY_IPV6) {
        if (local_only)
            local.bytes[15] = 1;  // ::1
    } else {
        uint32_t v = 0;
        if (source && os_layer->parse_ipv4(source, &v)) {
            // A source that parses takes precedence over the local_only argument, both for the
            // address bound and for the flag: the flag is then set exactly when the first byte is
            // 127.
            s->local_only = (v >> 24) == 127;
        } else if (local_only) {
            v = 0x7F000001;
        }
        local.bytes[0] = uint8_t(v >> 24);
        local.bytes[1] = uint8_t(v >> 16);
        local.bytes[2] = uint8_t(v >> 8);
        local.bytes[3] = uint8_t(v);
    }
    // Until everything has succeeded the handle is kept out of the socket object, so each failure
    // path closes it here and the destructor has nothing left to close.
    err = os_layer->bind(h, local);
    if (err) {
        os_layer->close(h);
        s->set_error(net_error_text(err));
        return s;
    }
    err = os_layer->listen(h);
    if (err) {
        os_layer->close(h);
        s->set_error(net_error_text(err));
        return s;
    }
    if (const char* reg = os_layer->register_events(h, true)) {
        os_layer->close(h);
        s->set_error(reg);
        return s;
    }
    s->handle = h;
    s->add_to_registry();
    return s;
}

// The read of a read notification (also of an urgent notification on an
// inline socket, where some systems post one without data out of band).
void handle_read(TcpSocket* s)
{
    // The data stays in the system while the owner is not reading, so the peer is held back by TCP
    // flow control rather than by memory used here.
    if (s->frozen) {
        s->frozen_readable = true;
        return;
    }
    // Must be asked before recv, because reading moves the position relative to the urgent mark.
    // Sockets without inline urgent data, and owners that do not read urgency, skip the call and
    // count as being at the mark.
    bool at_mark = s->oobinline && s->owner->reads_urgency() ? os_layer->at_mark(s->handle) : true;
    static std::unique_ptr<char[]> shared;
    static bool shared_busy = false;
    char small[read_chunk];
    char* buf = small;
    size_t size = sizeof small;
    if (!shared_busy) {
        if (!shared)
            shared = std::make_unique<char[]>(big_read);
        buf = shared.get();
        size = big_read;
    }
    // Puts back the previous busy state on every return path. A nested read finds busy already
    // true and restores true, leaving the outer read's buffer claimed; the outer one then restores
    // false. It refers to the static flag and not to the socket, so the owner may destroy the
    // socket in its callback.
    struct Hold {
        bool& busy;
        bool was;
        ~Hold() { busy = was; }
    } hold{shared_busy, shared_busy};
    shared_busy = true;
    long n = os_layer->recv(s->handle, buf, size, false, false);
    noise(uint32_t(n));
    if (n < 0) {
        int err = int(-n);
        if (err == NET_EWOULDBLOCK)
            return;
        s->owner->on_closing(net_error_text(err), err, 0);
    } else if (n == 0) {
        s->owner->on_closing(nullptr, 0, 0);
    } else {
        s->owner->on_receive(at_mark ? URGENT_NONE : URGENT_BEFORE_MARK, buf, size_t(n));
    }
}

}  // namespace

SocketOs* net_os() { return os_layer.get(); }

void net_init() { net_init_with(net_make_system_layer()); }

void net_init_with(std::unique_ptr<SocketOs> os)
{
    // Closes handles opened through the previous layer while that layer still exists, so
    // initialising twice in a row is allowed.
    net_cleanup();
    os_layer = std::move(os);
    registry.emplace();
    net_forget_interface_addresses();
}

void net_cleanup()
{
    if (registry) {
        // Close every handle without callbacks; the objects stay with
        // their owners and no longer refer to the system.
        for (auto& [handle, s] : *registry) {
            // Clears the fields by hand instead of calling drop_handle, which would erase from the
            // map being walked. With the handle invalid, the later destructor of the object does
            // nothing to the system.
            s->in_registry = false;
            if (os_layer && s->handle != INVALID_SOCKET_HANDLE)
                os_layer->close(s->handle);
            s->handle = INVALID_SOCKET_HANDLE;
        }
        registry.reset();
    }
    os_layer.reset();
}

NetSocketPtr net_connect(NetAddressPtr address, int port, int privileged_port, int urgent_inline, int no_delay,
                         int keepalive, SocketOwner* owner)
{
    auto s = std::make_unique<TcpSocket>(owner);
    s->oobinline = urgent_inline != 0;
    s->nodelay = no_delay != 0;
    s->keepalive = keepalive != 0;
    s->privport = privileged_port != 0;
    s->address = std::move(address);
    s->port = port;
    if (!os_layer) {
        s->set_error("Network error: Network is down");
        return s;
    }
    if (net_address_error(s->address.get())) {
        s->set_error(net_address_error(s->address.get()));
        return s;
    }
    // Tries one address after another until an attempt starts or the list runs out. In the second
    // case the socket is still returned, with the text of the last failure in error_text.
    while (try_connect(s.get()) != 0 && net_address_next(s->address.get())) {
    }
    if (s->writable)
        s->address.reset();  // connected at once: no fallback needed
    return s;
}

NetSocketPtr net_adopt(SocketHandle handle, SocketOwner* owner)
{
    auto s = std::make_unique<TcpSocket>(owner);
    s->writable = true;
    // An adopted connection starts frozen: data arriving early is just noted, and the owner must
    // call pause_reading(0) before it receives anything.
    s->frozen = true;
    if (!os_layer) {
        s->set_error("Network error: Network is down");
        return s;
    }
    if (handle == INVALID_SOCKET_HANDLE) {
        s->set_error(net_error_text(os_layer->last_error()));
        return s;
    }
    s->handle = handle;
    if (const char* reg = os_layer->register_events(handle, true)) {
        s->set_error(reg);
        return s;
    }
    s->add_to_registry();
    return s;
}

NetSocketPtr net_listen(const char* source_address, int port, int local_only, SocketOwner* owner, int family)
{
    if (!os_layer) {
        auto s = std::make_unique<TcpSocket>(owner);
        s->set_error("Network error: Network is down");
        return s;
    }
    auto s = listen_one(source_address, port, local_only != 0, owner, family);
    // Family 1 means IPv4 alone and 2 means IPv6 alone; other values start with IPv4 and then try
    // the twin.
    if (family != 1 && family != 2 && !s->has_error) {
        // Also listen on IPv6 where the system has it; a failure there is
        // not an error of the listener.
        auto twin = listen_one(source_address, port, local_only != 0, owner, 2);
        if (!twin->has_error) {
            twin->parent = s.get();
            s->child = std::move(twin);
        }
    }
    return s;
}

void net_event(SocketHandle handle, uint32_t event_word)
{
    if (handle == 0)
        return;
    TcpSocket* s = find_socket(handle);
    if (!s)
        return;
    // The high half is the error and the low half the event. For 0x274D0010 the error is 10061,
    // connection refused, and the event is 16, connect.
    int err = int(event_word >> 16);
    unsigned ev = event_word & 0xFFFF;
    if (err) {
        // Copied into a string of its own, because a retry replaces the socket's error text and
        // on_closing may destroy the socket while the text is still in use.
        std::string text = net_error_text(err);
        // A remaining address means the connection was not yet established, so the next addresses
        // are tried before the owner hears of a failure. If one starts, err is zero and on_closing
        // is not called.
        if (s->address) {
            s->owner->on_log(LOG_CONNECT_FAILED, s->address.get(), s->port, text.c_str(), err);
            while (err && net_address_next(s->address.get())) {
                err = try_connect(s);
                if (err)
                    text = s->error;
            }
            if (!err && s->writable)
                s->address.reset();
        }
        if (err)
            s->owner->on_closing(text.c_str(), err, 0);
        return;
    }
    noise(event_word);
    switch (ev) {
    case NET_EVENT_OOB:
        if (s->oobinline) {
            handle_read(s);
            return;
        }
        {
            char buf[read_chunk];
            long n = os_layer->recv(s->handle, buf, sizeof buf, true, false);
            noise(uint32_t(n));
            if (n > 0) {
                s->owner->on_receive(URGENT_DATA, buf, size_t(n));
                return;
            }
            if (n < 0 && -n == NET_EWOULDBLOCK)
                return;  // nothing out of band after all
            // End of stream or a real error on the urgent read is treated as fatal for the whole
            // program, so the text goes to the event log before the error box.
            const char* text = n == 0 ? "Internal networking trouble" : net_error_text(int(-n));
            if (FrontEndServices* fe = frontend_services())
                fe->log_event(text);
            fatal_error_box("%s", text);
        }
        return;
    case NET_EVENT_READ:
        handle_read(s);
        return;
    case NET_EVENT_WRITE: {
        s->writable = true;
        size_t before = s->queued();
        try_send(s);
        size_t after = s->queued();
        // Tells the owner the remaining backlog, but only after progress: 5000 bytes queued and
        // 3000 taken gives on_sent(2000), while a refused send gives no call.
        if (after < before)
            s->owner->on_sent(after);
        return;
    }
    case NET_EVENT_ACCEPT: {
        OsSocketAddress peer;
        int aerr = 0;
        SocketHandle nh = os_layer->accept(s->handle, &peer, &aerr);
        // Nothing to accept after all. Other failures do reach on_accepting, with the invalid
        // handle.
        if (nh == INVALID_SOCKET_HANDLE && (aerr == NET_TRY_AGAIN || aerr == NET_EWOULDBLOCK))
            return;
        // A local-only IPv4 listener closes connections from peers that are not local before the
        // owner sees them. The four bytes are joined into host order for the check.
        if (nh != INVALID_SOCKET_HANDLE && peer.family == NET_FAMILY_IPV4 && s->local_only) {
            uint32_t v = uint32_t(peer.bytes[0]) << 24 | uint32_t(peer.bytes[1]) << 16 | uint32_t(peer.bytes[2]) << 8 |
                         peer.bytes[3];
            if (!net_ipv4_is_local(v)) {
                os_layer->close(nh);
                return;
            }
        }
        // A true result means the owner declined the connection, so the handle is closed here;
        // otherwise it now belongs to the owner, who can pass it to net_adopt.
        if (s->owner->on_accepting(nh) && nh != INVALID_SOCKET_HANDLE)
            os_layer->close(nh);
        return;
    }
    case NET_EVENT_CONNECT:
        s->writable = true;
        // Connected, so the fallback addresses are no longer needed, and a later error goes
        // straight to the owner. Bytes queued while connecting leave with a write notification or
        // the owner's next write.
        s->address.reset();
        return;
    case NET_EVENT_CLOSE: {
        char buf[read_chunk];
        // Data may still be waiting when the close is notified, so it is read to the end before
        // on_closing. A false result from on_receive stops the loop at once, without touching the
        // socket again.
        for (;;) {
            long n = os_layer->recv(s->handle, buf, sizeof buf, false, false);
            noise(uint32_t(n));
            if (n > 0) {
                if (!s->owner->on_receive(URGENT_NONE, buf, size_t(n)))
                    return;
                continue;
            }
            if (n == 0) {
                s->owner->on_closing(nullptr, 0, 0);
            } else if (-n != NET_EWOULDBLOCK) {
                int e = int(-n);
                s->owner->on_closing(net_error_text(e), e, 0);
            }
            return;
        }
    }
    default:
        return;
    }
}

void net_report_pending_errors()
{
    if (!registry)
        return;
    bool again = true;
    while (again && registry) {
        again = false;
        for (auto& [handle, s] : *registry) {
            if (s->pending_error) {
                int err = s->pending_error;
                // Cleared before the callback, so the same error is not reported twice and the
                // restarted scan moves on to other sockets.
                s->pending_error = 0;
                s->owner->on_closing(net_error_text(err), err, 0);
                again = true;  // the owner may have closed sockets: start afresh
                break;
            }
        }
    }
}

void net_reenable_events()
{
    if (!registry || !os_layer)
        return;
    for (auto& [handle, s] : *registry) {
        // Frozen sockets are left out because pause_reading registers them again when they are
        // unfrozen.
        if (!s->frozen)
            os_layer->register_events(s->handle, true);
    }
}

void net_poll_interest(std::vector<NetPollInterest>* out)
{
    out->clear();
    if (!registry)
        return;
    for (auto& [handle, s] : *registry) {
        NetPollInterest p;
        p.handle = s->handle;
        p.listener = s->listener;
        // An outgoing socket holding its address and not yet writable is still connecting. After
        // that the address is gone, so a connection asks for write readiness just when a send has
        // been refused.
        p.connecting = s->address != nullptr && !s->writable;
        p.want_read = !s->frozen;
        p.want_write = !s->writable && !p.connecting;
        p.want_urgent = !s->oobinline && !s->listener;
        out->push_back(p);
    }
}
