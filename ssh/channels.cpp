// The SSH-2 connection layer: the main channel and its set-up requests
// (pty, environment, shell or command), window accounting, EOF and CLOSE,
// exit status, and the requests and opens a server may send.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "ssh/channel.h"
#include "ssh/ssh.h"
#include "utils/frontend_services.h"
#include "utils/peer_text.h"

namespace {

// Quirks of the SSH-2 implementations that predate large windows.
constexpr RemoteBugs ssh2_quirks = bug_ssh2_hmac | bug_ssh2_derive_key | bug_ssh2_rsa_padding | bug_ssh2_pk_session_id |
                                   bug_ssh2_rekey;

// The window we offer a channel. What the server has in flight when a
// re-exchange starts still arrives under the old keys, so a window of at
// most a sixteenth of the re-exchange data limit keeps each key's data
// close to that limit.
uint32_t offered_window(const SshConnection* ssh)
{
    // A single matching quirk bit is enough to choose the small window; the re-exchange limit is
    // then not looked at.
    if (ssh->server_quirks & ssh2_quirks)
        return SSH_CHANNEL_WINDOW;
    // Works in 64 bits because the re-exchange limit may exceed 32. A limit of 1 GiB gives 64 MiB,
    // which is then held between the two constants; SSH_CHANNEL_BIG_WINDOW must stay the larger of
    // them, or std::clamp is undefined. A limit of 0 leaves the big window.
    uint64_t w = SSH_CHANNEL_BIG_WINDOW;
    if (ssh->kex.max_data_size)
        w = std::clamp<uint64_t>(ssh->kex.max_data_size / 16, SSH_CHANNEL_WINDOW, w);
    return uint32_t(w);
}

// Uses the same quirk test as offered_window, so a server gets either both small sizes or both big
// ones. Keep the two tests alike.
uint32_t max_packet_we_take(const SshConnection* ssh)
{
    return ssh->server_quirks & ssh2_quirks ? SSH_CHANNEL_MAX_PACKET : SSH_CHANNEL_BIG_MAX_PACKET;
}

// Starts a message with the peer's number for the channel, not ours; the caller appends the rest.
// On a channel we opened, remote_id is set only by the confirmation, so nothing built here makes
// sense while the channel is half-open.
SshPacketPtr channel_packet(int type, const SshChannel* c)
{
    SshPacketPtr pkt = ssh2_new_packet(type);
    pkt->put_uint32(c->remote_id);
    return pkt;
}

// A null result means the connection has already been ended with an error, so the caller must
// simply return.
SshChannel* lookup_or_fatal(SshConnection* ssh, uint32_t id, const char* what)
{
    SshChannel* c = find_channel(ssh, id);
    if (!c)
        ssh_fatal(ssh, "Server sent %s for nonexistent channel %u", what, unsigned(id));
    return c;
}

// Like the other handlers here, this reads all its fields first and acts on none until
// ssh2_message_read has accepted the packet. The sum saturates: with a window of 0xFFFFFFF0 and an
// increment of 0x20, only 0xF fits, so the window becomes 0xFFFFFFFF.
void handle_window_adjust(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    uint32_t add = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
    SshChannel* c = lookup_or_fatal(ssh, id, "a window adjustment");
    // A closing channel has had its output queue cleared, so more window is of no use to it.
    if (!c || c->closing)
        return;
    // The window never exceeds 2^32 - 1.
    c->remote_window = add > UINT32_MAX - c->remote_window ? UINT32_MAX : c->remote_window + add;
    channel_try_send_and_unthrottle(c);
}

// Request-specific data may follow the reply flag.
void handle_global_request(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    // The request's name is skipped only to reach the reply flag: whatever is asked, the answer is
    // a refusal.
    r.get_string();
    bool want_reply = r.get_bool();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    if (want_reply)
        ssh2_send_packet(ssh, ssh2_new_packet(SSH2_MSG_REQUEST_FAILURE));
}

// Answers come in the order the requests went; each has no fields we
// use after the type.
void handle_request_reply(SshConnection* ssh, SshPacket* pkt)
{
    if (ssh->connection.global_replies.empty()) {
        ssh->event("Ignored an answer to no global request of ours");
        return;
    }
    // The handler leaves the queue before it runs, so the queue is already in step with the server
    // if the handler sends another global request.
    auto handler = std::move(ssh->connection.global_replies.front());
    ssh->connection.global_replies.pop_front();
    handler(ssh, pkt->type == SSH2_MSG_REQUEST_SUCCESS);
}

void handle_data(SshConnection* ssh, SshPacket* pkt)
{
    // One handler serves both data messages; the extended form differs by a type code that stands
    // before the string, so the reads must keep this order.
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    bool extended = pkt->type == SSH2_MSG_CHANNEL_EXTENDED_DATA;
    uint32_t data_type = extended ? r.get_u32() : 0;
    std::string_view data = r.get_string();
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
    SshChannel* c = lookup_or_fatal(ssh, id, "data");
    if (!c)
        return;
    // Only standard error is shown.
    if (extended && data_type != 1)
        return;
    int stream = extended ? 1 : 0;
    // A peer that ignores our window is broken or hostile.
    if (data.size() > c->local_window) {
        ssh_fatal(ssh, "Server sent more data than channel %u's window allowed", unsigned(c->local_id));
        return;
    }
    // The check above keeps this subtraction from wrapping.
    c->local_window -= uint32_t(data.size());
    // Stays 0 when the bytes are dropped, as for standard error on a channel with an end: dropped
    // bytes count as consumed, and the window can open again.
    size_t backlog = 0;
    if (c->end) {
        if (!extended && !c->closing)
            backlog = c->end->data(data.data(), data.size());
    } else if (c->kind == ChannelKind::main_session) {
        // The front end's return value is the amount it still holds, which holds back the window
        // in the same way as an end's backlog.
        backlog = ssh->fe->backend_output(stream, data.data(), data.size());
    }
    // The call that took the data may have ended the connection, after which no window message may
    // follow.
    if (ssh_closed(ssh))
        return;
    channel_window_after_backlog(c, backlog);
}

void handle_eof(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
    SshChannel* c = lookup_or_fatal(ssh, id, "EOF");
    if (!c)
        return;
    // An end decides for itself what EOF means, and the default closes the channel. The main
    // session only records the flag and stays open for our own output; a channel with neither is
    // closed at once.
    c->eof_received = true;
    if (c->end) {
        if (!c->closing)
            c->end->eof();
    } else if (c->kind != ChannelKind::main_session) {
        channel_close_local(c);
    }
}

void handle_close(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r))
        return;
    SshChannel* c = find_channel(ssh, id);
    // A half-open channel has no confirmed peer number to answer with, so a CLOSE for it is as
    // fatal as one for an unknown channel.
    if (!c || c->half_open) {
        ssh_fatal(ssh, "Received CHANNEL_CLOSE for %s channel %d\n", c ? "half-open" : "nonexistent", int(id));
        return;
    }
    // Cleared before the menu is rebuilt, so that nothing the rebuild looks up can reach a channel
    // about to be freed.
    if (c == ssh->connection.main_channel) {
        ssh->connection.main_channel = nullptr;
        ssh->fe->rebuild_special_menu();
    }
    // Each side sends CLOSE once. If ours went earlier, this is the server's answer to it; if not,
    // ours goes now. The flag is set before remove_channel so that an end writing from gone()
    // finds the channel closed.
    if (!c->closing) {
        ssh2_send_packet(ssh, channel_packet(SSH2_MSG_CHANNEL_CLOSE, c));
        c->closing = true;
    }
    remove_channel(ssh, c);
    // The end's gone() may itself have ended the connection. The channel is freed by now, so only
    // the connection may be used from here on.
    if (ssh_closed(ssh))
        return;
    // The last channel of any kind keeps the connection up: a forwarded port still in use outlives
    // the session. With SshNoShell an empty table is normal and ends nothing.
    if (!ssh->config.SshNoShell && ssh->connection.channels.empty())
        ssh_end_connection(ssh, "All channels closed", nullptr, 0, true);
}

// Channel-type specific data may follow the fixed fields. Answers for
// channels that are not waiting for one are ignored.
void handle_open_confirmation(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    uint32_t remote_id = r.get_u32();
    uint32_t window = r.get_u32();
    uint32_t max_packet = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    SshChannel* c = lookup_or_fatal(ssh, id, "an open confirmation");
    if (!c || !c->half_open || !c->end)
        return;
    // From here messages can be addressed to the server's side of the channel, so the number must
    // be stored before half_open is cleared and anything is sent.
    c->remote_id = remote_id;
    c->remote_window = window;
    c->remote_max_packet = max_packet;
    c->half_open = false;
    if (c->kind == ChannelKind::pending_port)
        c->kind = ChannelKind::forwarded_port;
    // channel_close_local could send nothing while the channel was half-open and only set the
    // flag, so the owed CLOSE goes out now. The channel stays in the table until the server's own
    // CLOSE removes it.
    if (c->closing) {
        // Closed locally while the open was on its way.
        ssh2_send_packet(ssh, channel_packet(SSH2_MSG_CHANNEL_CLOSE, c));
        return;
    }
    // The end may write, close the channel or end the connection from this callback, hence the new
    // checks after it. The send then moves whatever channel_write queued during the wait, and an
    // EOF that was held back.
    c->end->open_confirmed();
    if (!ssh_closed(ssh) && !c->closing)
        channel_try_send_and_unthrottle(c);
}

// The language tag after the description is not needed.
bool open_failure_read(SshConnection* ssh, SshPacket* pkt, uint32_t* id, uint32_t* reason = nullptr,
                       std::string_view* description = nullptr)
{
    // The outputs are written even when the message proves malformed, so callers must test the
    // result before using them.
    WireReader r = pkt->reader();
    *id = r.get_u32();
    uint32_t code = r.get_u32();
    std::string_view text = r.get_string();
    if (reason)
        *reason = code;
    if (description)
        *description = text;
    return ssh2_message_read(ssh, *pkt, r, Trailing::allowed);
}

void handle_open_failure(SshConnection* ssh, SshPacket* pkt)
{
    uint32_t id, reason;
    std::string_view description;
    if (!open_failure_read(ssh, pkt, &id, &reason, &description))
        return;
    SshChannel* c = lookup_or_fatal(ssh, id, "an open failure");
    if (!c || !c->half_open || !c->end)
        return;
    // Codes 1 to 4 have a text; 0 and anything above 4 fall back to the first entry. Code 2 with
    // the description "refused" gives "Connect failed [refused]".
    static const char* const reasons[] = {"<unknown reason code>", "Administratively prohibited", "Connect failed",
                                          "Unknown channel type", "Resource shortage"};
    channel_open_refused(c, std::string(reasons[reason <= 4 ? reason : 0]) + " [" + peer_text_safe(description) + "]");
}

// exit-signal comes as a number or a name; whichever layout exactly
// fills the rest of the packet is the one used. r stands at the signal.
// False when the message was malformed (the connection has ended).
bool exit_signal(SshConnection* ssh, const SshPacket& pkt, WireReader r)
{
    // Tries one layout on a copy of the reader, so neither trial moves r. A layout fits only if
    // signal, core flag, message and language tag end exactly at the packet's end.
    auto fits = [&](bool named) {
        WireReader t = r;
        if (named)
            t.get_string();
        else
            t.get_u32();
        t.get_bool();
        t.get_string();
        t.get_string();
        return t.finished();
    };
    WireReader probe = r;
    // The first four bytes are either a signal number or the length of a name. For the name "INT"
    // they read as 3, and the two trials settle which was meant.
    uint32_t first = probe.get_u32();
    if (!ssh2_message_read(ssh, pkt, probe, Trailing::allowed))
        return false;
    enum { undecoded, numeric, named } layout = undecoded;
    // Zero is taken as the length of an empty name, with no trial made.
    if (first == 0) {
        layout = named;
    } else {
        bool n = fits(false), s = fits(true);
        // If both layouts fit, or neither does, the details are not guessed at: the exit code
        // stays 128 and the log line names no signal.
        layout = n && !s ? numeric : s && !n ? named : undecoded;
    }
    int code = 128;
    std::string signal_text, core_text, message_text;
    if (layout != undecoded) {
        if (layout == numeric) {
            uint32_t sig = r.get_u32();
            // Follows the shell convention of 128 plus the signal number: signal 9 gives 137.
            code = 128 + int(sig);
            signal_text = " " + std::to_string(sig);
        } else {
            std::string_view name = r.get_string();
            if (!name.empty())
                signal_text = " \"" + std::string(name) + "\"";
            // The same convention for names, so SEGV, signal 11, gives 139. A name not listed is
            // still logged but leaves the code at 128.
            static const struct {
                const char* n;
                int c;
            } codes[] = {{"ABRT", 150}, {"FPE", 136}, {"ILL", 132}, {"INT", 130}, {"SEGV", 139}, {"TERM", 143}};
            for (const auto& e : codes)
                if (name == e.n)
                    code = e.c;
        }
        bool core = r.get_bool();
        std::string_view msg = r.get_string();
        r.get_string();
        // Only an empty name decides the layout without a fit: its fields
        // must still be there.
        if (!ssh2_message_read(ssh, pkt, r, Trailing::allowed))
            return false;
        if (core)
            core_text = " (core dumped)";
        if (!msg.empty())
            message_text = " (\"" + peer_text_safe(msg) + "\")";
    }
    ssh->exit_code = code;
    ssh->event("Server exited on signal%s%s%s", signal_text.c_str(), core_text.c_str(), message_text.c_str());
    return true;
}

// Requests we do not know may carry anything after the reply flag; they
// are refused when the server wants a reply.
void handle_channel_request(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    std::string_view name = r.get_string();
    bool want_reply = r.get_bool();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    SshChannel* c = find_channel(ssh, id);
    if (!c) {
        char text[80];
        std::snprintf(text, sizeof text, "Received channel request for nonexistent channel %d", int(id));
        ssh_end_connection(ssh, nullptr, text, SSH2_DISCONNECT_PROTOCOL_ERROR, false);
        return;
    }
    // Stays false for unknown names, and also for an exit status or signal that arrives on a
    // channel other than the main one; a reply, if wanted, is then a failure.
    bool ok = false;
    if (c == ssh->connection.main_channel && name == "exit-status") {
        // The reader already stands at the request's own fields. With their layout known, the
        // packet is checked a second time, now without leave for trailing data.
        uint32_t status = r.get_u32();
        if (!ssh2_message_read(ssh, *pkt, r))
            return;
        ssh->exit_code = int(status);
        ssh->event("Server sent command exit status %d", ssh->exit_code);
        ok = true;
    } else if (c == ssh->connection.main_channel && name == "exit-signal") {
        if (!exit_signal(ssh, *pkt, r))
            return;
        ok = true;
    }
    if (want_reply)
        ssh2_send_packet(ssh, channel_packet(ok ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE, c));
}

// Channel-type specific data follows the fixed fields; the type's
// handler reads it.
void handle_channel_open(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    std::string_view type = r.get_string();
    uint32_t sender = r.get_u32();
    uint32_t window = r.get_u32();
    uint32_t max_packet = r.get_u32();
    if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed))
        return;
    std::string refusal = "Unsupported channel type requested";
    std::unique_ptr<ChannelEnd> end;
    // Filled in only for a type with a handler. For an unknown type it is dropped unused and the
    // default refusal text above is sent.
    auto c = std::make_unique<SshChannel>();
    if (ChannelOpenHandler handler = channel_open_handler(type)) {
        c->ssh = ssh;
        // The number is not reserved until add_channel puts the channel in the table, so nothing
        // between the two, the handler included, may add another channel.
        c->local_id = allocate_channel_number(ssh);
        c->remote_id = sender;
        c->remote_window = window;
        c->remote_max_packet = max_packet;
        c->half_open = false;
        c->window_size = c->local_window = offered_window(ssh);
        refusal.clear();
        end = handler(ssh, c.get(), r, &refusal);
        // The type's own fields can be judged only after the handler has read them. An end it has
        // already made hears gone() so that it can drop its links before it is destroyed.
        if (!ssh2_message_read(ssh, *pkt, r, Trailing::allowed)) {
            if (end)
                end->gone();
            return;
        }
        if (ssh_closed(ssh))
            return;
    }
    if (!end) {
        // The server's number goes back to it, since no number of ours was ever announced. Reason
        // 2 is sent for all refusals; the text tells them apart.
        SshPacketPtr fail = ssh2_new_packet(SSH2_MSG_CHANNEL_OPEN_FAILURE);
        fail->put_uint32(sender);
        fail->put_uint32(2);
        fail->put_string(refusal);
        fail->put_string("en");
        ssh2_send_packet(ssh, std::move(fail));
        ssh->event("Rejected channel open: %s", refusal.c_str());
        return;
    }
    // The link back to the channel must be in place before the end can be called. The kind is not
    // set here, which is why the data and EOF handlers test for an end before they look at the
    // kind.
    end->channel = c.get();
    c->end = std::move(end);
    SshChannel* added = c.get();
    add_channel(ssh, std::move(c));
    // Goes out after the channel is in the table, so the number it announces can already be found.
    // The peer's number comes first, then ours.
    SshPacketPtr ok = ssh2_new_packet(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    ok->put_uint32(sender);
    ok->put_uint32(added->local_id);
    ok->put_uint32(added->window_size);
    ok->put_uint32(max_packet_we_take(ssh));
    ssh2_send_packet(ssh, std::move(ok));
}

}  // namespace

// Gives 1 for success, 0 for refusal and -1 when the connection has ended or is being ended.
// Replies carry no request name, so one call must be made for each request sent with the reply
// flag, in the order sent.
CoTask ssh2_await_channel_reply(SshConnection* ssh, const char* request)
{
    SshPacket* reply = co_await ssh->auth.packets;
    int t = reply->type;
    if (t == SSH2_MSG_CHANNEL_SUCCESS || t == SSH2_MSG_CHANNEL_FAILURE) {
        WireReader r = reply->reader();
        r.get_u32();
        co_return ssh2_message_read(ssh, *reply, r) ? (t == SSH2_MSG_CHANNEL_SUCCESS ? 1 : 0) : -1;
    }
    // If the connection is already closed, a second error would only hide the first.
    if (!ssh_closed(ssh))
        ssh_fatal(ssh, "Unexpected response to %s: packet type %d", request, t);
    co_return -1;
}

uint32_t allocate_channel_number(SshConnection* ssh)
{
    // Channels are sorted by number: the first gap is where index and
    // number part ways.
    size_t lo = 0, hi = ssh->connection.channels.size();
    // With 256, 257 and 259 in use, the middle entry 257 matches its index and the search moves
    // right; 259 should be 258, so it moves left and ends at index 2, giving 258. This needs
    // numbers that are sorted, distinct and not below 256.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (ssh->connection.channels[mid]->local_id == 256 + mid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return uint32_t(256 + lo);
}

// The binary search relies on the order add_channel keeps, so a channel's local_id must not change
// once it is in the table.
SshChannel* find_channel(SshConnection* ssh, uint32_t id)
{
    auto it = std::lower_bound(ssh->connection.channels.begin(), ssh->connection.channels.end(), id,
                               [](const std::unique_ptr<SshChannel>& c, uint32_t v) { return c->local_id < v; });
    return it != ssh->connection.channels.end() && (*it)->local_id == id ? it->get() : nullptr;
}

// Inserting shifts the table's entries but not the channels they own: pointers to channels stay
// valid, while indexes and iterators do not.
void add_channel(SshConnection* ssh, std::unique_ptr<SshChannel> c)
{
    auto it = std::lower_bound(ssh->connection.channels.begin(), ssh->connection.channels.end(), c->local_id,
                               [](const std::unique_ptr<SshChannel>& x, uint32_t v) { return x->local_id < v; });
    ssh->connection.channels.insert(it, std::move(c));
}

// The channel's end hears gone() before the channel is freed; it may
// still be running one of its own callbacks, so it is freed after the
// channel has left the table.
void remove_channel(SshConnection* ssh, SshChannel* c)
{
    if (ssh->connection.main_channel == c)
        ssh->connection.main_channel = nullptr;
    for (auto it = ssh->connection.channels.begin(); it != ssh->connection.channels.end(); ++it)
        if (it->get() == c) {
            // Taken out of the table first, so an end that looks up or opens channels from gone()
            // no longer finds this one. The channel is freed on return, and the caller's pointer
            // with it.
            std::unique_ptr<SshChannel> gone = std::move(*it);
            ssh->connection.channels.erase(it);
            if (gone->end) {
                gone->end->gone();
                gone->end->channel = nullptr;
            }
            return;
        }
}

// An end may be inside one of its own callbacks when the connection
// ends: it is told here and freed with the channels.
void ssh2_close_channel_ends(SshConnection* ssh)
{
    // A null link marks an end that has been told. That lets ssh2_free_channels call this again
    // without a second gone() for ends on channels.
    for (auto& c : ssh->connection.channels)
        if (c->end && c->end->channel) {
            c->end->gone();
            c->end->channel = nullptr;
        }
    // Goes by index and rereads the size each round, since a gone() that adds to the list would
    // invalidate an iterator.
    for (size_t i = 0; i < ssh->connection.unattached.size(); ++i)
        ssh->connection.unattached[i]->gone();
}

void ssh2_free_channels(SshConnection* ssh)
{
    // The ends are told while all channels still exist, so a gone() that touches its channel finds
    // it alive; only then is anything freed.
    ssh2_close_channel_ends(ssh);
    ssh->connection.main_channel = nullptr;
    ssh->connection.channels.clear();
    ssh->connection.unattached.clear();
}

// The returned pointer is good until take_unattached hands the end back or the connection frees
// its channels.
ChannelEnd* keep_unattached(SshConnection* ssh, std::unique_ptr<ChannelEnd> end)
{
    ChannelEnd* kept = end.get();
    ssh->connection.unattached.push_back(std::move(end));
    return kept;
}

std::unique_ptr<ChannelEnd> take_unattached(SshConnection* ssh, ChannelEnd* end)
{
    auto& list = ssh->connection.unattached;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == end) {
            std::unique_ptr<ChannelEnd> taken = std::move(*it);
            list.erase(it);
            return taken;
        }
    return nullptr;
}

void channel_open_refused(SshChannel* c, const std::string& why)
{
    // Moving the end out first means remove_channel finds none and sends no gone() of its own. The
    // end then hears the reason before gone(), and is destroyed on return. The channel must have
    // an end, and is itself freed here.
    std::unique_ptr<ChannelEnd> end = std::move(c->end);
    remove_channel(c->ssh, c);
    end->channel = nullptr;
    end->open_refused(why);
    end->gone();
}

size_t channel_try_send(SshChannel* c)
{
    // Callers keep half-open channels away from here in SSH-2: a zero window would stop data, but
    // a pending EOF on an empty queue would still go out.
    SshConnection* ssh = c->ssh;
    if (ssh->version == 1)
        return ssh1_channel_send(c);
    // With 100000 bytes queued, a window of 50000 and a packet limit of 32768, this sends 32768
    // and then 17232 bytes and returns 50000. The rest waits for a window adjustment.
    while (c->remote_window > 0 && byte_queue_size(&c->output_queue) > 0 && !ssh_closed(ssh)) {
        // Each packet as full as the peer allows, whatever the pieces the
        // bytes were queued in.
        size_t len = std::min<size_t>(byte_queue_size(&c->output_queue), c->remote_window);
        // A limit of 0 is taken as none given; applied as it stands, it would make every packet
        // empty and the loop endless.
        if (c->remote_max_packet)
            len = std::min<size_t>(len, c->remote_max_packet);
        SshPacketPtr pkt = channel_packet(SSH2_MSG_CHANNEL_DATA, c);
        // The log mode is changed only while the payload is written, so the log still shows the
        // message's other fields.
        if (ssh->config.SSHLogOmitData)
            pkt->log_mode = LOG_BLANK_OMIT;
        byte_queue_fetch(&c->output_queue, pkt->put_string_space(len), len);
        pkt->log_mode = LOG_BLANK_NONE;
        byte_queue_consume(&c->output_queue, len);
        c->remote_window -= uint32_t(len);
        ssh2_send_packet(ssh, std::move(pkt));
    }
    // Reached on every call, so an EOF held up by a full window goes out after the adjustment that
    // drains the queue. Clearing the flag first keeps it to one EOF.
    if (c->eof_after_data && byte_queue_size(&c->output_queue) == 0 && !ssh_closed(ssh) && !c->closing) {
        c->eof_after_data = false;
        ssh2_send_packet(ssh, channel_packet(SSH2_MSG_CHANNEL_EOF, c));
    }
    return byte_queue_size(&c->output_queue);
}

void channel_try_send_and_unthrottle(SshChannel* c)
{
    if (c->closing)
        return;
    // Unthrottles only on a complete drain; a partial send leaves the local side paused.
    if (channel_try_send(c) == 0 && c->end && !c->half_open && !ssh_closed(c->ssh))
        c->end->unthrottle();
}

void channel_set_window(SshChannel* c, uint32_t target)
{
    // For a target of 65536, a window of 32768 is left alone, while 32767 is raised by 32769.
    // Small refills thus cost no messages. The doubling is done in 64 bits so it cannot overflow,
    // and past this test the target exceeds the window, so the subtraction below cannot wrap.
    if (c->closing || uint64_t(c->local_window) * 2 >= target)
        return;
    SshPacketPtr pkt = channel_packet(SSH2_MSG_CHANNEL_WINDOW_ADJUST, c);
    pkt->put_uint32(target - c->local_window);
    ssh2_send_packet(c->ssh, std::move(pkt));
    c->local_window = target;
}

void channel_window_after_backlog(SshChannel* c, size_t backlog)
{
    if (c->ssh->version == 1) {
        ssh1_channel_backlog(c, backlog);
        return;
    }
    // With a window size of 65536 and a backlog of 40000 the target is 25536, and an adjustment
    // goes out only once less than 12768 is left. A target of 0 sends nothing, so a slow consumer
    // stops the server by letting its window run out.
    channel_set_window(c, backlog < c->window_size ? uint32_t(c->window_size - backlog) : 0);
}

void channel_close_local(SshChannel* c)
{
    if (ssh_closed(c->ssh) || c->closing)
        return;
    // A half-open SSH-2 channel has no peer number yet; its CLOSE is left to
    // handle_open_confirmation.
    if (c->ssh->version == 1)
        ssh1_channel_send_close(c);
    else if (!c->half_open)
        ssh2_send_packet(c->ssh, channel_packet(SSH2_MSG_CHANNEL_CLOSE, c));
    // The channel is not freed here: it stays in the table, refusing writes, until the server's
    // CLOSE arrives. Bytes still queued are lost, so an end that wants them delivered must not
    // close before they have gone.
    c->closing = true;
    byte_queue_clear(&c->output_queue);
}

void ChannelEnd::eof()
{
    // The default treats the server's EOF as the end of both directions. An end that still has
    // data to send must override it.
    if (channel)
        channel_close_local(channel);
}

size_t channel_write(SshChannel* c, const char* p, size_t n)
{
    // The 0 returned here means the bytes were discarded, which looks to the caller the same as
    // everything sent.
    if (c->closing || ssh_closed(c->ssh))
        return 0;
    byte_queue_add(&c->output_queue, p, n);
    return c->half_open ? byte_queue_size(&c->output_queue) : channel_try_send(c);
}

void channel_write_eof(SshChannel* c)
{
    if (c->closing || ssh_closed(c->ssh))
        return;
    // With nothing queued the EOF goes at once. On a half-open channel the flag waits for the
    // confirmation, which runs the send.
    c->eof_after_data = true;
    if (!c->half_open)
        channel_try_send(c);
}

SshChannel* channel_open_outgoing(SshConnection* ssh, const char* type, ChannelKind kind,
                                  std::unique_ptr<ChannelEnd> end, const std::string& extra)
{
    // The end hears only gone(), not open_refused, and is destroyed on return; the caller must not
    // use its pointer to it afterwards.
    if (ssh_closed(ssh)) {
        end->gone();
        return nullptr;
    }
    auto c = std::make_unique<SshChannel>();
    c->ssh = ssh;
    c->local_id = allocate_channel_number(ssh);
    c->kind = kind;
    c->half_open = true;
    c->window_size = c->local_window = offered_window(ssh);
    SshPacketPtr open;
    if (ssh->version == 1) {
        // The SSH-1 open carries neither type nor window, so only our number and the extra fields
        // are passed on.
        open = ssh1_port_open_packet(c->local_id, extra);
    } else {
        open = ssh2_new_packet(SSH2_MSG_CHANNEL_OPEN);
        open->put_string(type);
        open->put_uint32(c->local_id);
        open->put_uint32(c->window_size);
        open->put_uint32(max_packet_we_take(ssh));
        // Appended raw, with no length in front, because extra is already in wire form.
        open->put_data(extra.data(), extra.size());
    }
    // Channel and end are linked and in the table before the open is sent, so the server's answer
    // always has something to find.
    end->channel = c.get();
    c->end = std::move(end);
    SshChannel* added = c.get();
    add_channel(ssh, std::move(c));
    if (ssh->version == 1)
        ssh1_send_packet(ssh, std::move(open));
    else
        ssh2_send_packet(ssh, std::move(open));
    return added;
}

void ssh2_install_channel_handlers(SshConnection* ssh)
{
    // Must not run before the main channel's open has been answered, since the set-up coroutine
    // takes that answer from auth.packets itself. CHANNEL_SUCCESS and CHANNEL_FAILURE are left out
    // for the same reason: ssh2_await_channel_reply waits for them.
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_DATA] = handle_data;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_EXTENDED_DATA] = handle_data;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_EOF] = handle_eof;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_CLOSE] = handle_close;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_OPEN_CONFIRMATION] = handle_open_confirmation;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_OPEN_FAILURE] = handle_open_failure;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_REQUEST] = handle_channel_request;
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_OPEN] = handle_channel_open;
}

void ssh2_session_input(SshConnection* ssh, const char* data, size_t len)
{
    SshChannel* c = ssh->connection.main_channel;
    if (c && !c->closing)
        byte_queue_add(&c->output_queue, data, len);
    // Gives all channels a chance to send, not just the main one, so a call with no data serves as
    // a general push. It goes by index because an unthrottled end may add or remove channels.
    for (size_t i = 0; i < ssh->connection.channels.size(); ++i)
        channel_try_send_and_unthrottle(ssh->connection.channels[i].get());
}

size_t ssh2_main_channel_buffered(SshConnection* ssh)
{
    SshChannel* c = ssh->connection.main_channel;
    return c && !c->closing ? byte_queue_size(&c->output_queue) : 0;
}

void ssh2_channel_request_simple(SshConnection* ssh, const char* request, const uint32_t* values, size_t count,
                                 const char* string_arg)
{
    SshChannel* c = ssh->connection.main_channel;
    if (!c || c->closing)
        return;
    SshPacketPtr pkt = channel_packet(SSH2_MSG_CHANNEL_REQUEST, c);
    pkt->put_string(request);
    // Asks for no reply: an answer would reach auth.packets, where no one expects it once set-up
    // is over. The string, when given, comes before the numbers.
    pkt->put_bool(false);
    if (string_arg)
        pkt->put_string(string_arg);
    for (size_t i = 0; i < count; ++i)
        pkt->put_uint32(values[i]);
    ssh2_send_packet(ssh, std::move(pkt));
}

void ssh2_send_channel_eof(SshConnection* ssh)
{
    // The EOF goes after whatever data still waits for the peer's window:
    // sent at once, it would cut the stream short at the other end.
    SshChannel* c = ssh->connection.main_channel;
    if (c && !c->closing) {
        c->eof_after_data = true;
        channel_try_send(c);
    }
}

void ssh2_main_channel_set_window(SshConnection* ssh, size_t backlog)
{
    SshChannel* c = ssh->connection.main_channel;
    // Applies the rule used on arriving data to a backlog figure reported later, so the window can
    // open again once the front end has caught up.
    if (c && !c->closing)
        channel_window_after_backlog(c, backlog);
}

CoTask ssh2_connection_setup(SshConnection* ssh)
{
    const SessionConfig& cfg = ssh->config;
    // Login is over, so banners are no longer handled and the stored text is released.
    ssh->transport.dispatch[SSH2_MSG_USERAUTH_BANNER] = nullptr;
    byte_queue_clear(&ssh->auth.banner);
    ssh->transport.dispatch[SSH2_MSG_CHANNEL_WINDOW_ADJUST] = handle_window_adjust;
    ssh->transport.dispatch[SSH2_MSG_GLOBAL_REQUEST] = handle_global_request;
    ssh->transport.dispatch[SSH2_MSG_REQUEST_SUCCESS] = handle_request_reply;
    ssh->transport.dispatch[SSH2_MSG_REQUEST_FAILURE] = handle_request_reply;

    if (!cfg.SshNoShell) {
        auto c = std::make_unique<SshChannel>();
        c->ssh = ssh;
        c->local_id = allocate_channel_number(ssh);
        bool quirky = ssh->server_quirks & ssh2_quirks;
        c->window_size = c->local_window = offered_window(ssh);
        byte_queue_init(&c->output_queue);
        SshPacketPtr open = ssh2_new_packet(SSH2_MSG_CHANNEL_OPEN);
        bool direct = !cfg.connect_target_host.empty();
        if (direct) {
            ssh->event("Opening direct-tcpip channel to %s:%d in place of session", cfg.connect_target_host.c_str(),
                       cfg.connect_target_port);
            open->put_string("direct-tcpip");
        } else {
            open->put_string("session");
        }
        open->put_uint32(c->local_id);
        open->put_uint32(c->window_size);
        open->put_uint32(quirky ? SSH_CHANNEL_MAX_PACKET : SSH_CHANNEL_BIG_MAX_PACKET);
        if (direct) {
            open->put_string(cfg.connect_target_host.c_str());
            open->put_uint32(uint32_t(cfg.connect_target_port));
            open->put_string("0.0.0.0");
            open->put_uint32(0);
        }
        ssh2_send_packet(ssh, std::move(open));
        // The channel is not in the table during this wait; the coroutine owns it, and its number
        // is checked by hand below.
        SshPacket* reply = co_await ssh->auth.packets;
        if (reply->type != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) {
            uint32_t id;
            // A malformed refusal has already ended the connection, so the message below is kept
            // for a well-formed one or an unexpected packet type.
            if (reply->type == SSH2_MSG_CHANNEL_OPEN_FAILURE && !open_failure_read(ssh, reply, &id))
                co_return 0;
            ssh_fatal(ssh,
                      direct ? "Server refused to open a direct-tcpip channel" : "Server refused to open a session");
            co_return 0;
        }
        WireReader r = reply->reader();
        uint32_t id = r.get_u32();
        c->remote_id = r.get_u32();
        c->remote_window = r.get_u32();
        c->remote_max_packet = r.get_u32();
        if (!ssh2_message_read(ssh, *reply, r, Trailing::allowed))
            co_return 0;
        if (id != c->local_id) {
            ssh_fatal(ssh, "Server's channel confirmation cited wrong channel");
            co_return 0;
        }
        c->kind = ChannelKind::main_session;
        c->half_open = false;
        // The plain pointer is taken before ownership moves into the table.
        ssh->connection.main_channel = c.get();
        add_channel(ssh, std::move(c));
        ssh->connection.nc_mode = direct;
        ssh->fe->rebuild_special_menu();
        ssh->event(direct ? "Opened direct-tcpip channel" : "Opened channel for session");
    }
    ssh2_install_channel_handlers(ssh);

    // False both without a shell and for a direct-tcpip channel, neither of which runs a program;
    // the pty, environment and command steps are skipped for them.
    bool session = ssh->connection.main_channel && !ssh->connection.nc_mode;
    if (session && cfg.X11Forward && !co_await ssh2_request_x11(ssh))
        co_return 0;
    if (!co_await ssh2_request_agent_forwarding(ssh))
        co_return 0;
    forwarding_setup(ssh, cfg);

    if (session && !cfg.NoPTY) {
        // These speeds stand for whichever part of the setting ssh_parse_speeds cannot use.
        uint32_t ospeed = 38400, ispeed = 38400;
        ssh_parse_speeds(cfg.TerminalSpeed.c_str(), &ospeed, &ispeed);
        SshPacketPtr pty = channel_packet(SSH2_MSG_CHANNEL_REQUEST, ssh->connection.main_channel);
        pty->put_string("pty-req");
        pty->put_bool(true);
        pty->put_string(cfg.TerminalType.c_str());
        pty->put_uint32(uint32_t(ssh->terminal_columns));
        pty->put_uint32(uint32_t(ssh->terminal_rows));
        pty->put_uint32(0);
        pty->put_uint32(0);
        pty->put_string(ssh_encode_terminal_modes(cfg, ssh->fe, ispeed, ospeed));
        ssh2_send_packet(ssh, std::move(pty));
        ssh->state = ConnState::awaiting_pty;
        int answer = co_await ssh2_await_channel_reply(ssh, "pty request");
        if (answer < 0)
            co_return 0;
        if (answer == 1) {
            ssh->event("Allocated pty (ospeed %dbps, ispeed %dbps)", int(ospeed), int(ispeed));
        } else {
            ssh->terminal_note("Server refused to allocate pty\r\n");
            // Without a pty the server neither echoes nor edits lines, so both are done locally,
            // as in the case below where no pty is requested.
            ssh->echoing = ssh->editing = true;
        }
    } else {
        ssh->echoing = ssh->editing = true;
    }

    if (session && !cfg.Environment.empty()) {
        int sent = 0;
        // All the requests go out before the first reply is awaited, so many variables cost one
        // round trip rather than one each.
        for (std::string_view e : cfg.Environment.entries()) {
            size_t tab = e.find('\t');
            SshPacketPtr env = channel_packet(SSH2_MSG_CHANNEL_REQUEST, ssh->connection.main_channel);
            env->put_string("env");
            env->put_bool(true);
            env->put_string(e.substr(0, tab));
            // An entry is a name, a tab and a value. Without a tab the whole entry is the name and
            // the value is sent empty.
            env->put_string(tab == std::string_view::npos ? std::string_view() : e.substr(tab + 1));
            ssh2_send_packet(ssh, std::move(env));
            ++sent;
        }
        ssh->event("Sent %d environment variables", sent);
        int accepted = 0;
        // Exactly one reply is awaited per request; a miscount would let a leftover reply be taken
        // as the answer to the shell request. Each answer is 1 or 0, so adding them counts the
        // acceptances: 3 sent and 2 accepted reports 1 refused.
        for (int i = 0; i < sent; ++i) {
            int answer = co_await ssh2_await_channel_reply(ssh, "environment request");
            if (answer < 0)
                co_return 0;
            accepted += answer;
        }
        if (accepted == sent) {
            ssh->event("All environment variables successfully set");
        } else if (accepted == 0) {
            ssh->event("All environment variables refused");
            ssh->terminal_note("Server refused to set environment variables\r\n");
        } else {
            ssh->event("%d environment variables refused", sent - accepted);
            ssh->terminal_note("Server refused to set all environment variables\r\n");
        }
    }

    if (session) {
        // The pointer, when set, takes precedence over the stored command. An empty command asks
        // for a shell. This request comes last because the pty and environment apply to the
        // program it starts.
        const char* command = cfg.remote_command_pointer ? cfg.remote_command_pointer : cfg.RemoteCommand.c_str();
        SshPacketPtr req = channel_packet(SSH2_MSG_CHANNEL_REQUEST, ssh->connection.main_channel);
        if (*command) {
            req->put_string("exec");
            req->put_bool(true);
            req->put_string(command);
        } else {
            req->put_string("shell");
            req->put_bool(true);
        }
        ssh2_send_packet(ssh, std::move(req));
        int answer = co_await ssh2_await_channel_reply(ssh, "shell/command request");
        if (answer < 0)
            co_return 0;
        if (answer == 0) {
            ssh_fatal(ssh, "Server refused to start a shell/command");
            co_return 0;
        }
        ssh->event("Started a shell/command");
    }

    ssh_enter_session(ssh);
    // Input typed before the session was ready may be waiting.
    ssh2_session_input(ssh, nullptr, 0);

    // The coroutine stays suspended here through the session. Normal traffic goes to the installed
    // handlers, so a packet that arrives here is one nobody expected.
    SshPacket* strange = co_await ssh->auth.packets;
    ssh_fatal(ssh, "Strange packet received: type %d", strange->type);
    co_return 0;
}

void ssh_parse_speeds(const char* text, uint32_t* ospeed, uint32_t* ispeed)
{
    // "9600" sets only the output speed, and "0,9600" only the input speed. A part that is
    // missing, unreadable or not positive leaves the caller's value as it was, so callers must set
    // defaults first.
    int o = 38400, i = 38400;
    int n = std::sscanf(text, "%d,%d", &o, &i);
    if (n >= 1 && o > 0)
        *ospeed = uint32_t(o);
    if (n >= 2 && i > 0)
        *ispeed = uint32_t(i);
}
