// The proxied connection: which destinations are proxied, the socket that
// stands in for an ordinary one while the negotiation runs, and the hand
// over to a transparent stream once the proxy has granted the connection.
#include <cctype>
#include <cstring>
#include <vector>

#include "net/proxy_internal.h"
#include "utils/secret.h"

namespace {

// Decides whether a connection goes through a proxy and, if so, puts a ProxySocket between the
// owner and the socket to the proxy. proxy_connect creates it, picks the protocol and calls
// start(), which runs the protocol's negotiate() as a coroutine. Until phase becomes open, output
// is queued and arriving bytes go to pending_input, where on_receive resumes the routine to read
// them. conclude() then either reports the refusal or calls finish_negotiation(), which sends the
// queues on; from there calls and events pass straight through. Owner callbacks may destroy the
// socket, so members are touched afterwards only once life is known to hold.
bool ends_with_ci(const std::string& s, const std::string& tail)
{
    if (s.size() < tail.size())
        return false;
    size_t off = s.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower((unsigned char)s[off + i]) != std::tolower((unsigned char)tail[i]))
            return false;
    return true;
}

bool begins_with_ci(const std::string& s, const std::string& head)
{
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
    // have.
    if (s.size() < head.size())
        return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (std::tolower((unsigned char)s[i]) != std::tolower((unsigned char)head[i]))
            return false;
    return true;
}

bool pattern_char(char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '.' || c == '*'; }

bool separator(char c) { return c == ',' || std::isspace((unsigned char)c); }

bool pattern_matches(const std::string& pattern, const std::string& text)
{
    if (pattern[0] == '*')
        return ends_with_ci(text, pattern.substr(1));
    if (pattern.back() == '*')
        return begins_with_ci(text, pattern.substr(0, pattern.size() - 1));
    return begins_with_ci(text, pattern);
}

}  // namespace

// False means connect directly. address may be null when the name has not been resolved, in which
// case only host is compared with the list; host itself must not be null.
bool proxy_applies_to(const NetAddress* address, const char* host, int, const SessionConfig& config)
{
    if (!config.ProxyLocalhost) {
        if (net_host_is_localhost(host) || (address && net_address_is_local(address)))
            return false;
    }
    std::string name = host;
    bool have_text = address != nullptr;
    std::string text = have_text ? net_address_text(address, 63) : std::string();

    const char* s = config.ProxyExcludeList.c_str();
    // With the list "*.lan, 10.*" and the host "db.lan", the first turn collects "*.lan", finds
    // the tail ".lan" and returns false. Each turn uses up at least one character, so the loop
    // ends.
    while (*s) {
        while (*s && separator(*s))
            ++s;
        std::string pattern;
        while (*s && pattern_char(*s))
            pattern += *s++;
        // Anything else up to the next separator is skipped.
        while (*s && !separator(*s))
            ++s;
        // Happens after trailing separators or a word starting with a character no pattern may
        // hold; pattern_matches could not take the empty string.
        if (pattern.empty())
            continue;
        if (pattern_matches(pattern, name) || (have_text && pattern_matches(pattern, text)))
            return false;
    }
    return true;
}

NetAddressPtr proxy_lookup(const char* host, int port, std::string* canonical_name, const SessionConfig& config,
                           int family)
{
    // AUTO leaves names to the proxy except with SOCKS4; FORCE_ON leaves them to it with any proxy
    // method.
    bool proxy_resolves = config.ProxyMethod != PROXY_NONE &&
                          (config.ProxyDNS == FORCE_ON ||
                           (config.ProxyDNS == AUTO && config.ProxyMethod != PROXY_SOCKS4));
    // No address exists yet, so only the name can exclude the host here. proxy_connect asks again
    // later with the address it was given.
    if (proxy_resolves && proxy_applies_to(nullptr, host, port, config)) {
        if (canonical_name)
            *canonical_name = host;
        return net_unresolved_address(host);
    }
    return net_lookup(host, canonical_name, family);
}

// Listening is not proxied; note that local_only and owner change places in the call.
NetSocketPtr proxy_listen(const char* source_address, int port, SocketOwner* owner, int local_only, int family)
{
    return net_listen(source_address, port, local_only, owner, family);
}

ProxySocket::ProxySocket(SocketOwner* o, const SessionConfig& c) : config(c), owner(o) {}

ProxySocket::~ProxySocket()
{
    // The negotiation was started with a pointer to this object, so it is ended first, before the
    // socket and the settings it may use are gone.
    routine.reset();
    sub.reset();
    // Wipe the private copy of the settings: it holds the proxy password.
    secure_wipe_object(config);
}

SocketOwner* ProxySocket::swap_owner(SocketOwner* o)
{
    SocketOwner* old = owner;
    // Null only asks for the present owner and changes nothing.
    if (o)
        owner = o;
    return old;
}

size_t ProxySocket::write(const char* data, size_t len)
{
    if (phase == Phase::open)
        return sub->write(data, len);
    // Before the connection is open the result is the whole backlog, not just this call's bytes:
    // 100 queued and then 50 more returns 150.
    byte_queue_add(&pending_output, data, len);
    return byte_queue_size(&pending_output);
}

size_t ProxySocket::write_urgent(const char* data, size_t len)
{
    if (phase == Phase::open)
        return sub->write_urgent(data, len);
    // During negotiation urgent data replaces everything queued so far, ordinary and urgent alike.
    byte_queue_clear(&pending_output);
    byte_queue_clear(&pending_urgent);
    byte_queue_add(&pending_urgent, data, len);
    return len;
}

// Not passed on: the proxies tried (squid, tinyproxy, microsocks, a SOCKS
// 4A server) end the whole tunnel when the client half-closes, dropping
// data still on its way in either direction.
void ProxySocket::write_eof() {}

void ProxySocket::flush()
{
    if (phase == Phase::open)
        sub->flush();
    else
        pending_flush = true;
}

void ProxySocket::pause_reading(int frozen)
{
    if (phase != Phase::open) {
        freeze = frozen != 0;
        return;
    }
    // Bytes that arrived behind the proxy's last reply are still here, and must reach the owner
    // before anything newer is read from sub.
    if (byte_queue_size(&pending_input)) {
        freeze = frozen != 0;
        bool asked = freeze;
        std::weak_ptr<int> alive = life;
        // Hands over at most 512 bytes at a time: 1200 bytes go as 512, 512 and 176. Each piece is
        // taken off the queue before the callback, so a nested call cannot deliver it twice.
        while (!freeze && byte_queue_size(&pending_input)) {
            char buf[512];
            size_t n = byte_queue_fetch(&pending_input, buf, sizeof buf);
            byte_queue_consume(&pending_input, n);
            owner->on_receive(URGENT_NONE, buf, n);
            if (alive.expired())
                return;
        }
        if (freeze && !asked)
            return;  // the owner froze while taking the data
    }
    sub->pause_reading(frozen);
}

const char* ProxySocket::error_text()
{
    if (has_own_error)
        return own_error.c_str();
    if (!sub)
        return nullptr;
    return sub->error_text();
}

std::string ProxySocket::destination_text(size_t max_len) const { return net_address_text(remote.get(), max_len); }

// Waits until n bytes are there but takes none off the queue. The loop is needed because one
// arrival may be too short: for n = 8, an arrival of 5 bytes leads to another wait, and 3 more end
// it.
CoTask ProxySocket::receive(size_t n)
{
    while (byte_queue_size(&pending_input) < n)
        co_await co_wait(routine.slot);
    co_return 0;
}

// Copies the queue without consuming it. What the protocol leaves unconsumed counts as the
// destination's data and is passed to the owner after the negotiation. Each call overwrites
// reply_bytes.
WireReader ProxySocket::reply()
{
    reply_bytes.resize(byte_queue_size(&pending_input));
    byte_queue_fetch(&pending_input, reply_bytes.data(), reply_bytes.size());
    return WireReader(reply_bytes);
}

// Only records the reason; the -1 is meant as the routine's result, and conclude() reports the
// text once the routine has finished.
int ProxySocket::refuse(std::string text, int code)
{
    refusal = std::move(text);
    refusal_code = code;
    return -1;
}

// Only the first failure is reported. The owner may destroy this socket inside on_closing, so
// callers must not touch members afterwards without checking life.
void ProxySocket::fail(const char* text, int code)
{
    if (failed)
        return;
    failed = true;
    if (phase == Phase::starting) {
        // Still inside proxy_connect: the caller has no socket to close
        // yet, so the failure is its creation error.
        has_own_error = true;
        own_error = text;
        return;
    }
    owner->on_closing(text, code, 0);
}

void ProxySocket::conclude()
{
    if (!routine.finished())
        return;
    if (routine.result() == 0) {
        finish_negotiation();
        return;
    }
    // The owner may free this socket, and the text with it, while it reads.
    std::string text = std::move(refusal);
    fail(text.c_str(), refusal_code);
}

void ProxySocket::finish_negotiation()
{
    // Set before anything else, so that a write the owner makes from a callback below goes to sub
    // instead of the queues being emptied.
    phase = Phase::open;
    // Queued data goes out before anything new is read.
    sub->pause_reading(1);
    size_t total = byte_queue_size(&pending_urgent) + byte_queue_size(&pending_output);
    // Sums what sub reports as still unsent. With 1000 bytes queued and 200 left after the write,
    // the owner is told on_sent(200) and knows its backlog has shrunk.
    size_t still = 0;
    if (size_t n = byte_queue_size(&pending_urgent)) {
        std::vector<char> buf(n);
        byte_queue_fetch(&pending_urgent, buf.data(), n);
        byte_queue_clear(&pending_urgent);
        still += sub->write_urgent(buf.data(), n);
    }
    if (size_t n = byte_queue_size(&pending_output)) {
        std::vector<char> buf(n);
        byte_queue_fetch(&pending_output, buf.data(), n);
        byte_queue_clear(&pending_output);
        still += sub->write(buf.data(), n);
    }
    std::weak_ptr<int> alive = life;
    if (still < total) {
        owner->on_sent(still);
        if (alive.expired())
            return;
    }
    if (pending_flush)
        sub->flush();
    // Delivers any leftover input and then lets sub read. If the owner froze the socket during
    // negotiation, sub stays paused until the owner resumes it.
    if (!freeze)
        pause_reading(0);
}

void ProxySocket::start(NetSocketPtr socket)
{
    sub = std::move(socket);
    // The routine is not started on a failed socket; its message reaches the caller through
    // error_text().
    if (sub->error_text())
        return;
    routine.start(protocol->negotiate(this));
    // Still waiting for the proxy, so from now on a failure goes to the owner's on_closing instead
    // of being kept as a creation error.
    if (!routine.finished()) {
        phase = Phase::negotiating;
        return;
    }
    conclude();
}

void ProxySocket::on_log(int type, const NetAddress* address, int port, const char* error, int code)
{
    owner->on_log(type, address, port, error, code);
}

int ProxySocket::on_closing(const char* error, int code, int flag)
{
    // Once open, an end of the connection is the destination's own and is passed on unchanged.
    if (phase == Phase::open)
        return owner->on_closing(error, code, flag);
    if (failed)
        return 0;
    if (!error) {
        // An orderly end before the proxy granted anything is still a
        // failed connection, not a clean exit.
        fail("Proxy error: Proxy closed the connection during negotiation");
        return 0;
    }
    failed = true;
    // The owner may free this socket, and the text with it, while it reads.
    std::string text = error;
    owner->on_closing(text.c_str(), code, flag);
    return 0;
}

int ProxySocket::on_receive(int urgency, const char* data, size_t len)
{
    if (phase == Phase::open)
        return owner->on_receive(urgency, data, len);
    if (failed)
        return 1;
    // The routine reads from the queue, so the bytes must be there before it is resumed.
    byte_queue_add(&pending_input, data, len);
    std::weak_ptr<int> alive = life;
    if (routine.run())
        conclude();
    else
        fail(protocol->unexpected_text, PROXY_INTERNAL_CODE);
    // Looks only at the local weak pointer, as this object may already be gone; 0 reports that.
    return alive.expired() ? 0 : 1;
}

void ProxySocket::on_sent(size_t buffered)
{
    // Until then the bytes sent belong to the negotiation, and the owner has no interest in them.
    if (phase == Phase::open)
        owner->on_sent(buffered);
}

int ProxySocket::on_accepting(SocketHandle handle)
{
    if (phase == Phase::open)
        return owner->on_accepting(handle);
    return owner->on_accepting(handle) == 0 ? 0 : 1;
}

// Gives the caller a socket that exists but reports text through error_text(), so a failure needs
// no null result. It has no sub and stays in the starting phase.
NetSocketPtr proxy_error_socket(SocketOwner* owner, const SessionConfig& config, const char* text)
{
    auto p = std::make_unique<ProxySocket>(owner, config);
    p->has_own_error = true;
    p->own_error = text;
    return p;
}

NetSocketPtr proxy_connect(NetAddressPtr address, const char* host, int port, int privileged_port, int urgent_inline,
                           int no_delay, int keepalive, SocketOwner* owner, const SessionConfig& config)
{
    if (config.ProxyMethod == PROXY_NONE || !proxy_applies_to(address.get(), host, port, config))
        return net_connect(std::move(address), port, privileged_port, urgent_inline, no_delay, keepalive, owner);

    auto p = std::make_unique<ProxySocket>(owner, config);
    p->remote = std::move(address);
    p->remote_port = port;
    switch (config.ProxyMethod) {
    case PROXY_SOCKS4:
        p->protocol = &proxy_socks4;
        break;
    case PROXY_SOCKS5:
        p->protocol = &proxy_socks5;
        break;
    case PROXY_HTTP:
        p->protocol = &proxy_http;
        break;
    case PROXY_TELNET:
        p->protocol = &proxy_telnet;
        break;
    case PROXY_CMD:
        // The command's socket reports straight to the owner, with no negotiation, so p is dropped
        // on success. Null leads to the error below.
        if (NetSocketPtr command = command_connect(p->remote.get(), port, owner, config))
            return command;
        p->has_own_error = true;
        p->own_error = "Proxy error: Local proxy commands are not available in this build";
        return p;
    default:
        p->has_own_error = true;
        p->own_error = "Proxy error: Unknown proxy method";
        return p;
    }
    // Only the proxy's own name is resolved here; the destination stays in p->remote for the
    // negotiation.
    NetAddressPtr proxy_address = net_lookup(config.ProxyHost.c_str(), nullptr, config.AddressFamily);
    if (net_address_error(proxy_address.get())) {
        p->has_own_error = true;
        p->own_error = "Proxy error: Unable to resolve proxy host name";
        return p;
    }
    // p is made the owner of the socket to the proxy, so its events arrive at the ProxySocket
    // first and not at the caller's owner.
    NetSocketPtr s = net_connect(std::move(proxy_address), config.ProxyPort, privileged_port, urgent_inline, no_delay,
                                 keepalive, p->as_owner());
    // A protocol that fails while starting leaves its message in
    // error_text, and the caller closes the socket.
    p->start(std::move(s));
    return p;
}
