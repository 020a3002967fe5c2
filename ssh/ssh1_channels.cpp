// SSH-1 channels: forwarded ports both ways, X11 and agent connections,
// in the channel table SSH-2 uses and behind the same ChannelEnd seam.
// There are no windows: data goes out at once, and a local end holding
// more than the limit pauses the whole connection until it drains. Each
// side sends CLOSE and CLOSE_CONFIRMATION once; a channel is freed when
// both have gone each way.
#include <cstring>

#include "ssh/forwarding.h"
#include "ssh/ssh.h"

namespace {

// Pausing needs more than this and resuming needs less: a backlog of 32769 pauses reading, 32767
// lets it resume, and exactly 32768 changes nothing.
constexpr size_t backlog_limit = 32768;
// Data pieces: well inside any packet limit, compressed or not.
constexpr size_t data_piece = 16384;

// Starts a packet addressed by the server's number for the channel, not ours; callers append any
// further fields after it.
SshPacketPtr channel_packet(int type, uint32_t remote_id)
{
    SshPacketPtr pkt = ssh1_new_packet(type);
    pkt->put_uint32(remote_id);
    return pkt;
}

// The end stops hearing from the channel: a forwarded socket closes once
// what it holds has gone.
void detach_end(SshChannel* c)
{
    // The end is moved out first, so c->end is already null while gone() runs and a second call
    // does nothing. handle_close relies on that, since it comes here for both closing messages.
    std::unique_ptr<ChannelEnd> end = std::move(c->end);
    if (!end)
        return;
    end->gone();
    // Cleared only after gone(), which still sees its channel; the end is destroyed on return.
    end->channel = nullptr;
}

void release_throttle(SshChannel* c)
{
    // The flag makes a channel count at most once in the connection's throttle count, so each
    // pause from handle_data is undone exactly once.
    if (c->ssh1_throttled) {
        c->ssh1_throttled = false;
        ssh1_throttle(c->ssh, false);
    }
}

void handle_open_confirmation(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    // The first number is ours, the second the server's own, which later packets for this channel
    // must carry.
    uint32_t id = r.get_u32();
    uint32_t remote_id = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "Channel open confirmation was badly formed");
        return;
    }
    SshChannel* c = find_channel(ssh, id);
    if (!c || !c->half_open) {
        ssh_fatal(ssh, "Server sent CHANNEL_OPEN_CONFIRMATION for %s channel %u", c ? "open" : "nonexistent",
                  unsigned(id));
        return;
    }
    c->remote_id = remote_id;
    // Must come before the close below, because ssh1_channel_send_close does nothing while the
    // channel is half open.
    c->half_open = false;
    if (c->kind == ChannelKind::pending_port)
        c->kind = ChannelKind::forwarded_port;
    if (c->closing || !c->end) {
        // Closed locally while the open was on its way.
        ssh1_channel_send_close(c);
        return;
    }
    c->end->open_confirmed();
    // Sends what was queued while the channel was half open, unless the callback ended the
    // connection.
    if (!ssh_closed(ssh))
        channel_try_send_and_unthrottle(c);
}

void handle_open_failure(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "Channel open failure was badly formed");
        return;
    }
    SshChannel* c = find_channel(ssh, id);
    if (!c || !c->half_open) {
        ssh_fatal(ssh, "Server sent CHANNEL_OPEN_FAILURE for %s channel %u", c ? "open" : "nonexistent", unsigned(id));
        return;
    }
    // With an end still attached, the refusal has to reach it; without one the local side has
    // already gone and just the table entry is left.
    if (c->end)
        channel_open_refused(c, "");
    else
        remove_channel(ssh, c);
}

void handle_data(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    std::string_view data = r.get_string();
    if (!r.ok()) {
        ssh_fatal(ssh, "Incoming channel data packet was badly formed");
        return;
    }
    SshChannel* c = find_channel(ssh, id);
    // Data may still be arriving after a close has begun, so this is not a fatal error, unlike a
    // stray open reply or close.
    if (!c || c->half_open || c->closing || !c->end)
        return;  // unknown or closing: dropped
    size_t backlog = c->end->data(data.data(), data.size());
    if (ssh_closed(ssh))
        return;
    if (backlog > backlog_limit && !c->ssh1_throttled) {
        c->ssh1_throttled = true;
        ssh1_throttle(ssh, true);
    }
}

// Serves both CLOSE and CLOSE_CONFIRMATION, answering each with the same type unless we already
// sent it. If the server closes first, its CLOSE sets 4 and our CLOSE adds 1, making 5; its
// confirmation adds 8 and ours 2, making 15, and the channel is removed.
void handle_close(SshConnection* ssh, SshPacket* pkt)
{
    const bool close = pkt->type == SSH1_MSG_CHANNEL_CLOSE;
    WireReader r = pkt->reader();
    uint32_t id = r.get_u32();
    SshChannel* c = r.ok() ? find_channel(ssh, id) : nullptr;
    if (!c || c->half_open) {
        ssh_fatal(ssh, "Received CHANNEL_CLOSE%s for %s channel %d\n", close ? "" : "_CONFIRMATION",
                  c ? "half-open" : "nonexistent", int(id));
        return;
    }
    // Logged only for the first sign of closing, before either side's flags are set.
    if (!c->ssh1_closes && !c->closing)
        if (c->kind == ChannelKind::x11 || c->kind == ChannelKind::forwarded_port)
            ssh->event(c->kind == ChannelKind::x11 ? "Forwarded X11 connection terminated" : "Forwarded port closed");
    c->closing = true;
    // Once detached, the end can no longer report that it drained, so a pause held by this channel
    // has to be released here or the connection would stay paused.
    release_throttle(c);
    detach_end(c);
    c->ssh1_closes |= close ? SSH1_GOT_CLOSE : SSH1_GOT_CLOSE_CONFIRMATION;
    const uint8_t answer = close ? SSH1_SENT_CLOSE : SSH1_SENT_CLOSE_CONFIRMATION;
    if (!(c->ssh1_closes & answer)) {
        ssh1_send_packet(ssh, channel_packet(pkt->type, c->remote_id));
        c->ssh1_closes |= answer;
    }
    if (c->ssh1_closes == 15)
        remove_channel(ssh, c);
}

// A channel the server opens: its end from open, confirmed; or refused.
template <class Open>
void accept_open(SshConnection* ssh, uint32_t server_channel, Open open)
{
    // The channel stays out of the table until its end exists, so on a refusal or a closed
    // connection it is simply freed on return.
    auto c = std::make_unique<SshChannel>();
    c->ssh = ssh;
    c->local_id = allocate_channel_number(ssh);
    c->remote_id = server_channel;
    c->half_open = false;
    std::string refusal;
    std::unique_ptr<ChannelEnd> end = open(c.get(), &refusal);
    if (ssh_closed(ssh))
        return;
    if (!end) {
        ssh1_send_packet(ssh, channel_packet(SSH1_MSG_CHANNEL_OPEN_FAILURE, server_channel));
        return;
    }
    end->channel = c.get();
    c->end = std::move(end);
    // The reply is built before add_channel takes ownership, as c is null after the move, and sent
    // only once the channel can be found in the table.
    SshPacketPtr reply = channel_packet(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, server_channel);
    reply->put_uint32(c->local_id);
    add_channel(ssh, std::move(c));
    ssh1_send_packet(ssh, std::move(reply));
}

void handle_port_open(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t server_channel = r.get_u32();
    // The host name is cut to 255 bytes.
    std::string host(r.get_string().substr(0, 255));
    uint32_t port = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "Port open request was badly formed");
        return;
    }
    accept_open(ssh, server_channel, [&](SshChannel* c, std::string* refusal) {
        return ssh1_forwarded_port_open(ssh, c, host, int(port), refusal);
    });
}

void handle_x11_open(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t server_channel = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "X11 open request was badly formed");
        return;
    }
    ssh->event("Received X11 connect request");
    accept_open(ssh, server_channel, [&](SshChannel* c, std::string* refusal) {
        // SSH-1 does not say who is connecting.
        auto end = x11_open_channel(ssh, c, X11Peer{}, refusal);
        ssh->event(end ? "Opened X11 forward channel" : "Rejected X11 connect request");
        return end;
    });
}

void handle_agent_open(SshConnection* ssh, SshPacket* pkt)
{
    WireReader r = pkt->reader();
    uint32_t server_channel = r.get_u32();
    if (!r.ok()) {
        ssh_fatal(ssh, "Agent open request was badly formed");
        return;
    }
    accept_open(ssh, server_channel, [&](SshChannel* c, std::string* refusal) {
        // The server's agent open is read for its channel number alone, so the shared opener gets
        // an empty reader.
        WireReader none(nullptr, 0);
        auto end = agent_channel_open(ssh, c, none, refusal);
        if (!end)
            ssh->event("Rejected agent forwarding request");
        return end;
    });
}

}  // namespace

void ssh1_install_channel_handlers(SshConnection* ssh)
{
    SshHandler* d = ssh->transport.dispatch;
    d[SSH1_MSG_CHANNEL_OPEN_CONFIRMATION] = handle_open_confirmation;
    d[SSH1_MSG_CHANNEL_OPEN_FAILURE] = handle_open_failure;
    d[SSH1_MSG_CHANNEL_DATA] = handle_data;
    // One handler takes both messages and tells them apart by the packet's type.
    d[SSH1_MSG_CHANNEL_CLOSE] = d[SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION] = handle_close;
    d[SSH1_MSG_PORT_OPEN] = handle_port_open;
    d[SSH1_SMSG_X11_OPEN] = handle_x11_open;
    d[SSH1_SMSG_AGENT_OPEN] = handle_agent_open;
}

size_t ssh1_channel_send(SshChannel* c)
{
    SshConnection* ssh = c->ssh;
    // A queue of 40000 bytes goes out as 16384, 16384 and 7232. While the channel is half open
    // nothing is sent, as the server's number is not known yet, and the queue waits for
    // handle_open_confirmation.
    while (byte_queue_size(&c->output_queue) > 0 && !ssh_closed(ssh) && !c->half_open) {
        size_t len = std::min(byte_queue_size(&c->output_queue), data_piece);
        SshPacketPtr pkt = channel_packet(SSH1_MSG_CHANNEL_DATA, c->remote_id);
        // The log mode covers just the data bytes and is reset straight after, so the packet's
        // other fields stay in the log.
        if (ssh->config.SSHLogOmitData)
            pkt->log_mode = LOG_BLANK_OMIT;
        byte_queue_fetch(&c->output_queue, pkt->put_string_space(len), len);
        pkt->log_mode = LOG_BLANK_NONE;
        byte_queue_consume(&c->output_queue, len);
        ssh1_send_packet(ssh, std::move(pkt));
    }
    // SSH-1 has no EOF of its own: the local side's end closes the channel.
    if (c->eof_after_data && byte_queue_size(&c->output_queue) == 0 && !c->half_open && !ssh_closed(ssh)) {
        // Cleared first so that a later call does not close the channel again. The return below
        // still reads c, so the close must leave the channel in place.
        c->eof_after_data = false;
        channel_close_local(c);
    }
    return byte_queue_size(&c->output_queue);
}

void ssh1_channel_backlog(SshChannel* c, size_t backlog)
{
    if (backlog < backlog_limit)
        release_throttle(c);
}

void ssh1_channel_send_close(SshChannel* c)
{
    // A half-open channel has no server number to address; handle_open_confirmation sends the
    // CLOSE later. The flag also stops handle_close from answering with a second one.
    if (c->half_open || (c->ssh1_closes & SSH1_SENT_CLOSE) || ssh_closed(c->ssh))
        return;
    c->ssh1_closes |= SSH1_SENT_CLOSE;
    ssh1_send_packet(c->ssh, channel_packet(SSH1_MSG_CHANNEL_CLOSE, c->remote_id));
}

SshPacketPtr ssh1_port_open_packet(uint32_t local_id, const std::string& extra)
{
    WireReader r(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
    std::string_view host = r.get_string();
    uint32_t port = r.get_u32();
    SshPacketPtr pkt = ssh1_new_packet(SSH1_MSG_PORT_OPEN);
    // This carries our number, since the server has not assigned its own; its reply names the
    // channel by it.
    pkt->put_uint32(local_id);
    pkt->put_string(host);
    pkt->put_uint32(port);
    return pkt;
}
