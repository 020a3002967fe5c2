// Port forwarding: the configured list, reconciliation, listeners, SOCKS
// negotiation on dynamic ones, and remote forwardings.
#include "ssh/forwarding.h"

#include <cstdlib>
#include <cstring>

#include "net/proxy.h"
#include "ssh/forwarded_socket.h"
#include "ssh/socks_server.h"
#include "ssh/ssh.h"
#include "utils/peer_text.h"
#include "utils/strings.h"

namespace {

// Longest address, host or port text kept from one part of a configured entry; bytes beyond it are
// dropped. SSH-1 remote forwardings are matched by destination host, so the host is cut to this
// length both when stored and when compared.
constexpr size_t part_limit = 255;

// A port given as a number, or as a service name looked up (and kept).
// 0 when it is neither; *failed when a name did not resolve.
int read_port(const std::string& text, std::string* service, bool* failed)
{
    int port = std::atoi(text.c_str());
    *failed = false;
    // Text of digits alone, or empty text, is never looked up as a service. So "0" or a missing
    // port gives 0 without *failed, and parse_port_forwardings drops the entry without a log line,
    // while an unknown name such as "nosuch" is logged.
    bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    if (port == 0 && !digits) {
        port = net_service_port(text.c_str());
        if (port == 0)
            *failed = true;
        else
            *service = text;
    }
    return port;
}

// The wire fields of a direct-tcpip open after the common ones.
std::string direct_tcpip_fields(const std::string& host, int port)
{
    // Numbers go out as four bytes, high byte first, and strings as such a length followed by
    // their bytes. Host "db" and port 5432 give 00 00 00 02 'd' 'b' 00 00 15 38.
    std::string out;
    auto u32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(char(v >> shift));
    };
    auto str = [&](std::string_view s) {
        u32(uint32_t(s.size()));
        out.append(s);
    };
    str(host);
    u32(uint32_t(port));
    str("0.0.0.0");
    u32(0);
    return out;
}

const char* family_word(int family) { return family == 1 ? "IPv4 " : family == 2 ? "IPv6 " : ""; }

}  // namespace

std::string ForwardingSpec::source_text() const
{
    std::string s = source_address;
    if (!source_address.empty())
        s += ":";
    if (!source_service.empty())
        s += source_service + "(" + std::to_string(source_port) + ")";
    else
        s += std::to_string(source_port);
    return s;
}

// The same form for the destination, where the host is always written, as in "db:5432".
std::string ForwardingSpec::dest_text() const
{
    std::string s = dest_host + ":";
    if (!dest_service.empty())
        s += dest_service + "(" + std::to_string(dest_port) + ")";
    else
        s += std::to_string(dest_port);
    return s;
}

std::string ForwardingSpec::description() const
{
    const char* kind = type == 'L' ? "local" : type == 'R' ? "remote" : "dynamic";
    std::string s = std::string(kind) + " port forwarding from " + source_address +
                    (source_address.empty() ? "" : ":") + std::to_string(source_port);
    if (type != 'D')
        s += " to " + dest_host + ":" + std::to_string(dest_port);
    return s;
}

// Decides whether a configured entry is one already running. Service names are left out, so "http"
// and "80" count as the same once both resolve to 80, and a dynamic forwarding ignores its
// destination fields.
bool same_forwarding(const ForwardingSpec& a, const ForwardingSpec& b)
{
    if (a.type != b.type || a.family != b.family || a.source_address != b.source_address ||
        a.source_port != b.source_port)
        return false;
    return a.type == 'D' || (a.dest_host == b.dest_host && a.dest_port == b.dest_port);
}

std::vector<ForwardingSpec> parse_port_forwardings(const ConfigList<1024>& list, std::vector<std::string>* log)
{
    std::vector<ForwardingSpec> out;
    for (std::string_view entry : list.entries()) {
        ForwardingSpec f;
        size_t i = 0;
        if (i < entry.size() && (entry[i] == 'A' || entry[i] == '4' || entry[i] == '6')) {
            f.family = entry[i] == '4' ? 1 : entry[i] == '6' ? 2 : 0;
            ++i;
        }
        if (i < entry.size() && (entry[i] == 'L' || entry[i] == 'R' || entry[i] == 'D'))
            f.type = entry[i++];
        // Source: every ":" ends an address; the rest is the port.
        std::string part;
        // A colon moves what was gathered so far into the address and starts afresh, so whatever
        // follows the last colon before the tab is the port text.
        for (; i < entry.size() && entry[i] != '\t'; ++i) {
            if (entry[i] == ':') {
                f.source_address = part;
                part.clear();
            } else if (part.size() < part_limit) {
                part += entry[i];
            }
        }
        std::string source_port_text = part;
        std::string dest_port_text;
        if (f.type != 'D') {
            if (i < entry.size())
                ++i;  // the tab
            std::string_view rest = entry.substr(i);
            size_t colon = rest.find(':');
            // With no colon, npos is the larger value and part_limit is taken. The host is then
            // the whole rest up to the limit, and the port text stays empty, which reads as port
            // 0.
            f.dest_host = std::string(rest.substr(0, std::min(colon, part_limit)));
            if (colon != std::string_view::npos)
                dest_port_text = std::string(rest.substr(colon + 1, part_limit));
        }
        bool failed;
        f.source_port = read_port(source_port_text, &f.source_service, &failed);
        if (failed) {
            log->push_back("Service lookup failed for source port \"" + source_port_text + "\"");
            continue;
        }
        if (f.type != 'D') {
            f.dest_port = read_port(dest_port_text, &f.dest_service, &failed);
            if (failed) {
                log->push_back("Service lookup failed for destination port \"" + dest_port_text + "\"");
                continue;
            }
        }
        // Neither end may be port 0. A dynamic entry never has dest_port read above, so it carries
        // the default from ForwardingSpec into this test.
        if (f.source_port == 0 || f.dest_port == 0)
            continue;
        // The first of several equal entries wins. The result has no duplicates, so
        // forwarding_setup makes at most one record, and one listener or request, for each
        // forwarding.
        bool seen = false;
        for (const ForwardingSpec& o : out)
            seen = seen || same_forwarding(o, f);
        if (!seen)
            out.push_back(std::move(f));
    }
    return out;
}

namespace {

// A dynamic forwarding's connection: SOCKS first, then a channel to what
// the request named.
class SocksSocket final : public ForwardedSocket {
public:
    using ForwardedSocket::ForwardedSocket;
    // The request must be read at once.
    void start() { socket->pause_reading(0); }
    // Feeds bytes to the SOCKS negotiation until a destination is known, then becomes a plain
    // forwarded socket. During negotiation the object is owned by the connection's unattached
    // list, because no channel exists yet.
    int on_receive(int urgency, const char* data, size_t len) override;

private:
    SocksServer socks;
    // True until the SOCKS request is complete; from then on received bytes are channel data.
    bool negotiating = true;
};

// Opens the channel for a local connection; false (and the socket gone)
// when none could be made.
bool open_direct(SshConnection* ssh, std::unique_ptr<ChannelEnd> fs, const std::string& host, int port)
{
    ssh->event("Opening forwarded connection to %s:%d", host.c_str(), port);
    // Ownership of the socket passes to the channel call here, so a caller must not touch the
    // socket object after a false result.
    return channel_open_outgoing(ssh, "direct-tcpip", ChannelKind::pending_port, std::move(fs),
                                 direct_tcpip_fields(host, port)) != nullptr;
}

int SocksSocket::on_receive(int urgency, const char* data, size_t len)
{
    if (!negotiating)
        return ForwardedSocket::on_receive(urgency, data, len);
    SocksServer::Step step = socks.feed(data, len);
    // The reply is written before the result is looked at, so a client whose request failed still
    // has its answer queued before the socket closes.
    if (!step.reply.empty())
        socket->write(step.reply.data(), step.reply.size());
    if (step.result == SocksServer::Result::more)
        return 1;
    if (step.result == SocksServer::Result::failed) {
        close_all();  // frees this
        return 0;
    }
    negotiating = false;
    // A client may send data right behind its request. Those bytes belong to the channel: if 30
    // bytes arrive and the request used 10, the other 20 are held, and open_confirmed sends them
    // first.
    held.assign(data + step.used, len - step.used);
    // Reading stops until the channel is confirmed; open_confirmed starts it again. This keeps the
    // held bytes from growing while the server decides.
    socket->pause_reading(1);
    // The object leaves the unattached list and goes to the new channel, which owns it from here.
    // If no channel could be made this object is already gone, so 0 is returned without touching
    // any member.
    return open_direct(ssh, take_unattached(ssh, this), step.host, step.port) ? 1 : 0;
}

// The listening socket of one local or dynamic forwarding. It keeps its own copy of the spec, and
// each accepted connection becomes a separate object, so the listener can be closed without ending
// connections already made.
class ForwardListener final : public SocketOwner {
public:
    ForwardListener(SshConnection* s, const ForwardingSpec& f) : ssh(s), spec(f) {}
    ~ForwardListener() = default;
    // Starts listening and returns an error text, or empty. On failure the socket is released, and
    // forwarding_setup then discards the listener.
    std::string open(const SessionConfig& config)
    {
        int local_only = config.LocalPortAcceptAll ? 0 : 1;
        const char* address = spec.source_address.empty() ? nullptr : spec.source_address.c_str();
        socket = proxy_listen(address, spec.source_port, this, local_only, spec.family);
        if (const char* err = socket->error_text()) {
            std::string text = err;
            socket.reset();
            return text;
        }
        // Logged when the setting admits other machines, unless the chosen source address starts
        // with "127.".
        if (!local_only && (!address || std::strncmp(address, "127.", 4) != 0))
            ssh->event("Port %s accepts connections from other machines", spec.source_text().c_str());
        return {};
    }
    void on_log(int, const NetAddress*, int, const char*, int) override {}
    int on_closing(const char*, int, int) override { return 1; }
    int on_receive(int, const char*, size_t) override { return 1; }
    void on_sent(size_t) override {}
    int on_accepting(SocketHandle handle) override
    {
        // Nothing has taken the handle at this point, hence 1. Once adopt has been called the
        // handle is dealt with, and the later returns are 0 even on failure.
        if (ssh_closed(ssh))
            return 1;
        if (spec.type == 'D') {
            auto fs = std::make_unique<SocksSocket>(ssh);
            if (!fs->adopt(handle).empty())
                return 0;  // the failed socket closed the handle
            // The raw pointer is taken before ownership moves to the unattached list. The socket
            // must be in that list before it starts reading, because on_receive takes it from
            // there or, through close_all, frees it there.
            SocksSocket* kept = fs.get();
            keep_unattached(ssh, std::move(fs));
            kept->start();
            return 0;
        }
        auto fs = std::make_unique<ForwardedSocket>(ssh);
        if (!fs->adopt(handle).empty())
            return 0;
        // The destination is fixed, so the channel is asked for at once. The socket stays frozen
        // until the server confirms it.
        open_direct(ssh, std::move(fs), spec.dest_host, spec.dest_port);
        return 0;
    }

private:
    SshConnection* ssh;
    ForwardingSpec spec;
    NetSocketPtr socket;
};

struct ForwardingRecord;

// A remote forwarding asked for and not yet refused or cancelled. It is added when the request is
// sent, before the answer, and both server-open handlers search these entries for the destination
// to connect to.
struct RemoteForwarding {
    int listen_port = 0;
    std::string dest_host;
    int dest_port = 0;
    int family = 0;
    std::string source_text;
    // Not owned. It pairs with ForwardingRecord::remote, and both sides must be cleared together;
    // drop_remote does so for one entry and forwarding_close_all for the whole list.
    ForwardingRecord* record = nullptr;
};

struct ForwardingRecord {
    // Used by forwarding_setup to compare the running set with the configured one: destroy is the
    // mark before matching, keep means nothing to do, create means still to be started.
    enum Status { destroy = 0, keep = 1, create = 2 } status = create;
    ForwardingSpec spec;
    // Set for local and dynamic forwardings whose listener opened; null otherwise.
    std::unique_ptr<ForwardListener> listener;
    // Not owned. Null on an 'R' record means the request was refused or never sent, and the next
    // set-up asks again.
    RemoteForwarding* remote = nullptr;
};

}  // namespace

// Entries are held by pointer so that their addresses stay fixed when the vectors grow or shrink;
// records, remotes and waiting reply handlers refer to one another by address.
struct Forwardings {
    std::vector<std::unique_ptr<ForwardingRecord>> records;
    std::vector<std::unique_ptr<RemoteForwarding>> remotes;
};

// Forwardings is a complete type only in this source file, so the delete has to be here.
void ForwardingsDeleter::operator()(Forwardings* f) const { delete f; }

namespace {

// Unlinks the record first, then frees the entry; rf must not be used afterwards. The loop returns
// right after the erase because the iterator is no longer valid.
void drop_remote(Forwardings* fw, RemoteForwarding* rf)
{
    if (rf->record)
        rf->record->remote = nullptr;
    for (auto it = fw->remotes.begin(); it != fw->remotes.end(); ++it)
        if (it->get() == rf) {
            fw->remotes.erase(it);
            return;
        }
}

// Compares addresses only and never reads through rf, so it may be asked about an entry that has
// been freed.
bool remote_exists(const Forwardings* fw, const RemoteForwarding* rf)
{
    for (const auto& r : fw->remotes)
        if (r.get() == rf)
            return true;
    return false;
}

// The address a remote forwarding listens on at the server.
const char* remote_listen_address(const ForwardingSpec& spec, const SessionConfig& config)
{
    if (!spec.source_address.empty())
        return spec.source_address.c_str();
    return config.RemotePortAcceptAll ? "0.0.0.0" : "127.0.0.1";
}

// Stops new connections for one record; the caller then erases the record. Connections already
// forwarded are not touched.
void cancel(SshConnection* ssh, Forwardings* fw, ForwardingRecord* rec)
{
    ssh->event("Cancelling %s", rec->spec.description().c_str());
    if (rec->spec.type == 'R') {
        // SSH-1 has no way to cancel one.
        if (rec->remote && ssh->version == 1) {
            // Forgetting the entry is enough on our side: a later open for it finds no match in
            // ssh1_forwarded_port_open and is rejected.
            drop_remote(fw, rec->remote);
        } else if (rec->remote) {
            SshPacketPtr pkt = ssh2_new_packet(SSH2_MSG_GLOBAL_REQUEST);
            pkt->put_string("cancel-tcpip-forward");
            // No reply is wanted, so nothing is added to global_replies. Asking for one without
            // adding a handler would shift every later answer onto the wrong request.
            pkt->put_bool(false);
            pkt->put_string(remote_listen_address(rec->spec, ssh->config));
            pkt->put_uint32(uint32_t(rec->spec.source_port));
            ssh2_send_packet(ssh, std::move(pkt));
            drop_remote(fw, rec->remote);
        }
    } else {
        rec->listener.reset();
    }
}

void request_remote(SshConnection* ssh, Forwardings* fw, ForwardingRecord* rec, const SessionConfig& config)
{
    const ForwardingSpec& f = rec->spec;
    // SSH-1 servers name the destination of a connection, not the port it
    // came to: the destination must tell them apart.
    const bool ssh1 = ssh->version == 1;
    // Two entries must not look alike to the handler that finds them when the server opens a
    // channel. For SSH-2 that lookup uses the port alone, so port 8080 on two different addresses
    // is a duplicate here although same_forwarding tells them apart.
    for (const auto& r : fw->remotes)
        if (ssh1 ? r->dest_host == f.dest_host.substr(0, part_limit) && r->dest_port == f.dest_port
                 : r->listen_port == f.source_port) {
            ssh->event("Duplicate remote port forwarding to %s:%d", f.dest_host.c_str(), f.dest_port);
            // The record is left with no remote, so the next set-up tries it again.
            return;
        }
    if (ssh1 && !f.source_address.empty())
        ssh->event("SSH-1 cannot handle remote source address spec \"%s\"; ignoring", f.source_address.c_str());
    auto rf = std::make_unique<RemoteForwarding>();
    rf->listen_port = f.source_port;
    rf->dest_host = f.dest_host.substr(0, part_limit);
    rf->dest_port = f.dest_port;
    rf->family = f.family;
    rf->source_text = f.source_text();
    rf->record = rec;
    rec->remote = rf.get();
    ssh->event("Requesting remote port %s forward to %s", rf->source_text.c_str(), f.dest_text().c_str());
    SshPacketPtr pkt;
    if (ssh1) {
        pkt = ssh1_new_packet(SSH1_CMSG_PORT_FORWARD_REQUEST);
        pkt->put_uint32(uint32_t(f.source_port));
        pkt->put_string(rf->dest_host);
        pkt->put_uint32(uint32_t(f.dest_port));
    } else {
        pkt = ssh2_new_packet(SSH2_MSG_GLOBAL_REQUEST);
        pkt->put_string("tcpip-forward");
        pkt->put_bool(true);
        pkt->put_string(remote_listen_address(f, config));
        pkt->put_uint32(uint32_t(f.source_port));
    }
    // Taken before the move below empties rf; the reply handler needs the address.
    RemoteForwarding* asked = rf.get();
    fw->remotes.push_back(std::move(rf));
    // Answers carry no identifier and are matched by order, so the handler is queued in the same
    // order as the requests go out. It looks the entry up before using it, since a cancel may have
    // freed it, but it still takes its place in the queue.
    ssh->connection.global_replies.push_back([asked](SshConnection* s, bool success) {
        Forwardings* state = s->connection.forwardings.get();
        if (!state || !remote_exists(state, asked))
            return;  // cancelled meanwhile
        if (success) {
            s->event("Remote port forwarding from %s enabled", asked->source_text.c_str());
        } else {
            s->event("Remote port forwarding from %s refused", asked->source_text.c_str());
            // A refused entry is removed, which also clears the record's remote and so lets a
            // later set-up ask again.
            drop_remote(state, asked);
        }
    });
    if (ssh1)
        ssh1_send_packet(ssh, std::move(pkt));
    else
        ssh2_send_packet(ssh, std::move(pkt));
}

// The connection a remote forwarding makes for the server's open.
std::unique_ptr<ChannelEnd> connect_remote(SshConnection* ssh, SshChannel* c, const RemoteForwarding& rf,
                                           std::string* refusal)
{
    // Connects to the local destination and hands back the socket as the channel's end. An error
    // known at once becomes the refusal; in that case the channel's kind is left alone and the
    // socket object is freed on return.
    auto fs = std::make_unique<ForwardedSocket>(ssh);
    std::string err = fs->connect(rf.dest_host.c_str(), rf.dest_port, rf.family);
    if (!err.empty()) {
        ssh->event("Port open failed: %s", err.c_str());
        *refusal = "Port open failed";
        return nullptr;
    }
    ssh->event("Forwarded port opened successfully");
    c->kind = ChannelKind::forwarded_port;
    return fs;
}

}  // namespace

// Brings the running forwardings in line with the configuration, and may be called again when that
// changes. Every record is marked for removal, those still configured are unmarked and new ones
// added; then the leftovers are cancelled and the new ones started.
void forwarding_setup(SshConnection* ssh, const SessionConfig& config)
{
    if (!ssh->connection.forwardings)
        ssh->connection.forwardings.reset(new Forwardings);
    Forwardings* fw = ssh->connection.forwardings.get();
    for (auto& r : fw->records)
        r->status = ForwardingRecord::destroy;
    std::vector<std::string> log;
    std::vector<ForwardingSpec> wanted = parse_port_forwardings(config.PortForwardings, &log);
    for (const std::string& line : log)
        ssh->event("%s", line.c_str());
    for (ForwardingSpec& f : wanted) {
        ForwardingRecord* found = nullptr;
        for (auto& r : fw->records)
            if (same_forwarding(r->spec, f))
                found = r.get();
        if (found) {
            // A refused remote forwarding is asked for again.
            bool refused = found->spec.type == 'R' && !found->remote;
            // An 'R' record with a remote is either granted or still waiting for its answer, and
            // is not asked for twice.
            found->status = refused ? ForwardingRecord::create : ForwardingRecord::keep;
            continue;
        }
        auto rec = std::make_unique<ForwardingRecord>();
        rec->spec = std::move(f);
        fw->records.push_back(std::move(rec));
    }
    // Cancelling comes before starting so that a port is given up before it is wanted again.
    // Changing local 8080 from a:80 to b:80 makes a new record, whose listener needs the port the
    // old one holds.
    for (size_t i = 0; i < fw->records.size();) {
        if (fw->records[i]->status == ForwardingRecord::destroy) {
            cancel(ssh, fw, fw->records[i].get());
            // The erase moves the next record into place i, so i advances only when a record is
            // kept.
            fw->records.erase(fw->records.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    for (auto& r : fw->records) {
        if (r->status != ForwardingRecord::create)
            continue;
        r->status = ForwardingRecord::keep;
        const ForwardingSpec& f = r->spec;
        if (f.type == 'R') {
            request_remote(ssh, fw, r.get(), config);
            continue;
        }
        auto listener = std::make_unique<ForwardListener>(ssh, f);
        std::string err = listener->open(config);
        std::string failure = err.empty() ? "" : " failed: " + err;
        // Only an open listener is kept. A failed one is freed at the end of this pass, and its
        // error is added to the log line below.
        if (err.empty())
            r->listener = std::move(listener);
        if (f.type == 'L')
            ssh->event("Local %sport %s forwarding to %s%s", family_word(f.family), f.source_text().c_str(),
                       f.dest_text().c_str(), failure.c_str());
        else
            ssh->event("Local %sport %s SOCKS dynamic forwarding%s", family_word(f.family), f.source_text().c_str(),
                       failure.c_str());
    }
}

// Closes the listeners and forgets the remote forwardings without sending anything to the server.
// The records stay, so their remote pointers are nulled after the entries they pointed to are
// freed. Reply handlers still queued then find no entry and do nothing.
void forwarding_close_all(SshConnection* ssh)
{
    if (Forwardings* fw = ssh->connection.forwardings.get()) {
        for (auto& r : fw->records)
            r->listener.reset();
        fw->remotes.clear();
        for (auto& r : fw->records)
            r->remote = nullptr;
    }
}

// The server opens a channel for a connection to one of our remote ports. Only the port selects
// the forwarding; the accepting address is read to get past it, and the originator is used for the
// log alone.
std::unique_ptr<ChannelEnd> forwarded_tcpip_open(SshConnection* ssh, SshChannel* c, WireReader& r, std::string* refusal)
{
    r.get_string();  // the address the server accepted on
    uint32_t port = r.get_u32();
    std::string originator = peer_text_safe(r.get_string());
    uint32_t originator_port = r.get_u32();
    // A malformed message returns null with *refusal untouched, unlike the refusals below, which
    // set a text.
    if (!r.ok())
        return nullptr;
    ssh->event("Received remote port %d open request from %s:%d", int(port), originator.c_str(), int(originator_port));
    Forwardings* fw = ssh->connection.forwardings.get();
    RemoteForwarding* found = nullptr;
    if (fw)
        for (auto& rf : fw->remotes)
            if (uint32_t(rf->listen_port) == port)
                found = rf.get();
    if (!found) {
        *refusal = "Remote port is not recognised";
        return nullptr;
    }
    ssh->event("Attempting to forward remote port to %s:%d", found->dest_host.c_str(), found->dest_port);
    return connect_remote(ssh, c, *found, refusal);
}

// In SSH-1 the server names a destination rather than a port. It is connected to only if it equals
// the destination of a forwarding we asked for; any other host or port is refused.
std::unique_ptr<ChannelEnd> ssh1_forwarded_port_open(SshConnection* ssh, SshChannel* c, const std::string& host,
                                                     int port, std::string* refusal)
{
    Forwardings* fw = ssh->connection.forwardings.get();
    if (fw)
        for (auto& rf : fw->remotes)
            if (rf->dest_host == host && rf->dest_port == port) {
                ssh->event("Received remote port open request for %s:%d", host.c_str(), port);
                return connect_remote(ssh, c, *rf, refusal);
            }
    ssh->event("Rejected remote port open request for %s:%d", host.c_str(), port);
    *refusal = "Remote port is not recognised";
    return nullptr;
}
