// A scripted system layer for the socket layer's tests: handles are small
// numbers, connect and bind results, send capacity and received data are
// set by the test, and every call that matters is recorded.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/net.h"

// A test fills in the script members, lets the socket layer call the overrides, and then inspects
// the record for each handle. Records are not erased on close, so a socket can still be examined
// after the layer has finished with it.
class FakeSocketOs : public SocketOs {
public:
    struct Sock {
        int family = NET_FAMILY_IPV4;
        OsSocketAddress bound, connected;
        bool is_bound = false, is_connected = false, listening = false;
        std::map<SocketOption, int> options;
        std::string sent;         // ordinary data accepted by the system
        std::string sent_urgent;  // out-of-band data
        std::string order;        // "u" / "n" per send, in order
        long capacity = 1 << 30;  // bytes the system still takes
        int send_error = 0;       // returned once capacity is spent, when set
        std::string inbound;      // data waiting to be read
        std::string inbound_urgent;
        bool eof = false;
        int recv_error = 0;
        bool at_mark = true;
        int mark_checks = 0;
        int peeks = 0;
        int reads = 0;
        // One entry per successful register_events call, true for enable and false for disable, in
        // call order.
        std::vector<bool> registrations;
        bool closed = false;
        bool send_ended = false;  // shutdown_send was called
        int zero_sends = 0;       // sends that return 0 before any is taken
        int send_calls = 0;
    };

    // Script.
    std::map<std::string, std::vector<OsAddressEntry>> hosts;  // getaddrinfo answers
    // Checked before hosts by getaddrinfo, so a name listed in both fails. gethostbyname does not
    // look here.
    std::map<std::string, int> host_errors;
    bool addrinfo_available = true;
    std::map<std::string, int> connect_results;  // "a.b.c.d:port" -> result (default would-block)
    std::set<int> ports_in_use;
    int open_error = 0;
    int listen_error = 0;
    std::set<int> failing_families;  // open_stream fails for these
    std::vector<uint32_t> interfaces;
    bool interfaces_fail = false;
    // The test chooses these handles itself; they should stay clear of the ones open_stream hands
    // out from 100 upward, or two sockets would share a record.
    std::deque<std::pair<SocketHandle, OsSocketAddress>> pending_accepts;
    const char* register_error = nullptr;

    // Record.
    std::map<SocketHandle, Sock> socks;
    std::vector<SocketHandle> order_opened;
    SocketHandle next = 100;
    int interface_queries = 0;

    // at() throws for an unknown handle, so a call on a handle that was not opened or accepted
    // fails the test instead of quietly creating a record.
    Sock& sock(SocketHandle h) { return socks.at(h); }
    // Covers sockets from open_stream only; accepted ones are not added to order_opened.
    SocketHandle last() const { return order_opened.empty() ? INVALID_SOCKET_HANDLE : order_opened.back(); }

    static std::string key(const OsSocketAddress& a)
    {
        char buf[64];
        if (a.family == NET_FAMILY_IPV6)
            std::snprintf(buf, sizeof buf, "[v6:%u]:%d", a.bytes[15], a.port);
        else
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%d", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3], a.port);
        return buf;
    }
    static OsAddressEntry v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, const char* canon = "")
    {
        OsAddressEntry e;
        e.family = NET_FAMILY_IPV4;
        e.bytes[0] = a;
        e.bytes[1] = b;
        e.bytes[2] = c;
        e.bytes[3] = d;
        e.canonical = canon;
        return e;
    }

    bool parse_ipv4(const char* text, uint32_t* out) override
    {
        unsigned a, b, c, d;
        char tail;
        if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
            return false;
        *out = a << 24 | b << 16 | c << 8 | d;
        return true;
    }
    bool has_getaddrinfo() override { return addrinfo_available; }
    // The requested family is ignored and the scripted entries come back unfiltered.
    int getaddrinfo(const char* host, int, std::vector<OsAddressEntry>* out) override
    {
        if (host_errors.count(host))
            return host_errors[host];
        if (!hosts.count(host))
            return NET_HOST_NOT_FOUND;
        *out = hosts[host];
        return 0;
    }
    const char* gai_strerror(int) override { return "fake resolver failure"; }
    int gethostbyname(const char* host, std::vector<uint32_t>* out, std::string* official) override
    {
        if (!hosts.count(host))
            return NET_HOST_NOT_FOUND;
        // Packs the first four bytes of every entry without checking its family, so hosts used
        // this way should hold IPv4 entries.
        for (auto& e : hosts[host])
            out->push_back(uint32_t(e.bytes[0]) << 24 | e.bytes[1] << 16 | e.bytes[2] << 8 | e.bytes[3]);
        *official = std::string(host) + ".official";
        return 0;
    }
    bool address_to_string(const OsAddressEntry& e, std::string* out) override
    {
        OsSocketAddress a;
        a.family = e.family;
        std::memcpy(a.bytes, e.bytes, 16);
        // The key carries a port that is not wanted here. Cutting at the last colon removes it and
        // leaves the colon inside "[v6:1]" alone.
        std::string k = key(a);
        *out = k.substr(0, k.rfind(':'));
        return true;
    }
    int service_port(const char* name) override { return std::string(name) == "ssh" ? 22 : 0; }
    bool interface_addresses(std::vector<uint32_t>* out) override
    {
        // Counted before the failure check, so failed queries are included.
        ++interface_queries;
        if (interfaces_fail)
            return false;
        *out = interfaces;
        return true;
    }

    SocketHandle open_stream(int family, int* error) override
    {
        // open_error applies to every family and takes precedence over failing_families. A failed
        // open uses up no handle and leaves no record.
        if (open_error || failing_families.count(family)) {
            *error = open_error ? open_error : NET_EAFNOSUPPORT;
            return INVALID_SOCKET_HANDLE;
        }
        SocketHandle h = next++;
        socks[h].family = family;
        order_opened.push_back(h);
        return h;
    }
    int set_option(SocketHandle h, SocketOption o, int v) override
    {
        sock(h).options[o] = v;
        return 0;
    }
    int bind(SocketHandle h, const OsSocketAddress& a) override
    {
        // Only the port is compared, whatever the address. Port 0 is not checked against the set,
        // and a refused bind leaves is_bound false.
        if (a.port && ports_in_use.count(a.port))
            return NET_EADDRINUSE;
        sock(h).bound = a;
        sock(h).is_bound = true;
        return 0;
    }
    int connect(SocketHandle h, const OsSocketAddress& a) override
    {
        // Stored before the result is known, so the address of a failed or pending attempt can be
        // checked too. is_connected becomes true only for a scripted result of 0.
        sock(h).connected = a;
        auto it = connect_results.find(key(a));
        int rc = it == connect_results.end() ? NET_EWOULDBLOCK : it->second;
        if (rc == 0)
            sock(h).is_connected = true;
        return rc;
    }
    int listen(SocketHandle h) override
    {
        if (listen_error)
            return listen_error;
        sock(h).listening = true;
        return 0;
    }
    SocketHandle accept(SocketHandle, OsSocketAddress* peer, int* error) override
    {
        if (pending_accepts.empty()) {
            *error = NET_EWOULDBLOCK;
            return INVALID_SOCKET_HANDLE;
        }
        auto [h, a] = pending_accepts.front();
        pending_accepts.pop_front();
        *peer = a;
        // Indexing creates a default record for the accepted handle; without it, the next sock(h)
        // would throw.
        socks[h];
        return h;
    }
    // Returns the count taken, or a negated error code. Scripted zero returns come first, then the
    // capacity check. With capacity 3, sending "hello" takes "hel" and returns 3; the next call
    // returns the negated error. Only sends that reach the append are noted in order.
    long send(SocketHandle h, const char* data, size_t len, bool urgent) override
    {
        Sock& s = sock(h);
        ++s.send_calls;
        if (s.zero_sends > 0) {
            --s.zero_sends;
            return 0;
        }
        if (s.capacity <= 0)
            return -long(s.send_error ? s.send_error : NET_EWOULDBLOCK);
        size_t n = len < size_t(s.capacity) ? len : size_t(s.capacity);
        s.capacity -= long(n);
        (urgent ? s.sent_urgent : s.sent).append(data, n);
        s.order += urgent ? 'u' : 'n';
        return long(n);
    }
    // Waiting data is delivered before a scripted error, and an error before end of stream. With
    // "abc" waiting, eof set and room for 2, reads give "ab", then "c", then 0. The urgent queue
    // is separate and does not report end of stream; a peek leaves the data in place.
    long recv(SocketHandle h, char* buffer, size_t len, bool urgent, bool peek) override
    {
        Sock& s = sock(h);
        if (peek)
            ++s.peeks;
        else
            ++s.reads;
        std::string& q = urgent ? s.inbound_urgent : s.inbound;
        if (!q.empty()) {
            size_t n = len < q.size() ? len : q.size();
            std::memcpy(buffer, q.data(), n);
            if (!peek)
                q.erase(0, n);
            return long(n);
        }
        if (s.recv_error)
            return -long(s.recv_error);
        if (s.eof && !urgent)
            return 0;
        return -long(NET_EWOULDBLOCK);
    }
    bool at_mark(SocketHandle h) override
    {
        ++sock(h).mark_checks;
        return sock(h).at_mark;
    }
    void close(SocketHandle h) override { sock(h).closed = true; }
    int shutdown_send(SocketHandle h) override
    {
        sock(h).send_ended = true;
        return 0;
    }
    const char* register_events(SocketHandle h, bool enable) override
    {
        // Only enabling can fail, and a failed attempt is not added to registrations.
        if (enable && register_error)
            return register_error;
        sock(h).registrations.push_back(enable);
        return nullptr;
    }
    int last_error() override { return NET_EMFILE; }
};

// An owner that records its callbacks as text lines.
class RecordingOwner : public SocketOwner {
public:
    std::vector<std::string> log;
    std::string received;
    std::vector<int> urgencies;
    std::vector<size_t> sent;
    std::vector<std::string> closings;
    std::vector<int> closing_codes;
    std::vector<SocketHandle> offered;
    int accept_answer = 0;
    NetSocketPtr* close_on_closing = nullptr;  // the socket to close in on_closing
    NetSocketPtr* close_on_receive = nullptr;
    bool urgency_matters = true;
    bool reads_urgency() const override { return urgency_matters; }

    void on_log(int type, const NetAddress* a, int port, const char* error, int) override
    {
        // Any type other than LOG_CONNECT_ATTEMPT is written as "failed".
        std::string line = (type == LOG_CONNECT_ATTEMPT ? "attempt " : "failed ") + net_address_text(a) + ":" +
                           std::to_string(port);
        if (error)
            line += std::string(" ") + error;
        log.push_back(line);
    }
    int on_closing(const char* error, int code, int) override
    {
        closings.push_back(error ? error : "(none)");
        closing_codes.push_back(code);
        // Resets the test's own pointer from inside the callback, to exercise a socket that goes
        // away while the layer is still reporting its closing.
        if (close_on_closing)
            close_on_closing->reset();
        return 0;
    }
    int on_receive(int urgency, const char* data, size_t len) override
    {
        // The data is copied before the socket may be reset below, as the buffer need not outlive
        // it.
        received.append(data, len);
        urgencies.push_back(urgency);
        if (close_on_receive) {
            close_on_receive->reset();
            return 0;
        }
        return 1;
    }
    void on_sent(size_t buffered) override { sent.push_back(buffered); }
    int on_accepting(SocketHandle h) override
    {
        offered.push_back(h);
        return accept_answer;
    }
};

// Installs a fresh fake system layer for one test.
struct FakeNet {
    FakeSocketOs* os;
    FakeNet()
    {
        auto f = std::make_unique<FakeSocketOs>();
        // The plain pointer has to be taken before the move, which leaves f empty. The net layer
        // owns the object from then on, so os must not be used once this struct is destroyed.
        os = f.get();
        net_init_with(std::move(f));
    }
    ~FakeNet() { net_cleanup(); }
};
