// The socket layer's system half on POSIX: non-blocking BSD sockets, with
// errno translated to the WinSock numbers the portable layer speaks, and a
// poll() loop that turns readiness into the same event words WinSock posts.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/addrinfo_entries.h"
#include "net/net.h"
#include "net/posix/poll_events.h"

namespace {

// Implements the SocketOs interface with non-blocking BSD calls and feeds net_event from poll().
// Requests go in through PosixSocketOs, where make_sockaddr and os_family translate the caller's
// addresses and map_errno translates a failure on the way back. Readiness comes out through
// net_poll, which asks net_poll_interest afresh on each call, so no registration is kept here. The
// two halves share closed_: close() records a handle there, and net_poll empties the set before
// dispatching, then passes over handles found in it. errno must be mapped right after the failing
// call, before another call can overwrite it.
int map_errno(int e)
{
    switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, as on Linux, a second case label would not compile,
    // hence the #if around it.
    case EWOULDBLOCK:
#endif
        return NET_EWOULDBLOCK;
    case EINTR:
        return NET_EINTR;
    case EACCES:
    case EPERM:
        return NET_EACCES;
    case EFAULT:
        return NET_EFAULT;
    case EINVAL:
        return NET_EINVAL;
    case EMFILE:
    case ENFILE:
        return NET_EMFILE;
    case EINPROGRESS:
        return NET_EINPROGRESS;
    case EALREADY:
        return NET_EALREADY;
    case EBADF:
    case ENOTSOCK:
        return NET_ENOTSOCK;
    case EMSGSIZE:
        return NET_EMSGSIZE;
    case ENOPROTOOPT:
        return NET_ENOPROTOOPT;
    case EPROTONOSUPPORT:
        return NET_EPROTONOSUPPORT;
    case EOPNOTSUPP:
        return NET_EOPNOTSUPP;
    case EAFNOSUPPORT:
        return NET_EAFNOSUPPORT;
    case EADDRINUSE:
        return NET_EADDRINUSE;
    case EADDRNOTAVAIL:
        return NET_EADDRNOTAVAIL;
    case ENETDOWN:
        return NET_ENETDOWN;
    case ENETUNREACH:
        return NET_ENETUNREACH;
    case ENETRESET:
        return NET_ENETRESET;
    case ECONNABORTED:
        return NET_ECONNABORTED;
    case ECONNRESET:
    // send() passes MSG_NOSIGNAL, so writing to a connection whose other side has gone gives EPIPE
    // here instead of a SIGPIPE signal; it is reported like a reset.
    case EPIPE:
        return NET_ECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return NET_ENOBUFS;
    case EISCONN:
        return NET_EISCONN;
    case ENOTCONN:
        return NET_ENOTCONN;
    case ESHUTDOWN:
        return NET_ESHUTDOWN;
    case ETIMEDOUT:
        return NET_ETIMEDOUT;
    case ECONNREFUSED:
        return NET_ECONNREFUSED;
    case EHOSTDOWN:
        return NET_EHOSTDOWN;
    case EHOSTUNREACH:
        return NET_EHOSTUNREACH;
    default:
        // The offset keeps unmapped values apart from errno's own small numbers: errno 71 becomes
        // 20071, which still fits the 16 bits net_poll leaves for an error in the event word.
        return 20000 + e;  // no WinSock counterpart: "Unknown network error"
    }
}

// Any family other than NET_FAMILY_IPV6 is taken as IPv4.
int os_family(int family) { return family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

// Returns the length of the structure actually filled in, not of sockaddr_storage, because bind
// and connect need the length that belongs to the family. The port is converted to network order
// here, while the address bytes are copied unchanged and so must already be in network order.
socklen_t make_sockaddr(const OsSocketAddress& a, sockaddr_storage* ss)
{
    // Clears the fields that are not set below, such as the padding of sockaddr_in.
    std::memset(ss, 0, sizeof *ss);
    if (a.family == NET_FAMILY_IPV6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(uint16_t(a.port));
        s6->sin6_flowinfo = a.flowinfo;
        s6->sin6_scope_id = a.scope_id;
        std::memcpy(&s6->sin6_addr, a.bytes, 16);
        return sizeof *s6;
    }
    auto* s4 = reinterpret_cast<sockaddr_in*>(ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(uint16_t(a.port));
    std::memcpy(&s4->sin_addr, a.bytes, 4);
    return sizeof *s4;
}

// The int calls that act on a handle return 0 or a mapped error code. send and recv return a byte
// count or the negated code, so a caller tells the two apart by sign. open_stream and accept
// return INVALID_SOCKET_HANDLE and put the code in *error.
class PosixSocketOs final : public SocketOs {
public:
    bool parse_ipv4(const char* text, uint32_t* host_order) override
    {
        // inet_addr yields network order and reports bad text through the value INADDR_NONE, so
        // the test comes before the conversion to host order.
        in_addr_t v = inet_addr(text);
        if (v == INADDR_NONE)
            return false;
        *host_order = ntohl(v);
        return true;
    }
    bool has_getaddrinfo() override { return true; }
    // Returns 0 with the entries appended to *out, or an error from one of two ranges: a mapped
    // positive code, or the resolver's own negative one. gai_strerror below relies on that sign to
    // know which codes have a system text.
    int getaddrinfo(const char* host, int family, std::vector<OsAddressEntry>* out) override
    {
        addrinfo hints{};
        // A family that is neither IPv4 nor IPv6 leaves the choice to the resolver, which may then
        // list addresses of both kinds.
        hints.ai_family = family == NET_FAMILY_IPV4 ? AF_INET : family == NET_FAMILY_IPV6 ? AF_INET6 : AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        // One entry per address: without a socket type the system lists
        // every address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host, nullptr, &hints, &res);
        if (rc != 0) {
            if (rc == EAI_NONAME)
                return NET_HOST_NOT_FOUND;
            if (rc == EAI_AGAIN)
                return NET_TRY_AGAIN;
#ifdef EAI_NODATA
            if (rc == EAI_NODATA)
                return NET_HOST_NOT_FOUND;
#endif
            // EAI_SYSTEM only says that the reason is in errno, so errno is mapped instead of the
            // resolver's code.
            if (rc == EAI_SYSTEM)
                return map_errno(errno);
            return rc;  // negative: its own text through gai_strerror
        }
        // The entries are read out of the system's list before freeaddrinfo releases it.
        append_address_entries<sockaddr_in, sockaddr_in6>(res, AF_INET, AF_INET6, out);
        freeaddrinfo(res);
        return 0;
    }
    // The leading :: picks the system function; without it the method would call itself. Codes of
    // zero or above give nullptr, since they are not resolver codes.
    const char* gai_strerror(int code) override { return code < 0 ? ::gai_strerror(code) : nullptr; }
    int gethostbyname(const char*, std::vector<uint32_t>*, std::string*) override
    {
        return NET_HOST_NOT_FOUND;  // getaddrinfo is always present here
    }
    bool address_to_string(const OsAddressEntry& e, std::string* out) override
    {
        char buf[INET6_ADDRSTRLEN];
        int af = e.family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET;
        if (!inet_ntop(af, e.bytes, buf, sizeof buf))
            return false;
        *out = buf;
        return true;
    }
    int service_port(const char* name) override
    {
        servent* se = getservbyname(name, "tcp");
        // s_port is an int holding a 16-bit value in network order, so it is narrowed before the
        // swap. An unknown name gives 0; where the services database lists ssh under tcp, "ssh"
        // gives 22.
        return se ? ntohs(uint16_t(se->s_port)) : 0;
    }
    bool interface_addresses(std::vector<uint32_t>* out) override
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // ifa_addr may be null for an interface without an address. The limit of 16 counts
            // whatever *out held on entry, and further addresses are dropped silently.
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && out->size() < 16)
                out->push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        }
        freeifaddrs(list);
        return true;
    }

    SocketHandle open_stream(int family, int* error) override
    {
        // Both flags are set as the descriptor is created. Setting close-on-exec afterwards would
        // leave a gap in which a fork and exec elsewhere, such as a proxy command, could inherit
        // the socket.
        int fd = ::socket(os_family(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = last_ = map_errno(errno);
            return INVALID_SOCKET_HANDLE;
        }
        if (family == NET_FAMILY_IPV6) {
            // The IPv6 twin of a listener must not claim the IPv4 port too.
            int one = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        }
        closed_.erase(SocketHandle(fd));
        return SocketHandle(fd);
    }
    // A failure is returned but not stored in last_, so last_error() keeps reporting the earlier
    // one.
    int set_option(SocketHandle h, SocketOption option, int value) override
    {
        // SOL_SOCKET suits every option here but NoDelay, which belongs to TCP and switches the
        // level as well as the name.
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
        return setsockopt(int(h), level, name, &value, sizeof value) == 0 ? 0 : map_errno(errno);
    }
    int bind(SocketHandle h, const OsSocketAddress& a) override
    {
        sockaddr_storage ss;
        socklen_t len = make_sockaddr(a, &ss);
        return ::bind(int(h), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : (last_ = map_errno(errno));
    }
    // Returns 0 if the connection is made at once. Otherwise the outcome arrives later, as the
    // connect event net_poll sends when the socket turns writable.
    int connect(SocketHandle h, const OsSocketAddress& a) override
    {
        sockaddr_storage ss;
        socklen_t len = make_sockaddr(a, &ss);
        if (::connect(int(h), reinterpret_cast<sockaddr*>(&ss), len) == 0)
            return 0;
        // WinSock reports a non-blocking connect under way as "would block", so EINPROGRESS is
        // turned into that code here rather than through map_errno. It is not a failure, and last_
        // stays as it was.
        if (errno == EINPROGRESS)
            return NET_EWOULDBLOCK;
        return last_ = map_errno(errno);
    }
    int listen(SocketHandle h) override { return ::listen(int(h), SOMAXCONN) == 0 ? 0 : (last_ = map_errno(errno)); }
    SocketHandle accept(SocketHandle h, OsSocketAddress* peer, int* error) override
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        // accept4 sets the flags on the new descriptor itself, as on Linux it does not take
        // O_NONBLOCK over from the listener.
        int fd = ::accept4(int(h), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            *error = last_ = map_errno(errno);
            return INVALID_SOCKET_HANDLE;
        }
        if (ss.ss_family == AF_INET6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            peer->family = NET_FAMILY_IPV6;
            std::memcpy(peer->bytes, &s6->sin6_addr, 16);
            peer->port = ntohs(s6->sin6_port);
        } else {
            // Anything that is not IPv6 is read as an IPv4 address.
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            peer->family = NET_FAMILY_IPV4;
            std::memcpy(peer->bytes, &s4->sin_addr, 4);
            peer->port = ntohs(s4->sin_port);
        }
        closed_.erase(SocketHandle(fd));
        return SocketHandle(fd);
    }
    // May send fewer than len bytes; the caller has to keep the rest. A full buffer comes back as
    // -NET_EWOULDBLOCK, while EINTR is retried here and does not reach the caller.
    long send(SocketHandle h, const char* data, size_t len, bool urgent) override
    {
        for (;;) {
            ssize_t n = ::send(int(h), data, len, MSG_NOSIGNAL | (urgent ? MSG_OOB : 0));
            // An adopted descriptor that is no socket (a serial line).
            if (n < 0 && errno == ENOTSOCK && !urgent)
                n = ::write(int(h), data, len);
            // n and errno may by now come from the write() fallback, so both ways of sending share
            // these checks.
            if (n >= 0)
                return long(n);
            if (errno != EINTR)
                return -long(last_ = map_errno(errno));
        }
    }
    int shutdown_send(SocketHandle h) override
    {
        return ::shutdown(int(h), SHUT_WR) == 0 ? 0 : (last_ = map_errno(errno));
    }
    // Returns 0 at the end of the stream, a positive count for data, or a negated error code. With
    // peek the bytes stay in the system's buffer for the next call.
    long recv(SocketHandle h, char* buffer, size_t len, bool urgent, bool peek) override
    {
        for (;;) {
            ssize_t n = ::recv(int(h), buffer, len, (urgent ? MSG_OOB : 0) | (peek ? MSG_PEEK : 0));
            // errno is looked at only after a failed call, since a successful one leaves an old
            // value in it.
            if (n < 0 && errno == ENOTSOCK) {
                // Not a socket: plain reads, nothing out of band, and
                // no peeking (a peek only asks for a fresh notification,
                // which poll gives anyway).
                if (urgent || peek)
                    return -long(NET_EWOULDBLOCK);
                n = ::read(int(h), buffer, len);
            }
            // Reached by both recv() and the read() fallback; an interrupted call goes round the
            // loop and starts again with recv().
            if (n >= 0)
                return long(n);
            if (errno != EINTR)
                return -long(last_ = map_errno(errno));
        }
    }
    bool at_mark(SocketHandle h) override
    {
        // As WinSock reports it: true unless urgent data lies further on.
        if (sockatmark(int(h)) == 1)
            return true;
        // sockatmark alone gives 0 both when the mark lies ahead and when there is no urgent data
        // at all. A poll with zero timeout separates the two without blocking: only pending
        // POLLPRI makes the answer false.
        pollfd p{int(h), POLLPRI, 0};
        return !(::poll(&p, 1, 0) == 1 && (p.revents & POLLPRI));
    }
    void close(SocketHandle h) override
    {
        ::close(int(h));
        closed_.insert(h);
    }
    const char* register_events(SocketHandle, bool) override
    {
        return nullptr;  // interest is read from the sockets' state each poll
    }
    int last_error() override { return last_; }

    // Handles closed since the poll pass began: their readiness is stale,
    // even if the number has been given to a new socket meanwhile.
    std::set<SocketHandle> closed_;

private:
    // The mapped code of the latest failure that a method stored here. Success does not reset it,
    // so it means something only right after a failed call.
    int last_ = 0;
};

// Null when the installed layer is of another class, so net_poll tests the pointer before using
// closed_.
PosixSocketOs* posix_layer() { return dynamic_cast<PosixSocketOs*>(net_os()); }

}  // namespace

std::unique_ptr<SocketOs> net_make_system_layer() { return std::make_unique<PosixSocketOs>(); }

// The result is poll()'s own, so the count includes ready extra descriptors as well as sockets.
int net_poll(int timeout_ms, pollfd* extra, size_t extra_count)
{
    // A snapshot taken before waiting. The event handlers called below may close or open sockets,
    // but they cannot disturb this vector while it is walked.
    std::vector<NetPollInterest> interest;
    net_poll_interest(&interest);
    std::vector<pollfd> fds;
    for (const NetPollInterest& i : interest) {
        // fds[k] must keep describing interest[k], so an entry is pushed even for a socket that
        // wants nothing.
        pollfd p{int(i.handle), 0, 0};
        if (i.listener)
            p.events = POLLIN;
        else if (i.connecting)
            p.events = POLLOUT;
        else {
            if (i.want_read)
                p.events |= POLLIN;
            if (i.want_write)
                p.events |= POLLOUT;
            if (i.want_urgent && i.want_read)
                p.events |= POLLPRI;
        }
        // poll() reports POLLHUP and POLLERR even when no events are asked for. A negative
        // descriptor is ignored, so a paused socket whose peer has hung up does not wake the loop
        // again and again.
        if (!p.events)
            p.fd = -1;
        fds.push_back(p);
    }
    for (size_t i = 0; i < extra_count; ++i)
        fds.push_back(extra[i]);

    // The extra descriptors follow the sockets: with 3 sockets, extra[0] is fds[3]. Their results
    // are copied back before the early return below, so the caller gets them on a timeout too.
    int rc = ::poll(fds.data(), nfds_t(fds.size()), timeout_ms);
    for (size_t i = 0; i < extra_count; ++i)
        extra[i].revents = fds[interest.size() + i].revents;
    if (rc <= 0)
        return rc;

    // Emptied after the wait and before the first event, so that the set then collects the handles
    // closed by the handlers of this pass.
    PosixSocketOs* os = posix_layer();
    if (os)
        os->closed_.clear();
    for (size_t k = 0; k < interest.size(); ++k) {
        const NetPollInterest& i = interest[k];
        short r = fds[k].revents;
        if (!r || fds[k].fd < 0)
            continue;
        // An earlier socket's handler may have closed this one during the same pass.
        if (os && os->closed_.count(i.handle))
            continue;
        SocketHandle h = i.handle;
        if (i.listener) {
            net_event(h, NET_EVENT_ACCEPT);
        } else if (i.connecting) {
            // A socket turns writable when its connect ends, whether well or badly; SO_ERROR tells
            // which. Reading it also clears the pending error, so the value is kept in err.
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(int(h), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (err) {
                // The event word carries the error in its upper 16 bits and the event in the lower
                // ones; an unmapped errno 71 gives 20071 << 16 combined with NET_EVENT_CONNECT.
                net_event(h, uint32_t(map_errno(err)) << 16 | NET_EVENT_CONNECT);
            } else {
                net_event(h, NET_EVENT_CONNECT);
                // WinSock follows a connection with a write notification.
                if (!(os && os->closed_.count(h)))
                    net_event(h, NET_EVENT_WRITE);
            }
        } else if ((r & POLLPRI) && i.want_urgent) {
            // Ordinary data waiting at the same time is not lost: poll() reports a state rather
            // than a change, so it shows up again on the next pass.
            net_event(h, NET_EVENT_OOB);
        } else if (r & (POLLIN | POLLHUP | POLLERR)) {
            // Hang-ups and errors arrive unasked, so this can be reached by a socket that is
            // paused for reading and was polled only for writing.
            if (i.want_read)
                net_event(h, NET_EVENT_READ);
            else
                net_event(h, NET_EVENT_WRITE);  // the send shows the error
        } else if (r & POLLOUT) {
            net_event(h, NET_EVENT_WRITE);
        }
        // Readable and writable at once: both notifications.
        if ((r & POLLOUT) && (r & POLLIN) && i.want_write && !(os && os->closed_.count(h)))
            net_event(h, NET_EVENT_WRITE);
    }
    return rc;
}
